/*
 * Drives IconService against an in-process HTTP server, one fresh server per test, whose routes
 * set each path's reply body, delay and number of initial 500 failures. Each service is given that
 * server's base, so every remote icon, type-icon or thumbnail read lands there and is counted.
 * Tests call rowIcon, requestIcon, cachedIcon and loadThumbnail. They then compare rendered pixels
 * with built-in images and check the server's read counts, which tells cached, built-in and
 * freshly read results apart. The last tests check Dropbox icon keys and the export-type tables,
 * which use no network.
 */
#include "browser/resources.h"
#include "dropbox/dropboxutil.h"
#include "settings/defaults.h"
#include "settings/settingtypes.h"
#include "transfers/iconservice.h"
#include "transfers/typetables.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

// The icon cache and the type tables, with remote icons read from a small HTTP server in the test
// that counts what it is asked for.

namespace {
// Answers GET requests from a table of routes; each route can fail its first reads, answer late,
// and counts how often it was read. Every reply closes its connection.
class IconServer : public QObject
{
public:
    // Reply settings for one request path plus a read counter; serve bumps reads on every request
    // to the path, whether the answer is 200, 500 or 404.
    struct Route
    {
        // An empty body counts as missing: serve answers 404 with the text "missing" rather than
        // an empty 200, which is also what a path never given a route gets from its
        // default-constructed Route.
        QByteArray body;
        QByteArray contentType = "image/png";
        int failFirst = 0; // reads answered with 500 first
        // Postpones writing the reply, which keeps a read in flight long enough for a second
        // caller to ask for the same address.
        int delayMs = 0;
        // Together with failFirst this decides the status: with failFirst 1, read 1 gets 500 and
        // read 2 gets the body.
        int reads = 0;
    };

    IconServer()
    {
        // One newConnection signal may stand for several queued clients, so the loop drains every
        // pending connection.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // No port is given, so the system picks a free one; base() reads it back through
        // serverPort().
        m_server.listen(QHostAddress::LocalHost);
    }

    // No trailing slash, so address(path) expects paths that begin with "/".
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString address(const QString &path) const { return base() + path; }
    // Returns a reference into the hash and creates an empty Route on first use; tests fill in
    // fields before the service asks.
    Route &route(const QString &path) { return m_routes[path]; }
    // value() does not insert, so a path never read gives 0 without adding a route.
    int reads(const QString &path) const { return m_routes.value(path).reads; }
    // Counts requests across all paths; tests use it to prove that nothing was read at all.
    int totalReads() const { return m_total; }

private:
    // Collects bytes per socket until the headers end, answers once, then closes; the socket
    // deletes itself when it disconnects.
    void serve(QTcpSocket *socket)
    {
        // Held in a shared_ptr so every run of the readyRead lambda appends to the same buffer,
        // even when a request arrives in pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Nothing is answered until the blank line that ends the headers has arrived.
            if (!buffer->contains("\r\n\r\n"))
                return;
            // The request line is method, path and protocol separated by spaces; value(1) is the
            // path and gives an empty string if the line has fewer parts.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = QString::fromLatin1(requestLine.value(1));
            // Counted before the status is chosen, so 404 and 500 replies count as reads too.
            ++m_total;
            Route &r = m_routes[path];
            ++r.reads;
            QByteArray status = "200 OK";
            QByteArray body = r.body;
            if (!m_routes.contains(path) || r.body.isEmpty()) {
                status = "404 Not Found";
                body = "missing";
            } else if (r.reads <= r.failFirst) {
                status = "500 Internal Server Error";
                body = "try later";
            }
            // Content-Length and Connection: close tell the client where the reply ends; the
            // socket is then closed from this side.
            const QByteArray reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + r.contentType
                + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                + body;
            // The client may disconnect during the delay, and deleteLater then removes the socket;
            // QPointer turns that into a null check instead of a dangling pointer.
            const QPointer<QTcpSocket> guard(socket);
            // Even a delay of 0 goes through the event loop, so a reply cannot arrive inside the
            // call that started the request.
            QTimer::singleShot(r.delayMs, this, [guard, reply] {
                if (!guard)
                    return;
                guard->write(reply);
                guard->disconnectFromHost();
            });
        });
    }

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    int m_total = 0;
};

