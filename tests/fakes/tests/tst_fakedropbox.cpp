// The fake Dropbox API v2 server, route by route, every reply checked against the Stone types.
#include "fakeprocess.h"
#include "stone.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

using Headers = FakeProcess::Headers;

namespace {

// JSON written with single quotes, for readable tables.
QByteArray sq(const char *text)
{
    // Turns each single quote into a double quote, so sq("{'path':''}") yields {"path":""}; a
    // value that itself needs an apostrophe cannot be written through this helper.
    return QByteArray(text).replace('\'', '"');
}

// Gives an empty object when the text is not valid JSON or its top level is an array or scalar, so
// field lookups on a bad reply read as undefined rather than crashing.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Reduces listing entries to "tag:path_lower" strings, e.g. "file:/top.txt" or
// "deleted:/documents/old", so tables can compare order and kind of entry in one list.
QStringList pathsOf(const QJsonArray &entries)
{
    QStringList out;
    // A missing ".tag" or "path_lower" contributes an empty part, so an entry lacking them still
    // appears as ":" and makes the comparison fail visibly.
    for (const QJsonValue &e : entries)
        out << e[QLatin1String(".tag")].toString() + QLatin1Char(':')
                + e[QLatin1String("path_lower")].toString();
    return out;
}

// Splits only on ASCII spaces and drops empty pieces, which is why table names containing a space
// are written with U+00A0 instead and the actual values are converted to match.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Produces deterministic bytes so an upload can be compared byte for byte with its download and
// hashed locally with the same input.
QByteArray pattern(int size)
{
    // Uninitialized is fine here because the loop below writes every index from 0 to size - 1.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + i / 509) & 0xff);
    return data;
}

// The documented content_hash: SHA-256 over the SHA-256 digests of 4 MiB blocks.
QByteArray contentHash(const QByteArray &data)
{
    // The outer hash is fed the raw 32-byte digests of each block, not their hex text, and only
    // the final outer result is hex-encoded.
    QCryptographicHash outer(QCryptographicHash::Sha256);
    // For 9 MiB + 123 bytes the loop hashes three blocks: 4 MiB, 4 MiB, then 1 MiB + 123; mid()
    // clamps the last slice to the bytes that remain.
    for (qsizetype at = 0; at < data.size(); at += 4 * 1024 * 1024)
        outer.addData(QCryptographicHash::hash(data.mid(at, 4 * 1024 * 1024), QCryptographicHash::Sha256));
    // Lower-case hex is returned, matching the form the tests compare against the server's
    // content_hash string after toLatin1().
    return outer.result().toHex();
}

} // namespace

// QtTest runs each private slot as a test, calling init() before each one and before each data
// row; all of them talk to one FakeProcess started once, whose state is put back to the fixture by
// init(), and every typed reply is checked against the StoneModel loaded from the reference spec.
class TestFakeDropbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void routesMatchStone();
    void unknownRoute();
    void argumentChecks_data();
    void argumentChecks();
    void listFolder_data();
    void listFolder();
    void listFolderPaging();
    void cursorsReplayChanges();
    void cursorScopeAndReset();
    void longpoll();
    void getMetadata_data();
    void getMetadata();
    void deletes();
    void move_data();
    void move();
    void moveBatch();
    void createFolder_data();
    void createFolder();
    void download_data();
    void download();
    void resultHeaderIsAscii();
    void upload_data();
    void upload();
    void uploadSession();
    void thumbnails_data();
    void thumbnails();
    void search_data();
    void search();
    void searchPaging();
    void sharedLinks();
    void account();

private:
    // Calls a route and checks the status, then the body (or for content routes the
    // Dropbox-API-Result header) against the route's Stone result or error type.
    FakeProcess::Response call(const QString &route, const QByteArray &arg, int status,
                               const QByteArray &data = {}, Headers extra = {});
    // Only 200 and 409 replies are parsed; any other status gives an empty object, so a test
    // reading fields after a 400 sees empty strings, which is why 400 cases go through call()
    // directly.
    QJsonObject rpc(const QString &route, const QByteArray &arg, int status = 200)
    {
        const auto r = call(route, arg, status);
        return status == 200 || status == 409 ? r.json() : QJsonObject();
    }
    // Reports a failure labelled with what plus the validator's reason when value does not fit the
    // named Stone type in namespace ns.
    void checkStone(const QJsonValue &value, const QString &ns, const QString &type, const QString &what);
    // Lists a folder through files/list_folder and then files/list_folder/continue until has_more
    // is false, returning all entries and, when cursor is non-null, the cursor of the last page.
    QJsonArray listAll(const QByteArray &arg, QString *cursor);

    // Created in initTestCase and shared by all tests; it is reset, not restarted, between tests.
    std::unique_ptr<FakeProcess> m_fake;
    // The fixture bytes read once and handed to the fake both at start and on each reset, so each
    // test starts from the same tree.
    QByteArray m_fixture;
    // The loaded Stone reference; call(), checkStone() and routesMatchStone() all resolve routes
    // and types through it.
    StoneModel m_stone;
};

void TestFakeDropbox::initTestCase()
{
    // Stone is loaded first because call() fails any route it cannot find in the model; a QVERIFY
    // failure here stops QtTest from running the test functions at all.
    QString error;
    QVERIFY2(m_stone.load(FakeProcess::fakesDir() + QStringLiteral("/ref/dropbox-stone"), &error),
             qPrintable(error));
    // The same fixture text is reused by init(), so changes a test makes to the tree never leak
    // into the next test or data row.
    m_fixture = FakeProcess::readFile(FakeProcess::fakesDir() + QStringLiteral("/tests/data/dropbox.json"));
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestFakeDropbox::init()
{
    // Runs before each test function and before each data row of data-driven tests, so rows such
    // as those in move_data each start from the untouched fixture.
    m_fake->reset(m_fixture);
}

void TestFakeDropbox::checkStone(const QJsonValue &value, const QString &ns, const QString &type,
                                 const QString &what)
{
    QString why;
    // The label passed as what names the route or context, e.g. "files/delete_v2 error: reason",
    // so failures show which reply broke the schema.
    QVERIFY2(m_stone.validate(value, type, ns, &why), qPrintable(what + QStringLiteral(": ") + why));
}

FakeProcess::Response TestFakeDropbox::call(const QString &route, const QByteArray &arg, int status,
                                            const QByteArray &data, Headers extra)
{
    // A route such as "files/list_folder/continue" splits into namespace "files" and name
    // "list_folder/continue"; section(…, 1) with no end keeps every later part.
    QString ns = route.section(QLatin1Char('/'), 0, 0), name = route.section(QLatin1Char('/'), 1);
    int version = 1;
    // A trailing "_vN" with N above 1 becomes the Stone version: "files/move_batch/check_v2" looks
    // up name "move_batch/check" at version 2, while a suffix that does not parse to a number
    // above 1 leaves the name whole at version 1.
    const qsizetype v = name.lastIndexOf(QLatin1String("_v"));
    if (v > 0 && name.mid(v + 2).toInt() > 1) {
        version = name.mid(v + 2).toInt();
        name = name.left(v);
    }
    const StoneModel::Route *stoneRoute = m_stone.route(ns, name, version);
    // An unknown route records a failure and returns a default Response, so the caller sees no
    // status or body rather than a reply from the fake.
    if (!stoneRoute) {
        QTest::qFail(qPrintable(QStringLiteral("no Stone route ") + route), __FILE__, __LINE__);
        return {};
    }
    // Stone omits style for plain RPC routes, so an absent attribute is treated as "rpc".
    const QString style = stoneRoute->attrs.value(QStringLiteral("style"), QStringLiteral("rpc"));
    Headers headers = extra;
    FakeProcess::Response r;
    // RPC routes send the argument as a JSON body with Content-Type set here; upload and download
    // styles put the argument in the Dropbox-API-Arg header and send data as the body, leaving any
    // Content-Type to the caller's extra headers.
    if (style == QLatin1String("rpc")) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        r = m_fake->authed("POST", QStringLiteral("/2/") + route, arg, headers);
    } else {
        headers.append(qMakePair(QByteArray("Dropbox-API-Arg"), arg));
        r = m_fake->authed("POST", QStringLiteral("/2/") + route, data, headers);
    }
    // The failure message includes at most the first 400 bytes of the body so the server's error
    // text is visible without flooding the log.
    if (r.status != status) {
        QTest::qFail(qPrintable(QStringLiteral("%1: status %2, expected %3: %4")
                                    .arg(route)
                                    .arg(r.status)
                                    .arg(status)
                                    .arg(QString::fromUtf8(r.body.left(400)))),
                     __FILE__, __LINE__);
        return r;
    }
    // Only 200 replies are checked against the result type; a 206 range reply or a 400 text error
    // is returned unchecked.
    if (status == 200) {
        // Download-style routes return the metadata in the Dropbox-API-Result header because the
        // body carries the file or thumbnail bytes.
        const QByteArray result =
            style == QLatin1String("download") ? r.header("Dropbox-API-Result") : r.body;
        // Wrapping the text in brackets lets a bare JSON value parse: a body of "null" from a Void
        // route becomes [null], whose first element is validated against the Void result type.
        checkStone(QJsonDocument::fromJson("[" + result + "]").array().at(0), ns, stoneRoute->result, route);
    } else if (status == 409) {
        const QJsonObject body = r.json();
        // The error member is checked against the route's Stone error type, not its result type.
        checkStone(body[QLatin1String("error")], ns, stoneRoute->error, route + QStringLiteral(" error"));
        const QString summary = body[QLatin1String("error_summary")].toString();
        // error_summary must begin with the outermost error tag and a slash, e.g. a "path" error
        // needs a summary starting with "path/".
        if (!summary.startsWith(body[QLatin1String("error")][QLatin1String(".tag")].toString()
                                + QLatin1Char('/')))
            QTest::qFail(qPrintable(QStringLiteral("error_summary ") + summary), __FILE__, __LINE__);
    }
    return r;
}

