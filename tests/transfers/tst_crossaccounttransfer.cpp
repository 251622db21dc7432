/*
 * Tests moving items between two cloud accounts. A source element's download lands in a private
 * staging folder under CrossAccountTransfer::stagingRoot, and the destination account's pipeline
 * uploads the staged copy, which is then removed. Each CloudAccount has its own FakeBackend,
 * TransferPipeline and RecordingTransferDelegate, so downloads are checked on m_from and uploads
 * on m_to. initTestCase points TMPDIR at a temporary folder so the staging root sits inside it,
 * and init clears that root and rebuilds both accounts and the dialogs before every test.
 */
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "transfers/crossaccounttransfer.h"
#include "transfers/downloadpaths.h"
#include "transfers/transfertracking.h"
#include "transfertestsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {
// Lists every file, hidden ones included, at any depth under root, as sorted relative paths.
// Folders are not listed, so an empty result still allows empty staging folders to remain.
QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// One cloud account: its service's requests and its pipeline.
struct CloudAccount
{
    // backend is declared before pipeline, so it exists when the pipeline receives its address;
    // the backend's link back and the delegate are set in the body.
    CloudAccount()
        : pipeline(&backend, 3)
    {
        backend.pipeline = &pipeline;
        pipeline.transferDelegate = &delegate;
    }
    FakeBackend backend;
    TransferPipeline pipeline;
    RecordingTransferDelegate delegate;
};
} // namespace

class TestCrossAccountTransfer : public QObject
{
    Q_OBJECT
private:
    // Lives for the whole run; TMPDIR points into it, so the staging root and scratch files are
    // created under it.
    QTemporaryDir m_tmp;
    std::unique_ptr<CloudAccount> m_from;
    std::unique_ptr<CloudAccount> m_to;
    std::unique_ptr<ScriptedDialogs> m_dialogs;

    QString root() const { return CrossAccountTransfer::stagingRoot(); }
    QStringList stagingFolders() const { return QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Counts only dialogs of kind alert, so other dialogs raised through ScriptedDialogs do not
    // affect the warning checks.
    int alerts() const
    {
        int n = 0;
        for (const ScriptedDialogs::Shown &s : m_dialogs->shown)
            n += s.kind == QLatin1String("alert");
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Set before the first call to stagingRoot; the comparison confirms that the root is
        // placed under the temporary folder.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        QCOMPARE(root(), m_tmp.path() + QStringLiteral("/com.vantrelso.Perchly"));
    }
    void init()
    {
        TransferTracking::resetForTesting();
        resetTransferSettings();
        // A previous test may leave the root as a folder, a plain file or a link, so both a
        // recursive folder removal and a file removal are tried.
        QDir(root()).removeRecursively();
        QFile::remove(root());
        m_from = std::make_unique<CloudAccount>();
        m_to = std::make_unique<CloudAccount>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
    }
    void cleanup()
    {
        m_dialogs.reset();
        m_to.reset();
        m_from.reset();
    }

    // Only the first transfer shows the cross-account warning, and afterwards
    // transferAcrossCloudsOK reads as on. The second transfer raises no alert, yet each transfer
    // still gets its own staging folder and download.
    void theWarningShowsBeforeTheFirstTransferOnly()
    {
        const auto target = makeElement(&m_to->pipeline, QStringLiteral("Inbox"), true);
        const auto a = makeElement(&m_from->pipeline, QStringLiteral("a.txt"));
        const auto b = makeElement(&m_from->pipeline, QStringLiteral("b.txt"));
        target->receiveFromOtherAccount({a});
        QCOMPARE(alerts(), 1);
        QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("Moving files across cloud accounts"));
        QVERIFY(Defaults::transferAcrossCloudsOK().isOn(false));
        target->receiveFromOtherAccount({b});
        QCOMPARE(alerts(), 1);
        QCOMPARE(stagingFolders().size(), 2);
        QCOMPARE(m_from->backend.downloads.size(), 2);
    }

