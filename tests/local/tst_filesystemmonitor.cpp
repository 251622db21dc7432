/*
 * Drives FileSystemMonitor with a ScriptedEventSource instead of a kernel source, so each test can
 * hand it an exact batch of path and flag events through handleEvents or send. The test then reads
 * which folders were refreshed from a QSignalSpy on folderRefreshed. init builds a fresh monitor,
 * source and spy for every test, and cleanup destroys them, so no state carries over between
 * tests. m_source is a raw pointer into the source the monitor owns and is valid only while
 * m_monitor lives. Folders are opened as LocalFolder accounts bound to the monitor, and the tests
 * list the folders whose events they expect to matter.
 */
#include "local/filesystemmonitor.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "scriptedeventsource.h"
#include "system/applog.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace testfiles;

namespace {
// Flag combinations reused by the tests; each ORs an event kind with itemIsFile so the event
// describes a plain file rather than a folder.
constexpr qint64 fileCreated = FileEventFlag::itemCreated | FileEventFlag::itemIsFile;
constexpr qint64 fileRenamed = FileEventFlag::itemRenamed | FileEventFlag::itemIsFile;

// Creates a LocalFolder account at path, registered with monitor, under a config with a freshly
// generated UUID, so two calls for the same path still give two separate accounts.
std::shared_ptr<LocalFolder> openFolder(const QByteArray &path, FileSystemMonitor *monitor)
{
    const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
    return Account::create<LocalFolder>(config, FileUtil::urlForPath(path), monitor);
}
} // namespace

// The monitor's rules, fed with scripted events.
class TestFileSystemMonitor : public QObject
{
    Q_OBJECT

    ScriptedEventSource *m_source = nullptr;
    // Owns the monitor, which in turn owns the source built in init, so m_source must not be used
    // after this is reset.
    std::unique_ptr<FileSystemMonitor> m_monitor;
    // Records each folderRefreshed emission; argument 0 of every recorded call is the refreshed
    // folder's path.
    std::unique_ptr<QSignalSpy> m_refreshed;

    // Flattens the spy's recorded emissions into a list of refreshed paths, in emission order,
    // with duplicates kept so tests can detect double refreshes.
    QList<QByteArray> refreshedPaths() const
    {
        QList<QByteArray> out;
        for (const QList<QVariant> &args : std::as_const(*m_refreshed))
            out << args.at(0).toByteArray();
        return out;
    }

private slots:
    void init()
    {
        // The raw pointer is taken before the unique_ptr is moved into the monitor, because source
        // is empty after the move.
        auto source = std::make_unique<ScriptedEventSource>();
        m_source = source.get();
        m_monitor = std::make_unique<FileSystemMonitor>(std::move(source));
        // Zero latency so nothing waits on a gathering delay; burstsAreGatheredIntoOneBatch raises
        // it to test the gathering itself.
        m_monitor->setLatency(0);
        m_refreshed = std::make_unique<QSignalSpy>(m_monitor.get(), &FileSystemMonitor::folderRefreshed);
        // A long release delay keeps watches on listed folders in place for the whole test; only
        // the tests about releasing watches lower it.
        LocalFileElement::setReleaseDelay(15000);
    }
    void cleanup()
    {
        // The spy is reset first because it is connected to the monitor that is destroyed next.
        m_refreshed.reset();
        m_monitor.reset();
    }

    // Each row pairs a raw flag value with the comma-separated names debugDescription must print;
    // a value of zero prints "none" rather than an empty string.
    void debugDescription_data()
    {
        QTest::addColumn<qint64>("flags");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "none";
        QTest::newRow("created file") << qint64(0x10100) << "itemCreated, itemIsFile";
        QTest::newRow("xattr of a file") << qint64(0x18000) << "itemXattrMod, itemIsFile";
        QTest::newRow("root changed") << qint64(0x20) << "rootChanged";
        QTest::newRow("lost events") << qint64(0x5) << "mustScanSubDirs, kernelDropped";
        QTest::newRow("highest") << qint64(0x400000) << "itemCloned";
    }
    void debugDescription()
    {
        QFETCH(qint64, flags);
        QFETCH(QString, text);
        QCOMPARE(FileEventFlag(flags).debugDescription(), text);
    }

