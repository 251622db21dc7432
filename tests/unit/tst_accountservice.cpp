/*
 * Qt Test cases for AccountService. They cover reading the "accounts" list from the settings store
 * and rejecting malformed lists or records, and the placeholder accounts that stand in for missing
 * factories, failed restores and restores still under way. Further cases cover saving and reading
 * back, reordering and removal, the notifications posted to NotificationCenter, and the retry
 * schedule for failed restores. Each case gets a wiped settings file, a fresh center installed as
 * the default and a fresh service. ScriptedFactory instances act as the macOS factory, which
 * answers at once, and the Dropbox factory, which answers on a later timer turn.
 */
#include "accounts/accountservice.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "system/network.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Builds accounts of one brand on command: succeeds or fails, at once or on a later turn.
class ScriptedFactory : public AccountFactory
{
public:
    // When false, restore reports a default Result, with no account and the default outcome.
    bool succeed = true;
    // Makes restore deliver its result through a 10 ms single-shot timer and makes
    // restoresAsynchronously report true.
    bool async = false;
    // Counts restore calls. It is also baked into the built account's name, so each factory's
    // first built account is "acct-1".
    int attempts = 0;
    QList<QUuid> forgotten;
    QList<QUuid> removedAccounts;

    // On success, builds an account whose root folder shares the config uuid and which copies
    // brand, altId, sort and open from the config.
    void restore(const AccountConfig &config, Completion completion) override
    {
        ++attempts;
        Result result;
        if (succeed) {
            result.outcome = Outcome::built;
            auto root = std::make_shared<FileElement>(config.uuid, QStringLiteral("root"),
                                                      QStringLiteral("root"), QString(), true);
            result.account =
                Account::create<Account>(QStringLiteral("acct-") + QString::number(attempts), config.brand,
                                         root, config.uuid, config.altId, config.sort, config.open);
        }
        // The lambda captures completion and result by value because restore has already returned
        // when the timer fires.
        if (async)
            QTimer::singleShot(10, [completion, result] { completion(result); });
        else
            completion(result);
    }
    bool restoresAsynchronously() const override { return async; }
    void forget(const AccountConfig &config, const AccountPtr &) override { forgotten << config.uuid; }
    void removed(const AccountPtr &account) override { removedAccounts << account->uuid; }
};

// One stored record with uuid (in the service's key format), type, sort and open, and no altId.
QJsonObject record(const QUuid &uuid, int type, int sort = 0, bool open = true)
{
    return QJsonObject {{QStringLiteral("uuid"), uuidKeyString(uuid)},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("sort"), sort},
                        {QStringLiteral("open"), open}};
}

// sync flushes the value so the service's load reads it back from the store.
void storeAccounts(const QVariant &value)
{
    settingsStore().setValue(QStringLiteral("accounts"), value);
    settingsStore().sync();
}

// Compact form matches the save format, which the save test requires to contain no newline.
QString storedText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Account names in list order, used to check both placement and which entries are placeholders.
QStringList accountNames(const AccountService &service)
{
    QStringList out;
    for (const auto &a : service.accounts)
        out << a->name;
    return out;
}
} // namespace

class TestAccountService : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_service;
    std::shared_ptr<ScriptedFactory> m_local;
    std::shared_ptr<ScriptedFactory> m_dropbox;

    QSignalSpy *spyFor(const QString &) = delete;

    // Counts spy entries whose first argument is the notification name; each match adds 1 via
    // bool-to-int.
    int posts(const QSignalSpy &spy, const QString &name)
    {
        int n = 0;
        for (const auto &args : spy)
            n += args.at(0).toString() == name;
        return n;
    }

