/*
 * Exercises cloud file rows against a FakeBackend and a TransferPipeline. Each test builds rows
 * with makeElement and drives them through download, upload, deliver or a folder rollup. It then
 * completes, fails or cancels the requests the backend recorded, and checks row states, files on
 * disk and callbacks. Before every test, init resets TransferTracking and the transfer settings,
 * points the downloads directory at a fresh temporary folder, links the backend and pipeline to
 * each other, and captures URL opens in m_opened. cleanup undoes this wiring, releasing the
 * pipeline before the backend it was built from.
 */
#include "local/completeddownloadrecorder.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/downloadpaths.h"
#include "transfers/foldererror.h"
#include "transfers/transferactions.h"
#include "transfers/transfertracking.h"
#include "transfertestsupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Collects every path passed to addPendingCompletedDownload, in call order, so a test can compare
// them after installing it with CompletedDownloadRecorder::setCurrent.
class RecordingDownloadFolder : public CompletedDownloadRecorder
{
public:
    void addPendingCompletedDownload(const QString &path) override { paths << path; }
    QStringList paths;
};

// Creates or overwrites a file through FakeBackend::writeTo; the one-byte default is enough where
// only existence matters, and tests that later check content pass their own bytes.
void touch(const QString &path, const QByteArray &bytes = "x")
{
    FakeBackend::writeTo(path, bytes);
}

// How rollUp ends each child row. The test data stores these as ints, so the switch in rollUp maps
// them back; stillActive leaves the child queued and skips its parent update.
enum Ending { complete, failed, failedSilently, stillActive, takenBack };
} // namespace

class TestCloudFileElement : public QObject
{
    Q_OBJECT
private:
    // Recreated in each init; its path is both the downloads directory and where local source
    // files and scratch folders are written.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<TransferPipeline> m_pipeline;
    // Filled by the opener installed in init, which returns true, so callers carry on as if every
    // open succeeded.
    QList<QUrl> m_opened;

    QString downloads() const { return m_dir->path(); }

private slots:
    void init()
    {
        TransferTracking::resetForTesting();
        resetTransferSettings();
        m_dir = std::make_unique<QTemporaryDir>();
        DownloadPaths::setDownloadsDirectoryForTesting(QUrl::fromLocalFile(m_dir->path()));
        m_backend = std::make_unique<FakeBackend>();
        m_pipeline = std::make_unique<TransferPipeline>(m_backend.get(), 3);
        // The pipeline is built from the backend pointer, so the backend's link back to the
        // pipeline can only be set afterwards.
        m_backend->pipeline = m_pipeline.get();
        m_opened.clear();
        TransferActions::setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }
    void cleanup()
    {
        // The opener captures this test object, so it is cleared first; the pipeline was built
        // from a pointer to the backend and is destroyed before it.
        TransferActions::setUrlOpener({});
        m_pipeline.reset();
        m_backend.reset();
        DownloadPaths::resetForTesting();
    }

