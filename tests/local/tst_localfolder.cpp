/*
 * Tests LocalFolder accounts and their file elements against real folders below home: listing and
 * relisting, symbolic links, unreadable and vanished folders, rename, duplicate, drops with name
 * conflicts, moves, trash and delete, creation, thumbnail release, path lookup, relocation,
 * packages, the downloads folder and exclusions. Fixture makes a temporary folder, saves a
 * bookmark for it under a new uuid and opens a LocalFolder on it with a RecordingDelegate that
 * records what the folder reports. Tests create files before calling open and then wait for
 * listings. Copy, move and delete run as jobs, so tests wait for jobsEnded with QTRY_VERIFY.
 * ScriptedDialogs records alerts and replays scripted replace answers, and a spy on AppLog
 * collects logged messages.
 */
#include "local/filejob.h"
#include "local/fileutil.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "local/unreadablefolderelement.h"
#include "model/loadingelement.h"
#include "recordingdelegate.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "testfiles.h"

#include <QDesktopServices>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace testfiles;

namespace {
// A local-folder account over a fresh folder below the home folder, with a recording delegate.
struct Fixture
{
    // Below home, so the relocation walk, which searches below home, can find the folder after it
    // moves.
    TempDir dir {QDir::homePath() + QStringLiteral("/fixture-XXXXXX")};
    // The folder's path as raw bytes; at() joins relative paths onto it.
    QByteArray root = dir.path;
    RecordingDelegate delegate;
    std::shared_ptr<LocalFolder> folder;

    // The bookmark is saved before the account is created under the same uuid, and relocation
    // later rewrites that bookmark. The delegate is attached after creation, so it records only
    // what happens from then on.
    void open(Sort sort = Sort::aZ)
    {
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, sort, true, std::nullopt};
        FolderBookmark::create(root)->save(config.uuid);
        folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(root), nullptr);
        folder->setFileServiceDelegate(&delegate);
    }
    std::shared_ptr<LocalAccountElement> top() const { return folder->root(); }
    // Searches only children that are already loaded and matches the last path component as bytes,
    // so names that are not UTF-8 still match. Rows that are not LocalFileElement, such as loading
    // or unreadable rows, are skipped. Returns nullptr when nothing matches.
    std::shared_ptr<LocalFileElement> child(const FileElementPtr &parent, const QByteArray &name) const
    {
        for (const FileElementPtr &c : parent->children) {
            auto local = std::dynamic_pointer_cast<LocalFileElement>(c);
            if (local && FileUtil::fileName(local->path()) == name)
                return local;
        }
        return nullptr;
    }
    std::shared_ptr<LocalFileElement> child(const QByteArray &name) const { return child(top(), name); }
    QByteArray at(const QByteArray &relative) const { return join(root, relative); }
};

// File operations run as jobs off the main thread; this waits until all of them have ended.
bool jobsEnded()
{
    // Used with QTRY_VERIFY, which keeps the event loop running so finished jobs can deliver their
    // results.
    return FileJob::runningCount() == 0;
}

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Lists children in their current order as "d:" or "f:" plus the display name, so comparisons
// check the sort order as well as the content.
QStringList names(const FileElementPtr &parent)
{
    QStringList out;
    for (const FileElementPtr &c : parent->children)
        out << (c->isFolder ? QStringLiteral("d:") : QStringLiteral("f:")) + c->name;
    return out;
}
} // namespace

// Receives the URLs that QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Filled by QDesktopServices through the slot named "openUrl"; the slot's name and its place
    // under public slots must stay as they are for setUrlHandler to find it.
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl &url) { urls.append(url); }
};

class TestLocalFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Spies on AppLog::messageLogged; logged() turns it into the first argument of each message,
    // in order.
    std::unique_ptr<QSignalSpy> m_log;

    QStringList logged() const
    {
        QStringList out;
        for (const QList<QVariant> &args : std::as_const(*m_log))
            out << args.at(0).toString();
        return out;
    }

