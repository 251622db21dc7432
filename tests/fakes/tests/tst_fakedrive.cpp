// The fake Google Drive v3 server, route by route, checked against the discovery document.
#include "discovery.h"
#include "fakeprocess.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using Headers = FakeProcess::Headers;

namespace {

const char kFolder[] = "application/vnd.google-apps.folder";

// Percent-encodes all but the unreserved characters, so the spaces and single quotes of a query
// become %20 and %27 and the result can be pasted after "q=".
QString enc(const QString &text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(text));
}

// JSON written with single quotes, for readable tables.
QByteArray sq(const char *text)
{
    // Every single quote becomes a double quote, so table JSON cannot contain a literal
    // apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// Splits on spaces with empty pieces dropped; an empty text gives an empty list.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// An entry without "id" contributes an empty string, which makes any comparison with the expected
// ids fail.
QStringList idsOf(const QJsonArray &files)
{
    QStringList ids;
    for (const QJsonValue &f : files)
        ids << f[QLatin1String("id")].toString();
    return ids;
}

// The reason of the first item in the error envelope, or an empty string when the body has no such
// path.
QString reasonOf(const FakeProcess::Response &r)
{
    return r.json()[QLatin1String("error")][QLatin1String("errors")][0][QLatin1String("reason")].toString();
}

// Deterministic test bytes. i*7 alone would repeat every 256 bytes; the i/251 term adds 1 every
// 251 bytes, so byte 0 is 0, byte 1 is 7 and byte 256 is 1 instead of 0 again.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// One multipart part: the header block without its final blank line, and the body that follows it.
struct Part
{
    QByteArray headers, body;
};

// Splits a multipart body at its boundary; each part's headers and body.
QList<Part> splitMultipart(const QByteArray &body, const QByteArray &boundary)
{
    QList<Part> parts;
    // Parts begin at "--boundary"; the final one is followed by "--".
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype start = at + delimiter.size();
        // "--" right after the delimiter marks the closing delimiter, so no more parts follow.
        if (body.mid(start, 2) == "--")
            break;
        // The CRLF before the next delimiter belongs to the delimiter, not to the body.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), start);
        // start + 2 skips the CRLF ending the delimiter line. For "--b\r\nH:
        // v\r\n\r\nbody\r\n--b--" the chunk is "H: v\r\n\r\nbody", split below into headers "H: v"
        // and body "body".
        const QByteArray chunk = body.mid(start + 2, next - start - 2);
        const qsizetype blank = chunk.indexOf("\r\n\r\n");
        parts.append({chunk.left(blank), chunk.mid(blank + 4)});
        // next points at the CRLF before the delimiter, so +2 lands on the delimiter itself for
        // the next round.
        at = next < 0 ? -1 : next + 2;
    }
    return parts;
}

} // namespace

// Tests run against one fake server process started once for the whole run; init restores its
// state from the fixture before each test and each data row, so writes made by one row never reach
// the next.
class TestFakeDrive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void routesMatchDiscovery_data();
    void routesMatchDiscovery();
    void listQuery_data();
    void listQuery();
    void listRejects_data();
    void listRejects();
    void listOrder_data();
    void listOrder();
    void listPaging();
    void fieldMasks_data();
    void fieldMasks();
    void mediaDownload_data();
    void mediaDownload();
    void exportDocs_data();
    void exportDocs();
    void create_data();
    void create();
    void update_data();
    void update();
    void trashAndDelete();
    void simpleAndMultipartUploads();
    void resumableUpload();
    void resumableAfterDrop_data();
    void resumableAfterDrop();
    void storageQuota();
    void permissions_data();
    void permissions();
    void permissionDiscovery_data();
    void permissionDiscovery();
    void unauthenticated_data();
    void unauthenticated();
    void sharedDrives();
    void sharedDriveItems_data();
    void sharedDriveItems();
    void thumbnails_data();
    void thumbnails();
    void changeLog();
    void batch();
    void batchRejects_data();
    void batchRejects();

private:
    // Every call goes through authed with a JSON content type, whether or not a body is sent.
    FakeProcess::Response call(const QByteArray &verb, const QString &path, const QByteArray &json = {})
    {
        return m_fake->authed(verb, path, json, {{"Content-Type", "application/json; charset=UTF-8"}});
    }
    // Asks for every field by default and sets supportsAllDrives so shared-drive items are found
    // too.
    QJsonObject file(const QString &id, const QString &fields = QStringLiteral("*"))
    {
        return call(
                   "GET",
                   QStringLiteral("/drive/v3/files/%1?fields=%2&supportsAllDrives=true").arg(id, enc(fields)))
            .json();
    }
    // Results come back ordered by name with only ids; extra is appended raw, so it must begin
    // with '&'.
    QStringList list(const QString &q, const QString &extra = {})
    {
        const auto r = call(
            "GET", QStringLiteral("/drive/v3/files?q=%1&orderBy=name&fields=files(id)%2").arg(enc(q), extra));
        return idsOf(r.json()[QLatin1String("files")].toArray());
    }
    // alt=media returns the file's raw content rather than its metadata.
    QByteArray media(const QString &id)
    {
        return call("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(id)).body;
    }

    std::unique_ptr<FakeProcess> m_fake;
    // Raw fixture bytes; they seed the server at start and reset it before each test.
    QByteArray m_fixture;
    Discovery m_discovery;
};

// The reference discovery document is loaded first so that a broken file stops the run before any
// server is started; each QVERIFY2 leaves the function on failure.
void TestFakeDrive::initTestCase()
{
    QString error;
    QVERIFY2(
        m_discovery.load(FakeProcess::fakesDir() + QStringLiteral("/ref/drive-v3-discovery.json"), &error),
        qPrintable(error));
    m_fixture = FakeProcess::readFile(FakeProcess::fakesDir() + QStringLiteral("/tests/data/drive.json"));
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestFakeDrive::init()
{
    m_fake->reset(m_fixture);
}

// Each row pairs a method id from the discovery document with a concrete request below /drive/v3/,
// its body and the expected status.
void TestFakeDrive::routesMatchDiscovery_data()
{
    QTest::addColumn<QString>("method"); // discovery id
    QTest::addColumn<QString>("target"); // concrete path and query below /drive/v3/
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QString q = enc(QStringLiteral("'docs' in parents and trashed = false"));
    QTest::newRow("about.get") << "about.get"
                               << "about?fields=*" << QByteArray() << 200;
    QTest::newRow("files.list") << "files.list"
                                << QStringLiteral("files?q=") + q
            + QStringLiteral("&orderBy=folder,name&pageSize=2&spaces=drive&corpora=user&fields=*")
                                << QByteArray() << 200;
    QTest::newRow("files.get") << "files.get"
                               << "files/notes?fields=*&supportsAllDrives=true" << QByteArray() << 200;
    QTest::newRow("files.get shortcut") << "files.get"
                                        << "files/link?fields=*" << QByteArray() << 200;
    QTest::newRow("files.get doc") << "files.get"
                                   << "files/plan?fields=*" << QByteArray() << 200;
    QTest::newRow("files.create")
        << "files.create"
        << "files?fields=*&supportsAllDrives=true"
        << sq("{'name':'New','mimeType':'application/vnd.google-apps.folder','parents':['docs']}") << 200;
    QTest::newRow("files.update") << "files.update"
                                  << "files/notes?addParents=photos&removeParents=docs&fields=*"
                                  << sq("{'name':'moved.txt','starred':true}") << 200;
    QTest::newRow("files.copy") << "files.copy"
                                << "files/notes/copy?fields=*" << sq("{'name':'copy.txt'}") << 200;
    // Delete and emptyTrash answer 204 without a body, so no schema check follows for them.
    QTest::newRow("files.delete") << "files.delete"
                                  << "files/notes?supportsAllDrives=true" << QByteArray() << 204;
    QTest::newRow("files.emptyTrash") << "files.emptyTrash"
                                      << "files/trash" << QByteArray() << 204;
    QTest::newRow("files.export") << "files.export"
                                  << "files/plan/export?mimeType=text%2Fplain" << QByteArray() << 200;
    QTest::newRow("permissions.create") << "permissions.create"
                                        << "files/notes/permissions?sendNotificationEmail=false&fields=*"
                                        << sq("{'role':'reader','type':'anyone'}") << 200;
    QTest::newRow("permissions.list") << "permissions.list"
                                      << "files/notes/permissions?fields=*" << QByteArray() << 200;
    QTest::newRow("drives.list") << "drives.list"
                                 << "drives?pageSize=1&fields=*" << QByteArray() << 200;
    QTest::newRow("changes.getStartPageToken") << "changes.getStartPageToken"
                                               << "changes/startPageToken?fields=*" << QByteArray() << 200;
    QTest::newRow("changes.list")
        << "changes.list"
        << "changes?pageToken=1&pageSize=10&includeRemoved=true&spaces=drive&fields=*" << QByteArray() << 200;
}

// Checks three things per row: the path fits the method's path template, every query parameter is
// one the method declares, and a 200 body validates against the declared response schema.
void TestFakeDrive::routesMatchDiscovery()
{
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QJsonObject described = m_discovery.method(method);
    QVERIFY2(!described.isEmpty(), "no such method in the discovery document");

    // The concrete path must be the method's path template with its parameters filled in.
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    QString templ = described.value(QLatin1String("path")).toString();
    // Placeholders become a plain marker before escaping, so escape does not touch braces that are
    // about to be replaced; "files/{fileId}/copy" turns into ^files/[^/]+/copy$, which
    // "files/notes/copy" matches.
    templ.replace(QRegularExpression(QStringLiteral("\\{\\w+\\}")), QStringLiteral("PARAMETER"));
    templ = QRegularExpression::escape(templ).replace(QStringLiteral("PARAMETER"), QStringLiteral("[^/]+"));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + templ + QLatin1Char('$')).match(path).hasMatch(),
             qPrintable(path + QStringLiteral(" vs ") + described.value(QLatin1String("path")).toString()));
    // Query parameters are everything after the first '?' of the row's target.
    const QUrlQuery query(target.section(QLatin1Char('?'), 1));
    for (const auto &[name, value] : query.queryItems())
        QVERIFY2(m_discovery.knowsParameter(method, name), qPrintable(name));

    // The HTTP verb comes from the discovery document, so a row cannot send a method under the
    // wrong verb.
    const QByteArray verb = described.value(QLatin1String("httpMethod")).toString().toLatin1();
    const auto r = call(verb, QStringLiteral("/drive/v3/") + target, body);
    QCOMPARE(r.status, status);
    const QString schema =
        described.value(QLatin1String("response")).toObject().value(QLatin1String("$ref")).toString();
    // A 204, or a method without a declared response schema, skips validation.
    if (status == 200 && !schema.isEmpty()) {
        QString why;
        QVERIFY2(m_discovery.validate(QJsonDocument::fromJson(r.body).object(), schema, &why),
                 qPrintable(why));
    }
}