// Encodes a solid square of one colour as PNG bytes, the body a route serves as a good icon.
QByteArray pngBytes(const QColor &color, const QSize &size = QSize(8, 8))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage pixels(const QIcon &icon)
{
    // Renders every icon at the same requested size and converts to one pixel format, so icons
    // from different sources compare pixel for pixel; tests read pixel (4, 4), inside even the
    // 8-pixel images.
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool sameImage(const QIcon &a, const QIcon &b)
{
    // A null first icon never matches, so a missing icon cannot pass by equalling another null
    // one.
    return !a.isNull() && pixels(a) == pixels(b);
}

// Records each completion call.
struct Calls
{
    QList<QIcon> icons;
    // The completion captures this Calls by pointer, so the Calls object must still exist whenever
    // the service runs it.
    IconService::IconCompletion record()
    {
        return [this](const QIcon &icon) { icons.append(icon); };
    }
};
} // namespace

// Each test builds its own IconService against the current server, with routes and read counters
// starting empty.
class TestIconService : public QObject
{
    Q_OBJECT

    std::unique_ptr<IconServer> m_server;

private slots:
    // Registers the built-in image resources once, before any test looks them up with builtinIcon
    // or ":/images/" paths.
    void initTestCase() { initPerchlyResources(); }
    // A new server per test gives a new port and read counters at zero.
    void init() { m_server = std::make_unique<IconServer>(); }
    void cleanup() { m_server.reset(); }

