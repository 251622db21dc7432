// Drive downloads and uploads through a real transfer pipeline against the fake Drive server:
// bytes on disk, checksums, exports, resumed transfers, stalls, cancelling and the service's
// error messages.
#include "../transfers/transfertestsupport.h"
#include "drive/driveclient.h"
#include "drive/driveoauthauthorizer.h"
#include "drive/drivetransfers.h"
#include "fakeprocess.h"
#include "transfers/downloadpaths.h"
#include "transfers/transfertracking.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Written into the fixture's SIZE placeholder: 3 * 1048576 + 4321 = 3150049 bytes. The "big" file
// has only a seed and no content in the fixture, so downloads() reads its bytes back from the
// server through media() instead of building them here.
constexpr qint64 kBigSize = 3 * 1024 * 1024 + 4321;
// Replaces the ROOT placeholder as the fixture's rootId; uploadMetadata() expects a file uploaded
// with no parent to end up under this id.
const QString kRootId = QStringLiteral("0AMyDriveRootFolder0000");

// Builds the JSON the fake server is started and reset with: an account, OAuth credentials that
// match those given to DriveOAuthAuthorizer in init(), a folder, a small text file, a big seeded
// file and a Google document.
QByteArray fixture()
{
    QByteArray json = R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
        "rootId": "ROOT",
        "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                  "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},
        "files": [
          {"id": "docs", "name": "Documents", "mimeType": "application/vnd.google-apps.folder"},
          {"id": "small", "name": "small.txt", "mimeType": "text/plain", "content": "hello"},
          {"id": "big", "name": "big.bin", "size": SIZE, "seed": 5},
          {"id": "plan", "name": "Plan", "mimeType": "application/vnd.google-apps.document", "content": "doc text"}
        ]})";
    // The replacement is textual, so SIZE becomes a bare JSON number while ROOT sits inside an
    // already quoted string.
    json.replace("SIZE", QByteArray::number(kBigSize));
    json.replace("ROOT", kRootId.toUtf8());
    return json;
}

// Makes deterministic upload content where byte i is (13 * i + i / 1021) mod 256. For example, i =
// 1021 gives 13273 + 1 = 13274, and mod 256 that is 218. The i / 1021 term shifts the values every
// 1021 bytes, so the sequence is not just a 256-byte period.
QByteArray pattern(qint64 size)
{
    // Leaving the array uninitialized is fine because the loop writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + i / 1021) & 0xff);
    return data;
}

// Returns the lowercase hex digest, which is the form compared with the server's md5Checksum and
// handed to DriveDownloadSource as the expected checksum.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Lists every file below root, recursively and including hidden and system files, as sorted
// root-relative paths. The tests use it to show that a failed or cancelled download left no
// partial or temporary file behind.
QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Returns a null, empty array when the file cannot be opened, so a missing file never equals a
// non-empty expectation.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Drive side of a transfer pipeline as a service would wire it, over test elements: the
// download source of each element is looked up by its id, uploads go into the row's folder.
class DriveTestBackend : public TransferBackend
{
public:
    // The client is only pointed to, not owned; cleanup() destroys the backend before the client.
    explicit DriveTestBackend(DriveClient *client)
        : transfers(client)
    {
    }

    DriveTransfers transfers;
    // Set by init() once the pipeline exists, because the pipeline takes this backend in its own
    // constructor. It is needed to build upload rows and the elements that replace them.
    TransferPipeline *pipeline = nullptr;
    // Keyed by element id. An id that was never registered gets a default-constructed source from
    // value().
    QHash<QString, DriveDownloadSource> sources;
    // Starts empty and no test sets it, so uploads through the pipeline pass an empty MIME type.
    QString uploadMimeType;
    // Holds the service's reply for each successful upload; it stays empty when an upload fails or
    // is cancelled.
    QList<QJsonObject> uploadedFiles;
    // Every progress value from both downloads and uploads, in the order reported. Tests check
    // that the last value is 1.0, that all values lie within [0, 1], and that no values arrive
    // after a cancel.
    QList<double> fractions;

