/*
 * Tests local-folder accounts: folder bookmarks kept in the settings store, finding a bookmarked
 * folder after it moves, and adding, removing and loading these accounts through AccountService.
 * Before each test, init clears the settings and builds a new notification center, scripted
 * dialogs, a FileSystemMonitor fed by a ScriptedEventSource, and an AccountService with the
 * local-folder factory registered on that monitor. Tests then check the service's account list,
 * the monitor's and source's watched paths, and the "accounts" JSON the service writes.
 * storeAccounts writes that same JSON shape directly, so the load tests can start from accounts
 * stored earlier.
 */
#include "accounts/accountservice.h"
#include "local/filesystemmonitor.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "local/localfolderfactory.h"
#include "local/trash.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "scriptedeventsource.h"
#include "settings/defaults.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace testfiles;

namespace {
// Writes one record per uuid, in list order, as a compact JSON array under "accounts". Each record
// has type 3, the value the add test reads back for a local folder, plus sort 1 and open true. The
// load test expects sort 1 to come back as Sort::aZ. The order of the list becomes the order of
// the loaded rows.
void storeAccounts(const QList<QUuid> &uuids)
{
    QJsonArray array;
    for (const QUuid &uuid : uuids)
        array.append(QJsonObject {{QStringLiteral("uuid"), uuidKeyString(uuid)},
                                  {QStringLiteral("type"), 3},
                                  {QStringLiteral("sort"), 1},
                                  {QStringLiteral("open"), true}});
    settingsStore().setValue(QStringLiteral("accounts"),
                             QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}
} // namespace

// Each test gets new instances of every member from init. Nothing is shared between tests except
// the home folder and the settings store, which init clears.
class TestLocalAccounts : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FileSystemMonitor> m_monitor;
    // Not owned: it points into the event source that m_monitor owns after init. It is valid only
    // while m_monitor is alive.
    ScriptedEventSource *m_source = nullptr;
    std::unique_ptr<AccountService> m_service;

private slots:
    // Every test makes its temporary folders below home, and bookmark resolution walks below home,
    // so home must exist.
    void initTestCase() { QDir().mkpath(QDir::homePath()); }

    // Clearing the settings and resetting the defaults keeps stored accounts and bookmarks from
    // one test out of the next.
    void init()
    {
        settingsStore().clear();
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        // Installed before the service is built, so posts from added accounts reach m_center; the
        // add test spies on it.
        NotificationCenter::setDefaultCenter(m_center.get());
        m_dialogs = std::make_unique<ScriptedDialogs>();
        auto source = std::make_unique<ScriptedEventSource>();
        // The raw pointer is taken before the move, because `source` is empty afterwards.
        m_source = source.get();
        m_monitor = std::make_unique<FileSystemMonitor>(std::move(source));
        m_service = std::make_unique<AccountService>();
        // Registering the factory lets addLocalFolder and loadAccounts create LocalFolder accounts
        // that watch folders through m_monitor.
        registerLocalFolderFactory(*m_service, *m_monitor);
    }
    void cleanup()
    {
        // The service goes first so that its folders, which add and drop watches on the monitor,
        // are gone before the monitor is destroyed.
        m_service.reset();
        m_monitor.reset();
        // m_center itself lives until the next init replaces it; only the global default is
        // cleared here.
        NotificationCenter::setDefaultCenter(nullptr);
    }