private slots:
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        // Reachability starts true so the reachability retry case controls the only change.
        setNetworkReachable(true);
        m_center = std::make_unique<NotificationCenter>();
        // The service posts through the default center, so the spies below must watch this one.
        NotificationCenter::setDefaultCenter(m_center.get());
        m_service = std::make_unique<AccountService>();
        m_local = std::make_shared<ScriptedFactory>();
        m_dropbox = std::make_shared<ScriptedFactory>();
        m_dropbox->async = true;
        // macOS restores answer synchronously; Dropbox restores arrive later, which the
        // loading-placeholder case depends on.
        m_service->setFactory(Brand::macOS, m_local);
        m_service->setFactory(Brand::dropbox, m_dropbox);
    }
    void cleanup()
    {
        // The service is destroyed before the center it was posting to.
        m_service.reset();
        m_center.reset();
    }

    // Rows that are not a readable list: text that is not JSON, an object instead of an array, a
    // record missing open, a non-integer type, and bytes that are not UTF-8.
    void badStoredListLoadsNothingAndIsKept_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("not json") << QVariant(QStringLiteral("{{{"));
        QTest::newRow("object") << QVariant(QStringLiteral("{\"uuid\":1}"));
        QTest::newRow("record without open") << QVariant(
            QStringLiteral("[{\"uuid\":\"11111111-2222-3333-4444-555555555555\",\"type\":3,\"sort\":0}]"));
        QTest::newRow("fractional type") << QVariant(QStringLiteral(
            "[{\"uuid\":\"11111111-2222-3333-4444-555555555555\",\"type\":1.5,\"sort\":0,\"open\":true}]"));
        QTest::newRow("not utf-8") << QVariant(QByteArray("[\xff\xfe]"));
    }
    void badStoredListLoadsNothingAndIsKept()
    {
        QFETCH(QVariant, value);
        storeAccounts(value);
        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        bool completed = false;
        // Even an unreadable list completes synchronously, loads nothing, posts accountsLoaded
        // once and leaves the stored value as it was.
        m_service->loadAccounts([&] { completed = true; });
        QVERIFY(completed);
        QVERIFY(m_service->accounts.isEmpty());
        QCOMPARE(posts(posted, QStringLiteral("accountsLoaded")), 1);
        QCOMPARE(settingsStore().value(QStringLiteral("accounts")), value); // untouched until a save
    }

    // What a stored list may not hold: a record that breaks the format makes the whole list
    // unreadable (nothing loads, nothing is overwritten); a sort value outside 0 to 3 skips its
    // record only.
    void storedListRejects_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("loaded");
        const QString good = QStringLiteral(
            "{\"uuid\":\"11111111-2222-3333-4444-555555555555\",\"type\":3,\"sort\":0,\"open\":true}");
        // The first record is valid, but a numeric altId on the second makes the whole list
        // unreadable.
        QTest::newRow("altId not a string") << QStringLiteral("[") + good
                + QStringLiteral(",{\"uuid\":\"66666666-2222-3333-4444-555555555555\",\"type\":2,\"sort\":0,"
                                 "\"open\":true,\"altId\":5}]")
                                            << QStringList();
        // Only the sort-4 record is dropped; the valid record after it still loads.
        QTest::newRow("sort 4")
            << QStringLiteral("[{\"uuid\":\"66666666-2222-3333-4444-555555555555\",\"type\":3,\"sort\":4,"
                              "\"open\":true},")
                + good + QStringLiteral("]")
            << QStringList {QStringLiteral("{11111111-2222-3333-4444-555555555555}")};
        QTest::newRow("non-object entry")
            << QStringLiteral("[") + good + QStringLiteral(",7]") << QStringList();
    }
    void storedListRejects()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, loaded);
        storeAccounts(stored);
        m_service->loadAccounts();
        // QUuid::toString gives the braced form used in the expected lists.
        QStringList uuids;
        for (const AccountPtr &account : std::as_const(m_service->accounts))
            uuids << account->uuid.toString();
        QCOMPARE(uuids, loaded);
        QCOMPARE(settingsStore().value(QStringLiteral("accounts")).toString(), stored);
    }

    // Of five records (bad uuid, type 5, type 1, sort 9, valid), only the last loads. Its sort
    // value 2 comes back as Sort::zA, and loading finishes with accountsInitializing cleared.
    void invalidRecordsAreSkipped()
    {
        const QUuid good = QUuid::createUuid();
        QJsonObject badUuid = record(good, 3);
        badUuid[QStringLiteral("uuid")] = QStringLiteral("not-a-uuid");
        storeAccounts(storedText({badUuid, record(QUuid::createUuid(), 5), record(QUuid::createUuid(), 1),
                                  record(QUuid::createUuid(), 3, 9), record(good, 3, 2)}));
        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        m_service->loadAccounts();
        QCOMPARE(m_service->accounts.size(), 1);
        QCOMPARE(m_service->accounts.first()->uuid, good);
        QCOMPARE(m_service->accounts.first()->sort, Sort::zA);
        QCOMPARE(posts(posted, QStringLiteral("accountsLoaded")), 1);
        QVERIFY(!m_service->accountsInitializing);
    }

    // googleDrive has no factory here, so its record loads as a failed placeholder named "Unable
    // to access". The placeholder has an empty root whose account reference points back to it, and
    // accountsLoaded is still posted.
    void brandWithoutFactoryLoadsAsFailedPlaceholder()
    {
        storeAccounts(storedText({record(QUuid::createUuid(), int(Brand::googleDrive))}));
        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        m_service->loadAccounts();
        QCOMPARE(accountNames(*m_service), QStringList {QStringLiteral("Unable to access")});
        QVERIFY(isFailedPlaceholder(m_service->accounts.first()));
        QCOMPARE(m_service->accounts.first()->rootElement->children.count(), 0);
        QCOMPARE(m_service->accounts.first()->rootElement->account.lock(), m_service->accounts.first());
        QCOMPARE(posts(posted, QStringLiteral("accountsLoaded")), 1);
    }

    // The Dropbox record is first. It shows as a "Loading..." placeholder while the macOS one is
    // already built, and accountsLoaded waits until the timer delivers. The built Dropbox account
    // then takes the first slot, also named "acct-1" because each factory counts its own attempts.
    void asynchronousRestoreShowsLoadingThenAccount()
    {
        const QUuid local = QUuid::createUuid();
        const QUuid dropbox = QUuid::createUuid();
        storeAccounts(storedText({record(dropbox, int(Brand::dropbox)), record(local, int(Brand::macOS))}));
        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        m_service->loadAccounts();
        QCOMPARE(accountNames(*m_service),
                 (QStringList {QStringLiteral("Loading..."), QStringLiteral("acct-1")}));
        QVERIFY(m_service->accountsInitializing);
        QCOMPARE(posts(posted, QStringLiteral("accountsLoaded")), 0);
        QTRY_COMPARE(posts(posted, QStringLiteral("accountsLoaded")), 1);
        QCOMPARE(m_service->accounts.first()->uuid, dropbox); // kept its place
        QCOMPARE(accountNames(*m_service),
                 (QStringList {QStringLiteral("acct-1"), QStringLiteral("acct-1")}));
    }

    void saveAndReadBack()
    {
        const QList<AccountConfig> configs {
            {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt},
            {QUuid::createUuid(), Brand::dropbox, Sort::recent10, false, QStringLiteral("dbid:xyz")},
            {QUuid::createUuid(), Brand::macOS, Sort::zA, false, std::nullopt},
        };
        for (const auto &c : configs) {
            auto root =
                std::make_shared<FileElement>(c.uuid, QStringLiteral("root"), QString(), QString(), true);
            m_service->addOrReplace(Account::create<Account>(QStringLiteral("x"), c.brand, root, c.uuid,
                                                             c.altId, c.sort, c.open));
        }
        // The saved text is one compact line. Records come back in list order with an uppercase
        // uuid, type and sort as integers, and open and altId as given.
        m_service->save();
        const QString text = settingsStore().value(QStringLiteral("accounts")).toString();
        QVERIFY(!text.contains(QLatin1Char('\n')));
        const auto records = AccountDefault::decodeList(text.toUtf8());
        QVERIFY(records);
        QCOMPARE(records->size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(QUuid::fromString(records->at(i).uuid), configs.at(i).uuid);
            QCOMPARE(records->at(i).uuid, records->at(i).uuid.toUpper());
            QCOMPARE(records->at(i).type, int(configs.at(i).brand));
            QCOMPARE(records->at(i).sort, int(configs.at(i).sort));
            QCOMPARE(records->at(i).open, configs.at(i).open);
            QCOMPARE(records->at(i).altId, configs.at(i).altId);
        }

        AccountService reloaded;
        reloaded.setFactory(Brand::macOS, m_local);
        // This Dropbox factory is left synchronous, so the reload finishes before the comparisons
        // run.
        auto dropbox = std::make_shared<ScriptedFactory>();
        reloaded.setFactory(Brand::dropbox, dropbox);
        reloaded.loadAccounts();
        QCOMPARE(reloaded.accounts.size(), 3);
        for (qsizetype i = 0; i < 3; ++i)
            QCOMPARE(reloaded.accounts.at(i)->config(), configs.at(i));
    }

    void removeMoveAndForget()
    {
        QList<QUuid> ids;
        for (int i = 0; i < 3; ++i) {
            ids << QUuid::createUuid();
            auto root =
                std::make_shared<FileElement>(ids.last(), QStringLiteral("root"), QString(), QString(), true);
            m_service->addOrReplace(Account::create<Account>(QString::number(i), Brand::macOS, root,
                                                             ids.last(), std::nullopt, Sort::recent, true));
        }
        // Moving row 1 up makes it the top row and saves at once, so the stored list already
        // starts with its uuid.
        m_service->moveAccount(1, true);
        QCOMPARE(accountNames(*m_service),
                 (QStringList {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2")}));
        const auto stored =
            AccountDefault::decodeList(settingsStore().value(QStringLiteral("accounts")).toString().toUtf8());
        QCOMPARE(QUuid::fromString(stored->first().uuid), ids.at(1));
        m_service->moveAccount(0, true); // nothing above the first row
        // After these two moves, row "1" must still be first.
        m_service->moveAccount(2, false);
        QCOMPARE(accountNames(*m_service).first(), QStringLiteral("1"));

        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        // Row 1 now holds account "0". Removing it calls both forget and removed on its factory
        // with its uuid, drops it from accountsById and posts accountRemoved once.
        m_service->removeAccount(m_service->accounts.at(1));
        QCOMPARE(m_local->forgotten, QList<QUuid> {ids.at(0)});
        QCOMPARE(m_local->removedAccounts, QList<QUuid> {ids.at(0)});
        QVERIFY(!m_service->accountsById.contains(ids.at(0)));
        QCOMPARE(accountNames(*m_service), (QStringList {QStringLiteral("1"), QStringLiteral("2")}));
        QCOMPARE(posts(posted, QStringLiteral("accountRemoved")), 1);
    }

    void accountAddedCarriesTheAccount()
    {
        QSignalSpy posted(m_center.get(), &NotificationCenter::posted);
        const QUuid id = QUuid::createUuid();
        auto root = std::make_shared<FileElement>(id, QStringLiteral("root"), QString(), QString(), true);
        auto account = Account::create<Account>(QStringLiteral("new"), Brand::macOS, root, id, std::nullopt,
                                                Sort::recent, true);
        // Exactly one notification is posted, accountAdded, with the account itself as its second
        // argument.
        m_service->insertAtTopAndSave(account);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().at(0).toString(), QStringLiteral("accountAdded"));
        QCOMPARE(posted.first().at(1).value<AccountPtr>(), account);
    }

    // True only when the list holds exactly one account and its brand is a cloud one. One local
    // account, two drive accounts or no accounts all give false.
    void hasSingleCloudAccount_data()
    {
        QTest::addColumn<QList<int>>("brands");
        QTest::addColumn<bool>("expected");
        QTest::newRow("one local") << QList<int> {3} << false;
        QTest::newRow("one drive") << QList<int> {0} << true;
        QTest::newRow("one dropbox") << QList<int> {2} << true;
        QTest::newRow("two drive") << QList<int> {0, 0} << false;
        QTest::newRow("none") << QList<int> {} << false;
    }
    void hasSingleCloudAccount()
    {
        QFETCH(QList<int>, brands);
        QFETCH(bool, expected);
        for (int b : brands) {
            const QUuid id = QUuid::createUuid();
            auto root = std::make_shared<FileElement>(id, QStringLiteral("root"), QString(), QString(), true);
            m_service->addOrReplace(Account::create<Account>(QStringLiteral("a"), Brand(b), root, id,
                                                             std::nullopt, Sort::recent, true));
        }
        QCOMPARE(m_service->hasSingleCloudAccount(), expected);
    }

    void failedAccountIsRetriedAfterDAnd2DThenOnReachability()
    {
        // Sets a retry delay of 1, and the only macOS account fails to restore.
        settingsStore().setValue(QStringLiteral("loadFavoriteDelay"), 1);
        m_local->succeed = false;
        storeAccounts(storedText({record(QUuid::createUuid(), int(Brand::macOS))}));
        m_service->loadAccountsAndScheduleRetries();
        QCOMPARE(m_local->attempts, 1);
        QVERIFY(isFailedPlaceholder(m_service->accounts.first()));
        // No retry has happened after 700 ms. A second and then a third attempt follow, and none
        // comes in the next 1.5 s.
        QTest::qWait(700);
        QCOMPARE(m_local->attempts, 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_local->attempts, 2, 1500);
        QTRY_COMPARE_WITH_TIMEOUT(m_local->attempts, 3, 1500);
        QTest::qWait(1500);
        QCOMPARE(m_local->attempts, 3); // no further schedule

        setNetworkReachable(false);
        // A reachability notice while the network is unreachable does not retry.
        m_center->post(QStringLiteral("reachability"));
        QCOMPARE(m_local->attempts, 3);
        m_local->succeed = true;
        setNetworkReachable(true);
        // Once reachable, the notice retries at once. With succeed now true, the real account
        // replaces the placeholder in place, keeping one account.
        m_center->post(QStringLiteral("reachability"));
        QCOMPARE(m_local->attempts, 4);
        QCOMPARE(m_service->accounts.size(), 1);
        QVERIFY(!isFailedPlaceholder(m_service->accounts.first()));
    }
};

// Runs the cases under a non-GUI application object so QTimer callbacks and QTRY waits have an
// event loop.
QTEST_GUILESS_MAIN(TestAccountService)
#include "tst_accountservice.moc"