    // One batch holds three changes in the listed "open" folder, a .DS_Store, a change in the
    // never-listed "closed" folder and an extended-attribute change, and must cause exactly one
    // refresh.
    void oneRefreshPerChangedFolderPerBatch()
    {
        TempDir dir;
        QVERIFY(mkdir(join(dir.path, "open")));
        QVERIFY(mkdir(join(dir.path, "closed")));
        const auto folder = openFolder(dir.path, m_monitor.get());
        QVERIFY(listed(folder->root()));
        const auto open = folder->elementForPath(join(dir.path, "open"));
        QVERIFY(listed(open));

        m_monitor->handleEvents({
            {join(dir.path, "open/a.txt"), fileRenamed},
            {join(dir.path, "open/b.txt"), fileRenamed},
            {join(dir.path, "open/c.txt"), fileCreated},
            {join(dir.path, "open/.DS_Store"), fileCreated},
            {join(dir.path, "closed/x.txt"), fileCreated},
            {join(dir.path, "open/d.txt"), FileEventFlag::itemXattrMod | FileEventFlag::itemIsFile},
        });
        // The several changes in "open" collapse to a single refresh, and closed/x.txt adds none
        // because that folder was never listed.
        QCOMPARE(refreshedPaths(), QList<QByteArray> {join(dir.path, "open")});

        m_refreshed->clear();
        // A batch that holds only a .DS_Store change must refresh nothing at all.
        m_monitor->handleEvents({{join(dir.path, "open/.DS_Store"), fileCreated}});
        QVERIFY(m_refreshed->isEmpty());
    }

    // With 100 ms latency, five events delivered separately through the source must still be
    // gathered into one refresh.
    void burstsAreGatheredIntoOneBatch()
    {
        TempDir dir;
        const auto folder = openFolder(dir.path, m_monitor.get());
        QVERIFY(listed(folder->root()));
        m_monitor->setLatency(100);
        for (int i = 0; i < 5; ++i)
            m_source->send({{join(dir.path, "f" + QByteArray::number(i)), fileCreated}});
        // QTRY waits for the gathered batch; the extra 150 ms wait, longer than the latency, then
        // shows that no second refresh trails the first.
        QTRY_COMPARE(m_refreshed->count(), 1);
        QTest::qWait(150);
        QCOMPARE(m_refreshed->count(), 1);
    }

