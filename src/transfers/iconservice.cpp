/*
 * Serves row icons from a cache keyed by icon link. At construction the cache is filled with
 * built-in images for the general and Dropbox keys, Drive's special-folder keys and every Drive
 * type-icon address under the configured base. A link not in the cache is fetched over the network
 * with a size cap, decoded and added; the caller gets the placeholder meanwhile and is called back
 * when the icon arrives. Thumbnails use the same capped reading but are neither cached nor
 * deduplicated.
 */
#include "iconservice.h"

#include "settings/defaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QUrl>

#include <memory>

namespace {
struct GeneralRow
{
    GeneralIcon icon;
    const char *key;
    const char *image;
};

// iconKey indexes this table by the enum's value, so its rows must stay in the enum's order; the
// same holds for dropboxRows.
constexpr GeneralRow generalRows[] = {
    {GeneralIcon::threeDots, "threeDots", "threeHorizontalDotsTemplate"},
    {GeneralIcon::dropboxGlyph, "dropboxGlyph", "dropboxGlyphTemplate"},
    {GeneralIcon::driveGlyph, "driveGlyph", "driveGlyphTemplate"},
    {GeneralIcon::uploadFile, "uploadFile", "uploadFileTemplate"},
    {GeneralIcon::uploadFolder, "uploadFolder", "uploadFileTemplate"},
    {GeneralIcon::starFolder, "starFolder", "starTemplate"},
};

struct DropboxRow
{
    DropboxIcon icon;
    const char *key;
    const char *image;
};

constexpr DropboxRow dropboxRows[] = {
    {DropboxIcon::audio, "dbxAudio", "audio"},
    {DropboxIcon::code, "dbxCode", "code"},
    {DropboxIcon::doc, "dbxDoc", "doc"},
    {DropboxIcon::file, "dbxFile", "file"},
    {DropboxIcon::folder, "dbxFolder", "folder"},
    {DropboxIcon::image, "dbxImage", "image"},
    {DropboxIcon::movie, "dbxMovie", "movie"},
    {DropboxIcon::pdf, "dbxPdf", "pdf"},
    {DropboxIcon::ppt, "dbxPpt", "ppt"},
    {DropboxIcon::proj, "dbxProj", "proj"},
    {DropboxIcon::sharedFolder, "dbxSharedFolder", "sharedFolder"},
    {DropboxIcon::spreadsheet, "dbxSpreadsheet", "spreadsheet"},
    {DropboxIcon::txt, "dbxTxt", "txt"},
    {DropboxIcon::zip, "dbxZip", "zip"},
    {DropboxIcon::photoshop, "dbxPsd", "psd"},
    {DropboxIcon::url, "dbxUrl", "url"},
};

// Built-in image → the MIME types whose type-icon addresses show it.
struct DriveTypeRow
{
    const char *image;
    QList<const char *> mimeTypes;
};

// Several MIME types may share one image; the constructor turns each type into its own address
// key.
QList<DriveTypeRow> driveTypeRows()
{
    return {
        {"drive-vnd.google-apps.spreadsheet",
         {"application/vnd.google-apps.spreadsheet",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
        {"drive-vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"application/vnd.ms-excel"}},
        {"drive-vnd.google-apps.document", {"application/vnd.google-apps.document"}},
        {"drive-msword",
         {"application/msword", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {"drive-vnd.google-apps.presentation", {"application/vnd.google-apps.presentation"}},
        {"drive-vnd.openxmlformats-officedocument.presentationml.presentation",
         {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
          "application/vnd.ms-powerpoint"}},
        {"drive-vnd.google-apps.folder",
         {"application/vnd.google-apps.folder", "application/vnd.google-apps.folder+48"}},
        {"drive-vnd.google-apps.folder+shared", {"application/vnd.google-apps.folder+shared"}},
        {"drive-vnd.google-apps.map", {"application/vnd.google-apps.map"}},
        {"drive-pdf", {"application/pdf"}},
        {"drive-image",
         {"image/jpeg", "image/svg+xml", "image/png", "image/tiff", "image/x-photoshop", "image/x-icon"}},
        {"drive-code",
         {"text/csv", "application/json", "text/x-java", "text/x-chdr", "text/x-c++src", "text/plain",
          "text/rtf", "application/x-javascript", "text/xml", "text/html", "text/css"}},
        {"drive-zip", {"application/zip", "application/x-zip-compressed", "application/x-zip"}},
        {"drive-epub+zip", {"application/epub+zip"}},
        {"drive-x-x509-ca-cert", {"application/x-x509-ca-cert"}},
        {"drive-vnd.android.package-archive", {"application/vnd.android.package-archive"}},
        {"drive-audio", {"audio/mp3"}},
        {"drive-x-m4a", {"audio/x-m4a"}},
        {"drive-video", {"video/x-msvideo", "video/quicktime", "video/mp4"}},
        {"drive-app-octet-stream", {"application/octet-stream"}},
        {"drive-octet-stream", {"binary/octet-stream", "application/x-pixelmatorteam-pixelmator-document"}},
    };
}

// These keys are cached under their own names, so a row whose link is one of them gets the
// built-in image of the same name.
const char *const driveSpecialKeys[] = {"sharedWithMe", "starred", "sharedDrive",
                                        "sharedDrives", "myDrive", "driveTrash"};

QString placeholderImage()
{
    return QStringLiteral("threeHorizontalDotsTemplate");
}

// An address worth reading: absolute, with a scheme and a host. The empty text is none.
std::optional<QUrl> addressOf(const QString &text)
{
    // StrictMode rejects malformed text rather than repairing it. A link such as "folder" has no
    // scheme or host and yields nullopt.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString trimmedBase(QString base)
{
    base = base.trimmed();
    // Trailing slashes are dropped so typeIconAddress never doubles them; "base//" becomes "base".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}
} // namespace

QString iconKey(GeneralIcon icon)
{
    return QString::fromLatin1(generalRows[int(icon)].key);
}

QString iconKey(DropboxIcon icon)
{
    return QString::fromLatin1(dropboxRows[int(icon)].key);
}

IconService &IconService::shared()
{
    // Created on first use and never deleted.
    static IconService *instance = new IconService();
    return *instance;
}

IconService::IconService(const QString &typeIconBase, QObject *parent)
    : QObject(parent)
    , m_typeIconBase(trimmedBase(typeIconBase))
{
    for (const char *key : driveSpecialKeys)
        m_driveTable.insert(QString::fromLatin1(key), QString::fromLatin1(key));
    for (const DriveTypeRow &row : driveTypeRows()) {
        // Keys are full addresses built from m_typeIconBase, which the initializer list has
        // already trimmed; a different base gives different keys.
        for (const char *type : row.mimeTypes)
            m_driveTable.insert(typeIconAddress(QString::fromLatin1(type)), QString::fromLatin1(row.image));
    }
    for (const GeneralRow &row : generalRows)
        m_cachedIcons.insert(QString::fromLatin1(row.key), builtinIcon(QString::fromLatin1(row.image)));
    for (const DropboxRow &row : dropboxRows)
        m_cachedIcons.insert(QString::fromLatin1(row.key), builtinIcon(QString::fromLatin1(row.image)));
    // Runs after the Drive table is complete, so every address and special key gets its built-in
    // icon.
    for (auto it = m_driveTable.cbegin(); it != m_driveTable.cend(); ++it)
        m_cachedIcons.insert(it.key(), builtinIcon(it.value()));
}

IconService::~IconService() = default;

QString IconService::defaultTypeIconBase()
{
    return QStringLiteral("https://drive-thirdparty.googleusercontent.com");
}

QString IconService::configuredTypeIconBase()
{
    const std::optional<QString> stored = Defaults::driveTypeIconUrl().value();
    // The stored value is used only when, once trimmed, it is an absolute address with a scheme
    // and host; anything else falls back to the default.
    if (stored && addressOf(trimmedBase(*stored)))
        return trimmedBase(*stored);
    return defaultTypeIconBase();
}

QString IconService::typeIconAddress(const QString &mimeType) const
{
    // For example, base "B" and type "application/pdf" give "B/32/type/application/pdf".
    return m_typeIconBase + QStringLiteral("/32/type/") + mimeType;
}

void IconService::setNetworkAccessManager(QNetworkAccessManager *network)
{
    m_network = network;
}

QNetworkAccessManager *IconService::network()
{
    // An injected manager wins; otherwise one is made on first use and owned as a child of this
    // service.
    if (m_network)
        return m_network;
    if (!m_ownNetwork)
        m_ownNetwork = new QNetworkAccessManager(this);
    return m_ownNetwork;
}

std::optional<QIcon> IconService::cachedIcon(const QString &key) const
{
    const auto it = m_cachedIcons.constFind(key);
    if (it == m_cachedIcons.cend())
        return std::nullopt;
    return *it;
}

QIcon IconService::rowIcon(const QString &iconLink, IconCompletion completion)
{
    // A miss returns the placeholder; the network is asked only when there is a completion to hand
    // the result to.
    if (const std::optional<QIcon> cached = cachedIcon(iconLink))
        return *cached;
    if (completion)
        requestIcon(iconLink, std::move(completion));
    return builtinIcon(placeholderImage());
}

QNetworkReply *IconService::read(const QUrl &url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    // The timeout and a redirect policy that refuses less secure redirects apply to icons and
    // thumbnails alike.
    request.setTransferTimeout(readTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network()->get(request);
    // An image larger than any icon or thumbnail is not read to the end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes) {
            reply->setProperty("perchlyTooLarge", true);
            reply->abort();
        }
    });
    return reply;
}

void IconService::requestIcon(const QString &urlString, IconCompletion completion)
{
    // A cache hit calls the completion at once, before returning.
    if (const std::optional<QIcon> cached = cachedIcon(urlString)) {
        if (completion)
            completion(*cached);
        return;
    }
    // While an address is pending or has been given up, a further request for it is dropped
    // together with its completion.
    if (m_requestedUrlStrings.contains(urlString))
        return;
    // The address is marked before it is checked, so text that is not an address stays marked and
    // is never tried again.
    m_requestedUrlStrings.insert(urlString);
    const std::optional<QUrl> url = addressOf(urlString);
    if (!url)
        return;
    QNetworkReply *reply = read(*url, maxIconBytes);
    const QPointer<IconService> self(this);
    connect(reply, &QNetworkReply::finished, this,
            [self, reply, urlString, completion = std::move(completion)] {
                // Scheduled first so the reply is freed on every return path below.
                reply->deleteLater();
                if (!self)
                    return;
                const bool tooLarge = reply->property("perchlyTooLarge").toBool();
                // A plain network failure clears the mark so a later request retries; an oversized
                // reply is instead handled like undecodable data.
                if (reply->error() != QNetworkReply::NoError && !tooLarge) {
                    self->m_requestedUrlStrings.remove(urlString);
                    return;
                }
                // An oversized reply is not read and becomes a null image.
                const QImage image = tooLarge ? QImage() : QImage::fromData(reply->readAll());
                if (image.isNull())
                    return; // stays requested: not fetched again in this run
                const QIcon icon(QPixmap::fromImage(image));
                // The icon is cached before the completion runs, so a rowIcon call made from
                // inside the completion already finds it.
                self->m_cachedIcons.insert(urlString, icon);
                if (completion)
                    completion(icon);
                self->m_requestedUrlStrings.remove(urlString);
            });
}

void IconService::loadThumbnail(const QString &urlString, ThumbnailCompletion completion)
{
    const std::optional<QUrl> url = addressOf(urlString);
    // Unlike an icon request, a bad address calls the completion with nullopt at once, before
    // returning.
    if (!url) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    QNetworkReply *reply = read(*url, maxThumbnailBytes);
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        if (!completion)
            return;
        // This includes the abort for exceeding maxThumbnailBytes.
        if (reply->error() != QNetworkReply::NoError) {
            completion(std::nullopt);
            return;
        }
        const QImage image = QImage::fromData(reply->readAll());
        // Each call reads anew: thumbnails are not cached, so two calls for one address make two
        // requests.
        completion(image.isNull() ? std::nullopt : std::optional<QImage>(image));
    });
}
