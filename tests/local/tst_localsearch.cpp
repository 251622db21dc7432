/*
 * Exercises search over a local account folder: each case builds an Account_ over a fresh
 * temporary directory, writes files into it, lists the root, searches through the root element and
 * checks which rows the root then holds. Search settings live in the global Defaults, so they are
 * set before the account is made, and init puts them back before every case. Results count as
 * arrived when the recording delegate's refresh count rises. The cases cover text folding, the
 * result cap, clearing and stale searches, the simple file-name mode, unreadable folders, FIFOs
 * and edits made while results are shown.
 */
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "local/localsearch.h"
#include "local/noteelement.h"
#include "recordingdelegate.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace testfiles;

namespace {
// Members are destroyed in reverse order, so the folder's pointer is released before the delegate
// it was given and before the directory is removed.
struct Account_
{
    TempDir dir;
    RecordingDelegate delegate;
    std::shared_ptr<LocalFolder> folder;

    Account_()
    {
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(dir.path), nullptr);
        folder->setFileServiceDelegate(&delegate);
    }
    QByteArray at(const QByteArray &relative) const { return join(dir.path, relative); }
    std::shared_ptr<LocalAccountElement> top() const { return folder->root(); }
    // QVERIFY in a void helper only returns from list itself, so a failed listing is reported but
    // the calling test carries on.
    void list() const
    {
        top()->setExpanded(true);
        QVERIFY(listed(top()));
    }
    // Runs a search and waits until its results are shown.
    bool searchFor(const QString &text)
    {
        // Counting from the refreshes before the call keeps an earlier search's refresh from
        // satisfying the wait; after five seconds without a new refresh the result is false.
        const int before = delegate.refreshes;
        top()->search(text);
        return QTest::qWaitFor([&] { return delegate.refreshes > before; }, 5000);
    }
    QStringList shown() const
    {
        QStringList out;
        for (const FileElementPtr &c : top()->children)
            out << c->name;
        out.sort();
        return out;
    }
};

// Builds the list from UTF-8 literals, so expected names with accents, such as rénotes-accent,
// compare equal to the names read from disk.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}
} // namespace

class TestLocalSearch : public QObject
{
    Q_OBJECT