    // Forwards to DriveTransfers and wraps the progress handler so each fraction is recorded
    // before the pipeline sees it.
    Started download(const CloudFileElementPtr &element, const QString &filePath, ProgressHandler progress,
                     DownloadHandler done) override
    {
        return transfers.download(
            sources.value(element->id), filePath,
            [this, progress](double fraction) {
                fractions << fraction;
                progress(fraction);
            },
            std::move(done));
    }
    // Creates the placeholder row the pipeline shows in the folder while an upload runs.
    CloudFileElementPtr makeUploadElement(const CloudFileElementPtr &folder, const QUrl &url) override
    {
        return std::make_shared<TestUploadElement>(pipeline, folder, url);
    }
    // Resolves the row's parent folder to the Drive parent id, uploads the local file, and turns a
    // successful reply into the element that takes the row's place.
    Started upload(const CloudFileElementPtr &element, const QUrl &url, ProgressHandler progress,
                   UploadHandler done) override
    {
        std::optional<QString> parentId;
        // The parent is a weak reference. If the folder is gone, no parent id is sent and the
        // service files the upload itself, which uploadMetadata() expects to be the root.
        if (const auto folder = element->parent.lock())
            parentId = folder->id;
        return transfers.upload(
            url.toLocalFile(), element->name, uploadMimeType, parentId,
            [this, progress](double fraction) {
                fractions << fraction;
                progress(fraction);
            },
            [this, done](const QJsonObject &file, const TransferErrorPtr &error) {
                if (error) {
                    done(nullptr, error);
                    return;
                }
                uploadedFiles << file;
                done(std::make_shared<TestCloudElement>(pipeline, file.value(QLatin1String("id")).toString(),
                                                        file.value(QLatin1String("name")).toString(), false),
                     nullptr);
            });
    }
    // Listing and folder creation are not exercised here. Both fail through a zero-delay timer, so
    // the handler never runs inside the call.
    void listAllChildren(const CloudFileElementPtr &, ListHandler done) override
    {
        QTimer::singleShot(0, [done] { done(SimpleError::make(QStringLiteral("not listed here"))); });
    }
    void createFolder(const CloudFileElementPtr &, const QString &, FolderHandler done) override
    {
        QTimer::singleShot(0,
                           [done] { done(nullptr, SimpleError::make(QStringLiteral("not created here"))); });
    }
};

} // namespace

// Each test function gets a fresh temporary directory, client, backend and pipeline from init().
// The fake server process is started once and reset to the fixture before every test.
class TestDriveTransfers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloads_data();
    void downloads();
    void uploads_data();
    void uploads();
    void uploadMetadata_data();
    void uploadMetadata();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void aRateLimitedDownloadSaysHowLongItWaits();

private:
    // Points every endpoint at the fake server. With a 256 KiB chunk size and a 512 KiB multipart
    // limit, a 1000-byte upload stays under the limit. A 3 * 262144 + 77 byte upload goes over it:
    // three full chunks plus 77 bytes.
    DriveSettings settings() const;
    void faults(const QByteArray &singleQuotedJson);
    QJsonArray log(const QString &pathPrefix, const QString &verb = {});
    QJsonObject remoteFile(const QString &id, const QString &fields);
    QByteArray media(const QString &id);
    QString localFile(const QString &name, const QByteArray &bytes);
    QString downloadDir() const { return m_dir->filePath(QStringLiteral("Downloads")); }

    std::unique_ptr<FakeProcess> m_fake;
    QByteArray m_fixture;
    QNetworkAccessManager m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DriveClient> m_client;
    std::unique_ptr<DriveTestBackend> m_backend;
    std::unique_ptr<TransferPipeline> m_pipeline;
    RecordingTransferDelegate m_delegate;
};

DriveSettings TestDriveTransfers::settings() const
{
    const QString base = m_fake->base();
    DriveSettings s;
    s.apiUrl = QUrl(base + QStringLiteral("/drive/v3"));
    s.uploadUrl = QUrl(base + QStringLiteral("/upload/drive/v3"));
    s.batchUrl = QUrl(base + QStringLiteral("/batch/drive/v3"));
    s.tokenUrl = QUrl(base + QStringLiteral("/token"));
    // Short retry delays and four attempts keep the failing rows fast. The 1500 ms stall timeout
    // lets the hanging download end well within the tests' 20 s wait.
    s.retryBaseDelayMs = 20;
    s.maxRetryDelayMs = 200;
    s.maxAttempts = 4;
    s.stallTimeoutMs = 1500;
    s.uploadChunkSize = 256 * 1024;
    s.multipartLimit = 512 * 1024;
    return s;
}