    // The common Drive types and the special folders come from built-in images under the keys
    // the Drive rows carry, with no read at all; other keys stay uncached.
    void builtInKeysNeverFetch_data()
    {
        QTest::addColumn<QString>("key"); // "type:" + MIME type for a type-icon address
        QTest::addColumn<QString>("image");
        QTest::newRow("pdf type address")
            << QStringLiteral("type:application/pdf") << QStringLiteral("drive-pdf");
        QTest::newRow("Google document") << QStringLiteral("type:application/vnd.google-apps.document")
                                         << QStringLiteral("drive-vnd.google-apps.document");
        QTest::newRow("xlsx shows the Google sheet image")
            << QStringLiteral("type:application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
            << QStringLiteral("drive-vnd.google-apps.spreadsheet");
        QTest::newRow("shared folder") << QStringLiteral("type:application/vnd.google-apps.folder+shared")
                                       << QStringLiteral("drive-vnd.google-apps.folder+shared");
        // binary/octet-stream is not in the application family, yet it still maps to the
        // octet-stream image.
        QTest::newRow("octet stream of another kind")
            << QStringLiteral("type:binary/octet-stream") << QStringLiteral("drive-octet-stream");
        QTest::newRow("My Drive") << QStringLiteral("myDrive") << QStringLiteral("myDrive");
        QTest::newRow("Drive trash") << QStringLiteral("driveTrash") << QStringLiteral("driveTrash");
        // Dropbox keys map to images whose names differ from the keys, such as dbxPdf to pdf.
        QTest::newRow("Dropbox pdf") << QStringLiteral("dbxPdf") << QStringLiteral("pdf");
        QTest::newRow("Dropbox photoshop") << QStringLiteral("dbxPsd") << QStringLiteral("psd");
        QTest::newRow("Drive account glyph")
            << QStringLiteral("driveGlyph") << QStringLiteral("driveGlyphTemplate");
        QTest::newRow("upload folder: the upload image")
            << QStringLiteral("uploadFolder") << QStringLiteral("uploadFileTemplate");
    }
    void builtInKeysNeverFetch()
    {
        QFETCH(QString, key);
        QFETCH(QString, image);
        IconService service(m_server->base());
        // Type rows use the address the service itself builds, since Drive rows carry that address
        // rather than a bare key.
        if (key.startsWith(QStringLiteral("type:"))) {
            const QString type = key.mid(5);
            key = service.typeIconAddress(type);
            // For application/pdf this is the base followed by /32/type/application/pdf, with the
            // MIME type's slash kept.
            QCOMPARE(key, m_server->base() + QStringLiteral("/32/type/") + type);
            // A body at the type address means a read, if one happened, would both be counted and
            // show red instead of the built-in image.
            m_server->route(QStringLiteral("/32/type/") + type).body = pngBytes(Qt::red);
        }
        Calls calls;
        // rowIcon answers from the cache at once and leaves the completion alone, since nothing
        // more is coming.
        const QIcon shown = service.rowIcon(key, calls.record());
        QVERIFY(sameImage(shown, builtinIcon(image)));
        // Guards against a built-in image that is merely the placeholder, which would let the
        // first check pass for a key that is not cached.
        QVERIFY(!sameImage(shown, builtinIcon(QStringLiteral("threeHorizontalDotsTemplate"))));
        QVERIFY(calls.icons.isEmpty());
        // Unlike rowIcon, requestIcon reports a cached image through the completion, and does so
        // before it returns, since the count is checked without waiting.
        service.requestIcon(key, calls.record());
        QCOMPARE(calls.icons.size(), 1);
        QVERIFY(sameImage(calls.icons.first(), builtinIcon(image)));
        // Gives any network read that might have started time to reach the server before the count
        // is checked.
        QTest::qWait(50);
        QCOMPARE(m_server->totalReads(), 0);
    }

    // Every image the Drive table names is shipped, and the table has its 51 keys; the 16-pixel
    // address of a type is not one of them (rows carry the 32-pixel one).
    void driveTableImagesExist()
    {
        // driveTable maps keys to image names; each name must exist as an SVG among the resources
        // under :/images/.
        IconService service(m_server->base());
        QCOMPARE(service.driveTable().size(), 51);
        for (auto it = service.driveTable().cbegin(); it != service.driveTable().cend(); ++it)
            QVERIFY2(QFile::exists(QStringLiteral(":/images/") + it.value() + QStringLiteral(".svg")),
                     qPrintable(it.value()));
        // cachedIcon tests false for an address with no entry; here the 16-pixel form of the pdf
        // type address.
        QVERIFY(!service.cachedIcon(m_server->base() + QStringLiteral("/16/type/application/pdf")));
    }

    // An empty or unusable iconLink shows the placeholder and reads nothing, now or later.
    void invalidAddressesAreNotRead_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("icons/a.png");
        QTest::newRow("not an address") << QStringLiteral("http://[::1");
    }
    void invalidAddressesAreNotRead()
    {
        QFETCH(QString, link);
        IconService service(m_server->base());
        Calls calls;
        const QIcon shown = service.rowIcon(link, calls.record());
        // An unusable link shows the three-dots placeholder image.
        QVERIFY(sameImage(shown, builtinIcon(QStringLiteral("threeHorizontalDotsTemplate"))));
        // The link is marked as requested at once, before any read, and that mark is what keeps
        // later calls from trying it.
        QVERIFY(service.isRequested(link));
        // A second request neither reads nor calls the completion; the 50 ms wait gives a stray
        // read time to show up.
        service.requestIcon(link, calls.record());
        QTest::qWait(50);
        QVERIFY(calls.icons.isEmpty());
        QCOMPARE(m_server->totalReads(), 0);
        // The mark is still set after the wait, so the link stays blocked for this service.
        QVERIFY(service.isRequested(link));
    }

    // Two rows asking while the read runs: one read, only the first row hears of it, and both
    // find the image in the cache afterwards.
    void oneReadPerAddressAtATime()
    {
        IconService service(m_server->base());
        IconServer::Route &r = m_server->route(QStringLiteral("/icons/kml"));
        r.body = pngBytes(Qt::green);
        // The 150 ms delay keeps the first read in flight while the second row asks.
        r.delayMs = 150;
        const QString link = m_server->address(QStringLiteral("/icons/kml"));
        Calls first;
        Calls second;
        service.rowIcon(link, first.record());
        // The second call finds a read under way, so it starts none, and its completion is never
        // run.
        service.rowIcon(link, second.record());
        QVERIFY(service.isRequested(link));
        // QTRY_COMPARE runs the event loop until the delayed reply arrives and the first
        // completion runs.
        QTRY_COMPARE(first.icons.size(), 1);
        QCOMPARE(pixels(first.icons.first()).pixelColor(4, 4), QColor(Qt::green));
        // Another 100 ms to catch a late second call or a second read.
        QTest::qWait(100);
        QVERIFY(second.icons.isEmpty());
        QCOMPARE(m_server->reads(QStringLiteral("/icons/kml")), 1);
        // After a good read the requested mark is cleared and the image is served from the cache.
        QVERIFY(!service.isRequested(link));
        // Both rows, asking again, get the image at once.
        QCOMPARE(pixels(service.rowIcon(link, second.record())).pixelColor(4, 4), QColor(Qt::green));
        QVERIFY(second.icons.isEmpty());
        QCOMPARE(m_server->totalReads(), 1);
    }

