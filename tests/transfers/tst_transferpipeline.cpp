/*
 * Runs TransferPipeline against FakeBackend inside a fresh temporary directory. The tests check
 * how downloads and uploads are admitted under the concurrency limit, retried, stopped, cancelled
 * and reported. init points the Downloads folder into that directory, resets tracking and
 * settings, stubs the URL opener and builds a limit-3 pipeline wired to the backend and a
 * recording delegate. Tests that need another limit call makePipeline again. FakeBackend records
 * requests in start order, and tests end them by index or run pending listings and folder
 * creations with flush and flushOne. Results are read from element states, recorded TransferInfo
 * completions, files on disk and TransferTracking.
 */
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/downloadpaths.h"
#include "transfers/foldererror.h"
#include "transfers/transferactions.h"
#include "transfers/transfertracking.h"
#include "transfertestsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {
// Every file below `root`, relative to it, sorted.
QStringList filesBelow(const QString &root)
{
    QStringList out;
    // Hidden and System entries are included, so dot-named partial files and hidden files such as
    // .secret are listed too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // The sort is case-sensitive, so "Photos/Trip/c.jpg" lists before "Photos/a.jpg", as
    // upper-case letters sort first.
    out.sort();
    return out;
}

void setModified(const QString &path, const QDateTime &time)
{
    // Opened read-write because setFileTime works only on an open file; a failing QVERIFY leaves
    // just this helper, though the test is still marked failed.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes, so a missing file fails any comparison
    // with real content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// One test object runs every slot, so members persist between tests; init and cleanup rebuild
// everything except the delegate.
class TestTransferPipeline : public QObject
{
    Q_OBJECT
private:
    // Replacing it in init deletes the previous test's directory and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<TransferPipeline> m_pipeline;
    // Lives for the whole run; init resets only its refreshes counter.
    RecordingTransferDelegate m_delegate;
    // Read once when the test object is built, so cleanup can put back the value privateTrash
    // overrides.
    QByteArray m_previousDataHome = qgetenv("XDG_DATA_HOME");

    void makePipeline(qint64 limit)
    {
        // Replaces any earlier pipeline; the backend is given the new pipeline's pointer and the
        // delegate records its refreshes.
        m_pipeline = std::make_unique<TransferPipeline>(m_backend.get(), limit);
        m_pipeline->transferDelegate = &m_delegate;
        m_backend->pipeline = m_pipeline.get();
    }
    QList<TestElementPtr> files(int count)
    {
        QList<TestElementPtr> out;
        // Names run f1.txt, f2.txt and on, so each file's number is its position plus one.
        for (int i = 1; i <= count; ++i)
            out << makeElement(m_pipeline.get(), QStringLiteral("f%1.txt").arg(i));
        return out;
    }
    // A Trash of this test's own, on the file system of the test's files.
    QString privateTrash()
    {
        // Points XDG_DATA_HOME into the temporary directory, so the per-user trash resolves to
        // data/Trash here; trashed items appear under its files subfolder.
        const QString data = m_dir->filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        return data + QStringLiteral("/Trash");
    }
    QString local(const QString &relative, const QByteArray &bytes = "local")
    {
        // Creates missing parent folders, writes the bytes and returns the absolute path.
        const QString path = m_dir->filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        FakeBackend::writeTo(path, bytes);
        return path;
    }

private slots:
    void init()
    {
        // Tracking and transfer settings are reset before anything is built, so the previous
        // test's state does not reach this pipeline.
        TransferTracking::resetForTesting();
        resetTransferSettings();
        m_dir = std::make_unique<QTemporaryDir>();
        // Only Downloads exists at first; tests needing another destination make it or point
        // elsewhere.
        QDir(m_dir->path()).mkdir(QStringLiteral("Downloads"));
        DownloadPaths::setDownloadsDirectoryForTesting(
            QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Downloads"))));
        m_backend = std::make_unique<FakeBackend>();
        m_delegate.refreshes = 0;
        // Limit 3 is the one most tests run with.
        makePipeline(3);
        // Every URL opening is answered with success and nothing is opened.
        TransferActions::setUrlOpener([](const QUrl &) { return true; });
    }
    void cleanup()
    {
        // Restored first, so a later test never finds the trash redirected into a directory that
        // is about to go.
        qputenv("XDG_DATA_HOME", m_previousDataHome);
        // The pipeline goes before the backend, which it holds as a raw pointer.
        m_pipeline.reset();
        m_backend.reset();
        TransferActions::setUrlOpener({});
        DownloadPaths::resetForTesting();
    }

    void limitAdmitsAndStartsInOrder_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::newRow("default limit, five files") << 3 << 5;
        QTest::newRow("one at a time") << 1 << 3;
        QTest::newRow("limit above the count") << 5 << 3;
    }
    void limitAdmitsAndStartsInOrder()
    {
        QFETCH(int, limit);
        QFETCH(int, count);
        makePipeline(limit);
        const QList<TestElementPtr> elements = files(count);
        for (const TestElementPtr &e : elements)
            e->download();
        // E.g. limit 3 and count 5: three start and files 4 and 5 wait as queued.
        const int atOnce = std::min(limit, count);
        QCOMPARE(m_backend->downloads.size(), atOnce);
        QCOMPARE(m_pipeline->inProgressDownloads.size(), atOnce);
        for (int i = atOnce; i < count; ++i)
            QCOMPARE(elements[i]->transferStatus.transferState(), TransferState::queued);
        // Each end starts the next waiting file, oldest first.
        for (int ended = 0; ended < count; ++ended) {
            // Index ended is in start order. With 3 of 5 running, ending index 0 gives four
            // started and the newest is elements[3]; once all five have started the count stays 5
            // and the newest stays elements[4].
            m_backend->completeDownload(ended);
            const int started = std::min(count, atOnce + ended + 1);
            QCOMPARE(m_backend->downloads.size(), started);
            QCOMPARE(m_backend->downloads.last().element,
                     std::static_pointer_cast<CloudFileElement>(elements[started - 1]));
            QVERIFY(m_pipeline->inProgressDownloads.size() <= limit);
        }
        for (const TestElementPtr &e : elements)
            QCOMPARE(e->transferStatus.transferState(), TransferState::complete);
        // Nothing is left queued, running or tracked once all are complete.
        QVERIFY(m_pipeline->inProgressDownloads.isEmpty());
        QVERIFY(m_pipeline->downloadQueue.isEmpty());
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void failedDownloadsAreRetriedOnceWhenAsked_data()
    {
        QTest::addColumn<std::optional<bool>>("setting");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<qint64>("failCount");
        QTest::newRow("unset") << std::optional<bool>() << 1 << qint64(1);
        QTest::newRow("off") << std::optional<bool>(false) << 1 << qint64(1);
        QTest::newRow("on") << std::optional<bool>(true) << 2 << qint64(2);
    }
    void failedDownloadsAreRetriedOnceWhenAsked()
    {
        QFETCH(std::optional<bool>, setting);
        QFETCH(int, attempts);
        QFETCH(qint64, failCount);
        // setEnabled takes the optional, so the unset row leaves the setting empty rather than
        // false.
        Defaults::retryFailedDownloads().setEnabled(setting);
        const auto element = files(1).first();
        QList<TransferInfo> infos;
        // The completion passed here runs once per attempt, which is what infos counts.
        element->queueTransfer(false, false, std::nullopt, std::nullopt,
                               [&infos](const TransferInfo &info) { infos << info; });
        element->startDownload();
        // Fails whatever is running, at most three times, and stops when nothing runs: with retry
        // off one failure ends it, with it on the retry fails too and no third attempt starts.
        for (int i = 0; i < 3 && !m_backend->runningDownloads().isEmpty(); ++i)
            m_backend->failDownload(m_backend->runningDownloads().first());
        QCOMPARE(m_backend->downloads.size(), attempts);
        QCOMPARE(element->transferStatus.transferState(), TransferState::error);
        // failCount counts every failed attempt, the retry included.
        QCOMPARE(element->transferStatus.failCount, failCount);
        QCOMPARE(infos.size(), attempts);
        // Only the first report announces a retry, and only when one follows; the last report
        // never does.
        QCOMPARE(infos.first().retryFollows, attempts == 2);
        QVERIFY(!infos.last().retryFollows);
        QVERIFY(m_pipeline->inProgressDownloads.isEmpty());
        // No file remains; filesBelow lists files only, so the empty Downloads folder does not
        // show.
        QCOMPARE(filesBelow(m_dir->path()), QStringList());
    }

    void aRetryThatSucceedsLandsTheFile()
    {
        Defaults::retryFailedDownloads().setEnabled(true);
        const auto element = files(1).first();
        element->download();
        // The first failure puts the element back in the queue rather than in error.
        m_backend->failDownload(0);
        QCOMPARE(element->transferStatus.transferState(), TransferState::queued);
        // Index 1 is the retry's request, the second one FakeBackend recorded.
        m_backend->completeDownload(1, "second time");
        QCOMPARE(element->transferStatus.transferState(), TransferState::complete);
        QCOMPARE(contentOf(m_dir->filePath(QStringLiteral("Downloads/f1.txt"))), QByteArray("second time"));
    }

    void stoppingADownloadFreesItsSlot_data()
    {
        QTest::addColumn<bool>("reportedProgress");
        QTest::newRow("running with progress") << true;
        // Still "queued" while its request runs: stopping must stop the request too.
        QTest::newRow("running, no progress yet") << false;
    }
    void stoppingADownloadFreesItsSlot()
    {
        QFETCH(bool, reportedProgress);
        const QList<TestElementPtr> elements = files(5);
        for (const TestElementPtr &e : elements)
            e->download();
        // Progress moves the state from queued to inProgress; without it the row stays queued
        // though its request runs.
        if (reportedProgress)
            m_backend->downloads[0].progress(0.4);
        QCOMPARE(elements[0]->transferStatus.transferState(),
                 reportedProgress ? TransferState::inProgress : TransferState::queued);
        // The partial file exists from the start of the request, before any progress.
        const QString partial = m_backend->downloads[0].path;
        QVERIFY(QFile::exists(partial));

        // Stopping cancels the request, removes the partial file and clears the state to none.
        elements[0]->stopTransfer();
        QVERIFY(m_backend->downloads[0].request->cancelled);
        QVERIFY(!QFile::exists(partial));
        QCOMPARE(elements[0]->transferStatus.transferState(), TransferState::none);
        // f4, which was waiting, takes the freed slot, so three run again.
        QCOMPARE(
            m_backend->runningDownloadNames(),
            (QStringList {QStringLiteral("f2.txt"), QStringLiteral("f3.txt"), QStringLiteral("f4.txt")}));
        QCOMPARE(m_pipeline->inProgressDownloads.size(), 3);
    }

    void removingAWaitingDownloadKeepsTheOthersInOrder()
    {
        // Limit 1 keeps f2 to f5 waiting, so f3 leaves the queue rather than a running slot.
        makePipeline(1);
        const QList<TestElementPtr> elements = files(5);
        for (const TestElementPtr &e : elements)
            e->download();
        elements[2]->stopTransfer();
        QCOMPARE(elements[2]->transferStatus.transferState(), TransferState::none);
        QStringList order;
        // Each pass ends whichever download runs and records its name, until none is left running.
        while (!m_backend->runningDownloads().isEmpty()) {
            const int i = m_backend->runningDownloads().first();
            order << m_backend->downloads[i].element->name;
            m_backend->completeDownload(i);
        }
        QCOMPARE(order,
                 (QStringList {QStringLiteral("f1.txt"), QStringLiteral("f2.txt"), QStringLiteral("f4.txt"),
                               QStringLiteral("f5.txt")}));
    }

    void nothingLandsUnderTheFinalNameUnlessComplete_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("complete") << QStringLiteral("complete")
                                  << QStringList {QStringLiteral("Downloads/f1.txt")};
        QTest::newRow("failed") << QStringLiteral("fail") << QStringList();
        QTest::newRow("stopped") << QStringLiteral("stop") << QStringList();
        QTest::newRow("cancelled") << QStringLiteral("cancel") << QStringList();
        QTest::newRow("pipeline gone") << QStringLiteral("destroy") << QStringList();
    }
    void nothingLandsUnderTheFinalNameUnlessComplete()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, files);
        const auto element = this->files(1).first();
        element->download();
        m_backend->downloads[0].progress(0.5);
        QCOMPARE(filesBelow(m_dir->path()).size(), 1); // the hidden partial file
        QVERIFY(QFileInfo(m_backend->downloads[0].path).fileName().startsWith(QLatin1Char('.')));
        // Every ending but complete must remove the partial, including destroying the pipeline
        // while the download runs.
        if (ending == QLatin1String("complete"))
            m_backend->completeDownload(0);
        else if (ending == QLatin1String("fail"))
            m_backend->failDownload(0);
        else if (ending == QLatin1String("stop"))
            element->stopTransfer();
        else if (ending == QLatin1String("cancel"))
            element->cancelTransfer();
        else
            m_pipeline.reset();
        // Complete leaves only Downloads/f1.txt; every other ending leaves no file at all.
        QCOMPARE(filesBelow(m_dir->path()), files);
    }

    void aMissingDownloadsFolderIsMade()
    {
        const QString downloads = m_dir->filePath(QStringLiteral("home/Downloads"));
        // Points downloads at home/Downloads, where neither the folder nor its parent exists.
        DownloadPaths::setDownloadsDirectoryForTesting(QUrl::fromLocalFile(downloads));
        const auto element = files(1).first();
        element->download();
        // The download starts anyway, and the file lands in the newly made folder.
        QCOMPARE(m_backend->downloads.size(), 1);
        m_backend->completeDownload(0, "arrived");
        QCOMPARE(element->transferStatus.transferState(), TransferState::complete);
        QCOMPARE(contentOf(downloads + QStringLiteral("/f1.txt")), QByteArray("arrived"));
    }

    void aNameTakenDuringTheDownloadIsNeverOverwritten()
    {
        const auto first = makeElement(m_pipeline.get(), QStringLiteral("report.pdf"));
        const auto second = makeElement(m_pipeline.get(), QStringLiteral("report.pdf"));
        // A different id makes these two transfers that share a name, not one file asked for
        // twice.
        second->id = QStringLiteral("other id");
        first->download();
        // Both start before either ends, with the limit at 3, so the clash shows only when the
        // second lands.
        second->download();
        m_backend->completeDownload(0, "first");
        m_backend->completeDownload(1, "second");
        const QString dir = m_dir->filePath(QStringLiteral("Downloads/"));
        QCOMPARE(contentOf(dir + QStringLiteral("report.pdf")), QByteArray("first"));
        // The second gets " (1)" before the extension, and its destURL records that name.
        QCOMPARE(contentOf(dir + QStringLiteral("report (1).pdf")), QByteArray("second"));
        QCOMPARE(second->transferStatus.destURL, QUrl::fromLocalFile(dir + QStringLiteral("report (1).pdf")));
    }

    void anExactDestinationIsReplaced()
    {
        const QString target = local(QStringLiteral("Desktop/promised.txt"), "old");
        const auto element = files(1).first();
        // Starts as a non-null error so a callback reporting no error can be told apart from no
        // callback at all.
        TransferErrorPtr result = SimpleError::make(QStringLiteral("not called"));
        element->move(QUrl::fromLocalFile(target),
                      [&result](const TransferErrorPtr &error) { result = error; });
        // A move to an exact path replaces the old content instead of choosing a new name.
        m_backend->completeDownload(0, "new");
        QVERIFY(!result);
        QCOMPARE(contentOf(target), QByteArray("new"));
    }

    void folderDownloadQueuesEveryFile()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Photos"), true);
        // A pair with true is a folder: Photos holds a.jpg, the folder Trip and b.jpg, and Trip
        // holds c.jpg.
        m_backend->contents[QStringLiteral("Photos")] = {
            {QStringLiteral("a.jpg")}, {QStringLiteral("Trip"), true}, {QStringLiteral("b.jpg")}};
        m_backend->contents[QStringLiteral("Photos/Trip")] = {{QStringLiteral("c.jpg")}};
        QList<TransferInfo> infos;
        // queueTransfer returns true here; its completion becomes transferStatus.completion, which
        // is passed on to startFolderDownload.
        QVERIFY(folder->queueTransfer(false, true, std::nullopt, std::nullopt,
                                      [&infos](const TransferInfo &info) { infos << info; }));
        folder->startFolderDownload(folder->transferStatus.completion);
        // flush runs the pending listings; afterwards Trip exists locally and the three files are
        // queued.
        m_backend->flush();
        const QString root = m_dir->filePath(QStringLiteral("Downloads/Photos"));
        QVERIFY(QFileInfo(root + QStringLiteral("/Trip")).isDir());
        // All three run at once under limit 3, the top level first and Trip's c.jpg after.
        QCOMPARE(m_backend->runningDownloadNames(),
                 (QStringList {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
        QCOMPARE(m_delegate.refreshes, 2);

        m_backend->downloads[m_backend->downloadIndex(QStringLiteral("a.jpg"))].progress(0.5);
        // The folder counts as began once a child reports progress, and as inProgress once a child
        // has completed.
        QCOMPARE(folder->transferStatus.transferState(), TransferState::began);
        m_backend->completeDownload(m_backend->downloadIndex(QStringLiteral("a.jpg")));
        QCOMPARE(folder->transferStatus.transferState(), TransferState::inProgress);
        m_backend->completeDownload(m_backend->downloadIndex(QStringLiteral("b.jpg")));
        m_backend->completeDownload(m_backend->downloadIndex(QStringLiteral("c.jpg")));

        QCOMPARE(filesBelow(m_dir->filePath(QStringLiteral("Downloads"))),
                 (QStringList {QStringLiteral("Photos/Trip/c.jpg"), QStringLiteral("Photos/a.jpg"),
                               QStringLiteral("Photos/b.jpg")}));
        QStringList reported;
        // Each report becomes name:state with the state as its integer value; all five reports
        // carry the same value.
        for (const TransferInfo &info : infos)
            reported << QFileInfo(info.destUrl->toLocalFile()).fileName() + QLatin1Char(':')
                    + QString::number(int(info.state));
        // Each file, then the subfolder by roll-up, then the folder itself.
        QCOMPARE(
            reported,
            (QStringList {QStringLiteral("a.jpg:4"), QStringLiteral("b.jpg:4"), QStringLiteral("c.jpg:4"),
                          QStringLiteral("Trip:4"), QStringLiteral("Photos:4")}));
        // After its last report the folder's own state is cleared to none.
        QCOMPARE(folder->transferStatus.transferState(), TransferState::none);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void folderDownloadEndings_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("empty folder completes at once") << QString() << TransferState::complete << true;
        QTest::newRow("listing fails") << QStringLiteral("list") << TransferState::error << false;
        QTest::newRow("local folder cannot be made")
            << QStringLiteral("mkdir") << TransferState::error << false;
    }
    void folderDownloadEndings()
    {
        QFETCH(QString, fault);
        QFETCH(TransferState, state);
        QFETCH(bool, folderExists);
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Empty"), true);
        // listErrors makes the listing of Empty fail.
        if (fault == QLatin1String("list"))
            m_backend->listErrors[QStringLiteral("Empty")] = SimpleError::make(QStringLiteral("forbidden"));
        // In the mkdir row the parent is a plain file, so no folder can be made inside it.
        const QString parent = fault == QLatin1String("mkdir") ? local(QStringLiteral("plain file"))
                                                               : m_dir->filePath(QStringLiteral("Downloads"));
        QList<TransferState> ends;
        folder->queueTransfer(false, true, QUrl::fromLocalFile(parent), std::nullopt,
                              [&ends](const TransferInfo &info) { ends << info.state; });
        // No extra completion is passed, so endings arrive only through the queueTransfer
        // completion.
        folder->startFolderDownload(nullptr);
        m_backend->flush();
        QCOMPARE(folder->transferStatus.transferState(), state);
        // Exactly one report, carrying the state the folder ends in.
        QCOMPARE(ends, QList<TransferState> {state});
        // Only the empty listing leaves a local folder; both failures leave none.
        QCOMPARE(QFileInfo(parent + QStringLiteral("/Empty")).isDir(), folderExists);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void aFolderDownloadKeepsAFolderThatWasThere_data()
    {
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<bool>("existed");
        QTest::newRow("listing fails, folder was there") << true << true;
        QTest::newRow("stopped while listing, folder was there") << false << true;
        QTest::newRow("listing fails, folder was made") << true << false;
    }
    void aFolderDownloadKeepsAFolderThatWasThere()
    {
        QFETCH(bool, listingFails);
        QFETCH(bool, existed);
        const QString target = m_dir->filePath(QStringLiteral("Desktop/Shared"));
        // The target is made beforehand, so the download finds it already there.
        if (existed)
            QVERIFY(QDir().mkpath(target));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Shared"), true);
        if (listingFails)
            m_backend->listErrors[QStringLiteral("Shared")] = SimpleError::make(QStringLiteral("forbidden"));
        TransferErrorPtr reported;
        folder->move(QUrl::fromLocalFile(target),
                     [&reported](const TransferErrorPtr &error) { reported = error; });
        // move creates the target folder before the listing runs, as this check shows.
        QVERIFY(QFileInfo(target).isDir());
        // Without a listing error the transfer is stopped while its listing is still pending.
        if (!listingFails)
            folder->stopTransfer();
        // The late listing either fails or arrives after the stop; both cases report an error.
        m_backend->flush();
        QVERIFY(reported);
        // A folder that was there stays; one the download made is removed.
        QCOMPARE(QFileInfo(target).isDir(), existed);
    }

    void stoppingAFolderStopsEveryChild()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Big"), true);
        // Five files in one folder, run under limit 3.
        for (int i = 1; i <= 5; ++i)
            m_backend->contents[QStringLiteral("Big")].append({QStringLiteral("f%1").arg(i)});
        QList<TransferState> ends;
        folder->queueTransfer(false, true, std::nullopt, std::nullopt,
                              [&ends](const TransferInfo &info) { ends << info.state; });
        folder->startFolderDownload(nullptr);
        m_backend->flush();
        // Ending f1 lets f4 start, so three run and four have been started.
        m_backend->completeDownload(0);
        QCOMPARE(m_backend->runningDownloads().size(), 3);

        // Stopping the folder cancels it with one cancelled report, clears each unfinished child
        // to none and leaves f1 complete.
        folder->stopTransfer();
        QCOMPARE(folder->transferStatus.transferState(), TransferState::cancelled);
        QCOMPARE(ends, QList<TransferState> {TransferState::cancelled});
        for (int i = 1; i < folder->children.count(); ++i) {
            const auto child = std::static_pointer_cast<CloudFileElement>(folder->children.at(i));
            QCOMPARE(child->transferStatus.transferState(), TransferState::none);
        }
        QCOMPARE(std::static_pointer_cast<CloudFileElement>(folder->children.first())
                     ->transferStatus.transferState(),
                 TransferState::complete);
        QVERIFY(m_backend->runningDownloads().isEmpty());
        // f5 never started, so four requests in all.
        QCOMPARE(m_backend->downloads.size(), 4);
        QVERIFY(m_pipeline->inProgressDownloads.isEmpty());
        QVERIFY(m_pipeline->downloadQueue.isEmpty());
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
        // Only the finished file stays; the stopped ones leave no partials.
        QCOMPARE(filesBelow(m_dir->filePath(QStringLiteral("Downloads"))),
                 QStringList {QStringLiteral("Big/f1")});
    }

    void aDownloadThatCannotStartFailsWithoutStallingTheFolder()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Set"), true);
        for (int i = 1; i <= 5; ++i)
            m_backend->contents[QStringLiteral("Set")].append({QStringLiteral("f%1").arg(i)});
        // The backend refuses to start f1 and f4, named by their path inside the folder.
        m_backend->refusedDownloads = {QStringLiteral("Set/f1"), QStringLiteral("Set/f4")};
        QList<TransferInfo> ends;
        folder->queueTransfer(false, true, std::nullopt, std::nullopt,
                              [&ends](const TransferInfo &info) { ends << info; });
        folder->startFolderDownload(nullptr);
        m_backend->flush();
        // Refused files fail at once and free their slots, so f2, f3 and f5 run together and the
        // folder does not wait on them.
        QCOMPARE(m_backend->runningDownloadNames(),
                 (QStringList {QStringLiteral("f2"), QStringLiteral("f3"), QStringLiteral("f5")}));
        QCOMPARE(folder->transferStatus.transferState(), TransferState::inProgress);
        while (!m_backend->runningDownloads().isEmpty())
            m_backend->completeDownload(m_backend->runningDownloads().first());
        // One report for the whole folder, once the last child has ended.
        QCOMPARE(ends.size(), 1);
        const auto error = std::dynamic_pointer_cast<const FolderError>(ends[0].error);
        QVERIFY(error);
        // childErrors 2 of totalChildren 5; the description lists each failed child as name :
        // message, one per line.
        QCOMPARE(error->childErrors, 2);
        QCOMPARE(error->totalChildren, 5);
        QCOMPARE(error->localizedDescription(), QStringLiteral("f1 : refused\nf4 : refused"));
        QCOMPARE(
            filesBelow(m_dir->filePath(QStringLiteral("Downloads"))),
            (QStringList {QStringLiteral("Set/f2"), QStringLiteral("Set/f3"), QStringLiteral("Set/f5")}));
    }

    void progressIsKeptBetweenZeroAndOne_data()
    {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("shown");
        QTest::newRow("half") << 0.5 << 0.5;
        // NaN, as from an unknown total, shows as 0 instead of spreading into the display.
        QTest::newRow("unknown total") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("overshoot") << 1.5 << 1.0;
        QTest::newRow("negative") << -0.2 << 0.0;
    }
    void progressIsKeptBetweenZeroAndOne()
    {
        QFETCH(double, reported);
        QFETCH(double, shown);
        const auto element = files(1).first();
        element->download();
        m_backend->downloads[0].progress(reported);
        QCOMPARE(element->transferStatus.transferState(), TransferState::inProgress);
        // Clamped to the range 0 to 1: 1.5 shows 1 and -0.2 shows 0.
        QCOMPARE(*element->transferStatus.fractionCompleted, shown);
        element->stopTransfer();
        // A late report for a transfer that was taken back changes nothing.
        element->reportProgress(0.7);
        QCOMPARE(element->transferStatus.transferState(), TransferState::none);
    }

    void aWaitBeforeARetryIsRecordedUntilTheTransferMovesOn_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("then");
        // Eight rows: download and upload, each followed by progress, complete, fail or cancel.
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "upload" : "download";
            for (const char *then : {"progress", "complete", "fail", "cancel"})
                QTest::addRow("%s, then %s", kind, then) << upload << QString::fromLatin1(then);
        }
    }
    void aWaitBeforeARetryIsRecordedUntilTheTransferMovesOn()
    {
        QFETCH(bool, upload);
        QFETCH(QString, then);
        CloudFileElementPtr element;
        std::shared_ptr<FakeRequest> request;
        FakeBackend::ProgressHandler progress;
        // The upload's row is the folder's first child; its request and progress handler come from
        // the first recorded upload.
        if (upload) {
            const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Docs"), true);
            folder->upload(QUrl::fromLocalFile(local(QStringLiteral("up.txt"))), {});
            element = std::static_pointer_cast<CloudFileElement>(folder->children.first());
            request = m_backend->uploads[0].request;
            progress = m_backend->uploads[0].progress;
        } else {
            element = files(1).first();
            element->download();
            request = m_backend->downloads[0].request;
            progress = m_backend->downloads[0].progress;
        }
        // Taken before the wait, so the recorded end time can be bounded on both sides.
        const QDateTime before = QDateTime::currentDateTime();
        // Reports a 2000 ms wait with a reason on the running request.
        request->wait(2000, QStringLiteral("Too many requests"));
        TransferStatus &status = element->transferStatus;
        QVERIFY(status.waitingUntil);
        // waitingUntil lies between before plus 2000 ms and now plus 2000 ms.
        QVERIFY(*status.waitingUntil >= before.addMSecs(2000));
        QVERIFY(*status.waitingUntil <= QDateTime::currentDateTime().addMSecs(2000));
        QCOMPARE(status.waitingReason, QStringLiteral("Too many requests"));
        // A waiting transfer still counts as active.
        QVERIFY(status.isActive());

        if (then == QLatin1String("progress")) {
            progress(0.5);
            QCOMPARE(status.transferState(), TransferState::inProgress);
        } else if (then == QLatin1String("complete")) {
            upload ? m_backend->completeUpload(0) : m_backend->completeDownload(0);
        } else if (then == QLatin1String("fail")) {
            upload ? m_backend->failUpload(0) : m_backend->failDownload(0);
            QCOMPARE(status.transferState(), TransferState::error);
        } else {
            element->cancelTransfer();
        }
        // Whichever way the transfer moves on, both wait fields are cleared.
        QVERIFY(!status.waitingUntil);
        QVERIFY(status.waitingReason.isEmpty());
        // A late report once the transfer has moved on records nothing.
        if (then != QLatin1String("progress")) {
            // Only checked for endings; after progress the transfer is still running.
            request->wait(1000, QStringLiteral("late"));
            QVERIFY(!status.waitingUntil);
        }
    }

    void theUploadChooserUploadsEachChosenItem()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Docs"), true);
        // The delegate returns these two files when the chooser runs.
        m_delegate.chosen = {QUrl::fromLocalFile(local(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(local(QStringLiteral("b.txt")))};
        folder->chooseUpload();
        // Each upload row goes on top, so b.txt, added last, is listed first.
        QCOMPARE(childNames(folder), (QStringList {QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
        QCOMPARE(m_backend->runningUploads().size(), 2);
    }

    void uploadRowsGoOnTopAndAreReplacedByTheFile()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Docs"), true);
        // An existing child, so the new upload row can be seen placed above it.
        makeElement(m_pipeline.get(), QStringLiteral("old.txt"), false, folder);
        QList<TransferInfo> infos;
        folder->upload(QUrl::fromLocalFile(local(QStringLiteral("new.txt"))),
                       [&infos](const TransferInfo &info) { infos << info; });
        QCOMPARE(childNames(folder), (QStringList {QStringLiteral("new.txt"), QStringLiteral("old.txt")}));
        const auto row = std::static_pointer_cast<CloudFileElement>(folder->children.first());
        QCOMPARE(row->transferStatus.transferType, TransferType::upload);
        // The row is an upload in state began before any progress arrives.
        QCOMPARE(row->transferStatus.transferState(), TransferState::began);
        m_backend->uploads[0].progress(0.25);
        QCOMPARE(*row->transferStatus.fractionCompleted, 0.25);
        m_backend->completeUpload(0);
        // On completion the row is replaced by the uploaded element with id uploaded:new.txt, and
        // the child count stays 2.
        QCOMPARE(folder->children.first()->id, QStringLiteral("uploaded:new.txt"));
        QCOMPARE(folder->children.count(), 2);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0].state, TransferState::complete);
        // The report carries the upload row, not the element that replaced it.
        QCOMPARE(infos[0].cloudFileElement, row);
        QVERIFY(m_delegate.refreshes >= 2);
        QVERIFY(m_pipeline->inProgressUploads.isEmpty());
    }

    void cancellingAnUploadTakesItBack_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("running") << true;
        QTest::newRow("waiting") << false;
    }
    void cancellingAnUploadTakesItBack()
    {
        QFETCH(bool, running);
        // Limit 1: one.txt runs while two.txt waits.
        makePipeline(1);
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Docs"), true);
        QList<TransferState> ends;
        folder->upload(QUrl::fromLocalFile(local(QStringLiteral("one.txt"))),
                       [&ends](const TransferInfo &info) { ends << info.state; });
        folder->upload(QUrl::fromLocalFile(local(QStringLiteral("two.txt"))),
                       [&ends](const TransferInfo &info) { ends << info.state; });
        // Children are newest first, so index 1 is one.txt (running) and index 0 is two.txt
        // (waiting).
        const auto victim = std::static_pointer_cast<CloudFileElement>(folder->children.at(running ? 1 : 0));
        // Cancelling reports cancelled once and removes the row.
        victim->cancelTransfer();
        QCOMPARE(ends, QList<TransferState> {TransferState::cancelled});
        QCOMPARE(childNames(folder),
                 QStringList {running ? QStringLiteral("two.txt") : QStringLiteral("one.txt")});
        // Only a running upload has a request to cancel; a waiting one never started.
        QCOMPARE(m_backend->uploads.first().request->cancelled, running);
        QCOMPARE(m_backend->runningUploads().size(), 1);
        // Cancelling one.txt lets two.txt start as the second upload; cancelling two.txt leaves
        // one.txt as the only upload.
        QCOMPARE(m_backend->uploads.last().url.fileName(),
                 running ? QStringLiteral("two.txt") : QStringLiteral("one.txt"));
        m_backend->completeAllUploads();
        QCOMPARE(m_backend->uploads.size(), running ? 2 : 1);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void folderUploadSkipsHiddenEntries()
    {
        local(QStringLiteral("Album/one.jpg"));
        local(QStringLiteral("Album/two.jpg"));
        // A dot-named entry, which the folder upload must skip.
        local(QStringLiteral("Album/.thumbs"));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        QList<TransferState> ends;
        folder->upload(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Album"))),
                       [&ends](const TransferInfo &info) { ends << info.state; });
        // Before the cloud folder exists, the row is an UploadElement placeholder.
        QCOMPARE(childNames(folder), QStringList {QStringLiteral("Album")});
        QVERIFY(dynamic_cast<UploadElement *>(folder->children.first().get()));
        // flush creates the cloud folder Album; the placeholder is then replaced by a real element
        // that still has the upload type.
        m_backend->flush();
        QCOMPARE(m_backend->createdFolders, QStringList {QStringLiteral("Album")});
        const auto album = std::static_pointer_cast<CloudFileElement>(folder->children.first());
        QVERIFY(!dynamic_cast<UploadElement *>(album.get()));
        QCOMPARE(album->transferStatus.transferType, TransferType::upload);
        QStringList uploaded;
        for (const FakeBackend::Upload &u : m_backend->uploads)
            uploaded << u.url.fileName();
        uploaded.sort();
        QCOMPARE(uploaded, (QStringList {QStringLiteral("one.jpg"), QStringLiteral("two.jpg")}));
        QVERIFY(folder->expansions >= 1);
        m_backend->completeAllUploads();
        // One report for the whole folder after both files are up.
        QCOMPARE(ends, QList<TransferState> {TransferState::complete});
        QCOMPARE(album->transferStatus.transferState(), TransferState::none);
    }

    void aNestedFolderKeepsItsParentOpenUntilItsFilesAreDone()
    {
        local(QStringLiteral("Tree/top.txt"));
        local(QStringLiteral("Tree/Sub/deep.txt"));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        QList<TransferState> ends;
        folder->upload(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Tree"))),
                       [&ends](const TransferInfo &info) { ends << info.state; });
        // The cloud folder Tree arrives; Sub is still being made when top.txt finishes.
        m_backend->flushOne();
        QCOMPARE(m_backend->runningUploads().size(), 1);
        QVERIFY(m_backend->hasPending());
        m_backend->completeUpload(m_backend->runningUploads().first());
        // top.txt is done but Sub is not, so the folder does not report yet.
        QVERIFY(ends.isEmpty());
        // The next step makes Sub and starts deep.txt.
        m_backend->flushOne();
        QCOMPARE(m_backend->runningUploads().size(), 1);
        QVERIFY(ends.isEmpty());
        m_backend->completeAllUploads();
        QCOMPARE(ends, QList<TransferState> {TransferState::complete});
        QCOMPARE(m_backend->uploads.size(), 2);
    }

    void folderUploadEndings_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<TransferState>>("ends");
        QTest::addColumn<bool>("placeholderStays");
        QTest::newRow("empty folder") << QString() << QList<TransferState> {TransferState::complete} << false;
        QTest::newRow("cloud folder cannot be made")
            << QStringLiteral("create") << QList<TransferState> {TransferState::error} << true;
        QTest::newRow("local folder cannot be read")
            << QStringLiteral("unreadable") << QList<TransferState> {TransferState::error} << false;
    }
    void folderUploadEndings()
    {
        QFETCH(QString, fault);
        QFETCH(QList<TransferState>, ends);
        QFETCH(bool, placeholderStays);
        const QString path = m_dir->filePath(QStringLiteral("Empty"));
        QDir().mkpath(path);
        // createErrors makes creating the cloud folder Empty fail.
        if (fault == QLatin1String("create"))
            m_backend->createErrors[QStringLiteral("Empty")] = SimpleError::make(QStringLiteral("no rights"));
        // Leaves only write permission, so the folder's entries cannot be read.
        if (fault == QLatin1String("unreadable"))
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        // A user who can read it anyway, such as root, would leave this row testing nothing.
        if (fault == QLatin1String("unreadable") && QFileInfo(path).isReadable())
            QSKIP("this user can read any folder");
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        QList<TransferState> got;
        folder->upload(QUrl::fromLocalFile(path), [&got](const TransferInfo &info) { got << info.state; });
        m_backend->flush();
        // Restores permissions so the temporary directory can be removed; done before the checks
        // so a failing check cannot skip it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(got, ends);
        QCOMPARE(folder->children.count(), 1);
        const auto row = std::static_pointer_cast<CloudFileElement>(folder->children.first());
        // The placeholder stays only when the cloud folder cannot be made; an unreadable local
        // folder still gets a real row, in error.
        QCOMPARE(bool(dynamic_cast<UploadElement *>(row.get())), placeholderStays);
        // An empty folder's row ends at none; either fault leaves it in error.
        QCOMPARE(row->transferStatus.transferState(),
                 fault.isEmpty() ? TransferState::none : TransferState::error);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void movingAFolderToTheCloud_data()
    {
        QTest::addColumn<std::optional<bool>>("deletes");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("trashed");
        QTest::addColumn<QStringList>("told");
        const QString secret = QStringLiteral("Move/.secret");
        const QString a = QStringLiteral("Move/a.txt");
        const QString b = QStringLiteral("Move/Sub/b.txt");
        // The hidden .secret is never uploaded, so it is left and named in the dialog, and Move
        // stays because it is not empty.
        QTest::newRow("all uploaded: visible files go, hidden ones stay and are named")
            << std::optional<bool>(true) << QString() << QStringList {secret} << QStringList()
            << QStringList {secret};
        // A cancelled upload keeps every file, and no dialog appears.
        QTest::newRow("one upload cancelled: nothing goes")
            << std::optional<bool>(true) << QStringLiteral("cancel") << QStringList {secret, b, a}
            << QStringList() << QStringList();
        QTest::newRow("a file added during the upload stays")
            << std::optional<bool>(true) << QStringLiteral("add")
            << QStringList {secret, QStringLiteral("Move/Sub/new.txt")} << QStringList()
            << QStringList {secret, QStringLiteral("Move/Sub/new.txt")};
        QTest::newRow("a file rewritten during its upload stays")
            << std::optional<bool>(true) << QStringLiteral("rewrite") << QStringList {secret, a}
            << QStringList() << QStringList {secret, a};
        QTest::newRow("a file touched during its upload stays")
            << std::optional<bool>(true) << QStringLiteral("touch") << QStringList {secret, a}
            << QStringList() << QStringList {secret, a};
        // Replace swaps in another file of the same size and time, so only a check beyond size and
        // modification time can notice it.
        QTest::newRow("a file replaced during its upload stays")
            << std::optional<bool>(true) << QStringLiteral("replace") << QStringList {secret, a}
            << QStringList() << QStringList {secret, a};
        // Unset falls back to trashing; with nothing hidden, the Move folder goes to the trash
        // whole.
        QTest::newRow("trash: everything went up, the folder goes whole")
            << std::optional<bool>() << QStringLiteral("no hidden") << QStringList()
            << QStringList {QStringLiteral("Move/Sub/b.txt"), QStringLiteral("Move/a.txt")} << QStringList();
        // Trashing with a rewritten a.txt sends b.txt alone to the trash, at the top of its files
        // folder rather than under Move/Sub.
        QTest::newRow("trash: only what went up unchanged goes")
            << std::optional<bool>(false) << QStringLiteral("rewrite") << QStringList {secret, a}
            << QStringList {QStringLiteral("b.txt")} << QStringList {secret, a};
    }
    void movingAFolderToTheCloud()
    {
        QFETCH(std::optional<bool>, deletes);
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, left);
        QFETCH(QStringList, trashed);
        QFETCH(QStringList, told);
        // Records each dialog instead of showing it.
        ScriptedDialogs dialogs;
        const QString trash = privateTrash();
        // The optional is passed through, so the unset row leaves the setting empty.
        Defaults::moveToCloudDeletes().setEnabled(deletes);
        const QString a = local(QStringLiteral("Move/a.txt"), "aaaa");
        // A time a replacement can be given exactly.
        const QDateTime readTime(QDate(2024, 5, 1), QTime(12, 0));
        // A known time on a.txt, so touch can move it back a minute and replace can copy it
        // exactly.
        setModified(a, readTime);
        if (meanwhile != QLatin1String("no hidden"))
            local(QStringLiteral("Move/.secret"));
        local(QStringLiteral("Move/Sub/b.txt"));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        // With true, receiveFile moves the folder: its files go up, then what went up is deleted
        // or trashed.
        folder->receiveFile(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Move"))), true);
        m_backend->flush();
        // Every upload of the tree has begun; the changes come while the bytes go up.
        QCOMPARE(m_backend->runningUploads().size(), 2);
        if (meanwhile == QLatin1String("cancel")) {
            // Cancels whichever of the two uploads started first.
            m_backend->uploads[m_backend->runningUploads().first()].element->cancelTransfer();
        } else if (meanwhile == QLatin1String("add")) {
            local(QStringLiteral("Move/Sub/new.txt"), "new");
        } else if (meanwhile == QLatin1String("rewrite")) {
            local(QStringLiteral("Move/a.txt"), "rewritten");
        } else if (meanwhile == QLatin1String("touch")) {
            // Only the time changes, 60 s earlier; size and content stay the same.
            setModified(a, readTime.addSecs(-60));
        } else if (meanwhile == QLatin1String("replace")) {
            // Same size, same time, another file.
            const QString other = local(QStringLiteral("other.txt"), "bbbb");
            setModified(other, readTime);
            QVERIFY(QFile::remove(a));
            QVERIFY(QFile::rename(other, a));
        }
        m_backend->completeAllUploads();
        QStringList stayed;
        // The paths under Move/ that are still on disk, in sorted order.
        for (const QString &file : filesBelow(m_dir->path()))
            if (file.startsWith(QStringLiteral("Move/")))
                stayed << file;
        QCOMPARE(stayed, left);
        // Move itself remains exactly when something is left inside it.
        QCOMPARE(QFileInfo::exists(m_dir->filePath(QStringLiteral("Move"))), !left.isEmpty());
        QCOMPARE(filesBelow(trash + QStringLiteral("/files")), trashed);
        if (told.isEmpty()) {
            QCOMPARE(dialogs.shown.size(), 0);
        } else {
            QCOMPARE(dialogs.shown.size(), 1);
            // The title names the folder in curly quotes.
            QCOMPARE(dialogs.shown[0].title, QStringLiteral("“Move” was not moved completely"));
            QStringList named;
            // The text's first line is skipped; each remaining line names one file that stayed,
            // sorted before comparing.
            for (const QString &line : dialogs.shown[0].text.split(QLatin1Char('\n')).mid(1))
                named << line;
            named.sort();
            QCOMPARE(named, told);
        }
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void movingALinkRemovesOnlyTheLink_data()
    {
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<bool>("toFolder");
        QTest::newRow("link to a folder, deleted") << true << true;
        QTest::newRow("link to a folder, trashed") << false << true;
        QTest::newRow("link to a file, deleted") << true << false;
    }
    void movingALinkRemovesOnlyTheLink()
    {
        QFETCH(bool, deletes);
        QFETCH(bool, toFolder);
        ScriptedDialogs dialogs;
        const QString trash = privateTrash();
        Defaults::moveToCloudDeletes().setEnabled(deletes);
        local(QStringLiteral("Real/a.txt"));
        local(QStringLiteral("Real/Sub/b.txt"));
        const QString target =
            m_dir->filePath(toFolder ? QStringLiteral("Real") : QStringLiteral("Real/a.txt"));
        const QString link = m_dir->filePath(QStringLiteral("Link"));
        // Link is a symbolic link to the folder Real or to Real/a.txt.
        QVERIFY(QFile::link(target, link));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        folder->receiveFile(QUrl::fromLocalFile(link), true);
        m_backend->flush();
        // The upload follows the link: both files of Real, or the one file.
        QCOMPARE(m_backend->runningUploads().size(), toFolder ? 2 : 1);
        m_backend->completeAllUploads();
        // Afterwards the link is gone from its place, while Real and its files are untouched.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(filesBelow(m_dir->filePath(QStringLiteral("Real"))),
                 (QStringList {QStringLiteral("Sub/b.txt"), QStringLiteral("a.txt")}));
        // With trashing, the link itself lands in the trash as a link; with deleting, nothing is
        // there.
        QCOMPARE(QFileInfo(trash + QStringLiteral("/files/Link")).isSymLink(), !deletes);
        QCOMPARE(dialogs.shown.size(), 0);
    }

    void uploadsOfOneItemHaveARowEach_data()
    {
        QTest::addColumn<bool>("folders");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("a file, the first finishes") << false << false;
        QTest::newRow("a file, the first is cancelled") << false << true;
        QTest::newRow("a folder, the first is cancelled") << true << true;
    }
    void uploadsOfOneItemHaveARowEach()
    {
        QFETCH(bool, folders);
        QFETCH(bool, cancel);
        const QString path =
            folders ? m_dir->filePath(QStringLiteral("Album")) : local(QStringLiteral("same.txt"));
        if (folders)
            local(QStringLiteral("Album/one.jpg"));
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("Cloud"), true);
        QList<TransferState> firstEnds;
        QList<TransferState> secondEnds;
        folder->upload(QUrl::fromLocalFile(path), [&](const TransferInfo &info) { firstEnds << info.state; });
        // The same source is uploaded twice into one folder.
        folder->upload(QUrl::fromLocalFile(path),
                       [&](const TransferInfo &info) { secondEnds << info.state; });
        QCOMPARE(folder->children.count(), 2);
        // The second upload's row is on top.
        const auto second = std::static_pointer_cast<CloudFileElement>(folder->children.at(0));
        const auto first = std::static_pointer_cast<CloudFileElement>(folder->children.at(1));
        // Each upload gets its own id, so ending one cannot remove the other's row.
        QVERIFY(first->id != second->id);
        if (cancel)
            first->cancelTransfer();
        else
            m_backend->completeUpload(0);
        // The first upload reports once; the second stays silent.
        QCOMPARE(firstEnds,
                 QList<TransferState> {cancel ? TransferState::cancelled : TransferState::complete});
        QVERIFY(secondEnds.isEmpty());
        // The other upload's row stands, still under way.
        QStringList ids;
        for (const FileElementPtr &child : folder->children)
            ids << child->id;
        QCOMPARE(ids.count(second->id), 1);
        // The first row is gone, either replaced on completion or removed on cancel.
        QCOMPARE(ids.count(first->id), 0);
        QVERIFY(second->transferStatus.isActive());
        // In the folder row, flush makes the second cloud folder so its file can upload too.
        m_backend->flush();
        m_backend->completeAllUploads();
        QCOMPARE(secondEnds, QList<TransferState> {TransferState::complete});
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    void theLimitHoldsForUploadsOfOneFile_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("limit 1, one file into two folders")
            << 1 << QStringList {QStringLiteral("same.txt"), QStringLiteral("same.txt")};
        QTest::newRow("limit 2, one file twice and another")
            << 2
            << QStringList {QStringLiteral("same.txt"), QStringLiteral("same.txt"),
                            QStringLiteral("other.txt")};
    }
    void theLimitHoldsForUploadsOfOneFile()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, sources);
        makePipeline(limit);
        QList<TestElementPtr> folders;
        for (int i = 0; i < sources.size(); ++i) {
            folders << makeElement(m_pipeline.get(), QStringLiteral("Folder %1").arg(i), true);
            // Each source goes into its own folder; same.txt is shared by two rows at once.
            folders.last()->upload(QUrl::fromLocalFile(local(sources[i])), nullptr);
        }
        // E.g. limit 2 with three uploads: two run and one waits.
        QCOMPARE(m_backend->runningUploads().size(), limit);
        QCOMPARE(m_pipeline->inProgressUploads.size(), limit);
        for (int ended = 0; ended < sources.size(); ++ended) {
            QVERIFY(m_backend->runningUploads().size() <= limit);
            // Ending one upload frees one slot, however many rows share its file.
            m_backend->completeUpload(m_backend->runningUploads().first());
            // Running after each end is min(limit, uploads left): 2, 1, 0 for limit 2 with three
            // uploads; 1, 0 for limit 1 with two.
            QCOMPARE(m_backend->runningUploads().size(),
                     std::min<int>(limit, int(sources.size()) - ended - 1));
        }
        // Every folder ends with its uploaded element, whose id is uploaded: followed by the name.
        for (const TestElementPtr &f : folders)
            QCOMPARE(f->children.first()->id, QStringLiteral("uploaded:") + f->children.first()->name);
        QVERIFY(m_pipeline->inProgressUploads.isEmpty());
    }

    void aFolderRowOutlivesItsPipeline_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("clear") << QStringLiteral("clear");
    }
    void aFolderRowOutlivesItsPipeline()
    {
        QFETCH(QString, action);
        local(QStringLiteral("Album/one.jpg"));
        // The folder element has no pipeline; uploadFolder is called on the pipeline directly.
        const auto folder = makeElement(nullptr, QStringLiteral("Cloud"), true);
        m_pipeline->uploadFolder(folder, QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Album"))),
                                 nullptr);
        // What a stored selection keeps: the row that waits for its cloud folder.
        const auto row = std::static_pointer_cast<CloudFileElement>(folder->children.first());
        QVERIFY(dynamic_cast<UploadElement *>(row.get()));
        // The row's pointer to the pipeline reads as null once the pipeline is gone.
        QCOMPARE(row->transferPipeline(), m_pipeline.get());
        m_pipeline.reset();
        QCOMPARE(row->transferPipeline(), nullptr);
        if (action == QLatin1String("cancel"))
            row->cancelTransfer();
        else if (action == QLatin1String("stop"))
            row->stopTransfer();
        else
            row->clearTransfer();
        // Each action works without a pipeline: the row stops being active and is removed from the
        // folder.
        QVERIFY(!row->transferStatus.isActive());
        QCOMPARE(folder->children.count(), 0);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
        // The cloud folder's late arrival finds no pipeline to report to.
        m_backend->flush();
        QCOMPARE(folder->children.count(), 0);
    }

    void aFinalRenameThatFailsLeavesNothing_data()
    {
        QTest::addColumn<bool>("exact");
        QTest::newRow("a chosen name") << false;
        QTest::newRow("a destination named by the caller") << true;
    }
    void aFinalRenameThatFailsLeavesNothing()
    {
        QFETCH(bool, exact);
        // Longer than any file system takes: only the final rename can fail.
        const QString name = QString(300, QLatin1Char('n'));
        const auto element = makeElement(m_pipeline.get(), name);
        TransferErrorPtr reported;
        if (exact)
            element->move(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Downloads/") + name)),
                          [&reported](const TransferErrorPtr &error) { reported = error; });
        else
            element->download();
        // Before completion Downloads holds one file, the partial.
        QCOMPARE(filesBelow(m_dir->filePath(QStringLiteral("Downloads"))).size(), 1);
        m_backend->completeDownload(0);
        // The failed rename ends the transfer in error, with a message.
        QCOMPARE(element->transferStatus.transferState(), TransferState::error);
        QVERIFY(!element->transferStatus.error->localizedDescription().isEmpty());
        // Only the exact move has a callback to receive the error.
        QCOMPARE(bool(reported), exact);
        // The partial is removed and no file of the long name exists.
        QCOMPARE(filesBelow(m_dir->filePath(QStringLiteral("Downloads"))), QStringList());
    }

    void unsafeCloudNamesLandInsideTheDownloads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("landed");
        // A name of only dots would point at Downloads or its parent, so it becomes untitled.
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("untitled");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("untitled");
        // NUL is replaced by an underscore.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.txt")
                             << QStringLiteral("a_b.txt");
        // The slash becomes an underscore, so the dots stay as plain name characters inside
        // Downloads.
        QTest::newRow("slashes") << QStringLiteral("../up.txt") << QStringLiteral(".._up.txt");
    }
    void unsafeCloudNamesLandInsideTheDownloads()
    {
        QFETCH(QString, name);
        QFETCH(QString, landed);
        const auto element = makeElement(m_pipeline.get(), name);
        element->download();
        m_backend->completeDownload(0, "payload");
        QCOMPARE(element->transferStatus.transferState(), TransferState::complete);
        // Checked over the whole temporary directory, so a file written outside Downloads would
        // show up.
        QCOMPARE(filesBelow(m_dir->path()), QStringList {QStringLiteral("Downloads/") + landed});
        QCOMPARE(contentOf(m_dir->filePath(QStringLiteral("Downloads/") + landed)), QByteArray("payload"));
    }
};

// No GUI is needed; a core application runs the event loop.
QTEST_GUILESS_MAIN(TestTransferPipeline)
#include "tst_transferpipeline.moc"