// Expected ids are in name order because list() always adds orderBy=name; an empty list means
// nothing may match.
void TestFakeDrive::listQuery_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QStringList>("ids"); // ordered by name
    QTest::newRow("root children") << "'root' in parents and trashed = false"
                                   << words("budget docs file10 file2 link photos quote");
    QTest::newRow("folder children") << "'docs' in parents" << words("notes sub plan report");
    // The two "contains" rows expect name matching to start at word starts: "rep" finds report
    // while "port" finds nothing.
    QTest::newRow("word prefix") << "name contains 'rep'" << words("report");
    QTest::newRow("not mid-word") << "name contains 'port'" << QStringList {};
    QTest::newRow("case-insensitive") << "name contains 'NOTES'" << words("link notes");
    QTest::newRow("folders") << "mimeType = 'application/vnd.google-apps.folder'" << words("docs sub photos");
    QTest::newRow("not folders") << "mimeType != 'application/vnd.google-apps.folder' and 'docs' in parents"
                                 << words("notes plan report");
    QTest::newRow("full text") << "fullText contains 'quarterly'" << words("notes");
    QTest::newRow("shared with me") << "sharedWithMe" << words("shared");
    QTest::newRow("shared with me = true") << "sharedWithMe = true" << words("shared");
    QTest::newRow("starred") << "starred = true" << words("photos");
    QTest::newRow("trashed") << "trashed = true" << words("trashed");
    // After C++ unescaping the query holds a backslash before the apostrophe and a doubled
    // backslash, the query language's escapes for a quote and one backslash.
    QTest::newRow("escapes") << "name = 'quinn\\'s paper\\\\essay.txt'" << words("quote");
    QTest::newRow("not") << "not 'docs' in parents and name contains 'notes'" << words("link");
    QTest::newRow("or and parentheses")
        << "('docs' in parents or 'sub' in parents) and name contains 'deep'" << words("deep");
    QTest::newRow("time") << "modifiedTime > '2024-03-01T00:00:00'" << words("notes");
    QTest::newRow("owner") << "'alex@example.com' in owners" << words("shared");
}

void TestFakeDrive::listQuery()
{
    QFETCH(QString, q);
    QFETCH(QStringList, ids);
    QCOMPARE(list(q), ids);
}

// The query column is sent as written, already percent-encoded where needed.
void TestFakeDrive::listRejects_data()
{
    QTest::addColumn<QString>("query"); // raw query string
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("reason");
    QTest::newRow("operand missing") << QStringLiteral("q=") + enc(QStringLiteral("name contains")) << "q"
                                     << "invalid";
    QTest::newRow("unknown field") << QStringLiteral("q=") + enc(QStringLiteral("colour = 'red'")) << "q"
                                   << "invalid";
    QTest::newRow("unknown collection") << QStringLiteral("q=") + enc(QStringLiteral("'x' in nowhere")) << "q"
                                        << "invalid";
    QTest::newRow("unterminated") << QStringLiteral("q=") + enc(QStringLiteral("name contains 'abc")) << "q"
                                  << "invalid";
    QTest::newRow("not a boolean") << QStringLiteral("q=") + enc(QStringLiteral("trashed = maybe")) << "q"
                                   << "invalid";
    QTest::newRow("sort key") << "orderBy=size"
                              << "orderBy"
                              << "invalid";
    QTest::newRow("page size") << "pageSize=0"
                               << "pageSize"
                               << "invalid";
    QTest::newRow("page token") << "pageToken=garbage"
                                << "pageToken"
                                << "invalid";
    // An unknown field in a mask is reported as invalidParameter, unlike the other rows'
    // "invalid".
    QTest::newRow("field mask") << QStringLiteral("fields=") + enc(QStringLiteral("files(id,colour)"))
                                << "fields"
                                << "invalidParameter";
}

// Checks the whole error envelope: 400 in both status and code, the first item's reason and
// location, and a non-empty message.
void TestFakeDrive::listRejects()
{
    QFETCH(QString, query);
    QFETCH(QString, location);
    QFETCH(QString, reason);
    const auto r = call("GET", QStringLiteral("/drive/v3/files?") + query);
    QCOMPARE(r.status, 400);
    const QJsonObject error = r.json()[QLatin1String("error")].toObject();
    QCOMPARE(error[QLatin1String("code")].toInt(), 400);
    QCOMPARE(error[QLatin1String("errors")][0][QLatin1String("reason")].toString(), reason);
    QCOMPARE(error[QLatin1String("errors")][0][QLatin1String("location")].toString(), location);
    QVERIFY(!error[QLatin1String("message")].toString().isEmpty());
}

// The rows expect plain "name" to put file10 before file2 and name_natural to reverse them;
// "folder,name desc" puts folders first, each group in descending name order.
void TestFakeDrive::listOrder_data()
{
    QTest::addColumn<QString>("orderBy");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("name") << "name" << words("budget docs file10 file2 link photos quote");
    QTest::newRow("natural") << "name_natural" << words("budget docs file2 file10 link photos quote");
    QTest::newRow("folders first") << "folder,name desc"
                                   << words("photos docs quote link file2 file10 budget");
    QTest::newRow("starred desc") << "starred desc,name"
                                  << words("photos budget docs file10 file2 link quote");
}

// Lists the root's untrashed children under the given sort order and compares ids in order.
void TestFakeDrive::listOrder()
{
    QFETCH(QString, orderBy);
    QFETCH(QStringList, ids);
    const auto r = call("GET",
                        QStringLiteral("/drive/v3/files?q=%1&orderBy=%2")
                            .arg(enc(QStringLiteral("'root' in parents and trashed = false")), enc(orderBy)));
    QCOMPARE(r.status, 200);
    QCOMPARE(idsOf(r.json()[QLatin1String("files")].toArray()), ids);
}