// Lets fault rules be written with single quotes inside C++ literals. Every apostrophe becomes a
// double quote, so a rule cannot contain a literal apostrophe. The result is posted to the fake
// server's faults control.
void TestDriveTransfers::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    json.replace('\'', '"');
    m_fake->control("POST", QStringLiteral("faults"), QJsonDocument::fromJson(json).object());
}

// Keeps the fake server's logged requests whose path starts with pathPrefix. An empty verb matches
// every method; otherwise the method must match exactly.
QJsonArray TestDriveTransfers::log(const QString &pathPrefix, const QString &verb)
{
    QJsonArray matching;
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString().startsWith(pathPrefix)
            && (verb.isEmpty() || e[QLatin1String("method")].toString() == verb))
            matching.append(e);
    }
    return matching;
}

// Reads metadata straight from the fake server with authentication, bypassing DriveClient, so the
// checks see what the server stored. The id and fields are inserted into the path without
// encoding.
QJsonObject TestDriveTransfers::remoteFile(const QString &id, const QString &fields)
{
    return m_fake->authed("GET", QStringLiteral("/drive/v3/files/%1?fields=%2").arg(id, fields)).json();
}

// Fetches a file's raw bytes directly; downloads() uses it to learn the big file's content.
QByteArray TestDriveTransfers::media(const QString &id)
{
    return m_fake->authed("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(id)).body;
}

// Writes into the temporary directory's root, outside Downloads, so upload sources never show up
// in filesBelow(downloadDir()).
QString TestDriveTransfers::localFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    FakeBackend::writeTo(path, bytes);
    return path;
}