void TestFakeDropbox::routesMatchStone()
{
    // The fake's control endpoint lists what it serves, including OAuth endpoints that carry no
    // "route" field and are skipped below.
    const QJsonArray routes =
        m_fake->control("GET", QStringLiteral("routes"))[QLatin1String("routes")].toArray();
    QSet<QString> served;
    for (const QJsonValue &v : routes) {
        const QJsonObject r = v.toObject();
        if (!r.contains(QLatin1String("route")))
            continue; // OAuth endpoints
        const QString full = r[QLatin1String("route")].toString();
        const int version = r[QLatin1String("version")].toInt();
        // Stored in the same form call() and the expected list use, e.g. "files/delete" at version
        // 2 becomes "files/delete_v2".
        served.insert(full + (version > 1 ? QStringLiteral("_v%1").arg(version) : QString()));
        const StoneModel::Route *stoneRoute =
            m_stone.route(full.section(QLatin1Char('/'), 0, 0), full.section(QLatin1Char('/'), 1), version);
        QVERIFY2(stoneRoute, qPrintable(full));
        // The fake must not serve a route that Stone marks deprecated.
        QVERIFY2(!stoneRoute->deprecated, qPrintable(full));
        // Host and style fall back to Stone's defaults, "api" and "rpc", when the route does not
        // set them.
        QCOMPARE(r[QLatin1String("host")].toString(),
                 stoneRoute->attrs.value(QStringLiteral("host"), QStringLiteral("api")));
        QCOMPARE(r[QLatin1String("style")].toString(),
                 stoneRoute->attrs.value(QStringLiteral("style"), QStringLiteral("rpc")));
        const QString auth = stoneRoute->attrs.value(QStringLiteral("auth"), QStringLiteral("user"));
        // The fake reports a boolean, which must be true exactly when Stone's auth attribute,
        // defaulting to "user", contains "user".
        QCOMPARE(r[QLatin1String("auth")].toBool(), auth.contains(QLatin1String("user")));
        // Only the unqualified type name is compared, so an argument type written as "ns.Type" in
        // Stone matches a fake that reports "Type".
        QCOMPARE(r[QLatin1String("arg")].toString(), stoneRoute->arg.section(QLatin1Char('.'), -1));

        // The fake accepts exactly the argument fields Stone defines, with the same ones required.
        QMap<QString, bool> stoneFields;
        QString argNs;
        // A Void argument leaves stoneFields empty, so the fake must then report no argument
        // fields at all.
        if (stoneRoute->arg != QLatin1String("Void")) {
            // A qualified argument type is looked up in its own namespace, an unqualified one in
            // the route's namespace.
            const QString typeNs = stoneRoute->arg.contains(QLatin1Char('.'))
                ? stoneRoute->arg.section(QLatin1Char('.'), 0, 0)
                : stoneRoute->ns;
            const StoneModel::Type *type =
                m_stone.type(typeNs, stoneRoute->arg.section(QLatin1Char('.'), -1));
            QVERIFY2(type, qPrintable(stoneRoute->arg));
            // A field counts as required only when it is neither optional nor has a default;
            // allFields presumably includes inherited struct fields, so both sides must list the
            // same full set.
            for (const StoneModel::Field &f : m_stone.allFields(*type))
                stoneFields.insert(f.name, !f.optional && !f.hasDefault);
        }
        QMap<QString, bool> fakeFields;
        for (const QJsonValue &f : r[QLatin1String("argFields")].toArray())
            fakeFields.insert(f[QLatin1String("name")].toString(), f[QLatin1String("required")].toBool());
        QCOMPARE(fakeFields, stoneFields);
    }
    // The fake may serve more than this list, but each route named here must be among those it
    // reported.
    const QStringList expected = words(
        "files/list_folder files/list_folder/continue files/list_folder/get_latest_cursor "
        "files/list_folder/longpoll "
        "files/get_metadata files/delete_v2 files/delete_batch files/delete_batch/check files/move_v2 "
        "files/move_batch_v2 files/move_batch/check_v2 files/create_folder_v2 files/download files/upload "
        "files/upload_session/start files/upload_session/append_v2 files/upload_session/finish "
        "files/get_thumbnail "
        "files/get_thumbnail_v2 files/search_v2 files/search/continue_v2 sharing/list_shared_links "
        "sharing/create_shared_link_with_settings sharing/revoke_shared_link users/get_current_account "
        "users/get_space_usage auth/token/revoke");
    for (const QString &route : expected)
        QVERIFY2(served.contains(route), qPrintable(route));
}

void TestFakeDropbox::unknownRoute()
{
    // An authenticated, well-formed request to a path no route matches must get a plain 404.
    const auto r = m_fake->authed("POST", QStringLiteral("/2/files/list_everything"), "{}",
                                  {{"Content-Type", "application/json"}});
    QCOMPARE(r.status, 404);
}