// Fetches all untrashed files in one call, then pages of 4, and requires the concatenated pages to
// equal the single result.
void TestFakeDrive::listPaging()
{
    const QString q = enc(QStringLiteral("trashed = false"));
    const auto whole = call("GET", QStringLiteral("/drive/v3/files?q=%1&orderBy=name").arg(q));
    const QStringList all = idsOf(whole.json()[QLatin1String("files")].toArray());
    // More than 5 ids guarantees at least two pages, so tokens are actually exercised.
    QVERIFY(all.size() > 5);
    QVERIFY(!whole.json().contains(QLatin1String("nextPageToken")));

    QStringList paged;
    QString token;
    int pages = 0;
    do {
        const auto r = call(
            "GET",
            QStringLiteral("/drive/v3/files?q=%1&orderBy=name&pageSize=4&fields=nextPageToken,files(id)%2")
                .arg(q, token.isEmpty() ? QString() : QStringLiteral("&pageToken=") + enc(token)));
        QCOMPARE(r.status, 200);
        const QStringList page = idsOf(r.json()[QLatin1String("files")].toArray());
        QVERIFY(page.size() <= 4);
        paged << page;
        token = r.json()[QLatin1String("nextPageToken")].toString();
        ++pages;
        // The first page's token is replayed with a different query and must be refused, since a
        // token belongs to its query.
        if (pages == 1) { // a token belongs to its query
            const auto other = call("GET",
                                    QStringLiteral("/drive/v3/files?q=%1&pageToken=%2")
                                        .arg(enc(QStringLiteral("starred = true")), enc(token)));
            QCOMPARE(other.status, 400);
        }
    } while (!token.isEmpty() && pages < 20);
    QCOMPARE(paged, all);
    // Ceiling division: 10 ids give (10+3)/4 = 3 pages, 8 give 11/4 = 2, so a final full page must
    // not be followed by an empty one.
    QCOMPARE(pages, int((all.size() + 3) / 4));
}

void TestFakeDrive::fieldMasks_data()
{
    QTest::addColumn<QString>("target");
    // A slash-separated path to the object whose keys are compared; numeric steps index arrays.
    QTest::addColumn<QString>("pointer"); // where the object of interest is: "" or "files/0"
    QTest::addColumn<QStringList>("keys");
    // Without fields only id, kind, mimeType and name come back.
    QTest::newRow("get default") << "files/notes"
                                 << "" << words("id kind mimeType name");
    QTest::newRow("get chosen") << "files/notes?fields=id,size"
                                << "" << words("id size");
    QTest::newRow("get nested") << QStringLiteral("files/notes?fields=")
            + enc(QStringLiteral("capabilities/canEdit,owners(emailAddress)"))
                                << "" << words("capabilities owners");
    QTest::newRow("list default") << "files?pageSize=1"
                                  << "" << words("files incompleteSearch kind nextPageToken");
    QTest::newRow("list default file") << "files?pageSize=1"
                                       << "files/0" << words("id kind mimeType name");
    QTest::newRow("list sub-selection")
        << QStringLiteral("files?pageSize=1&fields=") + enc(QStringLiteral("files(id,parents)")) << ""
        << words("files");
    QTest::newRow("list sub-selection file")
        << QStringLiteral("files?q=") + enc(QStringLiteral("'docs' in parents")) + QStringLiteral("&fields=")
            + enc(QStringLiteral("files(id,parents)"))
        << "files/0" << words("id parents");
    // "files/name" selects the same as "files(name)".
    QTest::newRow("list slash path") << QStringLiteral("files?pageSize=1&fields=")
            + enc(QStringLiteral("files/name"))
                                     << "files/0" << words("name");
}

// Walks the pointer, then compares the sorted key list of the object it reaches.
void TestFakeDrive::fieldMasks()
{
    QFETCH(QString, target);
    QFETCH(QString, pointer);
    QFETCH(QStringList, keys);
    const auto r = call("GET", QStringLiteral("/drive/v3/") + target);
    QCOMPARE(r.status, 200);
    QJsonValue v = r.json();
    for (const QString &step : pointer.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        v = v.isArray() ? v.toArray().at(step.toInt()) : v.toObject().value(step);
    QStringList actual = v.toObject().keys();
    actual.sort();
    QCOMPARE(actual, keys);
    // The nested mask must also prune inside capabilities, leaving canEdit alone.
    if (target.contains(QLatin1String("capabilities")))
        QCOMPARE(v[QLatin1String("capabilities")].toObject().keys(), QStringList {QStringLiteral("canEdit")});
}

void TestFakeDrive::mediaDownload_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange"); // or the error reason
    // 28 bytes, so ranges are checked against a total of 28 and inclusive ends.
    const QByteArray notes("Quarterly notes\nhello world\n");
    QTest::newRow("whole") << "notes?alt=media" << QByteArray() << 200 << notes << QByteArray();
    // "bytes=0-8" covers 9 bytes and answers "bytes 0-8/28"; "-6" asks for the last 6, bytes 22 to
    // 27.
    QTest::newRow("first bytes") << "notes?alt=media" << QByteArray("bytes=0-8") << 206 << notes.left(9)
                                 << QByteArray("bytes 0-8/28");
    QTest::newRow("open end") << "notes?alt=media" << QByteArray("bytes=16-") << 206 << notes.mid(16)
                              << QByteArray("bytes 16-27/28");
    QTest::newRow("suffix") << "notes?alt=media" << QByteArray("bytes=-6") << 206 << notes.right(6)
                            << QByteArray("bytes 22-27/28");
    // A start past the end gives 416 and an error reason instead of a Content-Range.
    QTest::newRow("past the end") << "notes?alt=media" << QByteArray("bytes=100-") << 416 << QByteArray()
                                  << QByteArray("requestedRangeNotSatisfiable");
    QTest::newRow("google doc") << "plan?alt=media" << QByteArray() << 403 << QByteArray()
                                << QByteArray("fileNotDownloadable");
    QTest::newRow("folder") << "docs?alt=media" << QByteArray() << 403 << QByteArray()
                            << QByteArray("fileNotDownloadable");
    QTest::newRow("missing") << "nope?alt=media" << QByteArray() << 404 << QByteArray()
                             << QByteArray("notFound");
    // Without supportsAllDrives a shared-drive file is reported as missing.
    QTest::newRow("shared drive without support flag")
        << "team1?alt=media" << QByteArray() << 404 << QByteArray() << QByteArray("notFound");
    QTest::newRow("shared drive with support flag")
        << "team1?alt=media&supportsAllDrives=true" << QByteArray() << 200 << QByteArray("# Team")
        << QByteArray();
}

// Below 300 the body and Content-Range must match; otherwise the last column holds the error
// reason.
void TestFakeDrive::mediaDownload()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    Headers h;
    if (!range.isEmpty())
        h.append({"Range", range});
    const auto r = m_fake->authed("GET", QStringLiteral("/drive/v3/files/") + target, {}, h);
    QCOMPARE(r.status, status);
    if (status < 300) {
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Range"), contentRange);
    } else {
        QCOMPARE(reasonOf(r).toLatin1(), contentRange);
    }
}

// The expected column is a body prefix on 200, otherwise the error reason.
void TestFakeDrive::exportDocs_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // body prefix, or the error reason
    QTest::newRow("doc as text, with a byte-order mark")
        << "plan/export?mimeType=text%2Fplain" << 200 << QByteArray("\xEF\xBB\xBFPlan: ship it.");
    QTest::newRow("doc as pdf") << "plan/export?mimeType=application%2Fpdf" << 200 << QByteArray("%PDF-");
    QTest::newRow("sheet as csv") << "budget/export?mimeType=text%2Fcsv" << 200 << QByteArray("item,cost");
    // files.export takes no supportsAllDrives: a shared drive's document exports without it.
    QTest::newRow("shared-drive doc")
        << "teamDoc/export?mimeType=text%2Fplain" << 200 << QByteArray("\xEF\xBB\xBFmet");
    QTest::newRow("doc as png") << "plan/export?mimeType=image%2Fpng" << 400 << QByteArray("badRequest");
    QTest::newRow("binary file") << "notes/export?mimeType=text%2Fplain" << 403
                                 << QByteArray("fileNotExportable");
    // A missing mimeType is reported with reason "required".
    QTest::newRow("no target type") << "plan/export" << 400 << QByteArray("required");
}

void TestFakeDrive::exportDocs()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    const auto r = call("GET", QStringLiteral("/drive/v3/files/") + target);
    QCOMPARE(r.status, status);
    if (status == 200)
        QVERIFY2(r.body.startsWith(expected), r.body.constData());
    else
        QCOMPARE(reasonOf(r).toLatin1(), expected);
}