    // Each row pre-creates the existing files and expects destinationURL to pick a free name. The
    // counter goes before the last extension only (a.tar.gz becomes a.tar (1).gz). A leading dot
    // does not start an extension. Slashes and NUL become underscores. Empty, . and .. fall back
    // to untitled.
    void uniqueDownloadNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << QStringLiteral("report.pdf")
                              << QStringLiteral("report.pdf");
        // With report.pdf and report (1).pdf both taken, the counter moves on to 2 instead of
        // stopping at the first clash.
        QTest::newRow("two taken") << QStringList {QStringLiteral("report.pdf"),
                                                   QStringLiteral("report (1).pdf")}
                                   << QStringLiteral("report.pdf") << QStringLiteral("report (2).pdf");
        QTest::newRow("no extension") << QStringList {QStringLiteral("notes")} << QStringLiteral("notes")
                                      << QStringLiteral("notes (1)");
        QTest::newRow("last extension only") << QStringList {QStringLiteral("a.tar.gz")}
                                             << QStringLiteral("a.tar.gz") << QStringLiteral("a.tar (1).gz");
        QTest::newRow("hidden name has no extension")
            << QStringList {QStringLiteral(".profile")} << QStringLiteral(".profile")
            << QStringLiteral(".profile (1)");
        // Each slash is replaced, so ../../etc/passwd stays a single file name inside the
        // downloads folder.
        QTest::newRow("slashes cannot leave the folder")
            << QStringList() << QStringLiteral("../../etc/passwd") << QStringLiteral(".._.._etc_passwd");
        QTest::newRow("dot") << QStringList() << QStringLiteral(".") << QStringLiteral("untitled");
        QTest::newRow("dot dot") << QStringList() << QStringLiteral("..") << QStringLiteral("untitled");
        QTest::newRow("NUL") << QStringList() << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.txt")
                             << QStringLiteral("a_b.txt");
        QTest::newRow("empty") << QStringList() << QString() << QStringLiteral("untitled");
    }
    void uniqueDownloadNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        for (const QString &file : existing)
            touch(m_dir->filePath(file));
        // The expected URL lies in m_dir, the directory set in init, so with std::nullopt as the
        // second argument the name is resolved there.
        const auto element = makeElement(m_pipeline.get(), name);
        QCOMPARE(element->destinationURL(name, std::nullopt), QUrl::fromLocalFile(m_dir->filePath(expected)));
    }

    // With no downloads directory, download fails at once. The status ends in error with the
    // access message, the completion handler is never called, and no request reaches the backend
    // or the pipeline's in-progress list.
    void noDownloadDirectoryEndsInErrorBeforeTheQueue()
    {
        DownloadPaths::setDownloadsDirectoryForTesting(std::nullopt);
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("a.txt"));
        int staleCalls = 0;
        // A handler is installed before download only to prove that the early error is not
        // reported through it.
        element->transferStatus.completion = [&staleCalls](const TransferInfo &) { ++staleCalls; };
        element->download();
        QCOMPARE(element->transferStatus.transferState(), TransferState::error);
        QCOMPARE(element->transferStatus.error->localizedDescription(),
                 QStringLiteral("Unable to access download directory"));
        QCOMPARE(staleCalls, 0);
        QVERIFY(m_backend->downloads.isEmpty());
        QVERIFY(m_pipeline->inProgressDownloads.isEmpty());
    }

    // Each row ends a folder's children in the listed ways and gives the folder's expected state,
    // fraction, failed-child count and error text. Failed children appear as "name : message"
    // joined by newlines. A child in error with no error object yields the generic message. A
    // taken-back child makes an otherwise finished folder cancelled.
    void rollUp_data()
    {
        QTest::addColumn<QList<int>>("endings");
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qint64>("childErrors");
        QTest::addColumn<QString>("description");
        const QString generic =
            QStringLiteral("An error occurred during one or more transfers in this directory");
        QTest::newRow("four children, one failed")
            << QList<int> {complete, complete, failed, complete} << TransferState::error << 1.0 << qint64(1)
            << QStringLiteral("c2 : boom");
        QTest::newRow("two failed") << QList<int> {failed, complete, failed} << TransferState::error << 1.0
                                    << qint64(2) << QStringLiteral("c0 : boom\nc2 : boom");
        QTest::newRow("failed without a description")
            << QList<int> {complete, failedSilently} << TransferState::error << 1.0 << qint64(1) << generic;
        // Two of three children ended, so the folder stays in progress at 2/3 and must not have
        // reported yet.
        QTest::newRow("two of three ended")
            << QList<int> {complete, complete, stillActive} << TransferState::inProgress << 2.0 / 3.0
            << qint64(0) << QString();
        // A folder whose children all completed returns to state none, while its completion
        // handler receives complete.
        QTest::newRow("all complete") << QList<int> {complete, complete, complete} << TransferState::none
                                      << 1.0 << qint64(0) << QString();
        QTest::newRow("a child was taken back")
            << QList<int> {complete, takenBack} << TransferState::cancelled << 1.0 << qint64(0) << QString();
    }
    void rollUp()
    {
        QFETCH(QList<int>, endings);
        QFETCH(TransferState, state);
        QFETCH(double, fraction);
        QFETCH(qint64, childErrors);
        QFETCH(QString, description);

        // The folder's handler records every TransferInfo, so the test can check that the folder
        // reports exactly once, and not while still in progress.
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("F"), true);
        QList<TransferInfo> infos;
        folder->transferStatus.queue(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("F"))), false, true,
                                     folder, [&infos](const TransferInfo &info) { infos << info; });
        QList<TestElementPtr> children;
        for (int i = 0; i < endings.size(); ++i) {
            children << makeElement(m_pipeline.get(), QStringLiteral("c%1").arg(i), false, folder);
            // Children are queued with no URL and no handler of their own; only their effect on
            // the folder is checked.
            children.last()->transferStatus.queue(std::nullopt, true, false, children.last(), nullptr);
        }
        for (int i = 0; i < endings.size(); ++i) {
            TransferStatus &status = children[i]->transferStatus;
            switch (endings[i]) {
            case complete:
                status.finish(nullptr);
                break;
            case failed:
                status.finish(SimpleError::make(QStringLiteral("boom")));
                break;
            // Marks the child as in error without an error object and updates TransferTracking
            // directly, so the folder sees a failure with no description.
            case failedSilently:
                status.setTransferState(TransferState::error);
                TransferTracking::update(status);
                break;
            // The folder is told before the child is reset, so the rollup below counts this child
            // as withdrawn and the folder ends cancelled.
            case takenBack:
                folder->transferStatus.noteChildTakenBack();
                status.reset();
                break;
            // continue skips updateParentTransferStatus, leaving this child unfinished in the
            // folder's count.
            case stillActive:
                continue;
            }
            // The folder's state is checked only after every ended child has made this call.
            children[i]->updateParentTransferStatus();
        }

        QCOMPARE(folder->transferStatus.transferState(), state);
        if (state == TransferState::inProgress) {
            // fractionCompleted is dereferenced without a check, so an in-progress folder must
            // hold a value here.
            QVERIFY(qFuzzyCompare(*folder->transferStatus.fractionCompleted, fraction));
            QVERIFY(infos.isEmpty());
            return;
        }
        QCOMPARE(infos.size(), 1);
        if (childErrors > 0) {
            // The folder's error must be a FolderError whose counts give childErrors failures out
            // of totalChildren, a total that includes the children that succeeded.
            const auto error = std::dynamic_pointer_cast<const FolderError>(folder->transferStatus.error);
            QVERIFY(error);
            QCOMPARE(error->childErrors, childErrors);
            QCOMPARE(error->totalChildren, qint64(endings.size()));
            QCOMPARE(error->localizedDescription(), description);
            QCOMPARE(infos[0].state, TransferState::error);
        } else if (state == TransferState::none) {
            QCOMPARE(infos[0].state, TransferState::complete);
        } else {
            QCOMPARE(infos[0].state, TransferState::cancelled);
        }
        // After the folder has reported, neither it nor any child is left among the active
        // transfers.
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    // top holds middle and sibling, and middle holds only file. Finishing file completes middle
    // and leaves top with one of two children ended, so top is in progress at 0.5. Finishing
    // sibling then ends top, whose handler fires once with complete.
    void rollUpClimbsThroughActiveAncestors()
    {
        const auto top = makeElement(m_pipeline.get(), QStringLiteral("top"), true);
        const auto middle = makeElement(m_pipeline.get(), QStringLiteral("middle"), true, top);
        const auto file = makeElement(m_pipeline.get(), QStringLiteral("file"), false, middle);
        const auto sibling = makeElement(m_pipeline.get(), QStringLiteral("sibling"), false, top);
        QList<TransferState> topEnds;
        top->transferStatus.queue(std::nullopt, false, true, top,
                                  [&topEnds](const TransferInfo &info) { topEnds << info.state; });
        for (const TestElementPtr &e : {middle, file, sibling})
            e->transferStatus.queue(std::nullopt, true, false, e, nullptr);

        file->transferStatus.finish(nullptr);
        file->updateParentTransferStatus();
        QCOMPARE(middle->transferStatus.transferState(), TransferState::none);
        QCOMPARE(top->transferStatus.transferState(), TransferState::inProgress);
        QCOMPARE(*top->transferStatus.fractionCompleted, 0.5);
        // Both ancestors must have refreshed their rows, not only the direct parent.
        QVERIFY(middle->rowRefreshes > 0 && top->rowRefreshes > 0);

        sibling->transferStatus.finish(nullptr);
        sibling->updateParentTransferStatus();
        QCOMPARE(top->transferStatus.transferState(), TransferState::none);
        QCOMPARE(topEnds, QList<TransferState> {TransferState::complete});
    }

    // A local file dropped on a file row goes into that row's parent folder. The new upload row is
    // inserted first, before existing.txt, the folder is expanded once, and the backend gets one
    // upload.
    void droppingOnAFileUploadsIntoItsFolder()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("F"), true);
        const auto file = makeElement(m_pipeline.get(), QStringLiteral("existing.txt"), false, folder);
        const QString local = m_dir->filePath(QStringLiteral("new.txt"));
        touch(local);
        file->receiveFile(QUrl::fromLocalFile(local), false);
        QCOMPARE(childNames(folder),
                 (QStringList {QStringLiteral("new.txt"), QStringLiteral("existing.txt")}));
        QCOMPARE(folder->expansions, 1);
        QCOMPARE(m_backend->uploads.size(), 1);
        QVERIFY(dynamic_cast<UploadElement *>(folder->children.first().get()));
    }

    // Neither a local path that does not exist nor a non-file URL starts an upload or expands the
    // folder.
    void anUnreachableItemIsNotUploaded()
    {
        const auto folder = makeElement(m_pipeline.get(), QStringLiteral("F"), true);
        folder->receiveFile(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("missing"))), false);
        folder->receiveFile(QUrl(QStringLiteral("https://example.com/a.txt")), false);
        QCOMPARE(folder->expansions, 0);
        QVERIFY(m_backend->uploads.isEmpty());
    }

    // Every outcome is combined with each of the three moveToCloudDeletes settings; only a
    // completed upload of an unchanged file removes the source.
    void moveToCloudRemovesTheSourceOnlyAfterACleanUpload_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<std::optional<bool>>("deletes");
        QTest::addColumn<bool>("removed");
        // Unset means the Trash.
        for (const std::optional<bool> deletes :
             {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
            const char *mode = !deletes ? "setting unset" : *deletes ? "delete" : "trash";
            QTest::addRow("complete, %s", mode) << QStringLiteral("complete") << deletes << true;
            QTest::addRow("error, %s", mode) << QStringLiteral("error") << deletes << false;
            QTest::addRow("cancelled while running, %s", mode)
                << QStringLiteral("cancel running") << deletes << false;
            QTest::addRow("cancelled while waiting, %s", mode)
                << QStringLiteral("cancel queued") << deletes << false;
            // This row rewrites the source after the upload has started; even though that upload
            // then completes, the source must stay.
            QTest::addRow("rewritten while uploading, %s", mode)
                << QStringLiteral("rewrite") << deletes << false;
        }
    }
    void moveToCloudRemovesTheSourceOnlyAfterACleanUpload()
    {
        QFETCH(QString, outcome);
        QFETCH(std::optional<bool>, deletes);
        QFETCH(bool, removed);
        // dialogs.shown lists the dialogs raised while this object is alive; the rewrite row
        // expects exactly one.
        ScriptedDialogs dialogs;
        Defaults::moveToCloudDeletes().setEnabled(deletes);
        // A private trash on the same file system as the source.
        const QString data = m_dir->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        // XDG_DATA_HOME is redirected into m_dir so a trashed file lands under data/Trash/files.
        // The scope guard restores the old value even when a failed QCOMPARE returns early.
        const QByteArray previousData = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&previousData] { qputenv("XDG_DATA_HOME", previousData); });
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        const QString trashed = data + QStringLiteral("/Trash/files/moved.txt");
        const QString source = m_dir->filePath(QStringLiteral("moved.txt"));
        touch(source, "precious");

        // A separate pipeline, built with 1, serves this test; the backend is pointed at it here
        // and back at m_pipeline on the last line.
        TransferPipeline single(m_backend.get(), 1);
        const auto folder =
            std::make_shared<TestCloudElement>(&single, QStringLiteral("F"), QStringLiteral("F"), true);
        m_backend->pipeline = &single;
        // Only for the cancel-queued row, first.txt is received first, so the moved file is the
        // later upload and is cancelled while it still waits.
        if (outcome == QLatin1String("cancel queued")) {
            touch(m_dir->filePath(QStringLiteral("first.txt")));
            folder->receiveFile(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("first.txt"))), false);
        }
        folder->receiveFile(QUrl::fromLocalFile(source), true);
        // The moved file's upload row is the folder's first child, since new upload rows are
        // inserted at the front.
        const auto row = std::dynamic_pointer_cast<CloudFileElement>(folder->children.first());
        if (outcome == QLatin1String("rewrite"))
            touch(source, "changed while it went up");
        // Upload 0 is completed or failed only in the rows that reach it; both cancel rows go
        // straight to cancelTransfer on the moved file's row.
        if (outcome == QLatin1String("complete") || outcome == QLatin1String("rewrite"))
            m_backend->completeUpload(0);
        else if (outcome == QLatin1String("error"))
            m_backend->failUpload(0);
        else
            row->cancelTransfer();

        QCOMPARE(!QFile::exists(source), removed);
        // A trashed copy exists only when the source was removed and deletes is unset or false;
        // with true the file is gone from both places.
        QCOMPARE(QFile::exists(trashed), removed && !deletes.value_or(false));
        // A file left in place after its upload completed is named to the user.
        QCOMPARE(dialogs.shown.size(), outcome == QLatin1String("rewrite") ? 1 : 0);
        // In the cancel-queued row, first.txt's upload is still pending, so at most one tracked
        // transfer may remain.
        QVERIFY(TransferTracking::activeTransfers().size()
                <= (outcome == QLatin1String("cancel queued") ? 1 : 0));
        m_backend->pipeline = m_pipeline.get();
    }

    void downloadAndOpenOpensOnlyACompletedDownload_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("completed") << true;
        QTest::newRow("failed") << false;
    }
    // Only a completed download leaves a file, is opened and is reported to the current recorder.
    // A later open() uses the local file again on success; after a failure it goes through
    // webOpens, and m_opened stays empty.
    void downloadAndOpenOpensOnlyACompletedDownload()
    {
        QFETCH(bool, succeeds);
        RecordingDownloadFolder downloadFolder;
        // setCurrent installs this local recorder for the whole program; the last line clears it
        // before downloadFolder goes out of scope.
        CompletedDownloadRecorder::setCurrent(&downloadFolder);
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("photo.jpg"));
        element->downloadAndOpen();
        QCOMPARE(m_backend->downloads.size(), 1);
        if (succeeds)
            m_backend->completeDownload(0);
        else
            m_backend->failDownload(0);
        const QString path = m_dir->filePath(QStringLiteral("photo.jpg"));
        QCOMPARE(QFile::exists(path), succeeds);
        QCOMPARE(m_opened, succeeds ? QList<QUrl> {QUrl::fromLocalFile(path)} : QList<QUrl>());
        QCOMPARE(downloadFolder.paths, succeeds ? QStringList {path} : QStringList());

        element->open();
        QCOMPARE(m_opened.size(), succeeds ? 2 : 0);
        QCOMPARE(element->webOpens, succeeds ? 0 : 1);
        CompletedDownloadRecorder::setCurrent(nullptr);
    }

    // recordedPath drops the Library/Containers/…/Data segment and keeps the home prefix and the
    // rest: /home/u/Library/Containers/…/Data/Downloads/a.txt becomes /home/u/Downloads/a.txt.
    void recordedPathDropsTheContainerPrefix()
    {
        const QUrl url = QUrl::fromLocalFile(
            QStringLiteral("/home/u/Library/Containers/com.vantrelso.Perchly/Data/Downloads/a.txt"));
        QCOMPARE(TransferActions::recordedPath(url), QStringLiteral("/home/u/Downloads/a.txt"));
    }

    // Delivering report.pdf into an Inbox that already holds report.pdf must use the (1) name. A
    // file becomes report (1).pdf. A folder becomes a folder report (1).pdf holding inside.txt.
    void deliverIntoAFolderNeverReplacesWhatIsThere_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("a file, its name taken")
            << false
            << QStringList {QStringLiteral("Inbox/report (1).pdf"), QStringLiteral("Inbox/report.pdf")};
        QTest::newRow("a folder, its name taken")
            << true
            << QStringList {QStringLiteral("Inbox/report (1).pdf/inside.txt"),
                            QStringLiteral("Inbox/report.pdf")};
    }
    void deliverIntoAFolderNeverReplacesWhatIsThere()
    {
        QFETCH(bool, folder);
        QFETCH(QStringList, after);
        // A cloud row dropped on a local folder row: the folder is what deliver is given.
        const QString inbox = m_dir->filePath(QStringLiteral("Inbox"));
        QVERIFY(QDir().mkpath(inbox));
        touch(inbox + QStringLiteral("/report.pdf"), "mine");
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("report.pdf"), folder);
        // Lists inside.txt as the backend's contents for report.pdf, which the folder row expects
        // to find inside its delivered copy.
        m_backend->contents[QStringLiteral("report.pdf")] = {{QStringLiteral("inside.txt")}};
        QList<bool> answers;
        element->deliver(QUrl::fromLocalFile(inbox), [&answers](bool ok) { answers << ok; });
        // Download 0 is completed with bytes that differ from the existing file's, so an overwrite
        // would show in the content check at the end.
        m_backend->flush();
        m_backend->completeDownload(0, "theirs");
        QCOMPARE(answers, QList<bool> {true});
        QStringList files;
        // Only regular files are counted, so in the folder row the directory report (1).pdf is
        // skipped while its inside.txt is found.
        for (const QString &file : {after[0], after[1]})
            if (QFileInfo(m_dir->filePath(file)).isFile())
                files << file;
        QCOMPARE(files, after);
        QFile mine(inbox + QStringLiteral("/report.pdf"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }

    void deliverReportsTheOutcomeOnce_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete") << QStringLiteral("complete") << true;
        QTest::newRow("error") << QStringLiteral("error") << false;
        QTest::newRow("cancelled") << QStringLiteral("cancel") << false;
        QTest::newRow("retried, then complete") << QStringLiteral("retry") << true;
    }
    // deliver's callback must fire exactly once with the final outcome. With retryFailedDownloads
    // on, the first failure is retried as download 1, and only that download's completion is
    // reported.
    void deliverReportsTheOutcomeOnce()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, ok);
        Defaults::retryFailedDownloads().setEnabled(outcome == QLatin1String("retry"));
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("promised.bin"));
        // The target name differs from the element's name; the file must appear under the target's
        // exact name, and only when delivery succeeds.
        const QString target = m_dir->filePath(QStringLiteral("chosen by the target.bin"));
        QList<bool> answers;
        element->deliver(QUrl::fromLocalFile(target), [&answers](bool delivered) { answers << delivered; });
        if (outcome == QLatin1String("complete")) {
            m_backend->completeDownload(0);
        } else if (outcome == QLatin1String("error")) {
            m_backend->failDownload(0);
        } else if (outcome == QLatin1String("cancel")) {
            element->cancelTransfer();
        } else {
            m_backend->failDownload(0);
            m_backend->completeDownload(1);
        }
        QCOMPARE(answers, QList<bool> {ok});
        QCOMPARE(QFile::exists(target), ok);
    }
};

QTEST_GUILESS_MAIN(TestCloudFileElement)
#include "tst_cloudfileelement.moc"
