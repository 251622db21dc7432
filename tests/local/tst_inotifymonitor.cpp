/*
 * Runs FileSystemMonitor on a real InotifyEventSource and changes the disk from a child `sh -c`
 * process, then waits with QTRY for the listings to catch up. Accounts are opened through
 * openFolder, which saves a bookmark, attaches a RecordingDelegate, then expands and lists the
 * root, so the root is watched before any shell command runs. Because kernel events arrive in
 * bursts of unknown size, counts of folderRefreshed are checked only as bounds, after settle waits
 * out the burst. init builds a fresh monitor and spy for each test, and cleanup destroys them in
 * reverse order.
 */
#include "local/filesystemmonitor.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "platform/inotifyeventsource.h"
#include "recordingdelegate.h"
#include "testfiles.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/inotify.h>

using namespace testfiles;

namespace {
// Changes the disk from another process, as a file manager or a download would.
void shell(const QByteArray &directory, const QString &script)
{
    // If the script times out after 30 s or exits non-zero, the calling test is marked failed;
    // QVERIFY and QCOMPARE return only from this helper, so the test goes on running.
    QProcess process;
    process.setWorkingDirectory(QString::fromUtf8(directory));
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
}

// Child names in the order the listing holds them, for comparing whole listings in one step.
QStringList names(const FileElementPtr &parent)
{
    QStringList out;
    for (const FileElementPtr &c : parent->children)
        out << c->name;
    return out;
}
} // namespace

// The monitor on real inotify events caused by other processes.
class TestInotifyMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileSystemMonitor> m_monitor;
    std::unique_ptr<QSignalSpy> m_refreshed;
    // Set as each account's delegate; tests read its refreshes counter.
    RecordingDelegate m_delegate;

    // Opens an account at path and leaves its root expanded and listed, so the root holds a watch
    // when this returns.
    std::shared_ptr<LocalFolder> openFolder(const QByteArray &path)
    {
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        // The bookmark is saved under the same UUID the account is then created with.
        FolderBookmark::create(path)->save(config.uuid);
        auto folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(path), m_monitor.get());
        folder->setFileServiceDelegate(&m_delegate);
        folder->root()->setExpanded(true);
        // qWarning rather than QVERIFY, because QVERIFY's early return does not compile in a
        // helper that returns a value.
        if (!listed(folder->root()))
            qWarning("the account folder was not listed");
        return folder;
    }

    // Waits until events stop arriving for a moment.
    void settle() { QTest::qWait(300); }