    void useSimpleSearch(bool simple, bool contents = false)
    {
        Defaults::simpleLocalSearch().setEnabled(simple);
        Defaults::searchLocalFileContents().setEnabled(contents);
    }

private slots:
    void init() { useSimpleSearch(false); }

    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("ascii") << "Report.TXT"
                               << "report.txt";
        QTest::newRow("accents") << "RÉSUMÉ"
                                 << "resume";
        QTest::newRow("composed and decomposed") << QStringLiteral("Cafe\u0301") << "cafe";
        QTest::newRow("non-latin") << "ΣΟΦΊΑ" << QStringLiteral("σοφια");
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(LocalSearch::folded(text), folded);
    }

    // requestSearch is expected to hold off: two requests 100 ms apart must end in a single search
    // for the later text.
    void typingRunsOneSearchForTheLastText()
    {
        Account_ a;
        QVERIFY(write(a.at("report.txt")));
        QVERIFY(write(a.at("rep.txt")));
        a.list();
        const int before = a.delegate.refreshes;
        a.top()->requestSearch(QStringLiteral("rep"));
        QTest::qWait(100);
        a.top()->requestSearch(QStringLiteral("repo"));
        QTRY_COMPARE(a.shown(), strings({"report.txt"}));
        // Another 400 ms gives a delayed search for rep time to land; the count must still have
        // risen by exactly one.
        QTest::qWait(400);
        QCOMPARE(a.delegate.refreshes, before + 1);
    }

    void namesIgnoreCaseAndDiacritics_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("contents");
        QTest::addColumn<QStringList>("hits");
        QTest::newRow("lower case") << "report" << false << strings({"Report.txt"});
        QTest::newRow("upper case with an accent") << "RÉPORT" << false << strings({"Report.txt"});
        QTest::newRow("accent in the name") << "resume" << false << strings({"résumé.md"});
        QTest::newRow("folder names too") << "project" << false << strings({"Projects"});
        // With contents on, notes.txt matches through its text, where REPORT appears in upper
        // case.
        QTest::newRow("with contents") << "report" << true << strings({"Report.txt", "notes.txt"});
        // zzbinary appears only inside blob.bin, whose bytes are not text, so no row is expected.
        QTest::newRow("binary files are not read") << "zzbinary" << true << QStringList();
    }
    void namesIgnoreCaseAndDiacritics()
    {
        QFETCH(QString, text);
        QFETCH(bool, contents);
        QFETCH(QStringList, hits);
        useSimpleSearch(false, contents);
        Account_ a;
        QVERIFY(write(a.at("Report.txt")));
        QVERIFY(write(a.at("r\xc3\xa9sum\xc3\xa9.md")));
        QVERIFY(mkdir(a.at("Projects")));
        QVERIFY(write(a.at("Projects/notes.txt"), "The quarterly REPORT is due."));
        // The explicit length 11 keeps the bytes after the embedded NUL: eight letters, the NUL
        // and two more bytes; without it the array would end at zzbinary.
        QVERIFY(write(a.at("Projects/blob.bin"), QByteArray("zzbinary\0\1\2", 11)));
        QVERIFY(mkdir(a.at(".hidden")));
        // No row of the table includes report-hidden.txt, so a file under .hidden does not turn up
        // even when its name matches.
        QVERIFY(write(a.at(".hidden/report-hidden.txt")));
        a.list();
        QVERIFY(a.searchFor(text));
        QCOMPARE(a.shown(), hits);
    }

    // At most 250 results, sorted by name, and a last row that says the list was cut.
    void atMost250HitsSortedAndCut_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("cut");
        QTest::newRow("400 hits") << 400 << true;
        QTest::newRow("251 hits") << 251 << true;
        QTest::newRow("250 hits") << 250 << false;
    }
    void atMost250HitsSortedAndCut()
    {
        QFETCH(int, files);
        QFETCH(bool, cut);
        Account_ a;
        // Taking i times 7919 modulo files writes the names in scrambled order; 7919 shares no
        // factor with 400, 251 or 250, so each of hit0 to hit(files - 1) is written exactly once.
        // For 250 files, i = 1 writes hit169 and i = 2 writes hit88.
        for (int i = 0; i < files; ++i)
            QVERIFY(write(a.at("hit" + QByteArray::number((i * 7919) % files))));
        a.list();
        QVERIFY(a.searchFor(QStringLiteral("hit")));
        // A cut list holds the 250 results plus one note row; exactly 250 hits fill the list with
        // no note.
        QCOMPARE(a.top()->children.count(), cut ? 251 : 250);
        QStringList names;
        for (int i = 0; i < 250; ++i) {
            QVERIFY(dynamic_cast<const LocalFileElement *>(a.top()->children.at(i).get()));
            names << a.top()->children.at(i)->name;
        }
        QStringList sorted = names;
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(names, sorted);
        const auto *note = dynamic_cast<const NoteElement *>(a.top()->children.last().get());
        QCOMPARE(note != nullptr, cut);
        if (note) {
            // The note explains the cut through its name and returns false from showsInfo.
            QVERIFY(note->name.contains(QStringLiteral("first 250 results")));
            QVERIFY(!note->showsInfo());
        }
    }

    // A result names the folder it lies in, from the account folder down; a row listed under its
    // own folder does not.
    void resultsNameTheirFolder()
    {
        Account_ a;
        QVERIFY(mkdir(a.at("Projects")));
        QVERIFY(mkdir(a.at("Projects/2024")));
        QVERIFY(write(a.at("Projects/2024/plan.txt")));
        QVERIFY(write(a.at("plan-top.txt")));
        a.list();
        QCOMPARE(a.folder->elementForPath(a.at("plan-top.txt"))->folderDescription(), QString());
        QVERIFY(a.searchFor(QStringLiteral("plan")));
        QCOMPARE(a.shown(), strings({"plan-top.txt", "plan.txt"}));
        const auto deep = std::dynamic_pointer_cast<LocalFileElement>(a.top()->children.at(1));
        const QString account = FileUtil::displayName(a.dir.path);
        // The description starts with the account folder's display name and joins each folder
        // below it with the U+25B8 separator.
        QCOMPARE(deep->folderDescription(), account + QStringLiteral(" \u25B8 Projects \u25B8 2024"));
        // A result in the account folder itself lies right under the account row.
        const auto top = std::dynamic_pointer_cast<LocalFileElement>(a.top()->children.at(0));
        QCOMPARE(top->folderDescription(), QString());
    }

    void eachAccountTakesItsOwnResults()
    {
        // Both accounts search the same text at once, checking that neither root receives the
        // other's results.
        Account_ a, b;
        QVERIFY(write(a.at("shared-a.txt")));
        QVERIFY(write(b.at("shared-b.txt")));
        a.list();
        b.list();
        a.top()->search(QStringLiteral("shared"));
        b.top()->search(QStringLiteral("shared"));
        QTRY_COMPARE(a.shown(), strings({"shared-a.txt"}));
        QTRY_COMPARE(b.shown(), strings({"shared-b.txt"}));
        QCOMPARE(a.top()->children.first()->parent.lock(), FileElementPtr(a.top()));
    }

    void clearingRestoresTheListingFromBeforeTheFirstSearch()
    {
        Account_ a;
        QVERIFY(mkdir(a.at("sub")));
        QVERIFY(write(a.at("sub/abc.txt")));
        QVERIFY(write(a.at("a.txt")));
        a.list();
        // sub and inner are kept to show later that clearing brings back these same element
        // objects with their state.
        const FileElementPtr sub = a.top()->children.first();
        sub->setExpanded(true);
        QVERIFY(listed(sub));
        const FileElementPtr inner = sub->children.first();

        QVERIFY(a.searchFor(QStringLiteral("a")));
        QCOMPARE(a.shown(), strings({"a.txt", "abc.txt"}));
        QVERIFY(a.searchFor(QStringLiteral("ab")));
        QCOMPARE(a.shown(), strings({"abc.txt"}));

        // After stopping, the root is listed again, nothing stays cached, and sub comes back
        // expanded with the same child.
        a.top()->stopSearching();
        QVERIFY(listed(a.top()));
        QVERIFY(!a.top()->cachedChildren);
        QCOMPARE(a.shown(), strings({"a.txt", "sub"}));
        QCOMPARE(a.top()->children.first(), sub);
        QVERIFY(sub->isExpanded());
        QCOMPARE(sub->children.first(), inner);
    }

    void staleResultsNeverApply()
    {
        Account_ a;
        QVERIFY(write(a.at("one.txt")));
        a.list();
        const FileElementList listing = a.top()->children.elements();

        // Stopped before the results came.
        a.top()->search(QStringLiteral("one"));
        a.top()->stopSearching();
        // 300 ms leaves time for the stopped search's results to arrive; the rows must still be
        // the snapshot.
        QTest::qWait(300);
        QCOMPARE(a.top()->children.elements(), listing);
        QVERIFY(!a.top()->cachedChildren);

        // The folder moved while the search ran: the results are for another scope.
        TempDir other;
        a.top()->search(QStringLiteral("one"));
        const QByteArray original = a.top()->path();
        a.top()->setPath(other.path);
        QTest::qWait(300);
        QCOMPARE(a.top()->children.elements(), listing);
        a.top()->setPath(original);
    }

    void simpleSearchMatchesFileNamesOnly()
    {
        useSimpleSearch(true);
        Account_ a;
        QVERIFY(mkdir(a.at("notes")));
        QVERIFY(write(a.at("notes/notes.txt")));
        QVERIFY(mkdir(a.at("Tool.app")));
        QVERIFY(write(a.at("Tool.app/notes-inside-bundle")));
        QVERIFY(mkdir(a.at(".git")));
        QVERIFY(write(a.at(".git/notes-in-git")));
        QVERIFY(write(a.at("NOTES-upper")));
        QVERIFY(write(a.at("r\xc3\xa9notes-accent")));
        // notes/loop points back up to the account folder, forming a cycle; notes-link is a
        // symlink whose own name matches.
        QCOMPARE(::symlink("..", a.at("notes/loop").constData()), 0);
        QCOMPARE(::symlink("notes", a.at("notes-link").constData()), 0);
        a.list();
        const auto notesFolder = a.folder->elementForPath(a.at("notes"));

        QVERIFY(a.searchFor(QStringLiteral("notes")));
        // The expected rows leave out the notes folder, the notes-link symlink and the file under
        // .git, keep the file inside Tool.app, and hold notes.txt once despite the loop.
        QCOMPARE(a.shown(), strings({"NOTES-upper", "notes-inside-bundle", "notes.txt", "rénotes-accent"}));
        // Diacritics count in the simple search.
        QVERIFY(a.searchFor(QStringLiteral("ren")));
        QCOMPARE(a.shown(), QStringList());

        // Excluding the notes folder takes notes.txt out of the next search; the other three rows
        // lie outside it.
        notesFolder->toggleExclusion();
        QVERIFY(a.searchFor(QStringLiteral("notes")));
        QCOMPARE(a.shown(), strings({"NOTES-upper", "notes-inside-bundle", "rénotes-accent"}));
    }

    void unreadableFoldersAreLoggedAndSkipped()
    {
        // Root ignores permission bits, so the locked folder would still be read and the case
        // would prove nothing.
        if (geteuid() == 0)
            QSKIP("permissions do not apply to root");
        useSimpleSearch(true);
        Account_ a;
        QVERIFY(mkdir(a.at("locked")));
        QVERIFY(write(a.at("locked/x-inside")));
        QVERIFY(write(a.at("x-outside")));
        ::chmod(a.at("locked").constData(), 0);
        // The mode 0 set just above makes locked unreadable before listing and searching.
        a.list();
        QSignalSpy log(AppLog::instance(), &AppLog::messageLogged);
        QVERIFY(a.searchFor(QStringLiteral("x-")));
        ::chmod(a.at("locked").constData(), 0755);
        // The mode was put back above before any check could return early, so TempDir can still
        // delete the folder when a check fails.
        QCOMPARE(a.shown(), strings({"x-outside"}));
        QCOMPARE(log.count(), 1);
        QVERIFY(
            log.first().first().toString().startsWith(QStringLiteral("Local search enumerator error:\n")));
    }

    // A FIFO never holds a worker: opening one for reading would wait for a writer for ever.
    void fifosNeverBlockSearchesOrThumbnails()
    {
        useSimpleSearch(false, true);
        Account_ a;
        QVERIFY(write(a.at("needle.md"), "no match in the name"));
        QVERIFY(write(a.at("text.md"), "a needle in the text"));
        // One FIFO named like an image per worker thread, and one named like a text file.
        QList<QByteArray> fifos {a.at("pipe.txt")};
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
            fifos << a.at("pipe" + QByteArray::number(i) + ".png");
        for (const QByteArray &fifo : std::as_const(fifos))
            QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
        std::future<int> opened; // joined after the guard below has let a blocked reader go
        const auto unblock = qScopeGuard([&] {
            // Lets a reader that did block go, so that a failing run still ends.
            for (const QByteArray &fifo : std::as_const(fifos)) {
                // A non-blocking open for writing succeeds only while a reader is waiting on the
                // FIFO, so fd is negative in a run where nothing blocked.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });

        // Runs on its own thread so that, if the open did block, the test times out after three
        // seconds instead of hanging.
        opened = std::async(std::launch::async,
                            [&] { return FileUtil::openRegularFile(AT_FDCWD, fifos.first().constData()); });
        QVERIFY2(opened.wait_for(std::chrono::seconds(3)) == std::future_status::ready,
                 "opening a FIFO blocked");
        QCOMPARE(opened.get(), -1);

        a.list();
        // Asking each row for its icon with an empty callback starts icon work on the .png FIFOs
        // before the search runs.
        for (const FileElementPtr &child : a.top()->children)
            child->rowIcon([](const QIcon &) {});
        QVERIFY(a.searchFor(QStringLiteral("needle")));
        // pipe.txt is not among the hits, and needle.md matches through its name alone.
        QCOMPARE(a.shown(), strings({"needle.md", "text.md"}));
    }

    void changesWhileResultsAreShownGoToTheSavedListing()
    {
        Account_ a;
        QVERIFY(write(a.at("keep.txt")));
        QVERIFY(write(a.at("drop.txt")));
        a.list();
        const FileElementPtr drop = a.folder->elementForPath(a.at("drop.txt"));
        QVERIFY(a.searchFor(QStringLiteral("keep")));
        QCOMPARE(a.shown(), strings({"keep.txt"}));

        QVERIFY(write(a.at("new.txt")));
        // Edits while results are shown must change the saved listing, not the rows: new.txt goes
        // to index 0 and drop.txt is removed, leaving new.txt then keep.txt.
        a.top()->insertChild(LocalFileElement::create(a.at("new.txt"), a.top()), 0);
        a.top()->removeChild(drop);
        QCOMPARE(a.shown(), strings({"keep.txt"}));
        QStringList saved;
        for (const FileElementPtr &c : *a.top()->cachedChildren)
            saved << c->name;
        QCOMPARE(saved, strings({"new.txt", "keep.txt"}));

        // Removing by name also reaches the saved listing, leaving only keep.txt.
        a.top()->removeChild(QStringLiteral("new.txt"));
        QCOMPARE(a.top()->cachedChildren->count(), 1);
    }
};

QTEST_MAIN(TestLocalSearch)
#include "tst_localsearch.moc"