void TestFakeDropbox::argumentChecks_data()
{
    // Each row posts body to files/list_folder with the given Content-Type and expects a 400 whose
    // text contains message.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("message"); // part of the 400 text
    QTest::newRow("unknown field") << QByteArray("application/json") << sq("{'path':'','colour':1}")
                                   << QByteArray("unknown field 'colour'");
    QTest::newRow("missing field") << QByteArray("application/json") << QByteArray("{}")
                                   << QByteArray("missing required field 'path'");
    QTest::newRow("wrong type") << QByteArray("application/json") << sq("{'path':3}")
                                << QByteArray("path: expected string");
    QTest::newRow("not JSON") << QByteArray("application/json") << QByteArray("{path")
                              << QByteArray("could not decode input as JSON");
    QTest::newRow("content type") << QByteArray("text/plain") << sq("{'path':''}")
                                  << QByteArray("Bad HTTP \"Content-Type\" header");
    // A path without a leading slash is refused by the argument's pattern check, not reported as
    // not_found.
    QTest::newRow("path pattern") << QByteArray("application/json") << sq("{'path':'Documents'}")
                                  << QByteArray("did not match pattern");
    // A limit of 0 is outside the allowed range; only the field name is matched because the exact
    // wording of the range message is not fixed here.
    QTest::newRow("limit range") << QByteArray("application/json") << sq("{'path':'','limit':0}")
                                 << QByteArray("limit");
    // The root given as "/" gets its own message, matched in full, instead of the generic pattern
    // failure.
    QTest::newRow("root as a slash")
        << QByteArray("application/json") << sq("{'path':'/'}")
        << QByteArray("request body: path: Specify the root folder as an empty string rather than as \"/\".");
}

void TestFakeDropbox::argumentChecks()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, message);
    const auto r =
        m_fake->authed("POST", QStringLiteral("/2/files/list_folder"), body, {{"Content-Type", contentType}});
    QCOMPARE(r.status, 400);
    // The 400 text is plain, not JSON, and must start with the fixed prefix naming the route
    // before the specific reason.
    QVERIFY2(r.body.startsWith("Error in call to API function \"files/list_folder\": "), r.body.constData());
    QVERIFY2(r.body.contains(message), r.body.constData());
}

QJsonArray TestFakeDropbox::listAll(const QByteArray &arg, QString *cursor)
{
    QJsonObject page = rpc(QStringLiteral("files/list_folder"), arg);
    QJsonArray all = page[QLatin1String("entries")].toArray();
    // The guard caps the loop at 100 continuation calls, so a fake that keeps answering has_more
    // ends the helper instead of hanging the test.
    for (int guard = 0; page[QLatin1String("has_more")].toBool() && guard < 100; ++guard) {
        page = rpc(
            QStringLiteral("files/list_folder/continue"),
            QJsonDocument(QJsonObject {{QStringLiteral("cursor"), page[QLatin1String("cursor")]}}).toJson());
        for (const QJsonValue &e : page[QLatin1String("entries")].toArray())
            all.append(e);
    }
    // The returned cursor is the last page's, so it points after the whole listing and is what
    // cursorsReplayChanges uses to see later changes.
    if (cursor)
        *cursor = page[QLatin1String("cursor")].toString();
    return all;
}

void TestFakeDropbox::listFolder_data()
{
    // entries holds "tag:path_lower" strings compared in order, so the fake must return listings
    // in exactly this sequence.
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("root") << sq("{'path':''}") << words("folder:/documents folder:/photos file:/top.txt");
    QTest::newRow("folder")
        << sq("{'path':'/Documents'}")
        << words("file:/documents/notes.txt folder:/documents/old file:/documents/report\u00a02024.pdf");
    // "/DOCUMENTS" is resolved case-insensitively, and a recursive listing includes the folder
    // itself before its descendants.
    QTest::newRow("recursive, any case")
        << sq("{'path':'/DOCUMENTS','recursive':true}")
        << words("folder:/documents file:/documents/notes.txt folder:/documents/old "
                 "file:/documents/old/deep.txt file:/documents/report\u00a02024.pdf");
}

void TestFakeDropbox::listFolder()
{
    QFETCH(QByteArray, arg);
    QFETCH(QStringList, entries);
    QStringList actual = pathsOf(listAll(arg, nullptr));
    // Real names contain ordinary spaces, which are turned into U+00A0 so "report 2024.pdf" equals
    // the table's one-word form.
    actual.replaceInStrings(QStringLiteral(" "), QStringLiteral("\u00a0")); // table cells split on spaces
    QCOMPARE(actual, entries);
}

void TestFakeDropbox::listFolderPaging()
{
    const QStringList whole = pathsOf(listAll(sq("{'path':'','recursive':true}"), nullptr));
    // The recursive root listing of the fixture holds 9 entries; with limit 3 that takes three
    // pages.
    QCOMPARE(whole.size(), 9);
    const QJsonObject first =
        rpc(QStringLiteral("files/list_folder"), sq("{'path':'','recursive':true,'limit':3}"));
    QCOMPARE(first[QLatin1String("entries")].toArray().size(), 3);
    QVERIFY(first[QLatin1String("has_more")].toBool());
    // Paging with limit 3 must give the same entries in the same order as the unpaged listing.
    QCOMPARE(pathsOf(listAll(sq("{'path':'','recursive':true,'limit':3}"), nullptr)), whole);

    // Errors of the route itself.
    QCOMPARE(rpc(QStringLiteral("files/list_folder"), sq("{'path':'/nope'}"),
                 409)[QLatin1String("error")][QLatin1String("path")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("not_found"));
    // A path naming a file is a valid lookup for list_folder but fails with not_folder inside the
    // path error.
    QCOMPARE(rpc(QStringLiteral("files/list_folder"), sq("{'path':'/top.txt'}"),
                 409)[QLatin1String("error")][QLatin1String("path")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("not_folder"));
}

void TestFakeDropbox::cursorsReplayChanges()
{
    QString cursor;
    // Only the cursor matters here; it marks the state after the full recursive listing.
    listAll(sq("{'path':'','recursive':true}"), &cursor);
    // Four changes follow: an upload, a folder delete, a move and a folder creation, each of which
    // the cursor must replay.
    call(QStringLiteral("files/upload"), sq("{'path':'/new.txt'}"), 200, "new");
    rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/Documents/Old'}"));
    rpc(QStringLiteral("files/move_v2"), sq("{'from_path':'/top.txt','to_path':'/Documents/top.txt'}"));
    rpc(QStringLiteral("files/create_folder_v2"), sq("{'path':'/Made'}"));
    const QByteArray next = QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor}}).toJson();
    const QJsonObject changes = rpc(QStringLiteral("files/list_folder/continue"), next);
    // Changes are reported in the order they happened; the deleted folder precedes its child, and
    // the move shows as a delete at the old path plus a file at the new one, all in lower case.
    QCOMPARE(pathsOf(changes[QLatin1String("entries")].toArray()),
             words("file:/new.txt deleted:/documents/old deleted:/documents/old/deep.txt deleted:/top.txt "
                   "file:/documents/top.txt folder:/made"));
    QVERIFY(!changes[QLatin1String("has_more")].toBool());
    const QJsonObject quiet = rpc(
        QStringLiteral("files/list_folder/continue"),
        QJsonDocument(QJsonObject {{QStringLiteral("cursor"), changes[QLatin1String("cursor")]}}).toJson());
    // A cursor taken after the changes have been read must see nothing new.
    QCOMPARE(quiet[QLatin1String("entries")].toArray().size(), 0);

    // A folder deleted and made again: its old children are reported gone.
    rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/Documents'}"));
    // Deleting /Documents and creating it again within one cursor window must not hide the loss of
    // its old contents.
    rpc(QStringLiteral("files/create_folder_v2"), sq("{'path':'/Documents'}"));
    const QJsonObject again =
        rpc(QStringLiteral("files/list_folder/continue"),
            QJsonDocument(QJsonObject {{QStringLiteral("cursor"), quiet[QLatin1String("cursor")]}}).toJson());
    const QStringList paths = pathsOf(again[QLatin1String("entries")].toArray());
    // Only membership is checked for the child, since its position among the other deletions is
    // not fixed here.
    QVERIFY2(paths.contains(QStringLiteral("deleted:/documents/notes.txt")),
             qPrintable(paths.join(QLatin1Char(' '))));
    // The recreated folder must come last, after the deletions of what it used to hold.
    QCOMPARE(paths.last(), QStringLiteral("folder:/documents"));
}

