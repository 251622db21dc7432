#pragma once

#include "model/fileelement.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Built-in images that stand for accounts and rows; the key is the case name.
enum class GeneralIcon { threeDots, dropboxGlyph, driveGlyph, uploadFile, uploadFolder, starFolder };
// The kinds of Dropbox file and folder, each with its own image.
enum class DropboxIcon {
    audio,
    code,
    doc,
    file,
    folder,
    image,
    movie,
    pdf,
    ppt,
    proj,
    sharedFolder,
    spreadsheet,
    txt,
    zip,
    photoshop,
    url
};

// The iconLink key of a built-in icon ("driveGlyph", "dbxPdf" ...).
QString iconKey(GeneralIcon icon);
QString iconKey(DropboxIcon icon);

// Turns an element's iconLink into an image. The cache starts with every built-in image under its
// key (account glyphs, Dropbox kinds, Drive special folders and the common Drive type icons, keyed
// by their type-icon addresses), so those never touch the network. Any other address is fetched
// once, on demand; while a fetch runs, further requests for that address are dropped, and only
// the first caller hears of the image. Main thread only; replies arrive on the main thread.
class IconService : public QObject
{
    Q_OBJECT
public:
    using IconCompletion = FileElement::IconCompletion;
    using ThumbnailCompletion = std::function<void(const std::optional<QImage> &)>;

    // The one instance, made on first use with the type-icon base address from the settings.
    static IconService &shared();

    // `typeIconBase`: the address the Drive type icons live under, without a trailing slash.
    explicit IconService(const QString &typeIconBase = configuredTypeIconBase(), QObject *parent = nullptr);
    ~IconService() override;

    // The service's own type-icon host, and the setting's value over it.
    static QString defaultTypeIconBase();
    static QString configuredTypeIconBase();
    QString typeIconBase() const { return m_typeIconBase; }
    // The 32-pixel type-icon address of a MIME type: the address a Drive file of that type carries.
    QString typeIconAddress(const QString &mimeType) const;

    // Fetches go through this manager (the program's shared one); without one the service makes
    // its own on first fetch.
    void setNetworkAccessManager(QNetworkAccessManager *network);

    // The cached image under `key`, or none. Never fetches.
    std::optional<QIcon> cachedIcon(const QString &key) const;
    bool isRequested(const QString &urlString) const { return m_requestedUrlStrings.contains(urlString); }

    // The image of `iconLink` when cached; otherwise the placeholder, and with a completion the
    // image is requested (requestIcon) and handed to the completion when it arrives.
    QIcon rowIcon(const QString &iconLink, IconCompletion completion = {});
    // Calls the completion at once with a cached image; otherwise starts a fetch unless one is
    // running for the address. A failed read lets a later request try again; bytes that are no
    // image, or an address that is not valid, are not requested again in this run.
    void requestIcon(const QString &urlString, IconCompletion completion);
    // Reads the image at the address every time (no cache); the completion receives none when
    // the address is invalid, the read fails or the bytes are no image.
    void loadThumbnail(const QString &urlString, ThumbnailCompletion completion);

    // The Drive table: its 6 fixed keys and 45 type-icon addresses with their built-in images.
    const QHash<QString, QString> &driveTable() const { return m_driveTable; }

    static constexpr qint64 maxIconBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxThumbnailBytes = 32 * 1024 * 1024;
    static constexpr int readTimeoutMs = 30 * 1000;

private:
    QNetworkAccessManager *network();
    QNetworkReply *read(const QUrl &url, qint64 maxBytes);

    QString m_typeIconBase;
    QHash<QString, QIcon> m_cachedIcons;
    QSet<QString> m_requestedUrlStrings;
    // Key or address → built-in image name.
    QHash<QString, QString> m_driveTable;
    QPointer<QNetworkAccessManager> m_network;
    QNetworkAccessManager *m_ownNetwork = nullptr;
};