// The check column is "field=value", with dots walking into nested objects, or the expected error
// reason.
void TestFakeDrive::create_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("check"); // "field=value" on the new file, or the error reason
    QTest::newRow("folder") << sq(
        "{'name':'New','mimeType':'application/vnd.google-apps.folder','parents':['photos']}")
                            << 200 << "parents=photos";
    // An empty body still creates a file, named "Untitled" and placed in the root.
    QTest::newRow("untitled in root") << QByteArray() << 200 << "name=Untitled";
    QTest::newRow("shortcut") << sq("{'name':'s','mimeType':'application/"
                                    "vnd.google-apps.shortcut','shortcutDetails':{'targetId':'plan'}}")
                              << 200 << "shortcutDetails.targetMimeType=application/vnd.google-apps.document";
    QTest::newRow("shortcut to nothing")
        << sq("{'mimeType':'application/vnd.google-apps.shortcut','shortcutDetails':{'targetId':'zz'}}")
        << 400 << "shortcutTargetInvalid";
    QTest::newRow("unknown parent") << sq("{'name':'x','parents':['zz']}") << 404 << "notFound";
    QTest::newRow("two parents") << sq("{'name':'x','parents':['docs','photos']}") << 403
                                 << "cannotAddParent";
    QTest::newRow("read-only field") << sq("{'name':'x','size':'5'}") << 403 << "fieldNotWritable";
    QTest::newRow("not JSON") << QByteArray("{name") << 400 << "parseError";
}

// The create asks only for id; the new file is then read in full through file().
void TestFakeDrive::create()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, check);
    const auto r = call("POST", QStringLiteral("/drive/v3/files?fields=id"), body);
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(reasonOf(r), check);
        return;
    }
    const QJsonObject created = file(r.json()[QLatin1String("id")].toString());
    const QString field = check.section(QLatin1Char('='), 0, 0), value = check.section(QLatin1Char('='), 1);
    QJsonValue v = created;
    // Dotted path walk; a final array is compared through its first element.
    for (const QString &step : field.split(QLatin1Char('.')))
        v = v[step];
    QCOMPARE(v.isArray() ? v[0].toString() : v.toString(), value);
    // Unless parents are checked explicitly, the new file must sit in the root, compared by the
    // root's real id because "root" is only an alias.
    if (field != QLatin1String("parents"))
        QCOMPARE(created[QLatin1String("parents")][0].toString(),
                 file(QStringLiteral("root"), QStringLiteral("id"))[QLatin1String("id")].toString());
}

// target may carry query parameters; the file id is the part before '?'.
void TestFakeDrive::update_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("check"); // "field=value" afterwards, or the error reason
    QTest::newRow("rename") << "notes" << sq("{'name':'renamed.txt'}") << 200 << "name=renamed.txt";
    QTest::newRow("star") << "notes" << sq("{'starred':true}") << 200 << "starred=true";
    QTest::newRow("describe") << "notes" << sq("{'description':'about'}") << 200 << "description=about";
    QTest::newRow("move") << "notes?addParents=photos&removeParents=docs" << QByteArray() << 200
                          << "parents=photos";
    // Adding a parent without removing the old one would give two parents, which is refused.
    QTest::newRow("second parent") << "notes?addParents=photos" << QByteArray() << 403 << "cannotAddParent";
    QTest::newRow("into own subtree")
        << "docs?addParents=sub&removeParents=root" << QByteArray() << 403 << "cannotMoveFolderIntoItself";
    QTest::newRow("parents in body") << "notes" << sq("{'parents':['photos']}") << 403 << "fieldNotWritable";
    QTest::newRow("read-only field") << "notes" << sq("{'md5Checksum':'00'}") << 403 << "fieldNotWritable";
    QTest::newRow("reader renames") << "shared" << sq("{'name':'mine'}") << 403
                                    << "insufficientFilePermissions";
    // The reader rows expect starring to succeed on a file where renaming is refused.
    QTest::newRow("reader stars") << "shared" << sq("{'starred':true}") << 200 << "starred=true";
    QTest::newRow("unknown parent") << "notes?addParents=zz&removeParents=docs" << QByteArray() << 404
                                    << "notFound";
    QTest::newRow("missing file") << "zz" << sq("{'name':'x'}") << 404 << "notFound";
}

// Reads the version before the change, applies the PATCH, then requires the checked field to hold
// its new value and the version to have grown.
void TestFakeDrive::update()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, check);
    const QString id = target.section(QLatin1Char('?'), 0, 0);
    const QString before = file(id)[QLatin1String("version")].toString();
    const auto r = call("PATCH", QStringLiteral("/drive/v3/files/") + target, body);
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(reasonOf(r), check);
        return;
    }
    const QJsonObject after = file(id);
    const QJsonValue v = after[check.section(QLatin1Char('='), 0, 0)];
    // Arrays compare through their first element and booleans as the text "true" or "false".
    const QString value = v.isArray() ? v[0].toString()
        : v.isBool()                  ? QString::fromLatin1(v.toBool() ? "true" : "false")
                                      : v.toString();
    QCOMPARE(value, check.section(QLatin1Char('='), 1));
    // Versions are numeric strings, compared as integers.
    QVERIFY(after[QLatin1String("version")].toString().toLongLong() > before.toLongLong());
}

void TestFakeDrive::trashAndDelete()
{
    QCOMPARE(call("PATCH", QStringLiteral("/drive/v3/files/docs"), sq("{'trashed':true}")).status, 200);
    // Trashing a folder marks only it as explicitly trashed; its descendants are trashed
    // implicitly.
    QCOMPARE(file(QStringLiteral("docs"))[QLatin1String("explicitlyTrashed")].toBool(), true);
    const QJsonObject deep = file(QStringLiteral("deep"));
    QCOMPARE(deep[QLatin1String("trashed")].toBool(), true); // the whole subtree goes to the bin
    QCOMPARE(deep[QLatin1String("explicitlyTrashed")].toBool(), false);
    // Untrashing the folder brings its implicitly trashed descendants back.
    QCOMPARE(call("PATCH", QStringLiteral("/drive/v3/files/docs"), sq("{'trashed':false}")).status, 200);
    QCOMPARE(file(QStringLiteral("deep"))[QLatin1String("trashed")].toBool(), false);

    // The shared file cannot be deleted; then deleting docs removes it and its whole subtree for
    // good, so each of those ids answers 404.
    QCOMPARE(call("DELETE", QStringLiteral("/drive/v3/files/shared")).status, 403);
    const auto gone = call("DELETE", QStringLiteral("/drive/v3/files/docs"));
    QCOMPARE(gone.status, 204);
    QVERIFY(gone.body.isEmpty());
    for (const char *id : {"docs", "sub", "deep", "notes"})
        QCOMPARE(call("GET", QStringLiteral("/drive/v3/files/") + QLatin1String(id)).status, 404);

    // DELETE on files/trash is the emptyTrash method and removes what was already in the bin.
    QCOMPARE(call("DELETE", QStringLiteral("/drive/v3/files/trash")).status, 204); // emptyTrash
    QCOMPARE(call("GET", QStringLiteral("/drive/v3/files/trashed")).status, 404);
}

