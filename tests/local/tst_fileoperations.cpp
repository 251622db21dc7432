// File operations as the user meets them: what they refuse, what they never overwrite, what they
// say when they fail, how a long one shows its progress and stops, and what a rename keeps.

#include "local/filejob.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "local/trash.h"
#include "model/operationprogress.h"
#include "recordingdelegate.h"
#include "scripteddialogs.h"
#include "system/applog.h"
#include "testfiles.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

using namespace testfiles;

namespace {
// Stands in for a file system that does not know RENAME_NOREPLACE (some network and FUSE file
// systems answer EINVAL): while set, every such rename of the program fails that way.
std::atomic_bool s_noReplaceUnsupported {false};
// Counts the renames refused by the override below, so a test can show that a no-replace rename
// was tried and the fallback then ran. Tests reset it before use.
std::atomic_int s_noReplaceRefused {0};
} // namespace

// The program's calls of renameat2 land here (the test's own definition comes first).
extern "C" int renameat2(int oldDir, const char *oldPath, int newDir, const char *newPath,
                         unsigned int flags) __THROW
{
    // Only renames that ask for RENAME_NOREPLACE fail, and only while the flag is set. They answer
    // -1 with EINVAL. All other calls go straight to the kernel through the raw system call,
    // because this definition takes the place of the library function.
    if (s_noReplaceUnsupported && (flags & RENAME_NOREPLACE)) {
        ++s_noReplaceRefused;
        errno = EINVAL;
        return -1;
    }
    return int(syscall(SYS_renameat2, oldDir, oldPath, newDir, newPath, flags));
}

namespace {
// Stands in for a slow disk: each slice of a file copy takes a while, so that a copy can be
// stopped part way.
std::atomic_bool s_slowCopies {false};
} // namespace

// While s_slowCopies is set, each call sleeps 20 ms before the real system call. A large copy made
// of many calls is stretched out long enough to be stopped part way through.
extern "C" ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t length,
                                   unsigned int flags)
{
    if (s_slowCopies)
        QThread::msleep(20);
    return ssize_t(syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags));
}