void TestDriveTransfers::initTestCase()
{
    // Test mode keeps QStandardPaths away from the user's real standard locations.
    QStandardPaths::setTestModeEnabled(true);
    m_fixture = fixture();
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    // A failed start aborts the whole run and reports the fake's own error.
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestDriveTransfers::init()
{
    // Restores the fixture's files so each test starts from the same server state.
    m_fake->reset(m_fixture);
    TransferTracking::resetForTesting();
    resetTransferSettings();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // This directory becomes the pipeline's download target through
    // setDownloadsDirectoryForTesting.
    QDir(m_dir->path()).mkdir(QStringLiteral("Downloads"));
    DownloadPaths::setDownloadsDirectoryForTesting(QUrl::fromLocalFile(downloadDir()));
    const DriveSettings s = settings();
    // The authorizer gets the same client id, secret and tokens as the fixture's oauth section, so
    // token requests against the fake server succeed.
    m_client = std::make_unique<DriveClient>(
        &m_network,
        std::make_shared<DriveOAuthAuthorizer>(
            &m_network, s.tokenUrl, QStringLiteral("drive-client"), QStringLiteral("drive-secret"),
            QStringLiteral("test-refresh-token"), QStringLiteral("test-access-token")),
        s);
    m_backend = std::make_unique<DriveTestBackend>(m_client.get());
    m_pipeline = std::make_unique<TransferPipeline>(m_backend.get(), 3);
    m_pipeline->transferDelegate = &m_delegate;
    // Must be assigned before any upload runs, because makeUploadElement() and the upload handler
    // both use it.
    m_backend->pipeline = m_pipeline.get();
}

void TestDriveTransfers::cleanup()
{
    // Tear-down runs in reverse order of dependency: pipeline, then backend, then client. The
    // download path is reset before its temporary directory is deleted.
    m_pipeline.reset();
    m_backend.reset();
    m_client.reset();
    DownloadPaths::resetForTesting();
    m_dir.reset();
}

void TestDriveTransfers::downloads_data()
{
    // The md5 column can be empty, meaning no checksum; it can also be "MD5", meaning compute one
    // from the expected bytes. A non-empty exportType asks for an export instead of the raw media.
    QTest::addColumn<QString>("fileId");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("exportType");
    QTest::addColumn<QByteArray>("faultRules");
    // Null: the download must fail with `error` in its description and leave nothing.
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");
    // -1: a dropped request continued with a range request.
    QTest::addColumn<int>("mediaRequests");

    // A sentinel that downloads() replaces with the server's bytes for the file.
    const QByteArray big = "BIG";
    QTest::newRow("bytes with their checksum") << "small" << QString::fromLatin1(md5Hex("hello")) << QString()
                                               << QByteArray() << QByteArray("hello") << QString() << 1;
    QTest::newRow("large file over many reads")
        << "big" << QString() << QString() << QByteArray() << big << QString() << 1;
    // The checksum of "hellO" cannot match "hello", so the download must fail with "checksum" in
    // its description.
    QTest::newRow("checksum mismatch") << "small" << QString::fromLatin1(md5Hex("hellO")) << QString()
                                       << QByteArray() << QByteArray() << "checksum" << 1;
    // A Google document is exported, not fetched with alt=media, so no media request is expected.
    // The expected bytes are the fixture's text with three bytes in front.
    QTest::newRow("Google document exported as text") << "plan" << QString() << "text/plain" << QByteArray()
                                                      << QByteArray("\xEF\xBB\xBF"
                                                                    "doc text")
                                                      << QString() << 0;
    // The first media GET is cut after 700000 bytes, once. The checksum is computed from the whole
    // file, so a resume that skipped or repeated bytes would fail.
    QTest::newRow("dropped connection resumes")
        << "big"
        << "MD5" << QString()
        << QByteArray("[{'method':'GET','path':'^/drive/v3/files/"
                      "big','match':'alt=media','dropAfter':700000,'times':1}]")
        << big << QString() << -1;
    // "gone" is not in the fixture; the description must carry the service's own not-found
    // message.
    QTest::newRow("service error carries its message")
        << "gone" << QString() << QString() << QByteArray() << QByteArray() << "File not found: gone." << 1;
    // Every media GET for the big file hangs (times -1), so only the stall timeout can end the
    // transfer.
    QTest::newRow("a hang ends in error")
        << "big" << QString() << QString()
        << QByteArray(
               "[{'method':'GET','path':'^/drive/v3/files/big','match':'alt=media','hang':true,'times':-1}]")
        << QByteArray() << "Nothing was received" << 1;
}

void TestDriveTransfers::downloads()
{
    QFETCH(QString, fileId);
    QFETCH(QString, md5);
    QFETCH(QString, exportType);
    QFETCH(QByteArray, faultRules);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    QFETCH(int, mediaRequests);

    // The sentinel swap has to come before the log is cleared, because media() itself makes an
    // alt=media request that would otherwise be counted.
    if (expected == "BIG")
        expected = media(fileId);
    if (md5 == QLatin1String("MD5"))
        md5 = QString::fromLatin1(md5Hex(expected));
    // Catches a row written with an empty expectation by mistake: it must either be null, meaning
    // failure, or have bytes.
    QCOMPARE(expected.isNull() || expected.size() > 0, true);
    if (!faultRules.isEmpty())
        faults("{'rules':" + faultRules + "}");
    // Clearing the log after all setup requests means the counts below see only the download's own
    // requests.
    m_fake->control("DELETE", QStringLiteral("log"));

    const auto element = makeElement(m_pipeline.get(), QStringLiteral("file.out"));
    m_backend->sources.insert(element->id, DriveDownloadSource {fileId, md5, exportType});
    element->download();
    // Waits up to 20 s for the transfer to stop, whether it ends complete or in error.
    QTRY_VERIFY_WITH_TIMEOUT(!element->transferStatus.isActive(), 20000);

    const QString finalPath = QDir(downloadDir()).filePath(QStringLiteral("file.out"));
    if (expected.isNull()) {
        QCOMPARE(element->transferStatus.transferState(), TransferState::error);
        QVERIFY(element->transferStatus.error);
        const QString description = element->transferStatus.error->localizedDescription();
        QVERIFY2(description.contains(error, Qt::CaseInsensitive), qPrintable(description));
        // A failed download must leave the directory empty, with no partial or temporary file.
        QCOMPARE(filesBelow(downloadDir()), QStringList());
    } else {
        QVERIFY2(element->transferStatus.transferState() == TransferState::complete,
                 element->transferStatus.error
                     ? qPrintable(element->transferStatus.error->localizedDescription())
                     : "not complete");
        QCOMPARE(filesBelow(downloadDir()), QStringList {QStringLiteral("file.out")});
        const QByteArray written = contentOf(finalPath);
        QCOMPARE(written.size(), expected.size());
        QVERIFY(written == expected);
        // Progress may not be reported at all for a download, so the bounds are only checked when
        // some values exist.
        if (!m_backend->fractions.isEmpty()) {
            QCOMPARE(m_backend->fractions.last(), 1.0);
            for (double f : std::as_const(m_backend->fractions))
                QVERIFY(f >= 0.0 && f <= 1.0);
        }
    }
    // Keeps only GETs whose target contains alt=media, which excludes metadata and export
    // requests.
    QJsonArray mediaLog;
    for (const QJsonValue &e : log(QStringLiteral("/drive/v3/files/"), QStringLiteral("GET"))) {
        if (e[QLatin1String("target")].toString().contains(QLatin1String("alt=media")))
            mediaLog.append(e);
    }
    if (mediaRequests < 0) {
        // The network layer may quietly send the first request again before reporting the drop;
        // what counts is that the last one continued the file rather than starting it again.
        QVERIFY(mediaLog.size() >= 2);
        QCOMPARE(mediaLog.last()[QLatin1String("status")].toInt(), 206);
    } else if (error != QLatin1String("Nothing was received")) { // a hanging request is not logged
        QCOMPARE(mediaLog.size(), mediaRequests);
    }
    // The export row must have made exactly one request to the export path.
    if (!exportType.isEmpty())
        QCOMPARE(log(QStringLiteral("/drive/v3/files/plan/export")).size(), 1);
}

void TestDriveTransfers::uploads_data()
{
    // Upload size in bytes, target folder id, fault rules, and the exact error text expected
    // (empty for success).
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QByteArray>("faultRules");
    QTest::addColumn<QString>("error");

    QTest::newRow("small file, one request") << qint64(1000) << "docs" << QByteArray() << QString();
    QTest::newRow("large file in chunks")
        << qint64(3 * 256 * 1024 + 77) << "docs" << QByteArray() << QString();
    // The second PUT (skip 1) is cut after 100000 bytes, once. The upload must resume within the
    // same session.
    QTest::newRow("dropped chunk resumes")
        << qint64(3 * 256 * 1024 + 77) << "docs"
        << QByteArray(
               "[{'method':'PUT','path':'^/upload/drive/v3/files','skip':1,'dropAfter':100000,'times':1}]")
        << QString();
    // "nothere" is not in the fixture, so the service's not-found message must reach the row.
    QTest::newRow("missing folder: the service's message")
        << qint64(1000) << "nothere" << QByteArray() << "File not found: nothere.";
}

void TestDriveTransfers::uploads()
{
    QFETCH(qint64, size);
    QFETCH(QString, folderId);
    QFETCH(QByteArray, faultRules);
    QFETCH(QString, error);

    if (!faultRules.isEmpty())
        faults("{'rules':" + faultRules + "}");
    // Clearing the log here limits the final POST count to this upload's sessions.
    m_fake->control("DELETE", QStringLiteral("log"));
    const QByteArray bytes = pattern(size);
    const QString path = localFile(QStringLiteral("Report 2026.bin"), bytes);
    const auto folder =
        std::make_shared<TestCloudElement>(m_pipeline.get(), folderId, QStringLiteral("Folder"), true);
    // Starts the folder with an empty child list, so the row that uploadFile() adds is child 0.
    folder->children.setElements({});

    QList<TransferInfo> infos;
    // The row is added synchronously, which the next line checks. The handler receives a
    // TransferInfo when the upload ends.
    m_pipeline->uploadFile(folder, QUrl::fromLocalFile(path),
                           [&infos](const TransferInfo &info) { infos << info; });
    QCOMPARE(folder->children.count(), 1);
    const auto row = std::dynamic_pointer_cast<CloudFileElement>(folder->children.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 20000);

    // On failure the row stays in the folder and shows the service's message exactly, unlike
    // downloads(), which only checks that the text contains it.
    if (!error.isEmpty()) {
        QCOMPARE(row->transferStatus.transferState(), TransferState::error);
        QCOMPARE(row->transferStatus.error->localizedDescription(), error);
        QVERIFY(m_backend->uploadedFiles.isEmpty());
        return;
    }
    QVERIFY2(!infos.first().error,
             infos.first().error ? qPrintable(infos.first().error->localizedDescription()) : "");
    QCOMPARE(m_backend->uploadedFiles.size(), 1);
    const QJsonObject file = m_backend->uploadedFiles.first();
    const QString id = file.value(QLatin1String("id")).toString();
    // The reply has the fields a new row needs, and the row took the upload row's place.
    for (const QString &field : DriveTransfers::newFileFields().split(QLatin1Char(','))) {
        // thumbnailLink is the one listed field the reply is not required to contain.
        if (field != QLatin1String("thumbnailLink"))
            QVERIFY2(file.contains(field), qPrintable(field));
    }
    QCOMPARE(file.value(QLatin1String("name")).toString(), QStringLiteral("Report 2026.bin"));
    QCOMPARE(folder->children.count(), 1);
    // The new element replaced the row, so there is still one child, and it carries the uploaded
    // id.
    QCOMPARE(folder->children.at(0)->id, id);

    // Checks what the server stored: the single parent, the size as a decimal string, and the MD5
    // of the pattern bytes.
    const QJsonObject remote = remoteFile(id, QStringLiteral("name,parents,size,md5Checksum"));
    QCOMPARE(remote.value(QLatin1String("parents")).toArray(), QJsonArray {folderId});
    QCOMPARE(remote.value(QLatin1String("size")).toString(), QString::number(size));
    QCOMPARE(remote.value(QLatin1String("md5Checksum")).toString(), QString::fromLatin1(md5Hex(bytes)));
    QCOMPARE(m_backend->fractions.last(), 1.0);
    for (double f : std::as_const(m_backend->fractions))
        QVERIFY(f >= 0.0 && f <= 1.0);
    if (!faultRules.isEmpty()) {
        // Resumed, not sent again from the start: one session only.
        QCOMPARE(log(QStringLiteral("/upload/drive/v3/files"), QStringLiteral("POST")).size(), 1);
    }
}

void TestDriveTransfers::uploadMetadata_data()
{
    // A nullopt parentId means no parent is sent. An empty mimeType leaves the type to be chosen
    // from the name.
    QTest::addColumn<std::optional<QString>>("parentId");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedParent");
    QTest::addColumn<QString>("expectedType");

    QTest::newRow("into a folder, type given") << std::optional<QString>(QStringLiteral("docs")) << "text/csv"
                                               << "a,b.csv"
                                               << "docs"
                                               << "text/csv";
    // With no parent, the file must land under the fixture's root id; with no type given, a .txt
    // name must yield text/plain.
    QTest::newRow("parent gone: My Drive, type from the name")
        << std::optional<QString>() << QString() << "notes.txt" << kRootId << "text/plain";
    // An apostrophe, double quotes, a backslash and a non-ASCII character must all survive the
    // metadata round trip unchanged.
    QTest::newRow("name with odd characters kept")
        << std::optional<QString>(QStringLiteral("docs")) << "application/octet-stream"
        << QStringLiteral("Robin's \"plan\" \\ v2 ☂") << "docs"
        << "application/octet-stream";
}

void TestDriveTransfers::uploadMetadata()
{
    QFETCH(std::optional<QString>, parentId);
    QFETCH(QString, mimeType);
    QFETCH(QString, name);
    QFETCH(QString, expectedParent);
    QFETCH(QString, expectedType);

    const QString path = localFile(QStringLiteral("local.txt"), "a,b\n1,2\n");
    QJsonObject file;
    TransferErrorPtr error;
    bool done = false;
    // Calls DriveTransfers directly, without the pipeline or a progress handler, to check only the
    // metadata sent.
    const TransferBackend::Started started = m_backend->transfers.upload(
        path, name, mimeType, parentId, {}, [&](const QJsonObject &f, const TransferErrorPtr &e) {
            file = f;
            error = e;
            done = true;
        });
    // A started upload must hand back a request.
    QVERIFY(started.request);
    QVERIFY(!done); // never from inside the call
    QTRY_VERIFY(done);
    QVERIFY2(!error, error ? qPrintable(error->localizedDescription()) : "");
    const QJsonObject remote =
        remoteFile(file.value(QLatin1String("id")).toString(), QStringLiteral("name,parents,mimeType"));
    QCOMPARE(remote.value(QLatin1String("name")).toString(), name);
    QCOMPARE(remote.value(QLatin1String("parents")).toArray(), QJsonArray {expectedParent});
    QCOMPARE(remote.value(QLatin1String("mimeType")).toString(), expectedType);
    QCOMPARE(file.value(QLatin1String("mimeType")).toString(), expectedType);
}

void TestDriveTransfers::cancelLeavesNothing_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void TestDriveTransfers::cancelLeavesNothing()
{
    QFETCH(bool, upload);
    // Slow enough to be caught half way.
    faults("{'rules':[{'path':'^/(upload/)?drive/v3/files','bandwidth':200000,'times':-1}]}");
    // "docs" exists in the fixture, so the upload's parent is valid and any failure comes from the
    // cancel.
    const auto folder = std::make_shared<TestCloudElement>(m_pipeline.get(), QStringLiteral("docs"),
                                                           QStringLiteral("Documents"), true);
    folder->children.setElements({});
    CloudFileElementPtr element;
    if (upload) {
        // 3 * 262144 + 5 = 786437 bytes, over the multipart limit, so the upload runs in chunks.
        const QString path = localFile(QStringLiteral("cancelled.bin"), pattern(3 * 256 * 1024 + 5));
        m_pipeline->uploadFile(folder, QUrl::fromLocalFile(path), {});
        element = std::dynamic_pointer_cast<CloudFileElement>(folder->children.at(0));
    } else {
        element = makeElement(m_pipeline.get(), QStringLiteral("cancelled.bin"));
        // The download has no checksum and no export type; only the throttled media bytes matter.
        m_backend->sources.insert(element->id, DriveDownloadSource {QStringLiteral("big"), {}, {}});
        element->download();
    }
    // Waits until some progress has been reported, and the next line requires that the transfer
    // has not finished yet.
    QTRY_VERIFY_WITH_TIMEOUT(!m_backend->fractions.isEmpty() && m_backend->fractions.last() > 0.0, 20000);
    QVERIFY(m_backend->fractions.last() < 1.0);
    // Uploads are cancelled through the pipeline, downloads through the element; either way the
    // status must be inactive as soon as the call returns.
    if (upload)
        m_pipeline->cancelUpload(element);
    else
        element->stopTransfer();
    QVERIFY(!element->transferStatus.isActive());
    // Snapshots the progress count; any value reported after the cancel would change it.
    const int reports = m_backend->fractions.size();

    // Long enough for the rest of the file at the capped rate.
    QTest::qWait(upload ? 4500 : 3000);
    // Removes the throttling before the checks so the listing request below is not slowed.
    m_fake->control("DELETE", QStringLiteral("faults"));
    QCOMPARE(m_backend->fractions.size(), reports);
    QCOMPARE(filesBelow(downloadDir()), QStringList());
    QVERIFY(m_backend->uploadedFiles.isEmpty());
    // Asks the server for any file named cancelled.bin; a cancelled upload must not have created
    // one.
    const QJsonObject listing = m_fake
                                    ->authed("GET",
                                             QStringLiteral("/drive/v3/files?q=%1")
                                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                                     QStringLiteral("name = 'cancelled.bin'")))))
                                    .json();
    QCOMPARE(listing.value(QLatin1String("files")).toArray().size(), 0);
}