void TestFakeDrive::simpleAndMultipartUploads()
{
    // 100000 bytes in a hand-built multipart/related body: a JSON metadata part, then a media part
    // whose Content-Type becomes the file's mimeType.
    const QByteArray data = pattern(100000);
    const QByteArray boundary = "perchly_boundary_1";
    const QByteArray body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
        + sq("{'name':'up.bin','parents':['docs']}") + "\r\n--" + boundary
        + "\r\nContent-Type: application/x-perchly-test\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    const auto created =
        m_fake->authed("POST", QStringLiteral("/upload/drive/v3/files?uploadType=multipart&fields=*"), body,
                       {{"Content-Type", "multipart/related; boundary=" + boundary}});
    QCOMPARE(created.status, 200);
    QString why;
    // The created file must validate against the discovery File schema, then size, MD5 hex and
    // downloaded content must all match the payload.
    QVERIFY2(m_discovery.validate(created.json(), QStringLiteral("File"), &why), qPrintable(why));
    const QJsonObject f = created.json();
    QCOMPARE(f[QLatin1String("name")].toString(), QStringLiteral("up.bin"));
    QCOMPARE(f[QLatin1String("mimeType")].toString(), QStringLiteral("application/x-perchly-test"));
    QCOMPARE(f[QLatin1String("parents")][0].toString(), QStringLiteral("docs"));
    QCOMPARE(f[QLatin1String("size")].toString(), QString::number(data.size()));
    QCOMPARE(f[QLatin1String("md5Checksum")].toString().toLatin1(),
             QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    QCOMPARE(media(f[QLatin1String("id")].toString()), data);

    // The first 200 bytes stop inside the media part with no closing delimiter, which must give
    // badContent.
    const auto broken =
        m_fake->authed("POST", QStringLiteral("/upload/drive/v3/files?uploadType=multipart"), body.left(200),
                       {{"Content-Type", "multipart/related; boundary=" + boundary}});
    QCOMPARE(broken.status, 400);
    QCOMPARE(reasonOf(broken), QStringLiteral("badContent"));

    // uploadType=media replaces the content of an existing file and keeps its id.
    const auto replaced = m_fake->authed(
        "PATCH", QStringLiteral("/upload/drive/v3/files/notes?uploadType=media&fields=id,size,version"),
        "new text", {{"Content-Type", "text/plain"}});
    QCOMPARE(replaced.status, 200);
    QCOMPARE(replaced.json()[QLatin1String("size")].toString(), QStringLiteral("8"));
    QCOMPARE(media(QStringLiteral("notes")), QByteArray("new text"));
}

// Starts a resumable session, whose Location holds an upload_id, then sends chunks by PUT; each
// unfinished PUT answers 308 with a Range header of the bytes kept so far.
void TestFakeDrive::resumableUpload()
{
    const QByteArray data = pattern(600000);
    const auto start = m_fake->authed(
        "POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable&fields=id,name,size"),
        sq("{'name':'big.bin','parents':['docs']}"),
        {{"Content-Type", "application/json; charset=UTF-8"},
         {"X-Upload-Content-Type", "application/octet-stream"},
         {"X-Upload-Content-Length", QByteArray::number(data.size())}});
    QCOMPARE(start.status, 200);
    const QUrl session(QString::fromUtf8(start.header("Location")));
    QVERIFY(QUrlQuery(session).hasQueryItem(QStringLiteral("upload_id")));
    QCOMPARE(session.path(), QStringLiteral("/upload/drive/v3/files"));
    const QString target = session.path() + QLatin1Char('?') + session.query(QUrl::FullyEncoded);
    // from and to are half-open, while Content-Range ends inclusively: put(0, 262144) sends "bytes
    // 0-262143/600000". A non-empty override replaces the header, as for status probes.
    const auto put = [&](qsizetype from, qsizetype to, const QByteArray &rangeOverride = {}) {
        const QByteArray range = rangeOverride.isEmpty() ? "bytes " + QByteArray::number(from) + '-'
                + QByteArray::number(to - 1) + '/' + QByteArray::number(data.size())
                                                         : rangeOverride;
        // Sent with request(), not authed(): the session URL alone identifies the upload.
        return m_fake->request("PUT", target, data.mid(from, to - from), {{"Content-Range", range}});
    };

    // 262144 bytes is exactly 256 KiB, so the whole chunk is kept.
    auto r = put(0, 262144);
    QCOMPARE(r.status, 308);
    QCOMPARE(r.header("Range"), QByteArray("bytes=0-262143"));
    r = put(0, 0, "bytes */600000"); // status probe
    QCOMPARE(r.status, 308);
    QCOMPARE(r.header("Range"), QByteArray("bytes=0-262143"));
    // 100000 bytes that do not reach the end are not a whole number of 256 KiB chunks, so the kept
    // range stays at 0-262143.
    r = put(262144, 362144); // not a multiple of 256 KiB: none of it is kept
    QCOMPARE(r.status, 308);
    QCOMPARE(r.header("Range"), QByteArray("bytes=0-262143"));
    // The final chunk may be any size because it ends at the announced total; it answers 200 with
    // the new file.
    r = put(262144, 600000);
    QCOMPARE(r.status, 200);
    const QString id = r.json()[QLatin1String("id")].toString();
    QCOMPARE(r.json()[QLatin1String("size")].toString(), QStringLiteral("600000"));
    QCOMPARE(media(id), data);
    // A probe after completion returns the finished file again.
    QCOMPARE(put(0, 0, "bytes */600000").json()[QLatin1String("id")].toString(),
             id); // finished sessions answer with the file

    // An upload_id the server never issued gives 404.
    const auto unknown =
        m_fake->request("PUT", QStringLiteral("/upload/drive/v3/files?uploadType=resumable&upload_id=zz"),
                        "x", {{"Content-Range", "bytes 0-0/1"}});
    QCOMPARE(unknown.status, 404);
}

void TestFakeDrive::resumableAfterDrop_data()
{
    // One row sends a Content-Range on the PUT that gets cut, the other sends the whole file
    // without one.
    QTest::addColumn<QByteArray>("contentRange"); // of the request that gets cut
    QTest::newRow("with Content-Range") << QByteArray("bytes 0-699999/700000");
    QTest::newRow("whole file, no Content-Range") << QByteArray();
}

// Opens a resumable session to replace the content of the existing file "report", then cuts the
// connection of the next PUT after 300000 bytes.
void TestFakeDrive::resumableAfterDrop()
{
    QFETCH(QByteArray, contentRange);
    const QByteArray data = pattern(700000);
    const auto start = m_fake->authed(
        "PATCH", QStringLiteral("/upload/drive/v3/files/report?uploadType=resumable&fields=id,size"), {},
        {{"Content-Type", "application/json; charset=UTF-8"}});
    QCOMPARE(start.status, 200);
    const QUrl session(QString::fromUtf8(start.header("Location")));
    QCOMPARE(session.path(), QStringLiteral("/upload/drive/v3/files/report"));
    const QString target = session.path() + QLatin1Char('?') + session.query(QUrl::FullyEncoded);
    // The fault rule stays active until removed, so it is deleted right after the cut PUT and
    // later requests go through whole.
    m_fake->control("POST", QStringLiteral("faults"),
                    QJsonDocument::fromJson(sq("{'rules':[{'method':'PUT','dropAfter':300000}]}")).object());
    const auto dropped = m_fake->request(
        "PUT", target, data, contentRange.isEmpty() ? Headers() : Headers {{"Content-Range", contentRange}});
    QVERIFY(dropped.error != QNetworkReply::NoError);
    m_fake->control("DELETE", QStringLiteral("faults"));

    const auto probe = m_fake->request("PUT", target, {}, {{"Content-Range", "bytes */700000"}});
    QCOMPARE(probe.status, 308);
    // Only whole 256 KiB chunks of what arrived are kept: 300000 bytes give one chunk, bytes 0 to
    // 262143.
    QCOMPARE(probe.header("Range"), QByteArray("bytes=0-262143")); // whole chunks of what arrived
    // Resuming from byte 262144 completes the upload; the file keeps its id and holds all 700000
    // bytes.
    const auto rest =
        m_fake->request("PUT", target, data.mid(262144), {{"Content-Range", "bytes 262144-699999/700000"}});
    QCOMPARE(rest.status, 200);
    QCOMPARE(rest.json()[QLatin1String("id")].toString(), QStringLiteral("report"));
    QCOMPARE(media(QStringLiteral("report")), data);
}

// Against a 10000000-byte limit, a resumable start that announces 20000000 bytes is refused before
// any content is sent, with reason storageQuotaExceeded in domain usageLimits.
void TestFakeDrive::storageQuota()
{
    const auto start = m_fake->authed(
        "POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable"), sq("{'name':'huge'}"),
        {{"Content-Type", "application/json; charset=UTF-8"}, {"X-Upload-Content-Length", "20000000"}});
    QCOMPARE(start.status, 403);
    QCOMPARE(reasonOf(start), QStringLiteral("storageQuotaExceeded"));
    QCOMPARE(
        start.json()[QLatin1String("error")][QLatin1String("errors")][0][QLatin1String("domain")].toString(),
        QStringLiteral("usageLimits"));
    // A simple upload one byte over the limit is refused as well.
    const auto simple = m_fake->authed("POST", QStringLiteral("/upload/drive/v3/files?uploadType=media"),
                                       QByteArray(10000001, 'x'));
    QCOMPARE(simple.status, 403);
    const QJsonObject about = call("GET", QStringLiteral("/drive/v3/about?fields=storageQuota")).json();
    QCOMPARE(about[QLatin1String("storageQuota")][QLatin1String("limit")].toString(),
             QStringLiteral("10000000"));
}