    // An event with an empty path flagged as lost events cannot name a folder, so every listed
    // folder, here the root and "a", must be refreshed.
    void lostEventsRefreshEveryWatchedFolder()
    {
        TempDir dir;
        QVERIFY(mkdir(join(dir.path, "a")));
        const auto folder = openFolder(dir.path, m_monitor.get());
        QVERIFY(listed(folder->root()));
        QVERIFY(listed(folder->elementForPath(join(dir.path, "a"))));
        m_monitor->handleEvents(
            {{QByteArray(), FileEventFlag::mustScanSubDirs | FileEventFlag::kernelDropped}});
        QList<QByteArray> paths = refreshedPaths();
        // Sorted because the order in which folders are refreshed is not part of the rule being
        // tested.
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, (QList<QByteArray> {dir.path, join(dir.path, "a")}));
    }

    // Two accounts on the same path share one monitored entry, and removing one must not stop
    // watching the path for the other.
    void sameFolderTwice()
    {
        TempDir dir;
        const auto first = openFolder(dir.path, m_monitor.get());
        const auto second = openFolder(dir.path, m_monitor.get());
        // The map is keyed by path, so the second account replaces the first one's entry instead
        // of adding another.
        QCOMPARE(m_monitor->monitoredFolders.size(), 1);
        QCOMPARE(m_monitor->monitoredFolders.value(dir.path).lock(), second);
        // Removing the account no longer held by the map leaves both the entry and the source's
        // watch in place.
        m_monitor->remove(first.get());
        QCOMPARE(m_monitor->monitoredFolders.value(dir.path).lock(), second);
        QVERIFY(m_source->watched.contains(dir.path));
        // Only removing the account the map holds empties it and makes the source stop watching
        // the path.
        m_monitor->remove(second.get());
        QVERIFY(m_monitor->monitoredFolders.isEmpty());
        QVERIFY(!m_source->watched.contains(dir.path));
    }

    // A rename of a file listed as a pending completed download must refresh both its folder and
    // the account root.
    void finishedDownloadRefreshesTheDownloadsFolder()
    {
        // The real downloads location for this environment is used so that the account is
        // recognised as a download folder.
        const QByteArray downloads =
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QVERIFY(QDir().mkpath(QString::fromUtf8(downloads)));
        QVERIFY(mkdir(join(downloads, "sub")));
        const auto folder = openFolder(downloads, m_monitor.get());
        QVERIFY(folder->isDownloadFolder);
        QVERIFY(listed(folder->root()));
        QVERIFY(listed(folder->elementForPath(join(downloads, "sub"))));
        const QByteArray file = join(downloads, "sub/report.pdf");
        // Marks the file as an expected finished download before any event for it arrives.
        folder->pendingCompletedDownloads.insert(QString::fromUtf8(file));

        // A rename event for that file must refresh "sub" and the account root, and consume the
        // pending entry.
        m_monitor->handleEvents({{file, fileRenamed}});
        QList<QByteArray> paths = refreshedPaths();
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, (QList<QByteArray> {downloads, join(downloads, "sub")}));
        QVERIFY(folder->pendingCompletedDownloads.isEmpty());
        // The downloads folder is not temporary, so the test removes the subfolder it made there.
        FileOperations::removeItem(join(downloads, "sub"), nullptr);
    }

    // A listed folder keeps its watch while expanded, loses it after the release delay once
    // collapsed, and loses it at once when it disappears from its parent's listing.
    void listedFoldersHoldWatchesUntilCollapsedOrGone()
    {
        TempDir dir;
        for (int i = 0; i < 20; ++i)
            QVERIFY(mkdir(join(dir.path, "d" + QByteArray::number(i))));
        const auto folder = openFolder(dir.path, m_monitor.get());
        folder->root()->setExpanded(true);
        QVERIFY(listed(folder->root()));
        // Only the expanded root is watched after listing; the 20 subfolders that appear as its
        // children get no watch yet.
        QCOMPARE(m_source->watched, QSet<QByteArray> {dir.path});

        // A shorter delay so collapsed folders let go of their watches within the QTRY timeout.
        LocalFileElement::setReleaseDelay(100);
        for (const FileElementPtr &child : folder->root()->children) {
            child->setExpanded(true);
            QVERIFY(listed(child));
        }
        // 20 expanded and listed children plus the root, one watch each.
        QCOMPARE(m_monitor->watchCount(), 21);
        for (const FileElementPtr &child : folder->root()->children)
            child->setExpanded(false);
        // After collapsing every child, only the root's watch remains once the release delay has
        // passed.
        QTRY_COMPARE(m_monitor->watchCount(), 1);

        // Gone: a folder that disappears from its parent's listing releases its watch.
        {
            // The block ends the test's own reference to d0 before the folder is removed below.
            const FileElementPtr d0 = folder->elementForPath(join(dir.path, "d0"));
            d0->setExpanded(true);
            QVERIFY(listed(d0));
        }
        QCOMPARE(m_monitor->watchCount(), 2);
        // Removing d0 and relisting the root must release d0's watch right away, without waiting
        // for the release delay.
        QVERIFY(FileOperations::removeItem(join(dir.path, "d0"), nullptr));
        QVERIFY(listed(folder->root()));
        QCOMPARE(m_monitor->watchCount(), 1);
    }

    // When an account moves a file away from another account's folder, the source folder must be
    // refreshed even though no event reports the change.
    void ownMovesRefreshTheSourceFolder()
    {
        TempDir a, b;
        QVERIFY(write(join(a.path, "moving.txt"), "m"));
        const auto source = openFolder(a.path, m_monitor.get());
        const auto target = openFolder(b.path, m_monitor.get());
        QVERIFY(listed(source->root()));
        QVERIFY(listed(target->root()));
        QCOMPARE(source->root()->children.count(), 1);

        // The target account takes the file from folder a by its URL; the scripted source sends
        // nothing here, so any refresh of a comes from the monitor itself.
        target->root()->receiveFile(FileUtil::urlForPath(join(a.path, "moving.txt")), true);
        QTRY_COMPARE(target->root()->children.count(), 1);
        QTRY_VERIFY(source->root()->children.isEmpty());
        // The listing of a above can only have emptied through a refresh of a, which the spy must
        // have recorded.
        QVERIFY(refreshedPaths().contains(a.path));
    }

    // A source that cannot start is logged exactly once, and the monitor still serves explicit
    // refreshes.
    void sourceThatCannotStart()
    {
        // The spy is made before the monitor so that the message logged during construction is
        // caught.
        QSignalSpy log(AppLog::instance(), &AppLog::messageLogged);
        auto source = std::make_unique<ScriptedEventSource>();
        source->valid = false;
        FileSystemMonitor monitor(std::move(source));
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().first().toString(),
                 QStringLiteral("Unable to create file system monitor stream"));

        // Explicit refreshes still work.
        TempDir dir;
        const auto folder = openFolder(dir.path, &monitor);
        QVERIFY(listed(folder->root()));
        QVERIFY(write(join(dir.path, "later.txt")));
        // refresh relists the given paths directly, without any event from the source.
        monitor.refresh({dir.path});
        QTRY_COMPARE(folder->root()->children.count(), 1);
        // A source that never started holds no watches, even for a listed folder.
        QCOMPARE(monitor.watchCount(), 0);
    }

    // A root-changed event makes the account find its moved folder, first by a direct lookup, then
    // by an asynchronous walk, and disables it once the folder is deleted.
    void relocationByRootChange()
    {
        // Created under the home folder because the walk in the second half of the test searches
        // below home.
        TempDir home(QDir::homePath() + QStringLiteral("/relocate-XXXXXX"));
        QVERIFY(mkdir(join(home.path, "acct")));
        const QByteArray original = join(home.path, "acct");
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        // The bookmark is saved under the same UUID the account is then created with.
        FolderBookmark::create(original)->save(config.uuid);
        const auto folder =
            Account::create<LocalFolder>(config, FileUtil::urlForPath(original), m_monitor.get());
        QVERIFY(listed(folder->root()));

        // The rename happens before the event is delivered, as a kernel would report it after the
        // fact.
        QCOMPARE(::rename(original.constData(), join(home.path, "renamed").constData()), 0);
        // After a plain rename the account's new path is known as soon as handleEvents returns,
        // and the monitor rekeys its entry and moves the watch.
        m_monitor->handleEvents({{original, FileEventFlag::rootChanged}});
        QCOMPARE(folder->folderPath(), join(home.path, "renamed"));
        QVERIFY(m_monitor->monitoredFolders.contains(join(home.path, "renamed")));
        QVERIFY(!m_monitor->monitoredFolders.contains(original));
        QVERIFY(m_source->watched.contains(join(home.path, "renamed")));
        QVERIFY(!m_source->watched.contains(original));

        // Moved further away: found by the walk below the home folder, then watched again.
        QVERIFY(mkdir(join(home.path, "deeper")));
        const QByteArray far = join(home.path, "deeper/far");
        QCOMPARE(::rename(join(home.path, "renamed").constData(), far.constData()), 0);
        // Here relocation is asynchronous: isRelocating is true right after handleEvents and
        // clears only once deeper/far is found.
        m_monitor->handleEvents({{join(home.path, "renamed"), FileEventFlag::rootChanged}});
        QVERIFY(folder->isRelocating());
        QTRY_VERIFY(!folder->isRelocating());
        QCOMPARE(folder->folderPath(), far);
        QVERIFY(m_monitor->monitoredFolders.contains(far));
        QVERIFY(m_source->watched.contains(far));

        // With the folder deleted, relocation ends without a new path, the root is disabled and
        // the account leaves the monitor.
        QVERIFY(FileOperations::removeItem(far, nullptr));
        m_monitor->handleEvents({{far, FileEventFlag::rootChanged}});
        QTRY_VERIFY(!folder->isRelocating());
        QVERIFY(!folder->root()->enabled());
        QVERIFY(m_monitor->monitoredFolders.isEmpty());
    }
};

// Generates main for this test class; the .moc include supplies the meta-object code for the class
// defined in this .cpp file.
QTEST_MAIN(TestFileSystemMonitor)
#include "tst_filesystemmonitor.moc"