    // The staged copy must be removed whether the upload succeeds or fails; dropping on a file row
    // targets that row's folder.
    void aFileIsStagedUploadedAndCleanedUp_data()
    {
        QTest::addColumn<bool>("uploadSucceeds");
        QTest::addColumn<bool>("ontoFile");
        QTest::newRow("into a folder") << true << false;
        QTest::newRow("onto a file row: into its folder") << true << true;
        QTest::newRow("upload fails: staged copy removed anyway") << false << false;
    }
    void aFileIsStagedUploadedAndCleanedUp()
    {
        QFETCH(bool, uploadSucceeds);
        QFETCH(bool, ontoFile);
        // Turning the setting on beforehand suppresses the warning, as the zero-alert check below
        // confirms.
        Defaults::transferAcrossCloudsOK().setEnabled(true);
        const auto folder = makeElement(&m_to->pipeline, QStringLiteral("Inbox"), true);
        const auto fileRow = makeElement(&m_to->pipeline, QStringLiteral("there.txt"), false, folder);
        const CloudFileElementPtr target =
            ontoFile ? CloudFileElementPtr(fileRow) : CloudFileElementPtr(folder);
        const auto source = makeElement(&m_from->pipeline, QStringLiteral("report.pdf"));

        target->receiveFromOtherAccount({source});
        QCOMPARE(alerts(), 0);
        QCOMPARE(stagingFolders().size(), 1);
        const QString staging = root() + QLatin1Char('/') + stagingFolders().first();
        // The staging folder is named by an uppercase UUID and grants others neither read nor
        // write permission.
        QVERIFY(QUuid::fromString(stagingFolders().first()) != QUuid());
        QCOMPARE(stagingFolders().first(), stagingFolders().first().toUpper());
        QCOMPARE(QFileInfo(staging).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // The source stays queued until its download completes, then its mark clears to none.
        QCOMPARE(source->transferStatus.transferState(), TransferState::queued);

        m_from->backend.completeDownload(0, "pdf bytes");
        const QString staged = staging + QStringLiteral("/report.pdf");
        QCOMPARE(source->transferStatus.transferState(), TransferState::none);
        QCOMPARE(m_to->backend.uploads.size(), 1);
        // The upload reads straight from the staged path, and its row is inserted first in the
        // destination folder.
        QCOMPARE(m_to->backend.uploads[0].url, QUrl::fromLocalFile(staged));
        QCOMPARE(childNames(folder).first(), QStringLiteral("report.pdf"));
        QVERIFY(QFile::exists(staged));

        if (uploadSucceeds)
            m_to->backend.completeUpload(0);
        else
            m_to->backend.failUpload(0);
        // The staged file is deleted in both outcomes, and no file remains anywhere under the
        // root.
        QVERIFY(!QFile::exists(staged));
        QCOMPARE(filesBelow(root()), QStringList());
        QCOMPARE(source->transferStatus.transferState(), TransferState::none);
        // A failed upload's row stays, showing the error.
        if (uploadSucceeds) {
            // On success, the first child is the uploaded item with id uploaded:report.pdf. On
            // failure, it remains an UploadElement still naming the staged path, which no longer
            // exists.
            QCOMPARE(folder->children.first()->id, QStringLiteral("uploaded:report.pdf"));
        } else {
            const auto *row = dynamic_cast<const UploadElement *>(folder->children.first().get());
            QVERIFY(row);
            QCOMPARE(row->fileUrl(), QUrl::fromLocalFile(staged));
        }
    }

    // A failed source download leaves the source in error, starts no upload and leaves no file
    // under the staging root.
    void aFailedFileDownloadUploadsNothing()
    {
        Defaults::transferAcrossCloudsOK().setEnabled(true);
        const auto folder = makeElement(&m_to->pipeline, QStringLiteral("Inbox"), true);
        const auto source = makeElement(&m_from->pipeline, QStringLiteral("report.pdf"));
        folder->receiveFromOtherAccount({source});
        m_from->backend.failDownload(0);
        QCOMPARE(source->transferStatus.transferState(), TransferState::error);
        QVERIFY(m_to->backend.uploads.isEmpty());
        // The half-arrived bytes never reached the staging folder under the file's name.
        QCOMPARE(filesBelow(root()), QStringList());
    }

    // A three-file folder has the first `failures` of its downloads fail. When some but not all
    // fail, one OK/Cancel question is asked: OK uploads the files that arrived, and Cancel uploads
    // nothing. When every file fails, no question is asked and nothing is uploaded.
    void aPartlyFailedFolder_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("response");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("uploaded");
        QTest::newRow("one of three failed, OK uploads the rest")
            << 1 << AlertResponse::first << true
            << QStringList {QStringLiteral("a.txt"), QStringLiteral("c.txt")};
        QTest::newRow("one of three failed, Cancel uploads nothing")
            << 1 << AlertResponse::second << true << QStringList();
        QTest::newRow("every file failed") << 3 << AlertResponse::first << false << QStringList();
    }
    void aPartlyFailedFolder()
    {
        QFETCH(int, failures);
        QFETCH(int, response);
        QFETCH(bool, asked);
        QFETCH(QStringList, uploaded);
        Defaults::transferAcrossCloudsOK().setEnabled(true);
        // Scripts the answer to that question; per the rows, first picks OK and second picks
        // Cancel.
        m_dialogs->responses = {response};
        const auto destination = makeElement(&m_to->pipeline, QStringLiteral("Inbox"), true);
        const auto source = makeElement(&m_from->pipeline, QStringLiteral("Album"), true);
        m_from->backend.contents[QStringLiteral("Album")] = {
            {QStringLiteral("a.txt")}, {QStringLiteral("b.txt")}, {QStringLiteral("c.txt")}};
        destination->receiveFromOtherAccount({source});
        m_from->backend.flush();
        QCOMPARE(m_from->backend.downloads.size(), 3);
        // Downloads are ended out of listing order and found by name with downloadIndex, so
        // results do not depend on request order. With failures at 1, b.txt fails while a.txt and
        // c.txt arrive.
        const QStringList order {QStringLiteral("b.txt"), QStringLiteral("a.txt"), QStringLiteral("c.txt")};
        for (int i = 0; i < 3; ++i) {
            const int index = m_from->backend.downloadIndex(order[i]);
            if (i < failures)
                m_from->backend.failDownload(index);
            else
                m_from->backend.completeDownload(index);
        }
        // A folder with any failed child ends in error, even when the user chooses to upload the
        // rest.
        QCOMPARE(source->transferStatus.transferState(), TransferState::error);
        int questions = 0;
        for (const ScriptedDialogs::Shown &s : m_dialogs->shown) {
            if (s.title == QLatin1String("A download error occurred")) {
                ++questions;
                QCOMPARE(s.buttons, (QStringList {QStringLiteral("OK"), QStringLiteral("Cancel")}));
            }
        }
        QCOMPARE(questions, asked ? 1 : 0);
        // Completed files inside the folder show no mark; the failed ones keep theirs.
        for (const FileElementPtr &child : source->children) {
            const auto cloud = std::static_pointer_cast<CloudFileElement>(child);
            QCOMPARE(cloud->transferStatus.transferState(),
                     order.indexOf(cloud->name) < failures ? TransferState::error : TransferState::none);
        }

        // When anything is uploaded, the destination gets one created folder named Album, and the
        // sent files are compared by sorted name.
        m_to->backend.flush();
        QStringList sent;
        for (const FakeBackend::Upload &u : m_to->backend.uploads)
            sent << u.url.fileName();
        sent.sort();
        QCOMPARE(sent, uploaded);
        if (!uploaded.isEmpty()) {
            QCOMPARE(m_to->backend.createdFolders, QStringList {QStringLiteral("Album")});
            m_to->backend.completeAllUploads();
        }
        // Whether or not uploads ran, no file remains under the root; the staging folder itself is
        // still there, empty.
        QCOMPARE(filesBelow(root()), QStringList());
        QCOMPARE(QDir(root() + QLatin1Char('/') + stagingFolders().first())
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // Each row leaves the staging root in a state the transfer must refuse: a link to another
    // folder, a folder others can write, a plain file, or a folder owned by another user.
    void anUnsafeStagingRootIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << QStringLiteral("link");
        QTest::newRow("writable by others") << QStringLiteral("shared");
        QTest::newRow("regular file") << QStringLiteral("file");
        QTest::newRow("owned by another user") << QStringLiteral("foreign");
    }
    void anUnsafeStagingRootIsRefused()
    {
        QFETCH(QString, kind);
        const QString elsewhere = m_tmp.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(elsewhere);
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, root()));
        } else if (kind == QLatin1String("file")) {
            FakeBackend::writeTo(root(), "not a folder");
        } else if (kind == QLatin1String("foreign")) {
            // Changing a folder's owner needs root, so this row is skipped otherwise. The folder
            // is first limited to owner permissions, so that ownership alone is what makes it
            // unsuitable.
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(QDir().mkpath(root()));
            QVERIFY(QFile::setPermissions(
                root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QCOMPARE(::chown(QFile::encodeName(root()).constData(), 65534, 65534), 0);
        } else {
            QVERIFY(QDir().mkpath(root()));
            QVERIFY(QFile::setPermissions(root(), QFileDevice::Permissions(0x7777)));
        }
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        const auto folder = makeElement(&m_to->pipeline, QStringLiteral("Inbox"), true);
        const auto source = makeElement(&m_from->pipeline, QStringLiteral("a.txt"));
        folder->receiveFromOtherAccount({source});
        // Exactly one log line is expected, naming the root and the reason. No alert is shown, no
        // download starts, the source stays unmarked, and nothing is written through the link or
        // into the root.
        QCOMPARE(logged.size(), 1);
        // Refused for what it is, before anything is made in it.
        QCOMPARE(logged.first().first().toString(),
                 QStringLiteral("Unable to create temp directory error:\n") + root()
                     + QStringLiteral(" is not a private folder of this user"));
        QCOMPARE(alerts(), 0);
        QVERIFY(m_from->backend.downloads.isEmpty());
        QCOMPARE(source->transferStatus.transferState(), TransferState::none);
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        // Nothing was staged in a root that is not this user's.
        if (QFileInfo(root()).isDir())
            QCOMPARE(QDir(root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A path that climbs out of the staging root with .. is refused: keep.txt survives and exactly
    // one cleanup error is logged.
    void removalStaysInsideTheStagingRoot()
    {
        const QString outside = m_tmp.filePath(QStringLiteral("keep.txt"));
        FakeBackend::writeTo(outside, "keep");
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        CrossAccountTransfer::removeStagedItemNow(
            QUrl::fromLocalFile(root() + QStringLiteral("/../keep.txt")));
        QVERIFY(QFile::exists(outside));
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().first().toString().startsWith(QStringLiteral("Clean up tmp file error:\n")));
    }
};

QTEST_GUILESS_MAIN(TestCrossAccountTransfer)
#include "tst_crossaccounttransfer.moc"