void TestDriveTransfers::aRateLimitedDownloadSaysHowLongItWaits()
{
    // The first media GET for the small file is answered with a two-second retry delay, once.
    faults("{'rules':[{'method':'GET','path':'^/drive/v3/files/small','match':'alt=media',"
           "'retryAfter':2,'times':1}]}");
    const auto element = makeElement(m_pipeline.get(), QStringLiteral("file.out"));
    m_backend->sources.insert(element->id, DriveDownloadSource {QStringLiteral("small"), {}, {}});
    element->download();
    const TransferStatus &status = element->transferStatus;
    // The status exposes the deadline while the retry waits.
    QTRY_VERIFY_WITH_TIMEOUT(status.waitingUntil.has_value(), 10000);
    const qint64 left = QDateTime::currentDateTime().msecsTo(*status.waitingUntil);
    // The deadline is two seconds after the throttled reply. If polling saw it within a second,
    // between 1000 and 2000 ms remain.
    QVERIFY2(left > 1000 && left <= 2000, qPrintable(QString::number(left)));
    QVERIFY(!status.waitingReason.isEmpty());
    QVERIFY(status.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!status.isActive(), 15000);
    QCOMPARE(status.transferState(), TransferState::complete);
    // The wait deadline must be cleared once the retried download completes.
    QVERIFY(!status.waitingUntil);
    QCOMPARE(contentOf(QDir(downloadDir()).filePath(QStringLiteral("file.out"))), QByteArray("hello"));
}

QTEST_MAIN(TestDriveTransfers)
#include "tst_drivetransfers.moc"