    // A trailing slash is dropped, so the path equals dir.path. Encoding and decoding round-trips
    // to an equal bookmark, and bytes that are not a bookmark decode to nothing. create refuses
    // both a missing path and a plain file.
    void bookmarkRecord()
    {
        TempDir dir(QDir::homePath() + QStringLiteral("/bm-XXXXXX"));
        const auto bookmark = FolderBookmark::create(dir.path + "/");
        QVERIFY(bookmark);
        QCOMPARE(bookmark->path, dir.path);
        QCOMPARE(FolderBookmark::decoded(bookmark->encoded()), bookmark);
        QVERIFY(!FolderBookmark::decoded("garbage"));
        QVERIFY(!FolderBookmark::create(join(dir.path, "missing")));
        QVERIFY(write(join(dir.path, "file")));
        QVERIFY(!FolderBookmark::create(join(dir.path, "file")));

        const QUuid uuid = QUuid::createUuid();
        // Saved under "bookmark-" followed by the uuid's key string. load reads it back equal, and
        // after remove, load gives nothing.
        bookmark->save(uuid);
        QVERIFY(settingsStore().contains(QStringLiteral("bookmark-") + uuidKeyString(uuid)));
        QCOMPARE(FolderBookmark::load(uuid), bookmark);
        FolderBookmark::remove(uuid);
        QVERIFY(!FolderBookmark::load(uuid));
    }