void TestFakeDropbox::cursorScopeAndReset()
{
    // get_latest_cursor gives a cursor at the current state without listing, scoped
    // non-recursively to /Documents.
    const QString cursor = rpc(QStringLiteral("files/list_folder/get_latest_cursor"),
                               sq("{'path':'/Documents'}"))[QLatin1String("cursor")]
                               .toString();
    call(QStringLiteral("files/upload"), sq("{'path':'/elsewhere.txt'}"), 200, "x");
    // A change two levels down is outside a non-recursive cursor's scope, as is the upload at the
    // root.
    call(QStringLiteral("files/upload"), sq("{'path':'/Documents/Old/deeper.txt'}"), 200,
         "x"); // not a direct child
    call(QStringLiteral("files/upload"), sq("{'path':'/Documents/here.txt'}"), 200, "x");
    const QByteArray arg = QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor}}).toJson();
    QCOMPARE(
        pathsOf(rpc(QStringLiteral("files/list_folder/continue"), arg)[QLatin1String("entries")].toArray()),
        QStringList {QStringLiteral("file:/documents/here.txt")});

    // The control call invalidates every cursor issued so far, so the same argument now gets a
    // reset error.
    m_fake->control("POST", QStringLiteral("reset-cursors"));
    QCOMPARE(rpc(QStringLiteral("files/list_folder/continue"), arg,
                 409)[QLatin1String("error")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("reset"));
    // An unparseable cursor is a 400 argument error rather than a 409, so call() is used since
    // rpc() would return nothing to check.
    call(QStringLiteral("files/list_folder/continue"), sq("{'cursor':'garbage'}"), 400);
}

void TestFakeDropbox::longpoll()
{
    // The upload below happens after this cursor was taken, so the longpoll must report changes at
    // once.
    const QString cursor =
        rpc(QStringLiteral("files/list_folder/get_latest_cursor"), sq("{'path':''}"))[QLatin1String("cursor")]
            .toString();
    call(QStringLiteral("files/upload"), sq("{'path':'/poke.txt'}"), 200, "x");
    // No Authorization: the notify host does not take one.
    const auto r = m_fake->request(
        "POST", QStringLiteral("/2/files/list_folder/longpoll"),
        QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor}, {QStringLiteral("timeout"), 30}})
            .toJson(),
        {{"Content-Type", "application/json"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json()[QLatin1String("changes")].toBool(), true);
    checkStone(r.json(), QStringLiteral("files"), QStringLiteral("ListFolderLongpollResult"),
               QStringLiteral("longpoll"));
    const auto early = m_fake->request(
        "POST", QStringLiteral("/2/files/list_folder/longpoll"),
        QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor}, {QStringLiteral("timeout"), 5}})
            .toJson(),
        {{"Content-Type", "application/json"}});
    // A timeout of 5 is refused with a 400, below the 30-second minimum.
    QCOMPARE(early.status, 400); // below the 30 s minimum
}

void TestFakeDropbox::getMetadata_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("status");
    // For 200 rows tag is the metadata's own ".tag"; for 409 rows it is the tag under error.path.
    QTest::addColumn<QString>("tag"); // of the metadata, or of error.path
    QTest::newRow("file") << sq("{'path':'/Documents/notes.txt'}") << 200 << "file";
    QTest::newRow("folder, any case") << sq("{'path':'/documents'}") << 200 << "folder";
    QTest::newRow("missing") << sq("{'path':'/nope.txt'}") << 409 << "not_found";
    // A trailing slash makes the path malformed, not merely not found.
    QTest::newRow("trailing slash") << sq("{'path':'/Documents/'}") << 409 << "malformed_path";
    // The two top.txt rows rely on the test deleting /top.txt first; only include_deleted turns
    // the lookup into deleted metadata.
    QTest::newRow("deleted, asked for")
        << sq("{'path':'/top.txt','include_deleted':true}") << 200 << "deleted";
    QTest::newRow("deleted, not asked for") << sq("{'path':'/top.txt'}") << 409 << "not_found";
}

void TestFakeDropbox::getMetadata()
{
    QFETCH(QByteArray, arg);
    QFETCH(int, status);
    QFETCH(QString, tag);
    // Deletes /top.txt only for the rows that ask about it, leaving the other rows on the plain
    // fixture.
    if (arg.contains("top.txt"))
        rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/top.txt'}"));
    const QJsonObject r = rpc(QStringLiteral("files/get_metadata"), arg, status);
    QCOMPARE(status == 200
                 ? r[QLatin1String(".tag")].toString()
                 : r[QLatin1String("error")][QLatin1String("path")][QLatin1String(".tag")].toString(),
             tag);
    if (tag == QLatin1String("file")) { // the same entry by its id
        // The file's id is sent in the path field, so lookup by id must find the same entry.
        const QJsonObject byId =
            rpc(QStringLiteral("files/get_metadata"),
                QJsonDocument(QJsonObject {{QStringLiteral("path"), r[QLatin1String("id")]}}).toJson());
        QCOMPARE(byId[QLatin1String("path_display")].toString(), QStringLiteral("/Documents/notes.txt"));
        // 28 is the length of the fixture content "Quarterly notes\nhello world\n": 16 bytes for
        // the first line and 12 for the second.
        QCOMPARE(byId[QLatin1String("size")].toInt(), 28);
        QCOMPARE(byId[QLatin1String("client_modified")].toString(), QStringLiteral("2024-03-05T08:30:00Z"));
    }
    // The root has no metadata, and this runs for every row, so each row also checks that the
    // empty path is refused with a 400.
    call(QStringLiteral("files/get_metadata"), sq("{'path':''}"), 400); // the root has no metadata
}

void TestFakeDropbox::deletes()
{
    const QJsonObject gone = rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/Documents/notes.txt'}"));
    QCOMPARE(gone[QLatin1String("metadata")][QLatin1String(".tag")].toString(), QStringLiteral("file"));
    // Deleting the same path twice gives path_lookup the second time, since the entry is already
    // gone.
    QCOMPARE(rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/Documents/notes.txt'}"),
                 409)[QLatin1String("error")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("path_lookup"));
    // A parent_rev that does not match the current revision turns the delete into a path_write
    // error and leaves the file in place.
    QCOMPARE(rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/top.txt','parent_rev':'0123456789'}"),
                 409)[QLatin1String("error")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("path_write"));

    // delete_batch returns only a job id; its entries mix an existing path with a missing one so
    // both outcome kinds appear.
    const QJsonObject launch =
        rpc(QStringLiteral("files/delete_batch"), sq("{'entries':[{'path':'/top.txt'},{'path':'/nope'}]}"));
    QCOMPARE(launch[QLatin1String(".tag")].toString(), QStringLiteral("async_job_id"));
    const QByteArray job =
        QJsonDocument(QJsonObject {{QStringLiteral("async_job_id"), launch[QLatin1String("async_job_id")]}})
            .toJson();
    // The first check reports in_progress and the second complete, so callers must poll at least
    // twice.
    QCOMPARE(rpc(QStringLiteral("files/delete_batch/check"), job)[QLatin1String(".tag")].toString(),
             QStringLiteral("in_progress"));
    const QJsonObject done = rpc(QStringLiteral("files/delete_batch/check"), job);
    QCOMPARE(done[QLatin1String(".tag")].toString(), QStringLiteral("complete"));
    const QJsonArray entries = done[QLatin1String("entries")].toArray();
    // Results come back in request order: index 0 is /top.txt and index 1 is the missing path.
    QCOMPARE(entries[0][QLatin1String(".tag")].toString(), QStringLiteral("success"));
    QCOMPARE(entries[0][QLatin1String("metadata")][QLatin1String("path_lower")].toString(),
             QStringLiteral("/top.txt"));
    QCOMPARE(
        entries[1][QLatin1String("failure")][QLatin1String("path_lookup")][QLatin1String(".tag")].toString(),
        QStringLiteral("not_found"));
    // An async job id the fake never issued gets a 409 error rather than in_progress.
    rpc(QStringLiteral("files/delete_batch/check"), sq("{'async_job_id':'dbjid:nothing'}"), 409);
}

