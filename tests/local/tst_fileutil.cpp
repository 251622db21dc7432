/*
 * Tests the path and disk helpers in FileUtil, FileOperations and Trash against real temporary
 * folders. Paths travel as raw QByteArray and may hold bytes that are not valid UTF-8, so many
 * tests put a name from invalidUtf8Name through the same steps as plain names and check that the
 * bytes survive unchanged. Each data-driven slot has a `_data` function that builds named rows and
 * a slot of the same name that QFETCHes them; each row gets its own TempDir, so files written for
 * one row cannot affect another. Tests of file operations check both the returned result and the
 * disk afterwards, including the error text on failure.
 */
#include "local/fileoperations.h"
#include "local/fileutil.h"
#include "local/trash.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace testfiles;

// Each private slot is one test case, run in declaration order between initTestCase and the end of
// the run.
class TestFileUtil : public QObject
{
    Q_OBJECT

    QByteArray m_home;

private slots:
    // Makes sure the home folder exists before trash tests use it, and caches its encoded bytes in
    // m_home.
    void initTestCase()
    {
        QDir().mkpath(QDir::homePath());
        m_home = QFile::encodeName(QDir::homePath());
    }

    void urlRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("plain") << QByteArrayLiteral("/tmp/a.txt");
        // Spaces, percent signs, '#' and '?' all need escaping in a URL, so the round trip shows
        // that escaping and decoding lose nothing.
        QTest::newRow("spaces and percent") << QByteArrayLiteral("/tmp/a b%20c #1?.txt");
        QTest::newRow("utf-8") << QByteArray("/tmp/caf\xc3\xa9");
        // Bytes that are not valid UTF-8 must also survive the trip to a URL and back.
        QTest::newRow("invalid utf-8") << QByteArray("/tmp/caf\xe9/\xff\xfe");
    }
    void urlRoundTrip()
    {
        QFETCH(QByteArray, path);
        // Each path must give a local-file URL that maps back to exactly the same bytes, both
        // directly and after its encoded form is parsed again.
        const QUrl url = FileUtil::urlForPath(path);
        QVERIFY(url.isLocalFile());
        QCOMPARE(FileUtil::pathForUrl(url), path);
        // Through text, as a drag or the clipboard carries it.
        QCOMPARE(FileUtil::pathForUrl(QUrl(QString::fromLatin1(url.toEncoded()))), path);
    }

    void pathForUrlOfForeignUrl()
    {
        // A URL that is not a local file has no path and maps to empty bytes.
        QVERIFY(FileUtil::pathForUrl(QUrl(QStringLiteral("https://example.com/a"))).isEmpty());
        // A URL built by Qt from a non-ASCII local name maps back to that name's UTF-8 bytes.
        QCOMPARE(FileUtil::pathForUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/é"))),
                 QByteArray("/tmp/\xc3\xa9"));
    }

    void pathHelpers()
    {
        // A trailing slash is ignored when taking the last name.
        QCOMPARE(FileUtil::fileName("/a/b/"), QByteArray("b"));
        QCOMPARE(FileUtil::parentPath("/a/b"), QByteArray("/a"));
        // The parent of a top-level item is the root "/" rather than an empty path.
        QCOMPARE(FileUtil::parentPath("/a"), QByteArray("/"));
        // Repeated and trailing slashes collapse, so "//a///b//" becomes "/a/b".
        QCOMPARE(FileUtil::cleanPath("//a///b//"), QByteArray("/a/b"));
        QVERIFY(FileUtil::isSameOrInside("/a/b/c", "/a/b"));
        QVERIFY(FileUtil::isSameOrInside("/a/b", "/a/b/"));
        // The check works on whole path components, so "/a/bc" is not inside "/a/b" despite the
        // shared prefix.
        QVERIFY(!FileUtil::isSameOrInside("/a/bc", "/a/b"));
        // A byte that is not valid UTF-8 displays as U+FFFD.
        QCOMPARE(FileUtil::displayName("/x/" + invalidUtf8Name()), QStringLiteral("caf\uFFFD.txt"));
    }

    // Each row names the item to copy, the names already taken in the folder and the expected free
    // name.
    void uniqueCopyPath_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<QByteArray>>("present");
        QTest::addColumn<QByteArray>("expected");
        using L = QList<QByteArray>;
        QTest::newRow("free") << QByteArray("a.txt") << L {} << QByteArray("a.txt");
        QTest::newRow("first copy") << QByteArray("a.txt") << L {"a.txt"} << QByteArray("a copy.txt");
        // The counter starts at 2 after the plain " copy" name and goes up by one for each taken
        // name.
        QTest::newRow("second copy") << QByteArray("a.txt") << L {"a.txt", "a copy.txt"}
                                     << QByteArray("a copy 2.txt");
        QTest::newRow("third copy") << QByteArray("a.txt") << L {"a.txt", "a copy.txt", "a copy 2.txt"}
                                    << QByteArray("a copy 3.txt");
        // A name already ending in " copy" becomes " copy 2" rather than " copy copy".
        QTest::newRow("copy of copy")
            << QByteArray("a copy.txt") << L {"a copy.txt"} << QByteArray("a copy 2.txt");
        // An existing " copy N" suffix continues from N: "a copy 7.txt" gives "a copy 8.txt", and
        // "photo copy 3.jpg" with copy 4 taken gives copy 5.
        QTest::newRow("numbered copy")
            << QByteArray("a copy 7.txt") << L {"a copy 7.txt"} << QByteArray("a copy 8.txt");
        QTest::newRow("photo copy 3")
            << QByteArray("photo copy 3.jpg") << L {"photo copy 3.jpg", "photo copy 4.jpg"}
            << QByteArray("photo copy 5.jpg");
        // "x copy .txt" with a space before the dot gives "x copy.txt", which is free here.
        QTest::newRow("copy without digits")
            << QByteArray("x copy .txt") << L {"x copy .txt"} << QByteArray("x copy.txt");
        // Without an extension " copy" is appended at the end; a leading dot alone does not start
        // an extension.
        QTest::newRow("no extension") << QByteArray("README") << L {"README"} << QByteArray("README copy");
        QTest::newRow("hidden name") << QByteArray(".bashrc") << L {".bashrc"} << QByteArray(".bashrc copy");
        // Only the last extension is split off, so the suffix goes before ".gz".
        QTest::newRow("two dots") << QByteArray("a.tar.gz") << L {"a.tar.gz"} << QByteArray("a.tar copy.gz");
        // The raw bytes of the stem are kept in the copy name instead of being replaced.
        QTest::newRow("invalid utf-8")
            << invalidUtf8Name() << L {invalidUtf8Name()} << QByteArray("caf\xe9 copy.txt");
        // Suffix matching is case-sensitive, so "a COPY.txt" is treated as a plain name and gets "
        // copy" added.
        QTest::newRow("case-sensitive")
            << QByteArray("a COPY.txt") << L {"a COPY.txt"} << QByteArray("a COPY copy.txt");
    }
    // Creates every taken name as a file in a fresh folder, then expects the free path under that
    // folder.
    void uniqueCopyPath()
    {
        QFETCH(QByteArray, name);
        QFETCH(QList<QByteArray>, present);
        QFETCH(QByteArray, expected);
        TempDir dir;
        const QByteArray root = dir.path;
        for (const QByteArray &p : present)
            QVERIFY(write(join(root, p)));
        QCOMPARE(FileUtil::uniqueCopyPath(name, root), join(root, expected));
    }

    // Download names use a " (N)" counter placed before the extension, starting at 1 and skipping
    // taken numbers.
    void uniqueDownloadPath_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<QByteArray>>("present");
        QTest::addColumn<QByteArray>("expected");
        using L = QList<QByteArray>;
        QTest::newRow("free") << QByteArray("a.txt") << L {} << QByteArray("a.txt");
        QTest::newRow("taken") << QByteArray("a.txt") << L {"a.txt"} << QByteArray("a (1).txt");
        QTest::newRow("two taken") << QByteArray("a.txt") << L {"a.txt", "a (1).txt"}
                                   << QByteArray("a (2).txt");
        QTest::newRow("no extension") << QByteArray("notes") << L {"notes"} << QByteArray("notes (1)");
    }
    void uniqueDownloadPath()
    {
        QFETCH(QByteArray, name);
        QFETCH(QList<QByteArray>, present);
        QFETCH(QByteArray, expected);
        TempDir dir;
        const QByteArray root = dir.path;
        for (const QByteArray &p : present)
            QVERIFY(write(join(root, p)));
        QCOMPARE(FileUtil::uniqueDownloadPath(name, root), join(root, expected));
        // The URL variant must give the same answer as the path variant for every row.
        QCOMPARE(FileUtil::uniqueDownloadUrl(QString::fromUtf8(name), FileUtil::urlForPath(root)),
                 FileUtil::urlForPath(join(root, expected)));
    }

    // Each row pairs an account folder with the downloads location reported by the system; the
    // sandboxed row shows that a downloads location inside an app container's Data folder still
    // matches the plain Downloads folder.
    void downloadsPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<bool>("expected");
        QTest::newRow("same") << "/home/ann/Downloads"
                              << "/home/ann/Downloads" << true;
        QTest::newRow("sandboxed") << "/Users/ann/Downloads"
                                   << "/Users/ann/Library/Containers/com.vantrelso.Perchly/Data/Downloads"
                                   << true;
        QTest::newRow("other") << "/home/ann/Documents"
                               << "/home/ann/Downloads" << false;
    }
    void downloadsPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, downloads);
        QFETCH(bool, expected);
        QCOMPARE(FileUtil::isDownloadsPath(folder, downloads), expected);
    }

    // Types come from the name alone: unknown extensions fall back to binary/octet-stream and get
    // no kind description, while the extensionless /x/Projects reads as Folder.
    void typesAndKinds()
    {
        QCOMPARE(FileUtil::mimeType(QStringLiteral("/x/a.txt")), QStringLiteral("text/plain"));
        QCOMPARE(FileUtil::mimeType(QStringLiteral("/x/a.png")), QStringLiteral("image/png"));
        QCOMPARE(FileUtil::mimeType(QStringLiteral("/x/a.nosuchextension")),
                 QStringLiteral("binary/octet-stream"));
        QCOMPARE(FileUtil::kindDescription(QStringLiteral("/x/Projects")), QStringLiteral("Folder"));
        QVERIFY(FileUtil::kindDescription(QStringLiteral("/x/a.pdf")).has_value());
        QVERIFY(!FileUtil::kindDescription(QStringLiteral("/x/a.nosuchextension")).has_value());
    }

    // Lists a folder holding hidden system entries, a plain file, an invalid name, a subfolder and
    // two symlinks, then checks which entries appear and what each one reports.
    void listingAndAttributes()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(write(join(root, ".DS_Store")));
        QVERIFY(mkdir(join(root, ".git")));
        QVERIFY(write(join(root, "a.txt"), "hello"));
        QVERIFY(write(join(root, invalidUtf8Name()), "x"));
        QVERIFY(mkdir(join(root, "sub")));
        // A relative link target, resolved from the folder that holds the link.
        QCOMPARE(::symlink("sub", join(root, "link-to-sub").constData()), 0);
        QCOMPARE(::symlink("nowhere", join(root, "dangling").constData()), 0);
        // A fixed modification time, so the listing's date can be compared to an exact number of
        // seconds.
        setModified(join(root, "a.txt"), 1'600'000'000);

        QHash<QByteArray, LocalEntry> byName;
        for (const LocalEntry &e : FileUtil::listDirectory(root))
            byName.insert(FileUtil::fileName(e.path), e);
        // Seven items were created; .DS_Store and .git are left out, leaving a.txt, the invalid
        // name, sub and both links.
        QCOMPARE(byName.size(), 5);
        QVERIFY(!byName.contains(".DS_Store") && !byName.contains(".git"));

        const LocalEntry a = byName.value("a.txt");
        // 5 bytes for "hello", with the date as set above.
        QCOMPARE(a.attributes.size, std::optional<qint64>(5));
        QCOMPARE(a.attributes.lastModifiedDate->toSecsSinceEpoch(), 1'600'000'000);
        // Ids are file-reference URLs rather than paths.
        QVERIFY(a.id.startsWith(QStringLiteral("file:///.file/id=")));
        QVERIFY(!a.isFolder);

        QVERIFY(byName.value("sub").isFolder);
        const LocalEntry link = byName.value("link-to-sub");
        // A link to a folder lists as a folder and a symlink, yet keeps an id of its own,
        // different from its target's.
        QVERIFY(link.isFolder);
        QVERIFY(link.isSymlink);
        QVERIFY(link.id != byName.value("sub").id);

        const LocalEntry dangling = byName.value("dangling");
        QVERIFY(!dangling.isFolder);
        // A dangling link is not a folder and reports no attributes at all.
        QCOMPARE(dangling.attributes, FileAttributes {});

        const LocalEntry odd = byName.value(invalidUtf8Name());
        QCOMPARE(odd.path, join(root, invalidUtf8Name()));
        // The path keeps the raw bytes while the display name replaces the bad byte.
        QCOMPARE(odd.name, QStringLiteral("caf\uFFFD.txt"));

        // A folder that cannot be read lists as empty; a missing item has no attributes.
        QVERIFY(FileUtil::listDirectory(join(root, "missing")).isEmpty());
        QCOMPARE(FileUtil::attributes(join(root, "missing")), FileAttributes {});
        // A missing item is not a directory and has size 0.
        QVERIFY(!FileUtil::isDirectory(FileUtil::urlForPath(join(root, "missing"))));
        QCOMPARE(FileUtil::fileSize(FileUtil::urlForPath(join(root, "missing"))), 0);
        const LocalEntry missing = FileUtil::entry(join(root, "missing"));
        // A missing item's id falls back to its path.
        QCOMPARE(missing.id, QString::fromUtf8(join(root, "missing")));
    }

    // Moving or copying onto an existing name fails and leaves both files untouched.
    void moveNeverOverwrites()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(write(join(root, "a"), "A"));
        QVERIFY(write(join(root, "b"), "B"));
        QString error;
        // The failure comes with a non-empty error message.
        QVERIFY(!FileOperations::moveItem(join(root, "a"), join(root, "b"), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(read(join(root, "b")), QByteArray("B"));
        QCOMPARE(read(join(root, "a")), QByteArray("A"));
        QVERIFY(!FileOperations::copyItem(join(root, "a"), join(root, "b"), &error));
        QCOMPARE(read(join(root, "b")), QByteArray("B"));
    }

    // Copying or moving a folder to a place inside itself is refused with an error naming the
    // case, and nothing is created there.
    void folderIntoItselfIsRefused()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(mkdir(join(root, "f")));
        QVERIFY(mkdir(join(root, "f/inner")));
        QString error;
        QVERIFY(!FileOperations::copyItem(join(root, "f"), join(root, "f/inner/f"), &error));
        QVERIFY(error.contains(QStringLiteral("into itself")));
        QVERIFY(!FileOperations::moveItem(join(root, "f"), join(root, "f/inner/f"), &error));
        QVERIFY(!exists(join(root, "f/inner/f")));
    }

    // A folder copy must include hidden entries, keep each file's mode and modification time, and
    // recreate symlinks as links.
    void copyFolderKeepsContentsLinksAndModes()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(mkdir(join(root, "src")));
        QVERIFY(mkdir(join(root, "src/.hidden")));
        QVERIFY(write(join(root, "src/.hidden/h"), "H"));
        QVERIFY(write(join(root, "src/run.sh"), "#!/bin/sh\n"));
        ::chmod(join(root, "src/run.sh").constData(), 0751);
        setModified(join(root, "src/run.sh"), 1'500'000'000);
        QCOMPARE(::symlink("run.sh", join(root, "src/link").constData()), 0);
        QString error;
        QVERIFY2(FileOperations::copyItem(join(root, "src"), join(root, "dst"), &error), qPrintable(error));
        QCOMPARE(read(join(root, "dst/.hidden/h")), QByteArray("H"));
        struct stat st;
        QCOMPARE(::stat(join(root, "dst/run.sh").constData(), &st), 0);
        // 07777 masks out the file type bits, leaving permissions plus setuid, setgid and sticky.
        QCOMPARE(int(st.st_mode & 07777), 0751);
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1'500'000'000);
        // lstat, not stat, so the check sees the link itself rather than the run.sh it points to.
        QCOMPARE(::lstat(join(root, "dst/link").constData(), &st), 0);
        QVERIFY(S_ISLNK(st.st_mode));
        // A copy leaves the source in place.
        QVERIFY(exists(join(root, "src/run.sh")));
    }

    // A move between two file systems must still carry the contents and invalid names across and
    // remove the source.
    void moveAcrossFileSystems()
    {
        // On Linux /dev/shm is normally a separate memory file system; the test is skipped where
        // it is missing.
        TempDir shm(QStringLiteral("/dev/shm/perchly-test-XXXXXX"));
        if (!shm.isValid())
            QSKIP("no /dev/shm");
        TempDir dir;
        const QByteArray root = dir.path;
        struct stat a, b;
        ::stat(root.constData(), &a);
        ::stat(shm.path.constData(), &b);
        // Equal device numbers mean both folders are on one file system, which would not exercise
        // a move across file systems.
        if (a.st_dev == b.st_dev)
            QSKIP("/dev/shm is on the same file system");
        QVERIFY(mkdir(join(root, "f")));
        QVERIFY(write(join(root, "f/" + invalidUtf8Name()), "data"));
        const QByteArray target = join(shm.path, "f");
        QString error;
        // The invalid name must arrive with its bytes unchanged, and the source folder must be
        // gone.
        QVERIFY2(FileOperations::moveItem(join(root, "f"), target, &error), qPrintable(error));
        QCOMPARE(read(join(target, invalidUtf8Name())), QByteArray("data"));
        QVERIFY(!exists(join(root, "f")));
    }

    // Removing a folder that holds a symlink removes the link, not what it points to.
    void removeDoesNotFollowLinks()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(mkdir(join(root, "keep")));
        QVERIFY(write(join(root, "keep/precious"), "P"));
        QVERIFY(mkdir(join(root, "gone")));
        // An absolute link inside the folder being removed points at a sibling folder that has
        // content.
        QCOMPARE(::symlink(join(root, "keep").constData(), join(root, "gone/link").constData()), 0);
        QString error;
        QVERIFY2(FileOperations::removeItem(join(root, "gone"), &error), qPrintable(error));
        QVERIFY(!exists(join(root, "gone")));
        // The link's target and its file survive the removal.
        QCOMPARE(read(join(root, "keep/precious")), QByteArray("P"));
    }

    // replaceItem(target, source) puts the new item at the target path and leaves nothing behind
    // beside it.
    void replaceKeepsOldItemUntilNewIsInPlace()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(mkdir(join(root, "in")));
        QVERIFY(write(join(root, "in/a"), "old"));
        QVERIFY(write(join(root, "a"), "new"));
        QString error;
        // in/a ends with the new contents and the source name no longer exists.
        QVERIFY2(FileOperations::replaceItem(join(root, "in/a"), join(root, "a"), &error), qPrintable(error));
        QCOMPARE(read(join(root, "in/a")), QByteArray("new"));
        QVERIFY(!exists(join(root, "a")));
        // No backup or temporary entry remains next to the replaced item.
        QCOMPARE(QDir(dir.qpath() + QStringLiteral("/in"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("a")});

        // A source that vanished: the old item comes back.
        QVERIFY(!FileOperations::replaceItem(join(root, "in/a"), join(root, "nothing"), &error));
        // in/a still holds the contents left by the first replace.
        QCOMPARE(read(join(root, "in/a")), QByteArray("new"));
    }

    // Creating a file that already exists fails instead of emptying it, while a new file starts
    // empty.
    void createFileNeverTruncates()
    {
        TempDir dir;
        const QByteArray root = dir.path;
        QVERIFY(write(join(root, "f.txt"), "keep me"));
        QString error;
        QVERIFY(!FileOperations::createFile(join(root, "f.txt"), &error));
        QCOMPARE(read(join(root, "f.txt")), QByteArray("keep me"));
        QVERIFY(FileOperations::createFile(join(root, "g.txt"), &error));
        QCOMPARE(read(join(root, "g.txt")), QByteArray());
    }

    void trashFollowsTheFreedesktopLayout()
    {
        // The home trash lives under the private XDG_DATA_HOME of this test.
        TempDir dir(QDir::homePath() + QStringLiteral("/trash-XXXXXX"));
        const QByteArray root = dir.path;
        const QByteArray original = join(root, invalidUtf8Name());
        QVERIFY(write(original, "contents"));
        QString error;
        QByteArray trashed;
        QVERIFY2(Trash::moveToTrash(original, &error, &trashed), qPrintable(error));
        QVERIFY(!exists(original));
        // Trashed items go to the files folder of the home trash.
        QVERIFY(trashed.startsWith(QByteArray(Trash::homeTrashPath() + "/files/")));
        QCOMPARE(read(trashed), QByteArray("contents"));

        // Each trashed item has a matching .trashinfo file under info, named after the item's name
        // in files.
        const QByteArray infoName = FileUtil::fileName(trashed) + ".trashinfo";
        const QByteArray info = read(Trash::homeTrashPath() + "/info/" + infoName);
        QVERIFY(info.startsWith("[Trash Info]\nPath="));
        // The second line is "Path=" followed by the percent-encoded original path; mid(5) drops
        // the five characters of "Path=".
        const QByteArray pathLine = info.split('\n').at(1);
        QCOMPARE(QByteArray::fromPercentEncoding(pathLine.mid(5)), original);
        QVERIFY(info.contains("\nDeletionDate="));

        // A second item of the same name gets its own entry.
        QVERIFY(write(original, "second"));
        QByteArray second;
        QVERIFY(Trash::moveToTrash(original, &error, &second));
        // The second item gets a distinct name, and the first trashed item keeps its contents.
        QVERIFY(second != trashed);
        QCOMPARE(read(trashed), QByteArray("contents"));
        QCOMPARE(read(second), QByteArray("second"));
    }

    // An item on a file system other than home goes to a trash folder at that file system's top
    // directory, with a relative Path line.
    void trashOnAnotherFileSystemUsesItsTopDirectory()
    {
        TempDir shm(QStringLiteral("/dev/shm/perchly-test-XXXXXX"));
        if (!shm.isValid())
            QSKIP("no /dev/shm");
        struct stat a, b;
        ::stat(QFile::encodeName(QDir::homePath()).constData(), &a);
        ::stat(shm.path.constData(), &b);
        // On the home file system the home trash would be used instead, so the test is skipped.
        if (a.st_dev == b.st_dev)
            QSKIP("/dev/shm is on the home file system");
        const QByteArray original = join(shm.path, "x.txt");
        QVERIFY(write(original, "x"));
        QString error;
        QByteArray trashed;
        QVERIFY2(Trash::moveToTrash(original, &error, &trashed), qPrintable(error));
        // The trash folder name starts with .Trash and sits directly under /dev/shm.
        QVERIFY2(trashed.startsWith("/dev/shm/.Trash"), trashed.constData());
        QCOMPARE(read(trashed), QByteArray("x"));
        // Two levels up from files/<name> is the trash folder itself.
        const QByteArray trashDir = FileUtil::parentPath(FileUtil::parentPath(trashed));
        const QByteArray infoPath = trashDir + "/info/" + FileUtil::fileName(trashed) + ".trashinfo";
        // Paths in a top-directory trash are relative to the top directory.
        const QByteArray expectedLine =
            "\nPath=" + original.mid(QByteArray("/dev/shm/").size()).toPercentEncoding("/");
        QVERIFY(read(infoPath).contains(expectedLine));
        ::unlink(trashed.constData());
        ::unlink(infoPath.constData());
    }
};

// Generates main for this test class; the .moc include supplies its meta-object code.
QTEST_MAIN(TestFileUtil)
#include "tst_fileutil.moc"