    // Each row gives where the folder ends up, relative to the temporary folder. TRASH and DELETE
    // are markers, not paths. It also gives the walk budget passed to resolve and whether the
    // folder should be found.
    void bookmarkResolves_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("budget");
        QTest::addColumn<bool>("found");
        QTest::newRow("in place") << QString() << 0 << true;
        // Found with a budget of 0: a rename inside the former parent folder needs no walk.
        QTest::newRow("renamed in its folder") << "parent/renamed" << 0 << true;
        QTest::newRow("moved below home") << "other/a/b/c/moved" << 50000 << true;
        // The same move as the previous row, but with no walk budget it is not found.
        QTest::newRow("moved, no walk") << "other/a/b/c/moved" << 0 << false;
        // Not found even with a budget, so a walk does not go into dot-named folders.
        QTest::newRow("moved into a hidden folder") << ".hidden/moved" << 50000 << false;
        QTest::newRow("moved to the trash") << "TRASH" << 50000 << false;
        QTest::newRow("deleted") << "DELETE" << 50000 << false;
    }
    // A bookmark is made for "parent/folder", the folder is moved or removed as the row says, and
    // `now` tracks its real location. The result of resolve must equal `now` when found.
    void bookmarkResolves()
    {
        QFETCH(QString, move);
        QFETCH(int, budget);
        QFETCH(bool, found);
        TempDir dir(QDir::homePath() + QStringLiteral("/resolve-XXXXXX"));
        QVERIFY(mkdir(join(dir.path, "parent")));
        const QByteArray original = join(dir.path, "parent/folder");
        QVERIFY(mkdir(original));
        const auto bookmark = FolderBookmark::create(original);
        QByteArray now = original;
        if (move == QStringLiteral("TRASH")) {
            // Trash::moveToTrash writes the trashed location into `now`, which the cleanup at the
            // end needs.
            QVERIFY(Trash::moveToTrash(original, nullptr, &now));
        } else if (move == QStringLiteral("DELETE")) {
            QVERIFY(FileOperations::removeItem(original, nullptr));
        } else if (!move.isEmpty()) {
            now = join(dir.path, move.toUtf8());
            // rename needs the target's parent folders to exist, for example "other/a/b/c".
            QDir().mkpath(QString::fromUtf8(FileUtil::parentPath(now)));
            QCOMPARE(::rename(original.constData(), now.constData()), 0);
        }
        const std::optional<QByteArray> resolved = bookmark->resolve(budget);
        QCOMPARE(resolved.has_value(), found);
        if (found)
            QCOMPARE(*resolved, now);
        // The trashed folder lies outside the temporary folder, so it is removed by hand.
        if (move == QStringLiteral("TRASH"))
            FileOperations::removeItem(now, nullptr);
    }

    // Adding "One" and then "Two" leaves "Two" first, with sort recent and open. Its bookmark is
    // saved, it is watched by both the monitor and the event source, and it is the first stored
    // record with type 3. Each add posts one notification.
    void addLocalFolderPutsItFirstAndSavesIt()
    {
        TempDir dir(QDir::homePath() + QStringLiteral("/add-XXXXXX"));
        QVERIFY(mkdir(join(dir.path, "One")));
        QVERIFY(mkdir(join(dir.path, "Two")));
        QSignalSpy added(m_center.get(), &NotificationCenter::posted);

        addLocalFolder(*m_service, FileUtil::urlForPath(join(dir.path, "One")));
        addLocalFolder(*m_service, FileUtil::urlForPath(join(dir.path, "Two")));
        QCOMPARE(m_service->accounts.size(), 2);
        const auto two = std::dynamic_pointer_cast<LocalFolder>(m_service->accounts.first());
        QVERIFY(two);
        QCOMPARE(two->name, QStringLiteral("Two"));
        QCOMPARE(two->sort, Sort::recent);
        QVERIFY(two->open);
        QCOMPARE(FolderBookmark::load(two->uuid)->path, join(dir.path, "Two"));
        QVERIFY(m_monitor->monitoredFolders.contains(join(dir.path, "Two")));
        QVERIFY(m_source->watched.contains(join(dir.path, "Two")));
        const QJsonArray stored =
            QJsonDocument::fromJson(settingsStore().value(QStringLiteral("accounts")).toString().toUtf8())
                .array();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("uuid")).toString(), uuidKeyString(two->uuid));
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("type")).toInt(), 3);
        QCOMPARE(added.count(), 2);

        // The same folder again (spelled with a trailing slash): an alert and still two rows.
        addLocalFolder(*m_service, FileUtil::urlForPath(join(dir.path, "One/")));
        // The trailing-slash spelling still counts as "One", so the duplicate is refused with a
        // single OK alert.
        QCOMPARE(m_service->accounts.size(), 2);
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("Folder already added"));
        QCOMPARE(m_dialogs->shown.first().text, QStringLiteral("Folders can only be added once"));
        QCOMPARE(m_dialogs->shown.first().buttons, QStringList {QStringLiteral("OK")});

        // Not a folder: nothing is added and nothing is said.
        QVERIFY(write(join(dir.path, "file")));
        addLocalFolder(*m_service, FileUtil::urlForPath(join(dir.path, "file")));
        QCOMPARE(m_service->accounts.size(), 2);
        // A plain file is refused without an alert, so the count of shown dialogs stays at one.
        QCOMPARE(m_dialogs->shown.size(), 1);
    }

    // Removing the only account also deletes its stored bookmark and the monitor's and source's
    // watches on its folder.
    void removingForgetsBookmarkAndWatch()
    {
        TempDir dir(QDir::homePath() + QStringLiteral("/remove-XXXXXX"));
        addLocalFolder(*m_service, FileUtil::urlForPath(dir.path));
        const AccountPtr account = m_service->accounts.first();
        m_service->removeAccount(account);
        QVERIFY(m_service->accounts.isEmpty());
        QVERIFY(!FolderBookmark::load(account->uuid));
        QVERIFY(m_monitor->monitoredFolders.isEmpty());
        QVERIFY(!m_source->watched.contains(dir.path));
    }

    // Four stored accounts: "here" stays, "moving" is moved into "x/y/moved", "gone" is deleted,
    // and noBookmark has no bookmark at all. After loading there are three rows, because
    // noBookmark gets none. "gone" becomes a failed placeholder named "Unable to access".
    void loadRestoresFromBookmarks()
    {
        TempDir dir(QDir::homePath() + QStringLiteral("/load-XXXXXX"));
        QVERIFY(mkdir(join(dir.path, "here")));
        QVERIFY(mkdir(join(dir.path, "moving")));
        QVERIFY(mkdir(join(dir.path, "gone")));
        const QUuid here = QUuid::createUuid(), moving = QUuid::createUuid(), gone = QUuid::createUuid(),
                    noBookmark = QUuid::createUuid();
        FolderBookmark::create(join(dir.path, "here"))->save(here);
        FolderBookmark::create(join(dir.path, "moving"))->save(moving);
        FolderBookmark::create(join(dir.path, "gone"))->save(gone);
        storeAccounts({here, moving, gone, noBookmark});
        QVERIFY(mkdir(join(dir.path, "x")));
        QVERIFY(mkdir(join(dir.path, "x/y")));
        QCOMPARE(::rename(join(dir.path, "moving").constData(), join(dir.path, "x/y/moved").constData()), 0);
        QVERIFY(FileOperations::removeItem(join(dir.path, "gone"), nullptr));

        bool loaded = false;
        // The completion callback has run by the time loadAccounts returns.
        m_service->loadAccounts([&] { loaded = true; });
        QVERIFY(loaded);
        QCOMPARE(m_service->accounts.size(), 3);
        // The moved folder is found by a walk below the home folder and then takes its place.
        QVERIFY(isFailedPlaceholder(m_service->accounts.at(1)));
        // The placeholder is replaced later, so QTRY_VERIFY spins the event loop until a
        // LocalFolder is in row 1.
        QTRY_VERIFY(std::dynamic_pointer_cast<LocalFolder>(m_service->accounts.at(1)));
        const auto first = std::dynamic_pointer_cast<LocalFolder>(m_service->accounts.at(0));
        QVERIFY(first);
        QCOMPARE(first->folderPath(), join(dir.path, "here"));
        QCOMPARE(first->sort, Sort::aZ);
        const auto second = std::dynamic_pointer_cast<LocalFolder>(m_service->accounts.at(1));
        QVERIFY(second);
        QCOMPARE(second->folderPath(), join(dir.path, "x/y/moved"));
        // The walk that found the folder also saved the new path into its bookmark.
        QCOMPARE(FolderBookmark::load(moving)->path, join(dir.path, "x/y/moved"));
        QVERIFY(isFailedPlaceholder(m_service->accounts.at(2)));
        QCOMPARE(m_service->accounts.at(2)->rootElement->name, QStringLiteral("Unable to access"));
        // Only "here" and "moved" are watched; the failed row is not.
        QCOMPARE(m_monitor->monitoredFolders.size(), 2);
    }

    // A bookmark that cannot be decoded must not cost the account: it stays as a failed row that
    // is retried, its record survives a save, and the stored bookmark is left for a later fix.
    void undecodableBookmarkKeepsTheAccount()
    {
        TempDir dir(QDir::homePath() + QStringLiteral("/corrupt-XXXXXX"));
        const QUuid corrupt = QUuid::createUuid(), good = QUuid::createUuid();
        // Raw bytes stored under the bookmark's key, so decoding fails while the account record
        // stays.
        const QString key = FolderBookmark::settingsKey(corrupt);
        settingsStore().setValue(key, QByteArray("not a bookmark"));
        FolderBookmark::create(dir.path)->save(good);
        storeAccounts({corrupt, good});

        m_service->loadAccounts();
        QCOMPARE(m_service->accounts.size(), 2);
        // The failed row keeps the stored order and uuid, and the good account after it still
        // loads.
        QVERIFY(isFailedPlaceholder(m_service->accounts.at(0)));
        QCOMPARE(m_service->accounts.at(0)->uuid, corrupt);
        QCOMPARE(m_service->accounts.at(0)->name, QStringLiteral("Unable to access"));
        QVERIFY(std::dynamic_pointer_cast<LocalFolder>(m_service->accounts.at(1)));

        // The placeholder is an UninitializedAccount. Retrying it fails again, and the row stays.
        m_service->retry(std::static_pointer_cast<UninitializedAccount>(m_service->accounts.at(0)));
        QVERIFY(isFailedPlaceholder(m_service->accounts.at(0)));
        m_service->save();
        const QJsonArray stored =
            QJsonDocument::fromJson(settingsStore().value(QStringLiteral("accounts")).toString().toUtf8())
                .array();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("uuid")).toString(), uuidKeyString(corrupt));
        // The undecodable bytes are left as they were after the save.
        QCOMPARE(settingsStore().value(key).toByteArray(), QByteArray("not a bookmark"));
    }
};

// Builds a main that runs every private slot of TestLocalAccounts, with init and cleanup around
// each one.
QTEST_MAIN(TestLocalAccounts)
#include "tst_localaccounts.moc"