void TestFakeDropbox::move_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("status");
    // For 409 rows the nested union tags are joined outermost first, e.g. "to/conflict/file".
    QTest::addColumn<QString>("result"); // path_display afterwards, or the error tags joined with '/'
    QTest::newRow("rename") << sq("{'from_path':'/top.txt','to_path':'/Documents/moved.txt'}") << 200
                            << "/Documents/moved.txt";
    // A move that only changes case is a rename, not a conflict with the source itself.
    QTest::newRow("case only") << sq("{'from_path':'/top.txt','to_path':'/TOP.txt'}") << 200 << "/TOP.txt";
    QTest::newRow("new parents") << sq("{'from_path':'/top.txt','to_path':'/a/b/top.txt'}") << 200
                                 << "/a/b/top.txt";
    QTest::newRow("folder") << sq("{'from_path':'/Documents/Old','to_path':'/Moved'}") << 200 << "/Moved";
    // autorename inserts " (1)" before the extension, so notes.txt becomes "notes (1).txt".
    QTest::newRow("autorename") << sq(
        "{'from_path':'/top.txt','to_path':'/Documents/notes.txt','autorename':true}")
                                << 200 << "/Documents/notes (1).txt";
    QTest::newRow("conflict") << sq("{'from_path':'/top.txt','to_path':'/Documents/notes.txt'}") << 409
                              << "to/conflict/file";
    // A destination under an existing file is a conflict with a file ancestor.
    QTest::newRow("under a file") << sq("{'from_path':'/Photos','to_path':'/top.txt/x'}") << 409
                                  << "to/conflict/file_ancestor";
    // Moving a folder into its own subtree has its own void error tag with no nesting.
    QTest::newRow("into itself") << sq("{'from_path':'/Documents','to_path':'/Documents/Old/x'}") << 409
                                 << "cant_move_folder_into_itself";
    QTest::newRow("missing source") << sq("{'from_path':'/nope','to_path':'/x'}") << 409
                                    << "from_lookup/not_found";
}

void TestFakeDropbox::move()
{
    QFETCH(QByteArray, arg);
    QFETCH(int, status);
    QFETCH(QString, result);
    const QJsonObject r = rpc(QStringLiteral("files/move_v2"), arg, status);
    if (status == 200) {
        QCOMPARE(r[QLatin1String("metadata")][QLatin1String("path_display")].toString(), result);
        // Only the folder row checks children: the file formerly at /Documents/Old/deep.txt must
        // download from its new lower-case path.
        if (result == QLatin1String("/Moved")) { // children travel with their folder
            const auto content =
                call(QStringLiteral("files/download"), sq("{'path':'/moved/deep.txt'}"), 200);
            QCOMPARE(content.body, QByteArray("deep"));
        }
        return;
    }
    QStringList tags;
    // Walks the union chain: each level's next value is the member named by its tag, e.g. to →
    // conflict → file; a void tag such as "file" has no member object, which ends the loop.
    for (QJsonValue e = r[QLatin1String("error")]; e.isObject(); e = e[e[QLatin1String(".tag")].toString()])
        tags << e[QLatin1String(".tag")].toString();
    QCOMPARE(tags.join(QLatin1Char('/')), result);
}

void TestFakeDropbox::moveBatch()
{
    // A move_batch_v2 job with one valid and one missing source, polled the same way as
    // delete_batch.
    const QJsonObject launch = rpc(QStringLiteral("files/move_batch_v2"),
                                   sq("{'entries':[{'from_path':'/top.txt','to_path':'/Photos/"
                                      "top.txt'},{'from_path':'/nope','to_path':'/x'}]}"));
    const QByteArray job =
        QJsonDocument(QJsonObject {{QStringLiteral("async_job_id"), launch[QLatin1String("async_job_id")]}})
            .toJson();
    QCOMPARE(rpc(QStringLiteral("files/move_batch/check_v2"), job)[QLatin1String(".tag")].toString(),
             QStringLiteral("in_progress"));
    const QJsonArray entries =
        rpc(QStringLiteral("files/move_batch/check_v2"), job)[QLatin1String("entries")].toArray();
    QCOMPARE(entries.size(), 2);
    // In this batch's entries, success holds the metadata directly and failure wraps a
    // relocation_error, unlike delete_batch's metadata member.
    QCOMPARE(entries[0][QLatin1String("success")][QLatin1String("path_lower")].toString(),
             QStringLiteral("/photos/top.txt"));
    QCOMPARE(entries[1][QLatin1String("failure")][QLatin1String("relocation_error")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("from_lookup"));
}

void TestFakeDropbox::createFolder_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");
    QTest::newRow("new") << sq("{'path':'/Made'}") << 200 << "/Made";
    QTest::newRow("with parents") << sq("{'path':'/a/b/c'}") << 200 << "/a/b/c";
    // autorename gives the new folder " (1)" after the whole name, since folders have no extension
    // split here.
    QTest::newRow("autorename") << sq("{'path':'/Documents','autorename':true}") << 200 << "/Documents (1)";
    // The existing folder is found case-insensitively, so "/documents" conflicts with
    // "/Documents".
    QTest::newRow("exists") << sq("{'path':'/documents'}") << 409 << "folder";
    QTest::newRow("file there") << sq("{'path':'/top.txt'}") << 409 << "file";
    QTest::newRow("under a file") << sq("{'path':'/top.txt/x'}") << 409 << "file_ancestor";
}

void TestFakeDropbox::createFolder()
{
    QFETCH(QByteArray, arg);
    QFETCH(int, status);
    QFETCH(QString, result);
    const QJsonObject r = rpc(QStringLiteral("files/create_folder_v2"), arg, status);
    if (status == 200) {
        QCOMPARE(r[QLatin1String("metadata")][QLatin1String("path_display")].toString(), result);
        // The create_folder result carries FolderMetadata, which has no ".tag", whereas
        // get_metadata returns the tagged Metadata union.
        QVERIFY(!r[QLatin1String("metadata")].toObject().contains(
            QLatin1String(".tag"))); // FolderMetadata, not Metadata
        QCOMPARE(
            rpc(QStringLiteral("files/get_metadata"),
                QJsonDocument(QJsonObject {{QStringLiteral("path"), result}}).toJson())[QLatin1String(".tag")]
                .toString(),
            QStringLiteral("folder"));
    } else {
        // Folder creation errors sit under error.path.conflict, with the tag naming what is in the
        // way.
        QCOMPARE(
            r[QLatin1String("error")][QLatin1String("path")][QLatin1String("conflict")][QLatin1String(".tag")]
                .toString(),
            result);
    }
}

void TestFakeDropbox::download_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    // For 409 rows body holds the error.path tag instead of content.
    QTest::addColumn<QByteArray>("body"); // or the error.path tag
    QTest::newRow("whole") << sq("{'path':'/Documents/notes.txt'}") << QByteArray() << 200
                           << QByteArray("Quarterly notes\nhello world\n");
    // The Range is inclusive, so bytes 10 to 14 of "Quarterly notes…" are the five bytes "notes",
    // answered with 206.
    QTest::newRow("range") << sq("{'path':'/Documents/notes.txt'}") << QByteArray("bytes=10-14") << 206
                           << QByteArray("notes");
    QTest::newRow("folder") << sq("{'path':'/Documents'}") << QByteArray() << 409 << QByteArray("not_file");
    QTest::newRow("missing") << sq("{'path':'/nope'}") << QByteArray() << 409 << QByteArray("not_found");
}