void TestFakeDrive::permissions_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // The check column holds the new permission's expected id, empty to skip that comparison, or
    // the error reason.
    QTest::addColumn<QString>("check"); // the new permission's id, or the error reason
    // A link-sharing permission gets the fixed id "anyoneWithLink"; a domain permission's id is
    // the domain followed by "-domain".
    QTest::newRow("anyone with the link")
        << "notes" << sq("{'role':'reader','type':'anyone'}") << 200 << "anyoneWithLink";
    QTest::newRow("user") << "docs" << sq("{'role':'writer','type':'user','emailAddress':'kim@example.com'}")
                          << 200 << "";
    QTest::newRow("domain") << "docs" << sq("{'role':'reader','type':'domain','domain':'example.com'}") << 200
                            << "example.com-domain";
    QTest::newRow("no role") << "notes" << sq("{'type':'anyone'}") << 400 << "required";
    QTest::newRow("bad role") << "notes" << sq("{'role':'boss','type':'anyone'}") << 400 << "invalid";
    QTest::newRow("user without address")
        << "notes" << sq("{'role':'reader','type':'user'}") << 400 << "invalidSharingRequest";
    QTest::newRow("owner without transfer")
        << "notes" << sq("{'role':'owner','type':'user','emailAddress':'kim@example.com'}") << 403
        << "forbidden";
    QTest::newRow("reader shares") << "shared" << sq("{'role':'reader','type':'anyone'}") << 403
                                   << "insufficientFilePermissions";
}

// After a successful create the file must report shared and its permission list must contain the
// new id.
void TestFakeDrive::permissions()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, check);
    const auto r = call("POST", QStringLiteral("/drive/v3/files/%1/permissions").arg(target), body);
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(reasonOf(r), check);
        return;
    }
    QCOMPARE(r.json()[QLatin1String("kind")].toString(), QStringLiteral("drive#permission"));
    if (!check.isEmpty())
        QCOMPARE(r.json()[QLatin1String("id")].toString(), check);
    QCOMPARE(file(target, QStringLiteral("shared"))[QLatin1String("shared")].toBool(), true);
    const QJsonArray perms = call("GET", QStringLiteral("/drive/v3/files/%1/permissions").arg(target))
                                 .json()[QLatin1String("permissions")]
                                 .toArray();
    QVERIFY(idsOf(perms).contains(r.json()[QLatin1String("id")].toString()));
}

// When allowFileDiscovery is not given it is expected to be false; a non-boolean value is refused
// with 400.
void TestFakeDrive::permissionDiscovery_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("discoverable");
    QTest::newRow("anyone, not said") << sq("{'role':'reader','type':'anyone'}") << 200 << false;
    QTest::newRow("anyone, hidden") << sq("{'role':'reader','type':'anyone','allowFileDiscovery':false}")
                                    << 200 << false;
    QTest::newRow("anyone, findable")
        << sq("{'role':'reader','type':'anyone','allowFileDiscovery':true}") << 200 << true;
    QTest::newRow("domain, findable")
        << sq("{'role':'reader','type':'domain','domain':'example.com','allowFileDiscovery':true}") << 200
        << true;
    QTest::newRow("not a boolean") << sq("{'role':'reader','type':'anyone','allowFileDiscovery':'yes'}")
                                   << 400 << false;
}

void TestFakeDrive::permissionDiscovery()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, discoverable);
    const auto r = call("POST", QStringLiteral("/drive/v3/files/notes/permissions?fields=*"), body);
    QCOMPARE(r.status, status);
    if (status != 200)
        return;
    // The default passed to toBool is the opposite of the expected value, so a missing key fails
    // the comparison.
    QCOMPARE(r.json()[QLatin1String("allowFileDiscovery")].toBool(!discoverable), discoverable);
    const QJsonArray perms = call("GET", QStringLiteral("/drive/v3/files/notes/permissions?fields=*"))
                                 .json()[QLatin1String("permissions")]
                                 .toArray();
    bool found = false;
    for (const QJsonValue &p : perms) {
        // The new permission is found in the list by its id and must carry the same discovery flag
        // there.
        if (p[QLatin1String("id")] == r.json()[QLatin1String("id")]) {
            QCOMPARE(p[QLatin1String("allowFileDiscovery")].toBool(!discoverable), discoverable);
            found = true;
        }
    }
    QVERIFY(found);
}

void TestFakeDrive::unauthenticated_data()
{
    // An empty token means no Authorization header at all.
    QTest::addColumn<QByteArray>("token"); // "expired": the fixture token after the expire knob
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("itemMessage");
    const QString tail = QStringLiteral(
        " Expected OAuth 2 access token, login cookie or other valid authentication credential. See "
        "https://developers.google.com/identity/sign-in/web/devconsole-project.");
    QTest::newRow("expired") << QByteArray("expired")
                             << QStringLiteral("Request had invalid authentication credentials.") + tail
                             << "authError"
                             << "Invalid Credentials";
    QTest::newRow("unknown") << QByteArray("bogus")
                             << QStringLiteral("Request had invalid authentication credentials.") + tail
                             << "authError"
                             << "Invalid Credentials";
    QTest::newRow("missing") << QByteArray()
                             << QStringLiteral("Request is missing required authentication credential.")
            + tail << "required"
                             << "Login Required.";
}

// Checks the complete 401 envelope: code, status, message, the first item's reason, message,
// domain and location, and a Bearer WWW-Authenticate challenge.
void TestFakeDrive::unauthenticated()
{
    QFETCH(QByteArray, token);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, itemMessage);
    Headers headers;
    if (token == "expired") {
        // The expire control makes the fake's current token invalid, and that same token is then
        // sent.
        m_fake->control("POST", QStringLiteral("oauth/expire"));
        headers.append({"Authorization", "Bearer " + m_fake->token.toUtf8()});
    } else if (!token.isEmpty()) {
        headers.append({"Authorization", "Bearer " + token});
    }
    const auto r = m_fake->request("GET", QStringLiteral("/drive/v3/files/notes"), {}, headers);
    QCOMPARE(r.status, 401);
    const QJsonObject error = r.json()[QLatin1String("error")].toObject();
    QCOMPARE(error[QLatin1String("code")].toInt(), 401);
    QCOMPARE(error[QLatin1String("status")].toString(), QStringLiteral("UNAUTHENTICATED"));
    QCOMPARE(error[QLatin1String("message")].toString(), message);
    const QJsonObject item = error[QLatin1String("errors")][0].toObject();
    QCOMPARE(item[QLatin1String("reason")].toString(), reason);
    QCOMPARE(item[QLatin1String("message")].toString(), itemMessage);
    QCOMPARE(item[QLatin1String("domain")].toString(), QStringLiteral("global"));
    QCOMPARE(item[QLatin1String("location")].toString(), QStringLiteral("Authorization"));
    QCOMPARE(item[QLatin1String("locationType")].toString(), QStringLiteral("header"));
    QVERIFY(r.header("WWW-Authenticate").startsWith("Bearer "));
}

// Pages through the shared drives one at a time: two drives, the second page has no further token,
// and a pageSize of 101 is refused.
void TestFakeDrive::sharedDrives()
{
    auto r = call("GET", QStringLiteral("/drive/v3/drives?pageSize=1"));
    QCOMPARE(r.status, 200);
    QCOMPARE(idsOf(r.json()[QLatin1String("drives")].toArray()), QStringList {QStringLiteral("0ATeam")});
    const QString token = r.json()[QLatin1String("nextPageToken")].toString();
    QVERIFY(!token.isEmpty());
    r = call("GET", QStringLiteral("/drive/v3/drives?pageSize=1&pageToken=") + enc(token));
    QCOMPARE(idsOf(r.json()[QLatin1String("drives")].toArray()), QStringList {QStringLiteral("0AArchive")});
    QVERIFY(!r.json().contains(QLatin1String("nextPageToken")));
    QCOMPARE(call("GET", QStringLiteral("/drive/v3/drives?pageSize=101")).status, 400);

    // With corpora=drive and both shared-drive flags the listing holds the drive's items, nested
    // ones included, each carrying that driveId.
    r = call("GET",
             QStringLiteral("/drive/v3/"
                            "files?corpora=drive&driveId=0ATeam&includeItemsFromAllDrives=true&"
                            "supportsAllDrives=true&fields=files(id,driveId)"));
    QCOMPARE(r.status, 200);
    QCOMPARE(idsOf(r.json()[QLatin1String("files")].toArray()),
             (QStringList {QStringLiteral("team1"), QStringLiteral("team2"), QStringLiteral("teamDoc"),
                           QStringLiteral("teamPlans")}));
    for (const QJsonValue &f : r.json()[QLatin1String("files")].toArray()) // nested ones too
        QCOMPARE(f[QLatin1String("driveId")].toString(), QStringLiteral("0ATeam"));
    // Without includeItemsFromAllDrives and supportsAllDrives the same corpus is refused with 403.
    QCOMPARE(call("GET", QStringLiteral("/drive/v3/files?corpora=drive&driveId=0ATeam")).status, 403);
    // The default user corpus leaves shared-drive items out.
    QVERIFY(!list(QStringLiteral("name contains 'README'")).contains(QStringLiteral("team1"))); // user corpus

    // A folder of a shared drive lists its children in that drive's corpus.
    r = call(
        "GET",
        QStringLiteral("/drive/v3/files?q=%1&corpora=drive&driveId=0ATeam&includeItemsFromAllDrives=true&"
                       "supportsAllDrives=true&orderBy=name&fields=files(id)")
            .arg(enc(QStringLiteral("'teamPlans' in parents and trashed = false"))));
    QCOMPARE(idsOf(r.json()[QLatin1String("files")].toArray()),
             (QStringList {QStringLiteral("teamDoc"), QStringLiteral("team2")}));
}