    // A failed read is forgotten: nothing is cached or called, and the next request reads again.
    void failedReadIsTriedAgain()
    {
        IconService service(m_server->base());
        IconServer::Route &r = m_server->route(QStringLiteral("/icons/flaky"));
        r.body = pngBytes(Qt::blue);
        // Read 1 gets 500; read 2 would get the blue image.
        r.failFirst = 1;
        const QString link = m_server->address(QStringLiteral("/icons/flaky"));
        Calls calls;
        service.requestIcon(link, calls.record());
        // The mark clearing is how the test knows the failed read has ended.
        QTRY_VERIFY(!service.isRequested(link));
        QVERIFY(calls.icons.isEmpty());
        // Nothing is cached from a 500, so the next request must go to the server again.
        QVERIFY(!service.cachedIcon(link));
        QCOMPARE(m_server->reads(QStringLiteral("/icons/flaky")), 1);
        // The same link asked again is read a second time and now succeeds.
        service.requestIcon(link, calls.record());
        QTRY_COMPARE(calls.icons.size(), 1);
        QCOMPARE(pixels(calls.icons.first()).pixelColor(4, 4), QColor(Qt::blue));
        QCOMPARE(m_server->reads(QStringLiteral("/icons/flaky")), 2);
    }

    // Bytes that are no image (or far too many of them) are not read again in this run.
    void notAnImageIsNotReadAgain_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("text") << QByteArray("<html>sign in first</html>");
        // A real image, but of more bytes than any icon has.
        QImage noise(1400, 1400, QImage::Format_ARGB32);
        quint32 seed = 1;
        for (int y = 0; y < noise.height(); ++y) {
            // Each pixel takes the next value of a multiply-add recurrence, so neighbouring pixels
            // differ and PNG compression can barely shrink the 1400 by 1400 image.
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = seed = seed * 1664525u + 1013904223u;
        }
        QByteArray large;
        QBuffer buffer(&large);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        // QVERIFY in the data function fails the test if the encoded image is not above the limit,
        // which would leave this row testing nothing.
        QVERIFY(large.size() > IconService::maxIconBytes);
        QTest::newRow("larger than any icon") << large;
    }
    void notAnImageIsNotReadAgain()
    {
        QFETCH(QByteArray, body);
        IconService service(m_server->base());
        m_server->route(QStringLiteral("/icons/odd")).body = body;
        const QString link = m_server->address(QStringLiteral("/icons/odd"));
        Calls calls;
        service.requestIcon(link, calls.record());
        // Waits until the server has seen the read, then 200 ms more for the service to reject the
        // bytes.
        QTRY_COMPARE(m_server->reads(QStringLiteral("/icons/odd")), 1);
        QTest::qWait(200);
        QVERIFY(calls.icons.isEmpty());
        // Unlike a failed read, rejected bytes leave the link marked as requested, which blocks
        // further reads.
        QVERIFY(service.isRequested(link));
        // The row still shows the placeholder, and asking again starts no second read.
        QVERIFY(sameImage(service.rowIcon(link, calls.record()),
                          builtinIcon(QStringLiteral("threeHorizontalDotsTemplate"))));
        QTest::qWait(100);
        QCOMPARE(m_server->reads(QStringLiteral("/icons/odd")), 1);
        QVERIFY(calls.icons.isEmpty());
    }

    // Thumbnails are read on every call and never cached; anything but an image gives none.
    void thumbnails()
    {
        IconService service(m_server->base());
        // A 40 by 30 image, so the returned size shows the thumbnail keeps its own dimensions.
        m_server->route(QStringLiteral("/thumb/a")).body = pngBytes(Qt::red, QSize(40, 30));
        m_server->route(QStringLiteral("/thumb/text")).body = "not an image";
        QList<std::optional<QImage>> got;
        const auto record = [&got](const std::optional<QImage> &image) { got.append(image); };
        // Both loads of one address reach the server: thumbnails get neither a cache nor a shared
        // in-flight read.
        service.loadThumbnail(m_server->address(QStringLiteral("/thumb/a")), record);
        service.loadThumbnail(m_server->address(QStringLiteral("/thumb/a")), record);
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(m_server->reads(QStringLiteral("/thumb/a")), 2);
        // The optional tests true only when an image came back.
        QVERIFY(got.at(0) && got.at(1));
        QCOMPARE(got.at(0)->size(), QSize(40, 30));
        // The thumbnail address is not placed in the icon cache either.
        QVERIFY(!service.cachedIcon(m_server->address(QStringLiteral("/thumb/a"))));
        got.clear();
        // An empty address calls back before loadThumbnail returns, with no image.
        service.loadThumbnail(QString(), record);
        QCOMPARE(got.size(), 1); // at once
        service.loadThumbnail(m_server->address(QStringLiteral("/thumb/text")), record);
        // An unknown path gets the server's 404, which also yields no image.
        service.loadThumbnail(m_server->address(QStringLiteral("/thumb/missing")), record);
        // Three results: the empty address, the text body and the 404.
        QTRY_COMPARE(got.size(), 3);
        for (const auto &image : std::as_const(got))
            QVERIFY(!image);
    }

    // The type-icon base comes from the settings (trailing slashes dropped); unset or unusable
    // values give the service's own host.
    void typeIconBaseSetting_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("base");
        // The fallback for unset or unusable values, taken from the service itself.
        const QString host = IconService::defaultTypeIconBase();
        QTest::newRow("unset") << std::optional<QString>() << host;
        QTest::newRow("local server") << std::optional<QString>(QStringLiteral("http://127.0.0.1:8123/"))
                                      << QStringLiteral("http://127.0.0.1:8123");
        // A bare word with no scheme counts as unusable.
        QTest::newRow("not an address") << std::optional<QString>(QStringLiteral("icons")) << host;
    }
    void typeIconBaseSetting()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, base);
        // Reset, remove the settings file, reset again: the store starts with no saved values
        // before this row's value is written.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        Defaults::driveTypeIconUrl().setValue(stored);
        // Built with no base, so the service reads the setting when it is constructed; the value
        // must already be stored.
        IconService service;
        QCOMPARE(service.typeIconBase(), base);
        // Built-in type images are registered under whichever base is in use, e.g. the trimmed
        // local-server base followed by /32/type/application/pdf.
        QVERIFY(service.cachedIcon(base + QStringLiteral("/32/type/application/pdf")));
        // Clears the stored value so later tests see the setting unset.
        Defaults::driveTypeIconUrl().setValue(std::nullopt);
    }

    // The Dropbox kind comes from the lower-cased extension of the last path component alone.
    void dropboxIconNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("upper-case PDF") << QStringLiteral("Report.PDF") << QStringLiteral("dbxPdf");
        // Only gz is looked at, and it maps to the zip key.
        QTest::newRow("only the last extension")
            << QStringLiteral("backup.tar.gz") << QStringLiteral("dbxZip");
        QTest::newRow("no period") << QStringLiteral("README") << QStringLiteral("dbxFile");
        // A trailing period gives an empty extension, treated like having none.
        QTest::newRow("ends in a period") << QStringLiteral("notes.") << QStringLiteral("dbxFile");
        QTest::newRow("proj is code") << QStringLiteral("app.proj") << QStringLiteral("dbxCode");
        QTest::newRow("exe is code") << QStringLiteral("setup.exe") << QStringLiteral("dbxCode");
        QTest::newRow("csv is code") << QStringLiteral("table.csv") << QStringLiteral("dbxCode");
        // The period sits in a folder name, and only the last component counts.
        QTest::newRow("period in a folder name")
            << QStringLiteral("/v1.pdf/README") << QStringLiteral("dbxFile");
        QTest::newRow("path") << QStringLiteral("/Photos/2024/IMG_1.JPG") << QStringLiteral("dbxImage");
        QTest::newRow("keynote") << QStringLiteral("/talk.key") << QStringLiteral("dbxPpt");
        QTest::newRow("photoshop") << QStringLiteral("art.PsD") << QStringLiteral("dbxPsd");
        QTest::newRow("unknown") << QStringLiteral("disk.iso") << QStringLiteral("dbxFile");
    }
    void dropboxIconNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(DropboxUtil::iconName(path), key);
        // Every key iconName can return must be a built-in entry in a new service's cache.
        QVERIFY(IconService(m_server->base()).cachedIcon(key));
    }

    // Which formats a Google type exports to, its default, and the titles the menu shows.
    void exportTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("defaultMime");
        QTest::addColumn<QStringList>("titles");
        // In every list the default export type comes first.
        QTest::newRow("document")
            << QStringLiteral("application/vnd.google-apps.document")
            << QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")
            << QStringList {QStringLiteral("Export as docx"), QStringLiteral("Export as pdf"),
                            QStringLiteral("Export as txt")};
        QTest::newRow("spreadsheet")
            << QStringLiteral("application/vnd.google-apps.spreadsheet")
            << QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
            << QStringList {QStringLiteral("Export as xlsx"), QStringLiteral("Export as csv"),
                            QStringLiteral("Export as pdf")};
        QTest::newRow("presentation")
            << QStringLiteral("application/vnd.google-apps.presentation")
            << QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")
            << QStringList {QStringLiteral("Export as pptx"), QStringLiteral("Export as pdf")};
        QTest::newRow("drawing") << QStringLiteral("application/vnd.google-apps.drawing")
                                 << QStringLiteral("image/jpeg")
                                 << QStringList {QStringLiteral("Export as jpeg"),
                                                 QStringLiteral("Export as png"),
                                                 QStringLiteral("Export as svg")};
        QTest::newRow("script") << QStringLiteral("application/vnd.google-apps.script")
                                << QStringLiteral("application/vnd.google-apps.script+json")
                                << QStringList {QStringLiteral("Export as json")};
        // Types with no export give no default and an empty list; the same holds for non-Google
        // types and an empty type.
        QTest::newRow("map") << QStringLiteral("application/vnd.google-apps.map") << QString()
                             << QStringList();
        QTest::newRow("folder") << QStringLiteral("application/vnd.google-apps.folder") << QString()
                                << QStringList();
        QTest::newRow("ordinary pdf") << QStringLiteral("application/pdf") << QString() << QStringList();
        QTest::newRow("no type") << QString() << QString() << QStringList();
    }
    void exportTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, defaultMime);
        QFETCH(QStringList, titles);
        // An empty result, for types that cannot be exported, is compared as an empty string.
        const std::optional<ExportType> chosen = defaultExportType(type);
        QCOMPARE(chosen ? mimeType(*chosen) : QString(), defaultMime);
        QStringList shown;
        for (ExportType choice : exportChoices(type)) {
            shown << menuTitle(choice);
            // Every title leads back to its type, and the type to its MIME type.
            QCOMPARE(exportTypesByTitle().value(menuTitle(choice)), choice);
            QCOMPARE(exportTypeForMimeType(mimeType(choice)), std::optional<ExportType>(choice));
        }
        QCOMPARE(shown, titles);
        // Ten distinct titles across all rows: docx, pdf, txt, xlsx, csv, pptx, jpeg, png, svg and
        // json; pdf serves three types but is one entry, since each maps back to the same choice.
        QCOMPARE(exportTypesByTitle().size(), 10);
        // doc without the x has no entry.
        QVERIFY(!exportTypesByTitle().contains(QStringLiteral("Export as doc")));
    }
};

// Icons are drawn to pixmaps, which needs a GUI application object rather than a core one.
QTEST_MAIN(TestIconService)
#include "tst_iconservice.moc"