void TestFakeDropbox::download()
{
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    Headers extra;
    // The Range header is added only for rows that give one; whole downloads send none.
    if (!range.isEmpty())
        extra.append(qMakePair(QByteArray("Range"), range));
    const auto r = call(QStringLiteral("files/download"), arg, status == 206 ? 206 : status, {}, extra);
    // Download errors still come as a JSON body with a 409, even though success replies carry file
    // bytes.
    if (status >= 400) {
        QCOMPARE(r.json()[QLatin1String("error")][QLatin1String("path")][QLatin1String(".tag")]
                     .toString()
                     .toLatin1(),
                 body);
        return;
    }
    QCOMPARE(r.body, body);
    // The metadata of the downloaded file arrives in the result header, not the body.
    const QJsonObject result = parse(r.header("Dropbox-API-Result"));
    QCOMPARE(result[QLatin1String("name")].toString(), QStringLiteral("notes.txt"));
    checkStone(result, QStringLiteral("files"), QStringLiteral("FileMetadata"),
               QStringLiteral("download result"));

    // The same download as a GET with the argument in the URL, then revalidated with its ETag.
    const auto viaGet =
        m_fake->authed("GET",
                       QStringLiteral("/2/files/download?arg=")
                           + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(arg))));
    QCOMPARE(viaGet.status, 200);
    const auto cached =
        m_fake->authed("GET",
                       QStringLiteral("/2/files/download?arg=")
                           + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(arg))),
                       {}, {{"If-None-Match", viaGet.header("ETag")}});
    QCOMPARE(cached.status, 304);
    // Download routes take no form-encoded body type.
    const auto form =
        m_fake->authed("POST", QStringLiteral("/2/files/download"), {},
                       {{"Dropbox-API-Arg", arg}, {"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(form.status, 400);
}

void TestFakeDropbox::resultHeaderIsAscii()
{
    const auto r = call(QStringLiteral("files/download"),
                        "{\"path\":\"/Photos/\\u00c9t\\u00e9 \\u00e0 Paris.jpg\"}", 200);
    const QByteArray header = r.header("Dropbox-API-Result");
    // char may be signed, so bytes of 0x80 and above fail the c > 0 test as well; the header may
    // hold only bytes 1 to 126.
    QVERIFY(std::all_of(header.begin(), header.end(), [](char c) { return c > 0 && c < 0x7f; }));
    QVERIFY2(header.contains("\\u00c9t\\u00e9 \\u00e0 Paris.jpg"), header.constData());
    QCOMPARE(parse(header)[QLatin1String("name")].toString(),
             QStringLiteral("\u00c9t\u00e9 \u00e0 Paris.jpg"));
    // The argument header must be ASCII too.
    const auto raw =
        m_fake->authed("POST", QStringLiteral("/2/files/download"), {},
                       {{"Dropbox-API-Arg",
                         QStringLiteral("{\"path\":\"/Photos/\u00c9t\u00e9 \u00e0 Paris.jpg\"}").toUtf8()}});
    QCOMPARE(raw.status, 400);
}

void TestFakeDropbox::upload_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    // result holds path_display for a new or renamed file, "same rev" when the upload changes
    // nothing, or the error tags joined with '/'.
    QTest::addColumn<QString>("result"); // path_display, "same rev", or the WriteError tags
    QTest::newRow("new") << sq("{'path':'/new/file.bin'}") << QByteArray("fresh") << 200 << "/new/file.bin";
    QTest::newRow("add over different")
        << sq("{'path':'/top.txt','mode':'add'}") << QByteArray("other") << 409 << "conflict/file";
    // Adding bytes identical to the current content of /top.txt is not a conflict; the existing
    // revision is kept.
    QTest::newRow("add over identical")
        << sq("{'path':'/top.txt','mode':'add'}") << QByteArray("top") << 200 << "same rev";
    QTest::newRow("add renamed") << sq("{'path':'/top.txt','autorename':true}") << QByteArray("other") << 200
                                 << "/top (1).txt";
    QTest::newRow("overwrite") << sq("{'path':'/top.txt','mode':'overwrite'}") << QByteArray("other") << 200
                               << "/top.txt";
    // Update mode with a rev other than the current one conflicts with the existing file.
    QTest::newRow("update, old rev") << sq(
        "{'path':'/top.txt','mode':{'.tag':'update','update':'0123456789a'}}")
                                     << QByteArray("other") << 409 << "conflict/file";
    QTest::newRow("onto a folder") << sq("{'path':'/Documents','mode':'overwrite'}") << QByteArray("x") << 409
                                   << "conflict/folder";
    // content_hash is computed locally with the documented block scheme; a hash of different bytes
    // must be refused.
    QTest::newRow("hash matches") << QByteArray("{\"path\":\"/h.txt\",\"content_hash\":\""
                                                + contentHash("hashed") + "\"}")
                                  << QByteArray("hashed") << 200 << "/h.txt";
    QTest::newRow("hash differs") << QByteArray("{\"path\":\"/h.txt\",\"content_hash\":\""
                                                + contentHash("other") + "\"}")
                                  << QByteArray("hashed") << 409 << "content_hash_mismatch";
}

void TestFakeDropbox::upload()
{
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(QString, result);
    // Taken before the upload so the rev and id of /top.txt can be compared with the reply
    // afterwards.
    const QJsonObject before = rpc(QStringLiteral("files/get_metadata"), sq("{'path':'/top.txt'}"));
    const auto r = call(QStringLiteral("files/upload"), arg, status, data);
    const QJsonObject json = r.json();
    if (status == 409) {
        const QJsonObject error = json[QLatin1String("error")].toObject();
        const QJsonObject reason = error[QLatin1String("reason")].toObject();
        // A path error is reported as reason tag plus conflict tag, e.g. "conflict/file"; any
        // other error is just its own tag, e.g. "content_hash_mismatch".
        const QString tags = error[QLatin1String(".tag")].toString() == QLatin1String("path")
            ? reason[QLatin1String(".tag")].toString() + QLatin1Char('/')
                + reason[QLatin1String("conflict")][QLatin1String(".tag")].toString()
            : error[QLatin1String(".tag")].toString();
        QCOMPARE(tags, result);
        if (error[QLatin1String(".tag")].toString() == QLatin1String("path")) {
            // The summary nests one level further than the joined tags, e.g.
            // "path/conflict/file/…".
            QVERIFY2(json[QLatin1String("error_summary")].toString().startsWith(QLatin1String("path/")
                                                                                + result + QLatin1Char('/')),
                     qPrintable(json[QLatin1String("error_summary")].toString()));
            // The refused bytes can still be committed under another name.
            const QByteArray session = error[QLatin1String("upload_session_id")].toString().toUtf8();
            QVERIFY(!session.isEmpty());
            const QJsonObject saved = call(QStringLiteral("files/upload_session/finish"),
                                           "{\"cursor\":{\"session_id\":\"" + session
                                               + "\",\"offset\":" + QByteArray::number(data.size())
                                               + "},\"commit\":{\"path\":\"/saved elsewhere.bin\"}}",
                                           200)
                                          .json();
            QCOMPARE(saved[QLatin1String("path_display")].toString(), QStringLiteral("/saved elsewhere.bin"));
            // The committed file must hold exactly the refused bytes, shown by its content hash.
            QCOMPARE(saved[QLatin1String("content_hash")].toString().toLatin1(), contentHash(data));
        }
        return;
    }
    // A successful upload reports the byte count and the block content hash of what was sent.
    QCOMPARE(json[QLatin1String("size")].toInt(), data.size());
    QCOMPARE(json[QLatin1String("content_hash")].toString().toLatin1(), contentHash(data));
    // An identical add leaves the revision unchanged, so nothing else is checked for that row.
    if (result == QLatin1String("same rev")) {
        QCOMPARE(json[QLatin1String("rev")].toString(), before[QLatin1String("rev")].toString());
        return;
    }
    QCOMPARE(json[QLatin1String("path_display")].toString(), result);
    // Overwriting in place keeps the file id but must produce a new revision.
    if (result == QLatin1String("/top.txt")) { // overwritten in place
        QCOMPARE(json[QLatin1String("id")].toString(), before[QLatin1String("id")].toString());
        QVERIFY(json[QLatin1String("rev")].toString() != before[QLatin1String("rev")].toString());
    }
    // A compact argument is used because the download argument travels in a header, where newlines
    // from the indented form are not wanted.
    QCOMPARE(
        call(QStringLiteral("files/download"),
             QJsonDocument(QJsonObject {{QStringLiteral("path"), result}}).toJson(QJsonDocument::Compact),
             200)
            .body,
        data);
}

void TestFakeDropbox::uploadSession()
{
    // 9 MiB + 123 bytes gives three hash blocks, the last one partial, so the server's block
    // hashing is exercised past one boundary.
    const QByteArray data = pattern(9 * 1024 * 1024 + 123); // more than two 4 MiB hash blocks
    const qsizetype a = 4 * 1024 * 1024, b = 8 * 1024 * 1024;
    // start takes the first 4 MiB; a and b are the offsets where each later part begins.
    const auto start = call(QStringLiteral("files/upload_session/start"), "{}", 200, data.left(a));
    const QString id = start.json()[QLatin1String("session_id")].toString();
    // Builds the session cursor: the session id plus how many bytes the caller believes the server
    // already has.
    const auto cursor = [&](qint64 offset) {
        return QJsonObject {{QStringLiteral("session_id"), id}, {QStringLiteral("offset"), offset}};
    };
    const auto append = [&](qint64 offset, const QByteArray &chunk, int status) {
        return call(QStringLiteral("files/upload_session/append_v2"),
                    QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor(offset)}})
                        .toJson(QJsonDocument::Compact),
                    status, chunk);
    };
    // After this append the session holds b = 8388608 bytes.
    append(a, data.mid(a, b - a), 200);
    // Repeating an append at an offset the server has already passed fails with incorrect_offset
    // and reports the offset it has, here b.
    const auto wrong = append(a, data.mid(a, 10), 409); // a retry of an append that had in fact arrived
    QCOMPARE(wrong.json()[QLatin1String("error")][QLatin1String(".tag")].toString(),
             QStringLiteral("incorrect_offset"));
    QCOMPARE(wrong.json()[QLatin1String("error")][QLatin1String("correct_offset")].toInteger(), b);

    const QJsonObject commit {{QStringLiteral("path"), QStringLiteral("/Big/session.bin")},
                              {QStringLiteral("mode"), QStringLiteral("add")}};
    // A finish with an old offset fails too, but the offset error is nested under lookup_failed.
    const auto badFinish = call(
        QStringLiteral("files/upload_session/finish"),
        QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor(a)}, {QStringLiteral("commit"), commit}})
            .toJson(QJsonDocument::Compact),
        409, data.mid(b));
    QCOMPARE(badFinish.json()[QLatin1String("error")][QLatin1String("lookup_failed")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("incorrect_offset"));
    // Finishing at offset b sends the last 1 MiB + 123 bytes, for a total size of 9437307.
    const auto finish = call(
        QStringLiteral("files/upload_session/finish"),
        QJsonDocument(QJsonObject {{QStringLiteral("cursor"), cursor(b)}, {QStringLiteral("commit"), commit}})
            .toJson(QJsonDocument::Compact),
        200, data.mid(b));
    QCOMPARE(finish.json()[QLatin1String("size")].toInteger(), data.size());
    QCOMPARE(finish.json()[QLatin1String("content_hash")].toString().toLatin1(), contentHash(data));
    // The path is given in lower case to show the finished file is found case-insensitively.
    QCOMPARE(call(QStringLiteral("files/download"), sq("{'path':'/big/session.bin'}"), 200).body, data);
    // A finished session is gone, so a later append gets not_found rather than closed.
    QCOMPARE(append(b, "x", 409).json()[QLatin1String("error")][QLatin1String(".tag")].toString(),
             QStringLiteral("not_found"));

    // A closed session takes no more data.
    const QString closed =
        call(QStringLiteral("files/upload_session/start"), sq("{'close':true}"), 200, "abc")
            .json()[QLatin1String("session_id")]
            .toString();
    const auto late = call(QStringLiteral("files/upload_session/append_v2"),
                           QJsonDocument(QJsonObject {{QStringLiteral("cursor"),
                                                       QJsonObject {{QStringLiteral("session_id"), closed},
                                                                    {QStringLiteral("offset"), 3}}}})
                               .toJson(QJsonDocument::Compact),
                           409, "d");
    QCOMPARE(late.json()[QLatin1String("error")][QLatin1String(".tag")].toString(), QStringLiteral("closed"));
    // An empty upload still gets a content hash, compared here with a fixed value.
    QCOMPARE(call(QStringLiteral("files/upload"), sq("{'path':'/empty'}"), 200, {})
                 .json()[QLatin1String("content_hash")]
                 .toString(),
             QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

void TestFakeDropbox::thumbnails_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("status");
    // Image format for 200 rows, the error tag for 409 rows, and empty for the 400 row.
    QTest::addColumn<QString>("expected"); // image format, or the error tag
    QTest::newRow("png") << "files/get_thumbnail"
                         << sq("{'path':'/Photos/red.png','format':'png','size':'w32h32'}") << 200 << "png";
    // Without format the thumbnail comes back as JPEG.
    QTest::newRow("jpeg by default") << "files/get_thumbnail" << sq("{'path':'/Photos/red.png'}") << 200
                                     << "jpeg";
    // The v2 route names the file through a tagged resource union instead of a plain path.
    QTest::newRow("v2") << "files/get_thumbnail_v2"
                        << sq("{'resource':{'.tag':'path','path':'/Photos/red.png'},'format':'png'}") << 200
                        << "png";
    QTest::newRow("not an image type")
        << "files/get_thumbnail" << sq("{'path':'/top.txt'}") << 409 << "unsupported_extension";
    // A file with an image extension whose content is not a decodable image gets
    // unsupported_image, distinct from unsupported_extension.
    QTest::newRow("not an image") << "files/get_thumbnail"
                                  << QByteArray("{\"path\":\"/Photos/\\u00c9t\\u00e9 \\u00e0 Paris.jpg\"}")
                                  << 409 << "unsupported_image";
    QTest::newRow("missing") << "files/get_thumbnail" << sq("{'path':'/nope.png'}") << 409 << "path";
    // A size outside Stone's enum is an argument error, so the row expects 400 and checks no tag.
    QTest::newRow("bad size") << "files/get_thumbnail" << sq("{'path':'/Photos/red.png','size':'w7h7'}")
                              << 400 << "";
}

void TestFakeDropbox::thumbnails()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, arg);
    QFETCH(int, status);
    QFETCH(QString, expected);
    const auto r = call(route, arg, status);
    if (status == 409)
        QCOMPARE(r.json()[QLatin1String("error")][QLatin1String(".tag")].toString(), expected);
    if (status != 200)
        return;
    QImage image;
    // expected doubles as the format hint for QImage, so "jpeg" rows must actually decode as JPEG.
    QVERIFY(image.loadFromData(r.body, expected.toLatin1().constData()));
    QVERIFY(image.width() <= 64 && image.height() <= 64);
    // The centre pixel must be strongly red, as in the source image, so a blank or wrong image
    // fails.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).red() > 150, true);
}