void TestFakeDrive::sharedDriveItems_data()
{
    // Every method on a file id refuses a shared-drive item, or a shared-drive parent, without
    // supportsAllDrives=true: the service's 404, as if the item did not exist.
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("target"); // without the flag
    QTest::addColumn<QByteArray>("body");
    // The unseen id is the item itself or, for moves, copies and creates, the shared-drive parent
    // the request names.
    QTest::addColumn<QString>("unseen"); // the id the 404 names
    QTest::addColumn<int>("status"); // with the flag
    QTest::newRow("files.get") << QByteArray("GET") << "/drive/v3/files/team1?fields=id" << QByteArray()
                               << "team1" << 200;
    QTest::newRow("files.get nested")
        << QByteArray("GET") << "/drive/v3/files/team2" << QByteArray() << "team2" << 200;
    QTest::newRow("files.get media") << QByteArray("GET") << "/drive/v3/files/team2?alt=media" << QByteArray()
                                     << "team2" << 200;
    QTest::newRow("rename") << QByteArray("PATCH") << "/drive/v3/files/team1" << sq("{'name':'R.md'}")
                            << "team1" << 200;
    QTest::newRow("trash") << QByteArray("PATCH") << "/drive/v3/files/team2" << sq("{'trashed':true}")
                           << "team2" << 200;
    QTest::newRow("star") << QByteArray("PATCH") << "/drive/v3/files/team1" << sq("{'starred':true}")
                          << "team1" << 200;
    QTest::newRow("move inside the drive")
        << QByteArray("PATCH") << "/drive/v3/files/team1?addParents=teamPlans&removeParents=0ATeam"
        << QByteArray() << "team1" << 200;
    QTest::newRow("move into the drive")
        << QByteArray("PATCH") << "/drive/v3/files/notes?addParents=teamPlans&removeParents=docs"
        << QByteArray() << "teamPlans" << 200;
    QTest::newRow("delete") << QByteArray("DELETE") << "/drive/v3/files/team2" << QByteArray() << "team2"
                            << 204;
    QTest::newRow("copy") << QByteArray("POST") << "/drive/v3/files/team2/copy" << sq("{'name':'c.txt'}")
                          << "team2" << 200;
    QTest::newRow("copy into the drive") << QByteArray("POST") << "/drive/v3/files/notes/copy"
                                         << sq("{'parents':['teamPlans']}") << "teamPlans" << 200;
    QTest::newRow("create in a folder") << QByteArray("POST") << "/drive/v3/files"
                                        << sq("{'name':'n','parents':['teamPlans']}") << "teamPlans" << 200;
    QTest::newRow("create at the drive's top") << QByteArray("POST") << "/drive/v3/files"
                                               << sq("{'name':'n','parents':['0ATeam']}") << "0ATeam" << 200;
    QTest::newRow("permissions.create") << QByteArray("POST") << "/drive/v3/files/team1/permissions"
                                        << sq("{'role':'reader','type':'anyone'}") << "team1" << 200;
    QTest::newRow("permissions.list")
        << QByteArray("GET") << "/drive/v3/files/team1/permissions" << QByteArray() << "team1" << 200;
    QTest::newRow("media upload") << QByteArray("PATCH") << "/upload/drive/v3/files/team2?uploadType=media"
                                  << QByteArray("new") << "team2" << 200;
    QTest::newRow("resumable update")
        << QByteArray("PATCH") << "/upload/drive/v3/files/team2?uploadType=resumable" << QByteArray()
        << "team2" << 200;
    QTest::newRow("resumable create in a folder")
        << QByteArray("POST") << "/upload/drive/v3/files?uploadType=resumable"
        << sq("{'name':'u.txt','parents':['teamPlans']}") << "teamPlans" << 200;
}

// A request without supportsAllDrives must be refused as not found and leave the server's files
// untouched; the same request with the flag must then reach the row's status.
void TestFakeDrive::sharedDriveItems()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, unseen);
    QFETCH(int, status);
    // Server state is read through the control endpoint to prove the refused request changed
    // nothing.
    const QJsonObject before = m_fake->control("GET", QStringLiteral("state"));
    const auto refused = call(verb, target, body);
    QCOMPARE(refused.status, 404);
    QCOMPARE(reasonOf(refused), QStringLiteral("notFound"));
    QCOMPARE(refused.json()[QLatin1String("error")][QLatin1String("message")].toString(),
             QStringLiteral("File not found: %1.").arg(unseen));
    QCOMPARE(m_fake->control("GET", QStringLiteral("state"))[QLatin1String("files")],
             before[QLatin1String("files")]); // nothing changed
    // The flag is joined with '&' when the target already has a query, with '?' otherwise.
    const QChar glue = target.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    const auto accepted = call(verb, target + glue + QStringLiteral("supportsAllDrives=true"), body);
    QVERIFY2(accepted.status == status, accepted.body.constData());
}

// A thumbnail is fetched with no credentials, an unknown token, a valid Bearer token, or the token
// as an access_token query parameter.
void TestFakeDrive::thumbnails_data()
{
    // thumbnailLink of a file that is not public needs the user's credentials.
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::newRow("no credentials") << QByteArray() << QString() << 401;
    QTest::newRow("unknown token") << QByteArray("Bearer bogus") << QString() << 401;
    QTest::newRow("bearer token") << QByteArray("Bearer test-access-token") << QString() << 200;
    QTest::newRow("access_token parameter") << QByteArray() << "&access_token=test-access-token" << 200;
}

// thumbnailLink is an absolute URL under the fake's base, so the base is cut off to get the path
// for request().
void TestFakeDrive::thumbnails()
{
    QFETCH(QByteArray, authorization);
    QFETCH(QString, query);
    QFETCH(int, status);
    const QString link =
        file(QStringLiteral("report"), QStringLiteral("thumbnailLink"))[QLatin1String("thumbnailLink")]
            .toString();
    QVERIFY(link.startsWith(m_fake->base() + QStringLiteral("/thumbnail/report?")));
    Headers headers;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    // The query column starts with '&' because the link already carries a '?'.
    const auto r = m_fake->request("GET", link.mid(m_fake->base().size()) + query, {}, headers);
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.header("Content-Type"), QByteArray("image/png"));
        QVERIFY(r.body.startsWith("\x89PNG"));
    } else {
        QCOMPARE(r.json()[QLatin1String("error")][QLatin1String("status")].toString(),
                 QStringLiteral("UNAUTHENTICATED"));
    }
}