private slots:
    void initTestCase() { QDir().mkpath(QDir::homePath()); }

    // A new ScriptedDialogs and log spy per test, so shown alerts and logged messages start empty
    // each time.
    void init()
    {
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_log = std::make_unique<QSignalSpy>(AppLog::instance(), &AppLog::messageLogged);
        // A long release delay keeps cached thumbnails for the length of each test; only the
        // thumbnail test lowers it.
        LocalFileElement::setReleaseDelay(15000);
    }

    // Dot-named files and folders are hidden, and folders sort before files. Before the first
    // listing the root holds a LoadingElement. A file's iconLink is its own path and an empty file
    // has size 0, while folders have no size. Every element points back to its parent and its
    // account.
    void listingHidesDotNamesAndSorts()
    {
        Fixture f;
        QVERIFY(write(f.at(".DS_Store")));
        QVERIFY(mkdir(f.at(".git")));
        QVERIFY(write(f.at("c.txt")));
        QVERIFY(write(f.at("a.txt")));
        QVERIFY(mkdir(f.at("B")));
        f.open();
        QCOMPARE(f.folder->name, FileUtil::displayName(f.root));
        QCOMPARE(f.top()->iconLink, QStringLiteral("starFolder"));
        QVERIFY(dynamic_cast<LoadingElement *>(f.top()->children.first().get()));
        QVERIFY(listed(f.top()));
        QCOMPARE(names(f.top()), strings({"d:B", "f:a.txt", "f:c.txt"}));
        const auto a = f.child("a.txt");
        QCOMPARE(a->accountId, f.folder->uuid);
        QCOMPARE(a->iconLink, QString::fromUtf8(f.at("a.txt")));
        QCOMPARE(a->size, std::optional<quint64>(0));
        QVERIFY(!f.child("B")->size.has_value());
        QCOMPARE(a->parent.lock(), FileElementPtr(f.top()));
        QCOMPARE(a->account.lock(), AccountPtr(f.folder));
    }

    // After a file is renamed, a file's date is changed and a folder's date is changed, relisting
    // keeps unchanged elements. The "sub" folder stays the same object, still expanded, with its
    // date updated in place and its child kept. The renamed and the modified file each get a new
    // element that carries the old element's id.
    void relistingKeepsUnchangedElements()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("sub")));
        QVERIFY(write(f.at("sub/inner.txt")));
        QVERIFY(write(f.at("a.txt")));
        QVERIFY(write(f.at("m.txt")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto sub = f.child("sub");
        sub->setExpanded(true);
        QVERIFY(listed(sub));
        const auto inner = f.child(sub, "inner.txt");
        const auto a = f.child("a.txt");
        const auto m = f.child("m.txt");

        // Renamed and modified behind the program's back; the folder's date changes too.
        QCOMPARE(::rename(f.at("a.txt").constData(), f.at("b.txt").constData()), 0);
        setModified(f.at("m.txt"), 1'000'000'000);
        setModified(f.at("sub"), 1'000'000'000);
        QVERIFY(listed(f.top()));

        QCOMPARE(f.child("sub"), sub);
        QCOMPARE(sub->lastModifiedDate->toSecsSinceEpoch(), 1'000'000'000);
        QVERIFY(f.child("sub")->isExpanded());
        QCOMPARE(f.child(sub, "inner.txt"), inner);
        const auto b = f.child("b.txt");
        QVERIFY(b && b != a);
        QCOMPARE(b->id, a->id);
        QCOMPARE(b->name, QStringLiteral("b.txt"));
        QVERIFY(f.child("m.txt") != m);
        QCOMPARE(f.child("m.txt")->id, m->id);
    }

    // A link to a folder lists as a folder, and its children keep paths through the link rather
    // than the resolved target. The "loop" link to "." lists as a folder without being followed.
    void linksAndVanishedFolders()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("real")));
        QVERIFY(write(f.at("real/x.txt")));
        QCOMPARE(::symlink("real", f.at("link").constData()), 0);
        QCOMPARE(::symlink(".", f.at("real/loop").constData()), 0);
        f.open();
        QVERIFY(listed(f.top()));
        const auto link = f.child("link");
        QVERIFY(link->isFolder);
        QVERIFY(listed(link));
        QCOMPARE(names(link), strings({"d:loop", "f:x.txt"}));
        QCOMPARE(f.child(link, "x.txt")->path(), f.at("link/x.txt"));

        // A folder that has gone shows why it cannot be read.
        const auto real = f.child("real");
        QVERIFY(listed(real));
        // The folder is listed, then deleted from disk and listed again; the second listing gives
        // one UnreadableFolderElement carrying ENOENT.
        QVERIFY(FileOperations::removeItem(f.at("real"), nullptr));
        QVERIFY(listed(real));
        QCOMPARE(real->children.count(), 1);
        const auto *row = dynamic_cast<const UnreadableFolderElement *>(real->children.first().get());
        QVERIFY(row);
        QCOMPARE(row->error, ENOENT);
    }

    // A folder without read permission gets one row that says so and why; once it can be read,
    // listing it again shows its contents. Root reads everything, so the test gives up the
    // override of file permissions for its threads while it runs.
    void unreadableFolderSaysWhyAndCanBeRetried()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("locked")));
        QVERIFY(write(f.at("locked/inside.txt")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto locked = f.child("locked");
        // Mode 0 removes every permission; the listing that follows must run inside the guard
        // below, or root would still read it.
        QVERIFY(::chmod(f.at("locked").constData(), 0) == 0);
        {
            WithoutPermissionOverride asUser;
            QVERIFY(listed(locked));
        }
        QCOMPARE(locked->listingError(), EACCES);
        QCOMPARE(locked->children.count(), 1);
        const FileElementPtr row = locked->children.first();
        QVERIFY(dynamic_cast<const UnreadableFolderElement *>(row.get()));
        // The row's text is a fixed prefix plus the error text for the errno. The row offers no
        // info, and "locked" stays a folder.
        QCOMPARE(row->name, QStringLiteral("This folder cannot be read: ") + FileUtil::errorText(EACCES));
        QVERIFY(!row->showsInfo());
        QVERIFY(locked->isFolder);

        QVERIFY(::chmod(f.at("locked").constData(), 0755) == 0);
        // Listed again after the permissions come back, now outside the guard, which clears the
        // error and shows the contents.
        QVERIFY(listed(locked));
        QCOMPARE(locked->listingError(), 0);
        QCOMPARE(names(locked), strings({"f:inside.txt"}));
    }

    // When the taken name has an extension, the message splits it at the dot: "b.pdf" gives name
    // "b" and extension "pdf". A name without one gets the shorter form.
    void renameConflicts_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("message");
        QTest::newRow("with extension")
            << QByteArray("b.pdf") << "b.pdf"
            << "The name \"b\" with extension \"pdf\" is already taken. Please choose "
               "another name.";
        QTest::newRow("without extension") << QByteArray("b") << "b"
                                           << "The name \"b\" is already taken. Please choose another name.";
    }
    // The rename is refused with one untitled OK alert and neither file is overwritten. The alert
    // is checked right after the call, with no wait for jobs.
    void renameConflicts()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, newName);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(write(f.at("a.txt"), "A"));
        QVERIFY(write(f.at(existing), "B"));
        f.open();
        QVERIFY(listed(f.top()));
        f.child("a.txt")->rename(newName);
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown.first().title, QString());
        QCOMPARE(m_dialogs->shown.first().text, message);
        QCOMPARE(m_dialogs->shown.first().buttons, QStringList {QStringLiteral("OK")});
        QCOMPARE(read(f.at(existing)), QByteArray("B"));
        QCOMPARE(read(f.at("a.txt")), QByteArray("A"));
    }

    // Renaming a folder updates the same element in place: its path and name change, its id stays,
    // and the delegate gets its tag as the only refreshed row. The loaded child's path follows. A
    // name with "/" gets an alert and a "Local move error:" log, and the folder stays at "new".
    void renameMovesTheItemAndItsLoadedChildren()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("old")));
        QVERIFY(write(f.at("old/x.txt"), "x"));
        f.open();
        QVERIFY(listed(f.top()));
        const auto old = f.child("old");
        QVERIFY(listed(old));
        const QString id = old->id;
        old->rename(QStringLiteral("new"));
        QVERIFY(m_dialogs->shown.isEmpty());
        QCOMPARE(old->path(), f.at("new"));
        QCOMPARE(old->name, QStringLiteral("new"));
        QCOMPARE(old->id, id);
        QCOMPARE(f.delegate.refreshedRows, QList<qint64> {old->tag});
        QCOMPARE(f.child(old, "x.txt")->path(), f.at("new/x.txt"));

        old->rename(QStringLiteral("bad/name"));
        QCOMPARE(m_dialogs->shown.size(), 1);
        QVERIFY(logged().last().startsWith(QStringLiteral("Local move error:\n")));
        QVERIFY(exists(f.at("new")));
    }

    // Each duplicate is awaited before the next so that each one finds the names taken so far.
    // From "a.txt" come "a copy.txt", "a copy 2.txt" and "a copy 3.txt". Duplicating "a copy
    // 3.txt" gives "a copy 4.txt" rather than another "copy" suffix.
    void duplicateNamesCopies()
    {
        Fixture f;
        QVERIFY(write(f.at("a.txt"), "A"));
        f.open();
        QVERIFY(listed(f.top()));
        const auto a = f.child("a.txt");
        for (int i = 0; i < 3; ++i) {
            a->duplicate();
            QTRY_VERIFY(jobsEnded());
        }
        QCOMPARE(names(f.top()), strings({"f:a copy 2.txt", "f:a copy 3.txt", "f:a copy.txt", "f:a.txt"}));
        QCOMPARE(read(f.at("a copy 3.txt")), QByteArray("A"));
        f.child("a copy 3.txt")->duplicate();
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(read(f.at("a copy 4.txt")), QByteArray("A"));
        // The delegate gets one pair per duplicate, the original followed by its copy.
        QCOMPARE(f.delegate.duplicates.size(), 4);
        QCOMPARE(f.delegate.duplicates.first().first, FileElementPtr(a));
        QCOMPARE(f.delegate.duplicates.first().second, FileElementPtr(f.child("a copy.txt")));
    }

    void nameThatIsNotUtf8()
    {
        Fixture f;
        QVERIFY(write(f.at(invalidUtf8Name()), "bytes"));
        QVERIFY(mkdir(f.at("sub")));
        f.open();
        QVERIFY(listed(f.top()));
        // Found by its raw bytes; the display name has U+FFFD where the bytes are not valid UTF-8.
        const auto odd = f.child(invalidUtf8Name());
        QVERIFY(odd);
        QCOMPARE(odd->name, QStringLiteral("caf\uFFFD.txt"));
        QCOMPARE(FileUtil::pathForUrl(odd->url()), f.at(invalidUtf8Name()));

        // Open hands the exact bytes to the desktop.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
        odd->open();
        // Removed before the checks so that a failed comparison, which returns early, cannot leave
        // the handler installed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(FileUtil::pathForUrl(catcher.urls.first()), f.at(invalidUtf8Name()));

        odd->duplicate();
        QTRY_VERIFY(jobsEnded());
        // The copy's name keeps the original bytes and adds " copy" before the extension.
        QCOMPARE(read(f.at("caf\xe9 copy.txt")), QByteArray("bytes"));

        const auto sub = f.child("sub");
        QVERIFY(listed(sub));
        // Receiving the element into "sub" puts the file there and repoints the same element's
        // path.
        sub->receiveElements({odd}, true);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(read(f.at("sub/" + invalidUtf8Name())), QByteArray("bytes"));
        QCOMPARE(odd->path(), f.at("sub/" + invalidUtf8Name()));

        odd->rename(QStringLiteral("plain.txt"));
        QCOMPARE(read(f.at("sub/plain.txt")), QByteArray("bytes"));

        const auto copy = f.child("caf\xe9 copy.txt");
        copy->remove(true, false);
        QTRY_VERIFY(jobsEnded());
        QVERIFY(!exists(f.at("caf\xe9 copy.txt")));
        QVERIFY(f.delegate.removed.contains(copy));
        // None of the steps above logged an error.
        QVERIFY(logged().isEmpty());
    }

    // Columns: the scripted reply to the one conflict, move or copy, what "y.txt" in the folder
    // ends up holding, what "y copy.txt" holds (empty means it must not exist), and whether the
    // dropped "y.txt" stays. "x.txt" has no conflict and arrives in every row, even after stop.
    void dropWithOneConflict_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("move");
        QTest::addColumn<QByteArray>("inTarget");
        QTest::addColumn<QByteArray>("inCopy");
        QTest::addColumn<bool>("sourceStays");
        QTest::newRow("stop") << int(ReplaceResponse::stop) << true << QByteArray("old") << QByteArray()
                              << true;
        QTest::newRow("keep both, move")
            << int(ReplaceResponse::keepBoth) << true << QByteArray("old") << QByteArray("new") << false;
        QTest::newRow("keep both, copy")
            << int(ReplaceResponse::keepBoth) << false << QByteArray("old") << QByteArray("new") << true;
        QTest::newRow("replace, move")
            << int(ReplaceResponse::replace) << true << QByteArray("new") << QByteArray() << false;
        QTest::newRow("replace, copy")
            << int(ReplaceResponse::replace) << false << QByteArray("new") << QByteArray() << true;
    }
    void dropWithOneConflict()
    {
        QFETCH(int, answer);
        QFETCH(bool, move);
        QFETCH(QByteArray, inTarget);
        QFETCH(QByteArray, inCopy);
        QFETCH(bool, sourceStays);
        Fixture f;
        TempDir outside;
        QVERIFY(write(join(outside.path, "x.txt"), "x"));
        QVERIFY(write(join(outside.path, "y.txt"), "new"));
        QVERIFY(write(f.at("y.txt"), "old"));
        f.open();
        QVERIFY(listed(f.top()));
        // One scripted answer for the only conflict the drop meets.
        m_dialogs->replaceAnswers = {{ReplaceResponse(answer), true}};
        const QList<QUrl> urls {FileUtil::urlForPath(join(outside.path, "x.txt")),
                                FileUtil::urlForPath(join(outside.path, "y.txt"))};
        f.top()->receiveFiles(urls, move);
        QTRY_VERIFY(jobsEnded()); // the answer's own job starts before the drop's job ends

        // Only "y.txt" clashes, so exactly one replace request is made, naming only its URL.
        QCOMPARE(m_dialogs->replaceRequests, QList<QList<QUrl>> {{urls.at(1)}});
        QCOMPARE(read(f.at("x.txt")), QByteArray("x"));
        QCOMPARE(exists(join(outside.path, "x.txt")), !move);
        QCOMPARE(read(f.at("y.txt")), inTarget);
        QCOMPARE(exists(f.at("y copy.txt")), !inCopy.isEmpty());
        if (!inCopy.isEmpty())
            QCOMPARE(read(f.at("y copy.txt")), inCopy);
        QCOMPARE(exists(join(outside.path, "y.txt")), sourceStays);
        QVERIFY(f.child("x.txt"));
        QVERIFY(f.delegate.refreshes > 0);
        // No stray temporary files are left next to the target.
        QCOMPARE(QDir(f.dir.qpath()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".perchly")),
                 QStringList());
    }

    // Dropping a file onto the folder it is already in, as a move, asks nothing and changes
    // nothing on disk or in the listing.
    void dropIntoItsOwnFolderDoesNothing()
    {
        Fixture f;
        QVERIFY(write(f.at("a.txt"), "A"));
        f.open();
        QVERIFY(listed(f.top()));
        f.top()->receiveFile(FileUtil::urlForPath(f.at("a.txt")), true);
        QTRY_VERIFY(jobsEnded());
        QVERIFY(m_dialogs->replaceRequests.isEmpty());
        QCOMPARE(read(f.at("a.txt")), QByteArray("A"));
        QCOMPARE(names(f.top()), QStringList {QStringLiteral("f:a.txt")});
    }

    // Moving "deep" into "to" keeps the same element and reparents it. Its path and its loaded
    // child's path follow, and the file content arrives.
    void moveElementsBetweenFolders()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("from")));
        QVERIFY(mkdir(f.at("from/deep")));
        QVERIFY(write(f.at("from/deep/d.txt"), "d"));
        QVERIFY(mkdir(f.at("to")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto from = f.child("from");
        QVERIFY(listed(from));
        const auto deep = f.child(from, "deep");
        QVERIFY(listed(deep));
        const auto to = f.child("to");
        QVERIFY(listed(to));

        f.folder->moveElements({deep}, to);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(f.child(to, "deep"), deep);
        QVERIFY(!f.child(from, "deep"));
        QCOMPARE(deep->parent.lock(), FileElementPtr(to));
        QCOMPARE(deep->path(), f.at("to/deep"));
        QCOMPARE(f.child(deep, "d.txt")->path(), f.at("to/deep/d.txt"));
        QCOMPARE(read(f.at("to/deep/d.txt")), QByteArray("d"));
    }

    // With confirm false the delegate is asked once and the file stays. With confirm true it goes
    // to the trash below home at ".local/share/Trash/files". removeElements then takes "p". The
    // delegate records t and then p, and the root ends empty.
    void removeToTrashOrForGood()
    {
        Fixture f;
        QVERIFY(write(f.at("t.txt")));
        QVERIFY(mkdir(f.at("p")));
        QVERIFY(write(f.at("p/inside")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto t = f.child("t.txt");
        const auto p = f.child("p");

        f.delegate.confirm = false;
        f.folder->trashElements({t});
        QCOMPARE(f.delegate.confirmations, 1);
        QVERIFY(exists(f.at("t.txt")));

        f.delegate.confirm = true;
        f.folder->trashElements({t});
        QTRY_VERIFY(jobsEnded());
        QVERIFY(!exists(f.at("t.txt")));
        QVERIFY(QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash/files")).exists());
        f.folder->removeElements({p}, true, 0);
        QTRY_VERIFY(jobsEnded());
        QVERIFY(!exists(f.at("p")));
        QCOMPARE(f.delegate.removed, (FileElementList {t, p}));
        QVERIFY(f.top()->children.isEmpty());

        // t's file is already gone, so removing it again logs one "Local remove error:" and shows
        // an alert whose title quotes the name and whose text holds the system error text.
        t->remove(true, true);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(logged().size(), 1);
        QVERIFY(logged().first().startsWith(QStringLiteral("Local remove error:\n")));
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("\u201Ct.txt\u201D could not be deleted."));
        QVERIFY(m_dialogs->shown.first().text.contains(QStringLiteral("No such file or directory")));
    }

    // Creation reports the new element through the callback before createFolder or createFile
    // returns, so no wait is needed. When the name is taken, the callback is not called: a folder
    // clash logs "Local create dir error:", and an existing file keeps its content.
    void createFolderAndFile()
    {
        Fixture f;
        QVERIFY(write(f.at("untitledFile.txt"), "keep"));
        f.open();
        QVERIFY(listed(f.top()));
        FileElementPtr made;
        f.top()->createFolder(QStringLiteral("untitled folder"), [&](const FileElementPtr &e) { made = e; });
        QVERIFY(made && made->isFolder);
        QCOMPARE(made->parent.lock(), FileElementPtr(f.top()));
        QVERIFY(FileUtil::isDirectory(f.at("untitled folder")));

        made.reset();
        f.top()->createFolder(QStringLiteral("untitled folder"), [&](const FileElementPtr &e) { made = e; });
        QVERIFY(!made);
        QVERIFY(logged().last().startsWith(QStringLiteral("Local create dir error:\n")));

        f.top()->createFile(QStringLiteral("new.txt"), [&](const FileElementPtr &e) { made = e; });
        QVERIFY(made && !made->isFolder);
        QCOMPARE(read(f.at("new.txt")), QByteArray());

        made.reset();
        f.top()->createFile(QStringLiteral("untitledFile.txt"), [&](const FileElementPtr &e) { made = e; });
        QVERIFY(!made);
        QCOMPARE(read(f.at("untitledFile.txt")), QByteArray("keep"));
    }

    // A 200×100 image gets a row icon cached at 32×16, with the same 2:1 shape. The large preview
    // is the full 200×100.
    void thumbnailsAreReleasedAfterCollapse()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("pics")));
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(QString::fromUtf8(f.at("pics/p.png"))));
        QVERIFY(write(f.at("pics/n.txt")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto pics = f.child("pics");
        pics->setExpanded(true);
        QVERIFY(listed(pics));
        const auto p = f.child(pics, "p.png");

        int calls = 0;
        p->rowIcon([&](const QIcon &) { ++calls; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(p->cachedImage.has_value());
        // Divided by the device pixel ratio so the check holds on high-density screens too.
        QCOMPARE(p->cachedImage->size() / p->cachedImage->devicePixelRatio(), QSize(32, 16));

        std::optional<QImage> large;
        p->previewImage(true, [&](const QImage &i) { large = i; });
        QTRY_VERIFY(large.has_value());
        QCOMPARE(large->size(), QSize(200, 100));

        LocalFileElement::setReleaseDelay(200);
        pics->setExpanded(false);
        QTest::qWait(50);
        // Collapsing starts the release delay and expanding within it cancels the release, so the
        // image survives past the full delay.
        pics->setExpanded(true); // expanding within the delay keeps them
        QTest::qWait(300);
        QVERIFY(p->cachedImage.has_value());
        pics->setExpanded(false);
        // Collapsed for good, the image is dropped once the delay runs out.
        QTRY_VERIFY(!p->cachedImage.has_value());
    }

    // Looks up loaded elements by path. The root and "a/b" are found, with or without a trailing
    // slash. "a/b/c" and "ab/x" give null because nothing was loaded there.
    void elementForPath()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("a")));
        QVERIFY(mkdir(f.at("a/b")));
        QVERIFY(mkdir(f.at("ab")));
        f.open();
        QVERIFY(listed(f.top()));
        QVERIFY(listed(f.child("a")));
        QCOMPARE(f.folder->elementForPath(f.root), std::static_pointer_cast<LocalFileElement>(f.top()));
        QCOMPARE(f.folder->elementForPath(f.at("a/b")), f.child(f.child("a"), "b"));
        QCOMPARE(f.folder->elementForPath(f.at("a/b/")), f.child(f.child("a"), "b"));
        QVERIFY(!f.folder->elementForPath(f.at("a/b/c")));
        QVERIFY(!f.folder->elementForPath(f.at("ab/x")));
        // A path beside the folder that shares its text prefix is not inside it.
        QVERIFY(!f.folder->elementForPath(f.root + "x/a"));
        // "<root>a" names a sibling of the folder, never its child "a".
        QVERIFY(f.child("a"));
        QVERIFY(!f.folder->elementForPath(f.root + "a"));
        QVERIFY(!f.folder->elementForPath(f.root + "a/b"));
    }

    // Found at once when it is in its former parent folder; otherwise looked for below the home
    // folder on a worker thread while the root shows that it is being looked for.
    void relocateFollowsOrDisables()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("sub")));
        QVERIFY(write(f.at("sub/s.txt")));
        f.open();
        f.top()->setExpanded(true);
        QVERIFY(listed(f.top()));
        QVERIFY(listed(f.child("sub")));
        // Counts relocationFinished, whose first argument tells whether the walk found the folder.
        QSignalSpy finished(f.folder.get(), &LocalFolder::relocationFinished);

        const QByteArray beside = f.root + "-renamed";
        QCOMPARE(::rename(f.root.constData(), beside.constData()), 0);
        // A folder renamed within its parent is followed at once: relocate returns itemRenamed and
        // the root stays enabled.
        QCOMPARE(f.folder->relocate(), FileEventFlag(FileEventFlag::itemRenamed));
        QCOMPARE(f.top()->path(), beside);
        QVERIFY(f.top()->enabled());

        TempDir elsewhere(QDir::homePath() + QStringLiteral("/elsewhere-XXXXXX"));
        QVERIFY(mkdir(join(elsewhere.path, "deeper")));
        const QByteArray moved = join(elsewhere.path, "deeper/moved");
        QCOMPARE(::rename(beside.constData(), moved.constData()), 0);

        // A move to another parent returns none and starts a walk, with the root disabled until it
        // ends. A second call while it runs starts no new walk, so finished fires only once.
        QCOMPARE(f.folder->relocate(), FileEventFlag(FileEventFlag::none));
        QVERIFY(f.folder->isRelocating());
        QVERIFY(!f.top()->enabled());
        QCOMPARE(f.folder->relocate(), FileEventFlag(FileEventFlag::none)); // one walk at a time
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        // Success updates the folder path, the root's name and path, the loaded descendants' paths
        // and the saved bookmark.
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!f.folder->isRelocating());
        QVERIFY(f.top()->enabled());
        QCOMPARE(f.folder->folderPath(), moved);
        QCOMPARE(f.top()->name, QStringLiteral("moved"));
        QCOMPARE(f.top()->path(), moved);
        QCOMPARE(f.child(f.child("sub"), "s.txt")->path(), join(moved, "sub/s.txt"));
        QCOMPARE(FolderBookmark::load(f.folder->uuid)->path, moved);

        QVERIFY(FileOperations::removeItem(moved, nullptr));
        // After deletion the walk reports false, and the root ends disabled and empty.
        QCOMPARE(f.folder->relocate(), FileEventFlag(FileEventFlag::none));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().first().toBool(), false);
        QVERIFY(!f.folder->isRelocating());
        QVERIFY(!f.top()->enabled());
        QVERIFY(f.top()->children.isEmpty());
    }

    // Only a folder ending in ".app" is a package; a file with that ending is not.
    // locationDescription joins the path's components with " ▸ ".
    void packagesAndLocations()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("Tool.app")));
        QVERIFY(mkdir(f.at("plain")));
        QVERIFY(write(f.at("file.app")));
        f.open();
        QVERIFY(listed(f.top()));
        QVERIFY(f.child("Tool.app")->isPackage());
        QVERIFY(!f.child("plain")->isPackage());
        QVERIFY(!f.child("file.app")->isPackage());
        QStringList expected;
        for (const QByteArray &c : FileUtil::components(f.at("plain")))
            expected << QString::fromUtf8(c);
        QCOMPARE(f.child("plain")->locationDescription(), expected.join(QStringLiteral(" \u25B8 ")));
        QVERIFY(!f.folder->isDownloadFolder);
    }

    // An account opened on the standard download location registers itself as the download folder
    // and as the current CompletedDownloadRecorder. Neither keeps it alive: once the test's
    // pointer is reset, both lookups give null.
    void downloadsFolderIsRecognised()
    {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir().mkpath(downloads));
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::recent, true, std::nullopt};
        auto folder = Account::create<LocalFolder>(config, QUrl::fromLocalFile(downloads), nullptr);
        QVERIFY(folder->isDownloadFolder);
        QCOMPARE(LocalFolder::downloadFolder(), folder);
        QCOMPARE(CompletedDownloadRecorder::current(), folder.get());
        CompletedDownloadRecorder::current()->addPendingCompletedDownload(downloads
                                                                          + QStringLiteral("/a.zip"));
        QCOMPARE(folder->pendingCompletedDownloads, QSet<QString> {downloads + QStringLiteral("/a.zip")});
        folder.reset();
        QVERIFY(!LocalFolder::downloadFolder());
        QVERIFY(!CompletedDownloadRecorder::current());
    }

    // Toggling exclusion marks the element and stores its path in the set kept for this account's
    // uuid; toggling again empties the set.
    void exclusionIsStoredPerAccount()
    {
        Fixture f;
        QVERIFY(mkdir(f.at("big")));
        f.open();
        QVERIFY(listed(f.top()));
        const auto big = f.child("big");
        QVERIFY(!big->excludedDir);
        big->toggleExclusion();
        QVERIFY(big->excludedDir);
        QCOMPARE(Defaults::excluded(f.folder->uuid).set(), QSet<QString> {QString::fromUtf8(f.at("big"))});
        // A new listing element knows it is excluded.
        f.top()->children.setElements({});
        QVERIFY(listed(f.top()));
        QVERIFY(f.child("big")->excludedDir);
        f.child("big")->toggleExclusion();
        QVERIFY(Defaults::excluded(f.folder->uuid).set().isEmpty());
    }
};

// Builds a main that runs every private slot of TestLocalFolder, with init before each one.
QTEST_MAIN(TestLocalFolder)
#include "tst_localfolder.moc"