namespace {
// Sets or clears the immutable flag: not even root may then change the item (or, for a folder,
// add or remove its entries). False when the file system or the user cannot set it.
bool setImmutable(const QByteArray &path, bool on)
{
    // O_NONBLOCK keeps the open from waiting on a special file. Read-only access is enough for the
    // flag ioctls and works for folders too.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The inode flags are read, changed and written back, so only FS_IMMUTABLE_FL changes and the
    // other flags stay as they were. If either ioctl fails, for example because the user lacks the
    // right or the file system has no such flag, the result is false.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Items made immutable for one test, made changeable again when it ends.
struct Immutable
{
    QList<QByteArray> paths;
    // A path is recorded only when its flag was really set, so the destructor clears only what
    // this guard set.
    bool set(const QByteArray &path)
    {
        if (!setImmutable(path, true))
            return false;
        paths.append(path);
        return true;
    }
    // Each test declares the guard after its TempDir, so the guard is destroyed first and clears
    // the flags before the folder is removed. An immutable item left behind would make that
    // removal fail.
    ~Immutable()
    {
        for (const QByteArray &path : std::as_const(paths))
            setImmutable(path, false);
    }
};

// Skips the test instead of failing it when the flag cannot be set. It expands to a bare if
// statement, so it must stand as a statement of its own.
#define REQUIRE_IMMUTABLE(guard, path)                                                                       \
    if (!(guard).set(path))                                                                                  \
        QSKIP("The immutable flag cannot be set here (needs root on a file system that has it)");

// A local-folder account over a fresh folder below the home folder.
struct Fixture
{
    TempDir dir {QDir::homePath() + QStringLiteral("/ops-XXXXXX")};
    QByteArray root = dir.path;
    RecordingDelegate delegate;
    std::shared_ptr<LocalFolder> folder;

    Fixture()
    {
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        // The bookmark for root is saved under the account's uuid before the account is made. The
        // delegate is then attached, so every later call to it is recorded.
        FolderBookmark::create(root)->save(config.uuid);
        folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(root), nullptr);
        folder->setFileServiceDelegate(&delegate);
    }
    std::shared_ptr<LocalAccountElement> top() const { return folder->root(); }
    QByteArray at(const QByteArray &relative) const { return join(root, relative); }
    // The folder's element, listed.
    std::shared_ptr<LocalFileElement> listed(const QByteArray &relative = {}) const
    {
        // Walks the path one name at a time. Each folder is listed with listNow before the next
        // name is looked up, since findDescendant sees only children that are already in the tree.
        // For "a/b", the root is listed, a is found and listed, then b is found and listed. The
        // result is null as soon as a name is missing. An empty path gives the root, listed.
        std::shared_ptr<LocalFileElement> element = top();
        for (const QByteArray &name : FileUtil::components(relative)) {
            element->listNow();
            element = element->findDescendant({name});
            if (!element)
                return nullptr;
        }
        element->listNow();
        return element;
    }
    std::shared_ptr<LocalFileElement> child(const QByteArray &relative) const
    {
        // Lists nothing: it finds only elements already in the tree, so callers list the folders
        // first.
        return top()->findDescendant(FileUtil::components(relative));
    }
};

// Used with QTRY_VERIFY to wait until every asynchronous job has finished.
bool jobsEnded()
{
    return FileJob::runningCount() == 0;
}

// bytes is the length of the whole name, dot and extension included. longName(256, "txt") gives
// 252 n's plus ".txt", which is 256 bytes, one more than the usual 255-byte name limit.
// longName(255, "txt") still fits, but adding " copy" to it does not.
QByteArray longName(int bytes, const QByteArray &ext = {})
{
    QByteArray name(bytes - (ext.isEmpty() ? 0 : ext.size() + 1), 'n');
    if (!ext.isEmpty())
        name += '.' + ext;
    return name;
}

// Sorted, so comparisons do not depend on the order in which the folder lists its entries.
QStringList entries(const QByteArray &folder)
{
    QStringList out;
    for (const LocalEntry &e : FileUtil::listDirectory(folder))
        out << e.name;
    out.sort();
    return out;
}

// Records what a long operation shows and stops it on request.
class RecordingProgress : public OperationProgress
{
public:
    // One progress indication: stop is the callback the operation handed over, and closed turns
    // true once the operation destroys its indicator.
    struct Shown
    {
        QString title;
        QList<QString> details;
        std::function<void()> stop;
        bool closed = false;
    };
    // Shared pointers let a record outlive the indicator that the operation owns and destroys.
    QList<std::shared_ptr<Shown>> shown;
    // Ask to stop as soon as the indication appears.
    bool stopAtOnce = false;

    // Installs itself as the global progress and uninstalls itself when destroyed, so its lifetime
    // is bound to the test's scope.
    RecordingProgress() { OperationProgress::setInstance(this); }
    ~RecordingProgress() override { OperationProgress::setInstance(nullptr); }

    class Indicator : public OperationProgress::Indicator
    {
    public:
        std::shared_ptr<Shown> shown;
        ~Indicator() override { shown->closed = true; }
        void update(double, const QString &detail) override { shown->details.append(detail); }
    };

    // With stopAtOnce, the stop callback runs before the indicator is even returned, so the
    // operation is stopped before its first update.
    std::unique_ptr<OperationProgress::Indicator> begin(const QString &title,
                                                        std::function<void()> stop) override
    {
        auto record = std::make_shared<Shown>();
        record->title = title;
        record->stop = stop;
        shown.append(record);
        auto indicator = std::make_unique<Indicator>();
        indicator->shown = record;
        if (stopAtOnce)
            stop();
        return indicator;
    }
};
} // namespace

class TestFileOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedDialogs> m_dialogs;

    // Titles of the dialogs of kind "alert", in the order they were shown. Other kinds of dialog,
    // such as replace questions, are left out.
    QStringList alerts() const
    {
        QStringList out;
        for (const ScriptedDialogs::Shown &s : std::as_const(m_dialogs->shown)) {
            if (s.kind == QStringLiteral("alert"))
                out << s.title;
        }
        return out;
    }