// Takes a start token, then renames notes twice, trashes report, deletes folder sub and creates a
// file; the change list from the start token must hold exactly one entry per affected file.
void TestFakeDrive::changeLog()
{
    const QString start = call("GET", QStringLiteral("/drive/v3/changes/startPageToken"))
                              .json()[QLatin1String("startPageToken")]
                              .toString();
    QVERIFY(!start.isEmpty());
    QCOMPARE(call("PATCH", QStringLiteral("/drive/v3/files/notes"), sq("{'name':'n2.txt'}")).status, 200);
    QCOMPARE(call("PATCH", QStringLiteral("/drive/v3/files/notes"), sq("{'name':'n3.txt'}")).status, 200);
    QCOMPARE(call("PATCH", QStringLiteral("/drive/v3/files/report"), sq("{'trashed':true}")).status, 200);
    QCOMPARE(call("DELETE", QStringLiteral("/drive/v3/files/sub")).status, 204);
    const QString created = call("POST", QStringLiteral("/drive/v3/files"), sq("{'name':'fresh'}"))
                                .json()[QLatin1String("id")]
                                .toString();

    const auto page = call("GET", QStringLiteral("/drive/v3/changes?pageToken=%1&fields=*").arg(start));
    QCOMPARE(page.status, 200);
    QString why;
    QVERIFY2(m_discovery.validate(page.json(), QStringLiteral("ChangeList"), &why), qPrintable(why));
    QMap<QString, QJsonObject> byFile;
    for (const QJsonValue &c : page.json()[QLatin1String("changes")].toArray())
        byFile.insert(c[QLatin1String("fileId")].toString(), c.toObject());
    QStringList expected {QStringLiteral("deep"), created, QStringLiteral("notes"), QStringLiteral("report"),
                          QStringLiteral("sub")};
    expected.sort();
    // The two renames of notes collapse into one change carrying the latest name, and deleting sub
    // also lists its descendant deep.
    QCOMPARE(byFile.keys(), expected);
    QCOMPARE(byFile[QStringLiteral("notes")][QLatin1String("file")][QLatin1String("name")].toString(),
             QStringLiteral("n3.txt"));
    QCOMPARE(byFile[QStringLiteral("report")][QLatin1String("file")][QLatin1String("trashed")].toBool(),
             true);
    // Trashing is a change to the file, not a removal; deep is removed and carries no file object.
    QCOMPARE(byFile[QStringLiteral("report")][QLatin1String("removed")].toBool(), false);
    QCOMPARE(byFile[QStringLiteral("deep")][QLatin1String("removed")].toBool(), true);
    QVERIFY(!byFile[QStringLiteral("deep")].contains(QLatin1String("file")));
    const QString next = page.json()[QLatin1String("newStartPageToken")].toString();
    QVERIFY(next.toLongLong() > start.toLongLong());
    QVERIFY(!page.json().contains(QLatin1String("nextPageToken")));

    // Reading from the new start token gives no changes and hands the same token back.
    const auto quiet = call("GET", QStringLiteral("/drive/v3/changes?pageToken=%1").arg(next));
    QCOMPARE(quiet.json()[QLatin1String("changes")].toArray().size(), 0);
    QCOMPARE(quiet.json()[QLatin1String("newStartPageToken")].toString(), next);

    // Pages of 2 with includeRemoved=false must yield only the changes to existing files: notes,
    // report and the new file. The guard caps the loop at 10 pages.
    QStringList paged;
    QString token = start;
    for (int guard = 0; !token.isEmpty() && guard < 10; ++guard) {
        const QJsonObject p =
            call("GET",
                 QStringLiteral("/drive/v3/changes?pageToken=%1&pageSize=2&includeRemoved=false").arg(token))
                .json();
        for (const QJsonValue &c : p[QLatin1String("changes")].toArray())
            paged << c[QLatin1String("fileId")].toString();
        token = p[QLatin1String("nextPageToken")].toString();
    }
    paged.sort();
    expected = QStringList {created, QStringLiteral("notes"), QStringLiteral("report")};
    expected.sort();
    QCOMPARE(paged, expected);
    // A token past the end of the log and a missing token are both refused with 400.
    QCOMPARE(call("GET", QStringLiteral("/drive/v3/changes?pageToken=999999")).status, 400);
    QCOMPARE(call("GET", QStringLiteral("/drive/v3/changes")).status, 400);
}

// Sends three requests in one multipart/mixed batch, each part of type application/http with a
// Content-ID.
void TestFakeDrive::batch()
{
    const QByteArray b = "batch_perchly";
    const auto part = [&](const QByteArray &id, const QByteArray &request) -> QByteArray {
        return "--" + b + "\r\nContent-Type: application/http\r\nContent-ID: <" + id + ">\r\n\r\n" + request
            + "\r\n";
    };
    const QByteArray body = part("item1", "GET /drive/v3/files/notes?fields=id,name HTTP/1.1\r\n\r\n")
        + part("item2",
               "PATCH /drive/v3/files/report?fields=name HTTP/1.1\r\nContent-Type: application/json\r\n\r\n"
                   + sq("{'name':'R.pdf'}"))
        + part("item3", "GET https://www.googleapis.com/drive/v3/files/zz\r\n\r\n") + "--" + b + "--\r\n";
    const auto r = m_fake->authed("POST", QStringLiteral("/batch/drive/v3"), body,
                                  {{"Content-Type", "multipart/mixed; boundary=" + b}});
    QCOMPARE(r.status, 200);
    const QByteArray type = r.header("Content-Type");
    QVERIFY(type.startsWith("multipart/mixed; boundary="));
    // The response boundary is whatever follows the first '=' of its Content-Type.
    const QList<Part> parts = splitMultipart(r.body, type.mid(type.indexOf('=') + 1));
    QCOMPARE(parts.size(), 3);
    // Answers come back in request order, each Content-ID prefixed with "response-".
    const QList<QByteArray> ids {"<response-item1>", "<response-item2>", "<response-item3>"};
    const QList<QByteArray> statuses {"HTTP/1.1 200", "HTTP/1.1 200", "HTTP/1.1 404"};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(parts[i].headers.contains("Content-Type: application/http"));
        QVERIFY2(parts[i].headers.contains(QByteArray("Content-ID: " + ids[i])),
                 parts[i].headers.constData());
        QVERIFY2(parts[i].body.startsWith(statuses[i]), parts[i].body.constData());
    }
    QVERIFY(parts[0].body.contains("\"name\":\"notes.txt\""));
    // The PATCH inside the batch really applied to the stored file.
    QCOMPARE(file(QStringLiteral("report"), QStringLiteral("name"))[QLatin1String("name")].toString(),
             QStringLiteral("R.pdf"));
}

void TestFakeDrive::batchRejects_data()
{
    QTest::addColumn<int>("calls");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("authorised");
    // The status column is the batch's own; inner is the status line expected in the first answer
    // part.
    QTest::addColumn<int>("status"); // of the batch
    QTest::addColumn<QByteArray>("inner"); // status line of the first part
    // 100 calls are accepted and 101 reject the whole batch with 400.
    QTest::newRow("hundred calls") << 100 << QByteArray("GET /drive/v3/files/notes") << true << 200
                                   << QByteArray("HTTP/1.1 200");
    QTest::newRow("too many calls") << 101 << QByteArray("GET /drive/v3/files/notes") << true << 400
                                    << QByteArray();
    // A media download inside a batch fails only its own part, with 400.
    QTest::newRow("media download") << 1 << QByteArray("GET /drive/v3/files/notes?alt=media") << true << 200
                                    << QByteArray("HTTP/1.1 400");
    // Without an outer token the batch still answers 200 while its part answers 401.
    QTest::newRow("no outer token") << 1 << QByteArray("GET /drive/v3/files/notes") << false << 200
                                    << QByteArray("HTTP/1.1 401");
    QTest::newRow("shared-drive item without the flag")
        << 1 << QByteArray("PATCH /drive/v3/files/team1") << true << 200 << QByteArray("HTTP/1.1 404");
    QTest::newRow("shared-drive item with the flag")
        << 1 << QByteArray("PATCH /drive/v3/files/team1?supportsAllDrives=true") << true << 200
        << QByteArray("HTTP/1.1 200");
}

// Builds calls identical parts without Content-ID and checks the batch status; on 200 there must
// be one answer per call.
void TestFakeDrive::batchRejects()
{
    QFETCH(int, calls);
    QFETCH(QByteArray, request);
    QFETCH(bool, authorised);
    QFETCH(int, status);
    QFETCH(QByteArray, inner);
    QByteArray body;
    // Each request line is followed by blank lines that end its headers and give it an empty body.
    for (int i = 0; i < calls; ++i)
        body += "--b\r\nContent-Type: application/http\r\n\r\n" + request + "\r\n\r\n\r\n";
    body += "--b--\r\n";
    const Headers type {{"Content-Type", "multipart/mixed; boundary=b"}};
    const auto r = authorised ? m_fake->authed("POST", QStringLiteral("/batch/drive/v3"), body, type)
                              : m_fake->request("POST", QStringLiteral("/batch/drive/v3"), body, type);
    QCOMPARE(r.status, status);
    if (status == 200) {
        const QByteArray t = r.header("Content-Type");
        const QList<Part> parts = splitMultipart(r.body, t.mid(t.indexOf('=') + 1));
        QCOMPARE(parts.size(), calls);
        QVERIFY2(parts[0].body.startsWith(inner), parts[0].body.constData());
    }
}

// Runs the tests with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestFakeDrive)
#include "tst_fakedrive.moc"