private slots:
    void initTestCase() { QDir().mkpath(QDir::homePath()); }

    void init()
    {
        m_monitor = std::make_unique<FileSystemMonitor>(std::make_unique<InotifyEventSource>());
        // Without a working inotify source none of the tests below would receive events.
        QVERIFY(m_monitor->source()->isValid());
        m_refreshed = std::make_unique<QSignalSpy>(m_monitor.get(), &FileSystemMonitor::folderRefreshed);
        LocalFileElement::setReleaseDelay(15000);
    }
    void cleanup()
    {
        m_refreshed.reset();
        m_monitor.reset();
    }

    // Each row pairs an inotify mask with the flag value it must map to; moved-from and moved-to
    // map to the same value, as do IN_MOVE_SELF and IN_DELETE_SELF, and IN_OPEN alone maps to
    // zero.
    void eventMapping_data()
    {
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<qint64>("flags");
        QTest::newRow("create file") << quint32(IN_CREATE) << qint64(0x10100);
        QTest::newRow("create folder") << quint32(IN_CREATE | IN_ISDIR) << qint64(0x20100);
        QTest::newRow("delete") << quint32(IN_DELETE) << qint64(0x10200);
        QTest::newRow("moved from") << quint32(IN_MOVED_FROM) << qint64(0x10800);
        QTest::newRow("moved to") << quint32(IN_MOVED_TO) << qint64(0x10800);
        QTest::newRow("written") << quint32(IN_CLOSE_WRITE) << qint64(0x11000);
        QTest::newRow("attributes") << quint32(IN_ATTRIB | IN_ISDIR) << qint64(0x20400);
        QTest::newRow("watched folder moved") << quint32(IN_MOVE_SELF) << qint64(0x20);
        QTest::newRow("watched folder removed") << quint32(IN_DELETE_SELF) << qint64(0x20);
        // A queue overflow maps to the same lost-events value that the scripted monitor tests use.
        QTest::newRow("overflow") << quint32(IN_Q_OVERFLOW) << qint64(0x5);
        QTest::newRow("opened only") << quint32(IN_OPEN) << qint64(0);
    }
    void eventMapping()
    {
        QFETCH(quint32, mask);
        QFETCH(qint64, flags);
        QCOMPARE(InotifyEventSource::flagsFor(mask).rawValue, flags);
    }

    // One script of several changes must leave the listing correct after a bounded number of
    // refreshes, and a later write must update the file's entry.
    void changesByAnotherProcessRelistOnce()
    {
        TempDir dir;
        QVERIFY(write(join(dir.path, "old.txt")));
        const auto folder = openFolder(dir.path);
        const FileElementPtr top = folder->root();
        QCOMPARE(names(top), QStringList {QStringLiteral("old.txt")});

        // One create, one rename, and a file created and removed again, which must leave no trace
        // in the listing.
        shell(dir.path,
              QStringLiteral("touch new.txt; mv old.txt renamed.txt; echo x > gone.txt; rm gone.txt"));
        QTRY_COMPARE(names(top), (QStringList {QStringLiteral("new.txt"), QStringLiteral("renamed.txt")}));
        settle();
        // An upper bound rather than an exact count, since the events may be spread over more than
        // one batch.
        QVERIFY2(m_refreshed->count() <= 2, qPrintable(QString::number(m_refreshed->count())));
        QVERIFY(m_delegate.refreshes > 0);

        // Saving a file changes its date in the listing.
        const auto before = top->children.at(0);
        m_refreshed->clear();
        shell(dir.path, QStringLiteral("sleep 0.05; echo changed > new.txt"));
        // A new element pointer at index 0 shows that the listing was rebuilt after the write.
        QTRY_VERIFY(top->children.at(0) != before);
        // "changed" plus echo's newline is 8 bytes.
        QCOMPARE(top->children.at(0)->size, std::optional<quint64>(8));
    }

    void dsStoreAndUnlistedFoldersCauseNothing()
    {
        TempDir dir;
        QVERIFY(mkdir(join(dir.path, "closed")));
        openFolder(dir.path);
        // Neither a .DS_Store at the root nor a file inside the never-listed "closed" folder may
        // cause a refresh.
        shell(dir.path, QStringLiteral("echo x > .DS_Store; touch closed/inside.txt"));
        settle();
        QCOMPARE(m_refreshed->count(), 0);
    }

    void nameThatIsNotUtf8()
    {
        TempDir dir;
        const auto folder = openFolder(dir.path);
        // printf with an octal escape writes a name containing a byte that is not valid UTF-8, the
        // same name invalidUtf8Name gives.
        shell(dir.path, QStringLiteral("touch \"$(printf 'caf\\351.txt')\""));
        QTRY_COMPARE(folder->root()->children.count(), 1);
        const auto element = std::dynamic_pointer_cast<LocalFileElement>(folder->root()->children.first());
        // The element's path must hold the kernel's raw bytes.
        QCOMPARE(element->path(), join(dir.path, invalidUtf8Name()));
    }

    void accountFolderMovedIsFollowed()
    {
        TempDir home(QDir::homePath() + QStringLiteral("/inotify-XXXXXX"));
        QVERIFY(mkdir(join(home.path, "acct")));
        QVERIFY(mkdir(join(home.path, "acct/sub")));
        const auto folder = openFolder(join(home.path, "acct"));
        const auto sub = folder->elementForPath(join(home.path, "acct/sub"));
        // sub is expanded and listed, so its element must follow the move as well.
        sub->setExpanded(true);
        QVERIFY(listed(sub));

        // The folder moves two levels deeper under a new parent, not just a rename in place.
        shell(home.path, QStringLiteral("mkdir -p elsewhere/deeper && mv acct elsewhere/deeper/moved"));
        const QByteArray moved = join(home.path, "elsewhere/deeper/moved");
        QTRY_COMPARE(folder->folderPath(), moved);
        QCOMPARE(folder->root()->name, QStringLiteral("moved"));
        // The child element's path changes together with the account root.
        QCOMPARE(sub->path(), join(moved, "sub"));
        QVERIFY(m_monitor->monitoredFolders.contains(moved));

        // Events under the new path are delivered.
        shell(moved, QStringLiteral("touch top.txt sub/inner.txt"));
        QTRY_COMPARE(names(folder->root()), (QStringList {QStringLiteral("sub"), QStringLiteral("top.txt")}));
        QTRY_COMPARE(names(sub), QStringList {QStringLiteral("inner.txt")});
    }

    void accountFolderDeletedIsDisabled()
    {
        TempDir home(QDir::homePath() + QStringLiteral("/inotify-XXXXXX"));
        QVERIFY(mkdir(join(home.path, "acct")));
        QVERIFY(write(join(home.path, "acct/a.txt")));
        const auto folder = openFolder(join(home.path, "acct"));
        QCOMPARE(folder->root()->children.count(), 1);
        QCOMPARE(m_monitor->watchCount(), 1);

        // Removing the whole account folder disables the root, empties its listing, drops the
        // account from the monitor and releases every watch.
        shell(home.path, QStringLiteral("rm -rf acct"));
        QTRY_VERIFY(!folder->root()->enabled());
        QVERIFY(folder->root()->children.isEmpty());
        QVERIFY(m_monitor->monitoredFolders.isEmpty());
        QTRY_COMPARE(m_monitor->watchCount(), 0);
    }

    void finishedDownloadIsListed()
    {
        const QByteArray downloads =
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QVERIFY(QDir().mkpath(QString::fromUtf8(downloads)));
        const auto folder = openFolder(downloads);
        QVERIFY(folder->isDownloadFolder);
        folder->pendingCompletedDownloads.insert(QString::fromUtf8(join(downloads, "report.pdf")));
        // The file appears by a rename from a hidden temporary name, the way a finished download
        // does.
        shell(downloads, QStringLiteral("echo data > .report.pdf.part; mv .report.pdf.part report.pdf"));
        QTRY_VERIFY(folder->pendingCompletedDownloads.isEmpty());
        QTRY_COMPARE(names(folder->root()), QStringList {QStringLiteral("report.pdf")});
        ::unlink(join(downloads, "report.pdf").constData());
    }

    void burstIsCoalesced()
    {
        TempDir dir;
        const auto folder = openFolder(dir.path);
        // 2000 empty files created one after another, producing a burst of events.
        shell(dir.path, QStringLiteral("i=0; while [ $i -lt 2000 ]; do : > f$i; i=$((i+1)); done"));
        QTRY_COMPARE(folder->root()->children.count(), 2000);
        settle();
        // Fewer than 50 refreshes for 2000 creates shows the events were gathered into batches.
        QVERIFY2(m_refreshed->count() < 50, qPrintable(QString::number(m_refreshed->count())));
    }

    void watchesAreReleased()
    {
        TempDir dir;
        for (int i = 0; i < 10; ++i)
            QVERIFY(mkdir(join(dir.path, "d" + QByteArray::number(i))));
        const auto folder = openFolder(dir.path);
        LocalFileElement::setReleaseDelay(100);
        for (const FileElementPtr &child : folder->root()->children) {
            child->setExpanded(true);
            QVERIFY(listed(child));
        }
        // Ten expanded and listed children plus the root, one watch each.
        QCOMPARE(m_monitor->watchCount(), 11);
        for (const FileElementPtr &child : folder->root()->children)
            child->setExpanded(false);
        QTRY_COMPARE(m_monitor->watchCount(), 1);

        // A listed folder removed by another process loses its kernel watch.
        const auto d1 = folder->elementForPath(join(dir.path, "d1"));
        d1->setExpanded(true);
        QVERIFY(listed(d1));
        QCOMPARE(m_monitor->watchCount(), 2);
        // Removed from outside, so only the kernel event can release d1's watch and drop it from
        // the listing.
        shell(dir.path, QStringLiteral("rmdir d1"));
        QTRY_COMPARE(m_monitor->watchCount(), 1);
        QTRY_VERIFY(!folder->elementForPath(join(dir.path, "d1")));
    }
};

// Generates main for this test class; the .moc include supplies its meta-object code.
QTEST_MAIN(TestInotifyMonitor)
#include "tst_inotifymonitor.moc"
