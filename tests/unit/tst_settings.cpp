/*
 * Tests how Defaults reads and writes the INI settings store: the 0/1/2 encoding of optional
 * bools, fallbacks for absent, zero, out-of-range or non-numeric values, JSON arrays for string
 * sets, persistence across a reset, and caching after the first read. store() writes straight to
 * the file and resets Defaults, so each typed accessor has to decode the raw value as written.
 */
#include "settings/defaults.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

// Every case starts from an empty store file in the test's private XDG_CONFIG_HOME.
class TestSettings : public QObject
{
    Q_OBJECT

    static void store(const QString &key, const QVariant &value)
    {
        // Written through the store itself, bypassing the typed accessors, so the decoding under
        // test sees the raw value.
        settingsStore().setValue(key, value);
        settingsStore().sync();
        Defaults::resetForTesting(); // the next access reads the file again
    }
    static QVariant stored(const QString &key)
    {
        // Flushes, then reads the file with a separate QSettings so the result is what a new
        // process would see.
        settingsStore().sync();
        QSettings fresh(settingsStore().fileName(), QSettings::IniFormat);
        return fresh.value(key);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(settingsStore().fileName().startsWith(qEnvironmentVariable("HOME")),
                 "the store must live in the test's private home");
    }
    // Resetting on both sides of the removal drops every value cached by the previous case before
    // and after the file goes away.
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
    }

    // Only 1 (true) and 2 (false) carry a value; 0, 3 and text all read as unset, like an absent
    // key.
    void optionalBoolEncoding_data()
    {
        QTest::addColumn<QVariant>("storedValue");
        QTest::addColumn<int>("expected"); // -1 unset, 0 false, 1 true
        QTest::newRow("absent") << QVariant() << -1;
        QTest::newRow("0") << QVariant(0) << -1;
        QTest::newRow("1") << QVariant(1) << 1;
        QTest::newRow("2") << QVariant(2) << 0;
        QTest::newRow("3") << QVariant(3) << -1;
        QTest::newRow("text") << QVariant(QStringLiteral("yes")) << -1;
    }
    void optionalBoolEncoding()
    {
        QFETCH(QVariant, storedValue);
        QFETCH(int, expected);
        if (storedValue.isValid())
            store(QStringLiteral("enterOpens"), storedValue);
        const auto value = Defaults::enterOpens().enabled();
        // Maps the optional to a single int so every row compares in one way: -1 unset, else 0 or
        // 1.
        QCOMPARE(value ? int(*value) : -1, expected);
    }

    void optionalBoolWrites()
    {
        // 3 is no valid encoding, so the setting reads as unset and isOn returns the default
        // passed in.
        store(QStringLiteral("hoverButtons"), 3);
        QVERIFY(Defaults::hoverButtons().isOn(true)); // unset reads as the default "on"
        Defaults::hoverButtons().setEnabled(false);
        QCOMPARE(stored(QStringLiteral("hoverButtons")).toInt(), 2);
        QVERIFY(!Defaults::hoverButtons().isOn(true));
        Defaults::hoverButtons().setEnabled(true);
        QCOMPARE(stored(QStringLiteral("hoverButtons")).toInt(), 1);
        Defaults::hoverButtons().setEnabled(std::nullopt);
        // Clearing reads back as 0, which the decoding treats as unset.
        QCOMPARE(stored(QStringLiteral("hoverButtons")).toInt(), 0);
    }

    // Absent and 0 both give 3; any positive number is used as stored.
    void concurrentTransfers_data()
    {
        QTest::addColumn<QVariant>("storedValue");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QVariant() << 3;
        QTest::newRow("0") << QVariant(0) << 3;
        QTest::newRow("1") << QVariant(1) << 1;
        QTest::newRow("5") << QVariant(5) << 5;
    }
    void concurrentTransfers()
    {
        QFETCH(QVariant, storedValue);
        QFETCH(int, expected);
        if (storedValue.isValid())
            store(QStringLiteral("concurrentTransfers"), storedValue);
        QCOMPARE(Defaults::numConcurrentTransfers(), expected);
    }

    // Anything that is not a known case, 8, -1 or text alike, reads as the first case, none; 7
    // reads as cursor.
    void enumFallsBackToFirstCase_data()
    {
        QTest::addColumn<QVariant>("storedValue");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QVariant() << int(DropPaneLocation::none);
        QTest::newRow("cursor") << QVariant(7) << int(DropPaneLocation::cursor);
        QTest::newRow("8") << QVariant(8) << int(DropPaneLocation::none);
        QTest::newRow("-1") << QVariant(-1) << int(DropPaneLocation::none);
        QTest::newRow("text") << QVariant(QStringLiteral("left")) << int(DropPaneLocation::none);
    }
    void enumFallsBackToFirstCase()
    {
        QFETCH(QVariant, storedValue);
        QFETCH(int, expected);
        if (storedValue.isValid())
            store(QStringLiteral("dropPaneLocation"), storedValue);
        QCOMPARE(int(Defaults::dropPaneLocation().value()), expected);
    }

    void setDefaultReadsJsonArray()
    {
        const QUuid account = QUuid::createUuid();
        // The key ends in the account's id without braces and upper-cased.
        const QString key = QStringLiteral("excluded-") + uuidKeyString(account);
        QVERIFY(key.endsWith(account.toString(QUuid::WithoutBraces).toUpper()));

        // Valid JSON that is not an array reads as an empty set.
        store(key, QStringLiteral("{\"not\":\"an array\"}"));
        QVERIFY(Defaults::excluded(account).set().isEmpty());
        // Written as a sorted JSON array, so {"/b","/a"} becomes ["/a","/b"] whatever the set's
        // order.
        Defaults::excluded(account).setSet({QStringLiteral("/b"), QStringLiteral("/a")});
        QCOMPARE(stored(key).toString(), QStringLiteral("[\"/a\",\"/b\"]"));

        // Duplicates in the stored array collapse when read into the set.
        store(key, QStringLiteral("[\"/x\",\"/y\",\"/x\"]"));
        QCOMPARE(Defaults::excluded(account).set(),
                 (QSet<QString> {QStringLiteral("/x"), QStringLiteral("/y")}));
    }

    void valuesSurviveARestart()
    {
        QVERIFY(!Defaults::pinnedWindow().enabled());
        Defaults::pinnedWindow().setEnabled(true);
        Defaults::lastVersion().setValue(QStringLiteral("42"));
        Defaults::resetForTesting(); // as a new process would
        QVERIFY(Defaults::pinnedWindow().enabled());
        QCOMPARE(Defaults::lastVersion().value(), QStringLiteral("42"));
        // Setting no value removes the key from the file rather than storing an empty string.
        Defaults::lastVersion().setValue(std::nullopt);
        QVERIFY(!stored(QStringLiteral("lastVersion")).isValid());
    }

    // Once a value has been read, later writes by another QSettings on the same file stay unseen
    // until resetForTesting.
    void cachedAfterFirstRead()
    {
        QCOMPARE(Defaults::appType().value(), 0);
        QSettings other(settingsStore().fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("appType"), 1);
        other.sync();
        QCOMPARE(Defaults::appType().value(), 0); // read once per process
    }

    // Absent and 0 both give 5 (seconds); other values are used as stored.
    void retryDelay_data()
    {
        QTest::addColumn<QVariant>("storedValue");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QVariant() << 5;
        QTest::newRow("0") << QVariant(0) << 5;
        QTest::newRow("1") << QVariant(1) << 1;
        QTest::newRow("30") << QVariant(30) << 30;
    }
    void retryDelay()
    {
        QFETCH(QVariant, storedValue);
        QFETCH(int, expected);
        if (storedValue.isValid())
            store(QStringLiteral("loadFavoriteDelay"), storedValue);
        QCOMPARE(Defaults::accountRetryDelay(), expected);
    }
};

// Only settings are used, so no GUI application object is made.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