private slots:
    // Fixture makes its temporary folders below the home folder, so that folder must exist.
    void initTestCase() { QDir().mkpath(QDir::homePath()); }
    void init()
    {
        // A fresh set of scripted dialogs for each test, so answers and records do not carry over
        // from one test to the next.
        m_dialogs = std::make_unique<ScriptedDialogs>();
        // Resets the delay that tests lower to 0, so each test starts with the same delay.
        FileJob::setProgressDelay(400);
    }
    void cleanup()
    {
        // No job may run on into the next test. The rename flag is cleared here as well, in case a
        // test failed before clearing it itself.
        QTRY_VERIFY(jobsEnded());
        s_noReplaceUnsupported = false;
    }

    // Without RENAME_NOREPLACE the program checks before it renames: nothing that is in the way
    // is ever overwritten, and a free name still works.
    void renameFallbackNeverOverwrites_data()
    {
        QTest::addColumn<bool>("folders");
        QTest::newRow("file onto file") << false;
        QTest::newRow("folder onto folder") << true;
    }
    void renameFallbackNeverOverwrites()
    {
        QFETCH(bool, folders);
        TempDir dir;
        const QByteArray a = join(dir.path, "a"), b = join(dir.path, "b"), c = join(dir.path, "c");
        if (folders) {
            QVERIFY(mkdir(a) && mkdir(b));
            QVERIFY(write(join(a, "inside"), "A"));
            QVERIFY(write(join(b, "inside"), "B"));
        } else {
            QVERIFY(write(a, "A"));
            QVERIFY(write(b, "B"));
        }
        // From here on, every no-replace rename fails with EINVAL, which forces the
        // check-then-rename path.
        s_noReplaceUnsupported = true;
        s_noReplaceRefused = 0;
        QString error;
        // b already exists, so the move must fail with the "File exists" reason instead of
        // overwriting b.
        QVERIFY(!FileOperations::moveItem(a, b, &error));
        QVERIFY(error.contains(QStringLiteral("File exists")));
        // A count above zero shows that the no-replace rename was tried and refused before the
        // fallback ran.
        QVERIFY(s_noReplaceRefused > 0); // the fallback was taken
        const QByteArray bFile = folders ? join(b, "inside") : b;
        const QByteArray aFile = folders ? join(a, "inside") : a;
        QCOMPARE(read(bFile), QByteArray("B"));
        QCOMPARE(read(aFile), QByteArray("A"));

        // Into the Trash the same way: a name taken there is never overwritten.
        QVERIFY(FileOperations::moveItem(a, c, &error));
        QCOMPARE(read(folders ? join(c, "inside") : c), QByteArray("A"));
        QByteArray trashed;
        // The third argument receives the path the item got inside the Trash.
        QVERIFY(Trash::moveToTrash(c, &error, &trashed));
        // A new c sent to the Trash asks for the same name again. It must get a different path,
        // leaving the first trashed item untouched.
        QVERIFY(write(c, "second"));
        QByteArray second;
        QVERIFY(Trash::moveToTrash(c, &error, &second));
        QVERIFY(second != trashed);
        QCOMPARE(read(folders ? join(trashed, "inside") : trashed), QByteArray("A"));
        QCOMPARE(read(second), QByteArray("second"));
        s_noReplaceUnsupported = false;
        FileOperations::removeItem(trashed, nullptr);
        FileOperations::removeItem(second, nullptr);
    }

    // Each operation refuses to put a folder inside itself with its own words, and nothing moves.
    void insideItselfIsRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("move") << "move"
                              << "Cannot move the folder \"%1/a\" into itself";
        QTest::newRow("copy") << "copy"
                              << "Cannot copy the folder \"%1/a\" into itself";
        QTest::newRow("replace") << "replace"
                                 << "Cannot replace \"%1/a/b/a\" with the folder \"%1/a\", which holds it";
    }
    void insideItselfIsRefused()
    {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        TempDir dir;
        const QByteArray a = join(dir.path, "a");
        // Builds a/b/a, a folder with the same name nested inside a. Moving or copying a into
        // a/b/new, or replacing a/b/a with a, would each put a inside itself.
        QVERIFY(mkdir(a) && mkdir(join(a, "b")) && mkdir(join(a, "b/a")));
        QVERIFY(write(join(a, "b/a/old"), "old"));
        const QByteArray target = join(a, "b/a");
        QString error;
        bool ok = true;
        if (operation == QStringLiteral("move"))
            ok = FileOperations::moveItem(a, join(a, "b/new"), &error);
        else if (operation == QStringLiteral("copy"))
            ok = FileOperations::copyItem(a, join(a, "b/new"), &error);
        else
            ok = FileOperations::replaceItem(target, a, &error);
        QVERIFY(!ok);
        // %1 is the temporary folder, so the message names the full path of the folder.
        QCOMPARE(error, message.arg(QString::fromUtf8(dir.path)));
        // a/b still holds only a: no "new" was made and nothing moved.
        QCOMPARE(entries(join(a, "b")), QStringList {QStringLiteral("a")});
        QCOMPARE(read(join(a, "b/a/old")), QByteArray("old"));
    }

    // A replace whose old item cannot be removed afterwards says where that item now lies.
    void replacedItemThatStaysIsReported()
    {
        Fixture f;
        TempDir elsewhere(QStringLiteral("/dev/shm/perchly-XXXXXX")); // another file system
        QVERIFY(elsewhere.isValid());
        QVERIFY(mkdir(join(elsewhere.path, "y")));
        QVERIFY(write(join(elsewhere.path, "y/new"), "new"));
        QVERIFY(mkdir(f.at("y")));
        QVERIFY(write(f.at("y/stuck"), "old"));
        Immutable guard;
        // An immutable file cannot be removed, so the old y can be moved aside but not deleted.
        REQUIRE_IMMUTABLE(guard, f.at("y/stuck"));
        f.listed();
        // The one replace question is answered with replace.
        m_dialogs->replaceAnswers = {{ReplaceResponse::replace, true}};
        // true makes this a move; replaceMoving below shows the question was asked about a move.
        f.top()->receiveFiles({FileUtil::urlForPath(join(elsewhere.path, "y"))}, true);
        QTRY_VERIFY(jobsEnded());

        QCOMPARE(m_dialogs->replaceMoving, QList<bool> {true});
        QCOMPARE(read(f.at("y/new")), QByteArray("new"));
        QVERIFY(!exists(join(elsewhere.path, "y")));
        // The old y survives as a single hidden folder whose name holds ".perchly-replaced-", next
        // to the new y.
        QStringList hidden = QDir(f.dir.qpath()).entryList(QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
        hidden = hidden.filter(QStringLiteral(".perchly-replaced-"));
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(alerts(),
                 QStringList {QStringLiteral("An item was replaced, but the old one could not be removed.")});
        const QString text = m_dialogs->shown.last().text;
        // The alert names the hidden folder's full path and the system's reason.
        QVERIFY2(text.contains(QString::fromUtf8(f.at(hidden.first().toUtf8()))), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Operation not permitted")), qPrintable(text));
        // The stuck file now lies inside the hidden folder, so the guard is pointed at its new
        // path. This lets the flag be cleared there and the folder be removed.
        guard.paths = {f.at(hidden.first().toUtf8() + "/stuck")};
    }

    // Every failed command tells the user once, naming what failed and the system's reason.
    void failuresAreTold_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::newRow("new folder, locked folder")
            << "newFolder"
            << "The folder \u201Cuntitled folder\u201D could not be created."
            << "Operation not permitted";
        QTest::newRow("new file, 256-byte name") << "newFile"
                                                 << QStringLiteral("The file \u201C")
                + QString::fromUtf8(longName(256, "txt")) + QStringLiteral("\u201D could not be created.")
                                                 << "File name too long";
        QTest::newRow("trash two, locked folder") << "trash"
                                                  << "2 of 2 items could not be moved to the Trash."
                                                  << "Operation not permitted";
        QTest::newRow("delete a folder holding a locked file") << "delete"
                                                               << "\u201Cheld\u201D could not be deleted."
                                                               << "Operation not permitted";
        QTest::newRow("duplicate, 255-byte name") << "duplicateLong"
                                                  << QStringLiteral("\u201C")
                + QString::fromUtf8(longName(255, "txt")) + QStringLiteral("\u201D could not be duplicated.")
                                                  << "File name too long";
        QTest::newRow("duplicate a folder holding an unreadable folder")
            << "duplicateUnreadable"
            << "\u201Ctree\u201D could not be duplicated."
            << "Permission denied";
        QTest::newRow("duplicate two, locked folder") << "duplicate"
                                                      << "2 of 2 items could not be duplicated."
                                                      << "Operation not permitted";
    }
    void failuresAreTold()
    {
        QFETCH(QString, command);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        Fixture f;
        QVERIFY(mkdir(f.at("locked")));
        QVERIFY(write(f.at("locked/one.txt"), "1"));
        QVERIFY(write(f.at("locked/two.txt"), "2"));
        QVERIFY(mkdir(f.at("held")));
        QVERIFY(write(f.at("held/stuck"), "s"));
        QVERIFY(write(f.at(longName(255, "txt")), "long"));
        QVERIFY(mkdir(f.at("tree")) && mkdir(f.at("tree/secret")));
        QVERIFY(write(f.at("tree/secret/s.txt"), "s"));
        // A mode of 0 makes tree/secret unreadable. For root this only takes effect under
        // WithoutPermissionOverride.
        QCOMPARE(::chmod(f.at("tree/secret").constData(), 0), 0);
        const auto locked = f.listed("locked");
        f.listed("held");
        Immutable guard;
        // An immutable locked folder can gain or lose no entries, so a new folder inside it,
        // trashing its files and duplicating them into it all fail. The immutable held/stuck
        // cannot be removed, so held cannot be deleted.
        REQUIRE_IMMUTABLE(guard, f.at("locked"));
        REQUIRE_IMMUTABLE(guard, f.at("held/stuck"));
        // A snapshot of the root, to show later that no partial result was left there.
        const QStringList before = entries(f.root);
        bool made = false;
        // Set if any creation reports a new element. On every row it must stay false.
        const auto done = [&](const FileElementPtr &) { made = true; };
        const QList<std::shared_ptr<LocalFileElement>> lockedFiles {f.child("locked/one.txt"),
                                                                    f.child("locked/two.txt")};
        if (command == QStringLiteral("newFolder"))
            locked->createFolder(QStringLiteral("untitled folder"), done);
        else if (command == QStringLiteral("newFile"))
            f.top()->createFile(QString::fromUtf8(longName(256, "txt")), done);
        else if (command == QStringLiteral("trash"))
            f.folder->removeElements({lockedFiles.at(0), lockedFiles.at(1)}, false, 0);
        else if (command == QStringLiteral("delete"))
            f.folder->removeElements({f.child("held")}, true, 0);
        else if (command == QStringLiteral("duplicateLong"))
            f.child(longName(255, "txt"))->duplicate();
        else if (command == QStringLiteral("duplicateUnreadable")) {
            // As any user: even root's worker may then not read the folder.
            WithoutPermissionOverride asUser;
            // Runs while asUser is in scope, so the worker threads are made without the override.
            // The wait keeps the job inside that scope, before the override comes back.
            f.child("tree")->duplicate();
            QTRY_VERIFY(jobsEnded());
        } else
            LocalFileElement::duplicateAll(lockedFiles);
        QTRY_VERIFY(jobsEnded());

        QVERIFY(!made);
        QCOMPARE(alerts(), QStringList {title});
        const QString text = m_dialogs->shown.last().text;
        QVERIFY2(text.contains(reason), qPrintable(text));
        // Nothing went, so no row may be removed.
        QVERIFY(f.delegate.removed.isEmpty());
        QCOMPARE(entries(f.root), before);
        QCOMPARE(entries(f.at("locked")),
                 (QStringList {QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        if (command == QStringLiteral("delete"))
            QCOMPARE(read(f.at("held/stuck")), QByteArray("s"));
    }

    // A drop or paste asks about replacing only when an item of that name is really there, and
    // asks about the operation it is; anything else that fails is told as a failure.
    void conflictQuestionOnlyForRealConflicts()
    {
        Fixture f;
        TempDir outside;
        // A folder that cannot be copied whole: it holds a named pipe.
        QVERIFY(mkdir(join(outside.path, "folder")));
        QVERIFY(write(join(outside.path, "folder/a.txt"), "a"));
        // A named pipe is not a regular file, so copying the folder fails part way.
        QCOMPARE(::mkfifo(join(outside.path, "folder/pipe").constData(), 0644), 0);
        QVERIFY(write(join(outside.path, "same.txt"), "new"));
        QVERIFY(write(f.at("same.txt"), "old"));
        f.listed();

        // false makes this a copy. No "folder" exists here, so no replace question may be asked;
        // the failure is told as an alert instead.
        f.top()->receiveFiles({FileUtil::urlForPath(join(outside.path, "folder"))}, false);
        QTRY_VERIFY(jobsEnded());
        QVERIFY(m_dialogs->replaceRequests.isEmpty());
        QCOMPARE(alerts(), QStringList {QStringLiteral("\u201Cfolder\u201D could not be copied.")});
        QVERIFY(!exists(f.at("folder"))); // no partial copy
        QVERIFY(exists(join(outside.path, "folder/a.txt")));

        // Stop ends the paste at the question and leaves the existing file alone.
        m_dialogs->replaceAnswers = {{ReplaceResponse::stop, false}};
        f.top()->receiveFiles({FileUtil::urlForPath(join(outside.path, "same.txt"))}, false);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(m_dialogs->replaceRequests.size(), 1);
        // false shows the question was asked about a copy.
        QCOMPARE(m_dialogs->replaceMoving, QList<bool> {false});
        QCOMPARE(read(f.at("same.txt")), QByteArray("old"));

        // "Keep Both" of a copy keeps the source and both items here.
        m_dialogs->replaceAnswers = {{ReplaceResponse::keepBoth, false}};
        f.top()->receiveFiles({FileUtil::urlForPath(join(outside.path, "same.txt"))}, false);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(read(f.at("same.txt")), QByteArray("old"));
        // The kept copy is named after the original with " copy" placed before the extension.
        QCOMPARE(read(f.at("same copy.txt")), QByteArray("new"));
        QCOMPARE(read(join(outside.path, "same.txt")), QByteArray("new"));
        QVERIFY(f.child("same copy.txt"));
        // Still only the alert from the folder copy: neither answer was told as a failure.
        QCOMPARE(alerts().size(), 1);
    }

    // A long operation shows its progress and can be stopped: nothing half-done stays behind and
    // stopping is not reported as a failure.
    void longCopyShowsProgressAndStops()
    {
        Fixture f;
        const QByteArray big = f.at("big.bin");
        {
            QFile file(QString::fromUtf8(big));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 256 chunks of 1 MiB make 256 MiB, which the progress shows as "256.0 MiB".
            const QByteArray chunk(1 << 20, 'x');
            for (int i = 0; i < 256; ++i)
                QCOMPARE(file.write(chunk), qint64(chunk.size()));
        }
        f.listed();
        RecordingProgress progress;
        // With no delay the progress appears as soon as the job begins.
        FileJob::setProgressDelay(0);
        s_slowCopies = true;
        f.child("big.bin")->duplicate();
        // Stopped once the copy is under way.
        const auto copied = [&] {
            const QString last = progress.shown.isEmpty() || progress.shown.first()->details.isEmpty()
                ? QString()
                : progress.shown.first()->details.last();
            // The first digit must be 1 to 9, so at least 1 MiB must have been copied before the
            // test stops the job. "12.5 MiB of 256.0 MiB" matches; a detail starting with 0 does
            // not.
            return QRegularExpression(QStringLiteral("^[1-9][0-9.]* MiB of 256.0 MiB$"))
                .match(last)
                .hasMatch();
        };
        QTRY_VERIFY2(copied(),
                     qPrintable(progress.shown.isEmpty()
                                    ? QString()
                                    : progress.shown.first()->details.join(QStringLiteral(" | "))));
        // The partial copy exists on disk while the job runs.
        QVERIFY(exists(f.at("big copy.bin")));
        // Calls the stop callback the job handed over, as the user's stop would.
        progress.shown.first()->stop();
        QTRY_VERIFY(jobsEnded());
        s_slowCopies = false;
        QCOMPARE(progress.shown.size(), 1);
        QCOMPARE(progress.shown.first()->title, QStringLiteral("Duplicating 1 item"));
        QVERIFY(progress.shown.first()->closed);
        // Stopping removes the partial copy.
        QVERIFY(!exists(f.at("big copy.bin")));
        QCOMPARE(entries(f.root), QStringList {QStringLiteral("big.bin")});
        QVERIFY(alerts().isEmpty());
        // The stopped duplicate selects nothing.
        QVERIFY(f.delegate.duplicates.isEmpty());
    }

    // Trashing many items runs as one job with one progress: the rows of the items that went are
    // removed, the others stay when it is stopped part way.
    void bulkTrashStopsPartWay()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("many")));
        constexpr int count = 3000;
        for (int i = 0; i < count; ++i)
            QVERIFY(write(f.at("many/" + QByteArray::number(i))));
        const auto many = f.listed("many");
        QList<std::shared_ptr<LocalFileElement>> all;
        for (const FileElementPtr &e : many->children)
            all.append(std::static_pointer_cast<LocalFileElement>(e));
        QCOMPARE(all.size(), count);
        RecordingProgress progress;
        // Stop is asked for as soon as the progress begins, so the job ends after trashing only
        // some of the 3000 items.
        progress.stopAtOnce = true;
        FileJob::setProgressDelay(0);
        LocalFileElement::removeAll(all, false);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(progress.shown.size(), 1);
        // One job for all 3000 items, and its title writes the count with a group separator.
        QCOMPARE(progress.shown.first()->title, QStringLiteral("Moving 3,000 items to the Trash"));
        const qsizetype left = entries(f.at("many")).size();
        QVERIFY2(left > 0, qPrintable(QString::number(left)));
        // The listing matches the disk: rows of trashed items are gone and the others stay.
        QCOMPARE(many->children.count(), left);
        // Each item that went to the Trash was reported removed exactly once in total.
        QCOMPARE(f.delegate.removed.size(), count - left);
        QVERIFY(alerts().isEmpty());
        QVERIFY(progress.shown.first()->closed);
        // Removes the home Trash, where this test put its trashed items.
        FileOperations::removeItem(Trash::homeTrashPath(), nullptr);
    }

    // The parts of a name the user did not edit keep their bytes, even when they are not UTF-8.
    void editedNameKeepsBytes_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("extension changed")
            << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD.md") << QByteArray("caf\xe9.md");
        QTest::newRow("suffix added")
            << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD 2.txt") << QByteArray("caf\xe9 2.txt");
        QTest::newRow("prefix typed") << QByteArray("\xff\xfe-x") << QStringLiteral("new \uFFFD\uFFFD-x")
                                      << QByteArray("new \xff\xfe-x");
        // When the user types over the bad byte, the bytes come from the edited text, so "a\xe9b"
        // becomes "aeb".
        QTest::newRow("bad bytes edited away") << QByteArray("a\xe9"
                                                             "b")
                                               << QStringLiteral("aeb") << QByteArray("aeb");
        QTest::newRow("valid UTF-8") << QByteArray("gr\xc3\xbc\xc3\x9f.txt")
                                     << QStringLiteral("gr\u00fc\u00dfe.txt")
                                     << QByteArray("gr\xc3\xbc\xc3\x9f"
                                                   "e.txt");
        QTest::newRow("unchanged") << QByteArray("\xe9") << QStringLiteral("\uFFFD") << QByteArray("\xe9");
    }
    void editedNameKeepsBytes()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, edited);
        QFETCH(QByteArray, expected);
        QCOMPARE(FileUtil::editedName(original, edited), expected);
    }

    void renameKeepsBytesOnDisk()
    {
        Fixture f;
        QVERIFY(write(f.at("caf\xe9.txt"), "bytes"));
        f.listed();
        // The element is found by its name on disk, raw bytes included.
        const auto odd = f.child("caf\xe9.txt");
        QVERIFY(odd);
        odd->rename(odd->name.replace(QStringLiteral(".txt"), QStringLiteral(" (old).txt")));
        QCOMPARE(read(f.at("caf\xe9 (old).txt")), QByteArray("bytes"));
        // The element's path follows the rename, with the original byte kept.
        QCOMPARE(odd->path(), f.at("caf\xe9 (old).txt"));
        QVERIFY(m_dialogs->shown.isEmpty());
        // Renaming to the current name touches nothing on disk and shows no dialog.
        odd->rename(odd->name); // unchanged: nothing happens, nothing is said
        QVERIFY(m_dialogs->shown.isEmpty());
        QCOMPARE(odd->path(), f.at("caf\xe9 (old).txt"));
    }
};

// Creates the application and runs each private slot in turn, with init before each test and
// cleanup after it.
QTEST_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