void TestFakeDropbox::search_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QStringList>("paths");
    // A query matches the start of a word in the name, so "rep" finds the report while "port"
    // finds nothing.
    QTest::newRow("word prefix") << sq("{'query':'rep'}") << words("/documents/report\u00a02024.pdf");
    QTest::newRow("not mid-word") << sq("{'query':'port'}") << QStringList();
    QTest::newRow("all words") << sq("{'query':'report 2024'}") << words("/documents/report\u00a02024.pdf");
    // Only names are searched: "quarterly" appears in the content of notes.txt but matches
    // nothing.
    QTest::newRow("names only") << sq("{'query':'quarterly'}") << QStringList();
    QTest::newRow("scoped") << sq("{'query':'txt','options':{'path':'/Documents/Old'}}")
                            << words("/documents/old/deep.txt");
    // With an extension filter, a query matching only a folder name finds nothing.
    QTest::newRow("extension") << sq("{'query':'documents','options':{'file_extensions':['pdf']}}")
                               << QStringList();
    QTest::newRow("category") << sq("{'query':'red','options':{'file_categories':['image']}}")
                              << words("/photos/red.png");
    // file_categories also takes the tagged form, here selecting folders only.
    QTest::newRow("folders") << sq("{'query':'doc','options':{'file_categories':[{'.tag':'folder'}]}}")
                             << words("/documents");
    // Relies on the test deleting /top.txt first; only a deleted-status search finds it.
    QTest::newRow("deleted") << sq("{'query':'top','options':{'file_status':'deleted'}}")
                             << words("/top.txt");
}

void TestFakeDropbox::search()
{
    QFETCH(QByteArray, arg);
    QFETCH(QStringList, paths);
    // Runs for each row, so /top.txt is deleted in all rows and only the deleted-status search may
    // return it.
    rpc(QStringLiteral("files/delete_v2"), sq("{'path':'/top.txt'}"));
    const QJsonObject r = rpc(QStringLiteral("files/search_v2"), arg);
    QStringList found;
    for (const QJsonValue &m : r[QLatin1String("matches")].toArray())
        found << m[QLatin1String("metadata")][QLatin1String("metadata")][QLatin1String("path_lower")]
                     .toString()
                     .replace(QLatin1Char(' '), QChar(0xa0));
    // Results are sorted before comparison since match order is not fixed by these rows.
    found.sort();
    QCOMPARE(found, paths);
}

void TestFakeDropbox::searchPaging()
{
    const QJsonObject first =
        rpc(QStringLiteral("files/search_v2"), sq("{'query':'txt','options':{'max_results':2}}"));
    QCOMPARE(first[QLatin1String("matches")].toArray().size(), 2);
    QVERIFY(first[QLatin1String("has_more")].toBool());
    const QJsonObject rest =
        rpc(QStringLiteral("files/search/continue_v2"),
            QJsonDocument(QJsonObject {{QStringLiteral("cursor"), first[QLatin1String("cursor")]}}).toJson());
    QCOMPARE(rest[QLatin1String("matches")].toArray().size(), 1); // notes.txt, deep.txt, top.txt
    QVERIFY(!rest[QLatin1String("has_more")].toBool());
}

void TestFakeDropbox::sharedLinks()
{
    const QJsonObject link = rpc(QStringLiteral("sharing/create_shared_link_with_settings"),
                                 sq("{'path':'/Documents/notes.txt'}"));
    QCOMPARE(link[QLatin1String(".tag")].toString(), QStringLiteral("file"));
    const QString url = link[QLatin1String("url")].toString();
    QVERIFY(url.startsWith(QLatin1String("https://www.dropbox.com/scl/fi/")));
    // A second create for the same path is a 409 whose error carries the existing link, so its URL
    // must match the first.
    const QJsonObject again = rpc(QStringLiteral("sharing/create_shared_link_with_settings"),
                                  sq("{'path':'/Documents/notes.txt'}"), 409);
    QCOMPARE(again[QLatin1String("error")][QLatin1String(".tag")].toString(),
             QStringLiteral("shared_link_already_exists"));
    QCOMPARE(again[QLatin1String("error")][QLatin1String("shared_link_already_exists")]
                  [QLatin1String("metadata")][QLatin1String("url")]
                      .toString(),
             url);
    // Settings on a folder link are kept, and the expiry time is echoed back unchanged.
    const QJsonObject folder =
        rpc(QStringLiteral("sharing/create_shared_link_with_settings"),
            sq("{'path':'/"
               "Documents','settings':{'requested_visibility':'public','expires':'2030-01-01T00:00:00Z'}}"));
    QCOMPARE(folder[QLatin1String(".tag")].toString(), QStringLiteral("folder"));
    QCOMPARE(folder[QLatin1String("expires")].toString(), QStringLiteral("2030-01-01T00:00:00Z"));

    // With no path, every link created so far is listed.
    QCOMPARE(rpc(QStringLiteral("sharing/list_shared_links"), "{}")[QLatin1String("links")].toArray().size(),
             2);
    // Listing for the file also returns the link of its parent folder, giving 2, while direct_only
    // keeps only the file's own link.
    QCOMPARE(rpc(QStringLiteral("sharing/list_shared_links"),
                 sq("{'path':'/Documents/notes.txt'}"))[QLatin1String("links")]
                 .toArray()
                 .size(),
             2);
    QCOMPARE(rpc(QStringLiteral("sharing/list_shared_links"),
                 sq("{'path':'/Documents/notes.txt','direct_only':true}"))[QLatin1String("links")]
                 .toArray()
                 .size(),
             1);

    const auto revoked = call(QStringLiteral("sharing/revoke_shared_link"),
                              QJsonDocument(QJsonObject {{QStringLiteral("url"), url}}).toJson(), 200);
    // A successful revoke has a Void result, so the raw body is the JSON literal null.
    QCOMPARE(revoked.body, QByteArray("null"));
    // Revoking the same URL again finds no link and fails with shared_link_not_found.
    QCOMPARE(rpc(QStringLiteral("sharing/revoke_shared_link"),
                 QJsonDocument(QJsonObject {{QStringLiteral("url"), url}}).toJson(),
                 409)[QLatin1String("error")][QLatin1String(".tag")]
                 .toString(),
             QStringLiteral("shared_link_not_found"));
}

void TestFakeDropbox::account()
{
    // The route takes no argument, so the body is the JSON literal null.
    const QJsonObject me = rpc(QStringLiteral("users/get_current_account"), "null");
    QCOMPARE(me[QLatin1String("email")].toString(), QStringLiteral("robin@example.com"));
    QCOMPARE(me[QLatin1String("name")][QLatin1String("display_name")].toString(),
             QStringLiteral("Robin Example"));
    // An empty body is accepted here as well, in contrast to the null literal used above.
    const QJsonObject usage = rpc(QStringLiteral("users/get_space_usage"), {});
    QCOMPARE(usage[QLatin1String("allocation")][QLatin1String("allocated")].toInteger(), 1000000000);
    QVERIFY(usage[QLatin1String("used")].toInteger() > 0);
    // Revoking the token ends it.
    call(QStringLiteral("auth/token/revoke"), "null", 200);
    QCOMPARE(m_fake
                 ->authed("POST", QStringLiteral("/2/users/get_current_account"), "null",
                          {{"Content-Type", "application/json"}})
                 .status,
             401);
}

// Generates main() with a non-GUI application object and runs every private slot.
QTEST_GUILESS_MAIN(TestFakeDropbox)
#include "tst_fakedropbox.moc"
