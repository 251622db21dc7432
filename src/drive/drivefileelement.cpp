/*
 * Turns Drive file resources into tree elements and carries out the user's actions on them.
 * fromResource parses the JSON, replacing a shortcut with its target, and adoptParent copies the
 * parent's account, DriveService and DriveClient so a child can reach the service. Listing,
 * moving, removing and refreshing go to the DriveService, while rename, star, folder creation and
 * share links send DriveQuery requests through the DriveClient. Rename and star show the change at
 * once and undo it if the service refuses. Callbacks hold weak pointers, so an element destroyed
 * before the reply is skipped.
 */
#include "drivefileelement.h"

#include "accounts/account.h"
#include "driveclient.h"
#include "drivefixedfolders.h"
#include "driveservice.h"
#include "local/localfileelement.h"
#include "model/appui.h"
#include "model/delegates.h"
#include "model/dialogs.h"
#include "system/applog.h"
#include "transfers/iconservice.h"
#include "transfers/transferactions.h"
#include "transfers/transferpipeline.h"
#include "transfers/typetables.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeDatabase>

namespace {
// Id used when a resource has no "id", or a shortcut has no "targetId".
const QString kNoId = QStringLiteral("NO ID");

// Gives nullopt for a missing key, a non-string value or text that does not parse as an ISO 8601
// date.
std::optional<QDateTime> dateOf(const QJsonObject &file, QLatin1String key)
{
    const QJsonValue value = file.value(key);
    if (!value.isString())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// The size is read from a decimal string, or from a non-negative JSON number. Anything else gives
// nullopt, e.g. "12a" fails toULongLong and yields nullopt.
std::optional<quint64> sizeOf(const QJsonObject &file)
{
    const QJsonValue value = file.value(QLatin1String("size"));
    if (value.isString()) {
        bool ok = false;
        const quint64 size = value.toString().toULongLong(&ok);
        return ok ? std::optional<quint64>(size) : std::nullopt;
    }
    if (value.isDouble() && value.toDouble() >= 0)
        return quint64(value.toDouble());
    return std::nullopt;
}

// The extension of a file name: after its last dot, where a leading dot starts none.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For example ".bashrc" (dot at 0) and "a." (trailing dot) give no extension, and "a.tar.gz"
    // gives "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

// The chosen export, whichever form the record keeps it in.
[[maybe_unused]] std::optional<ExportType> chosenExport(const std::optional<ExportType> &chosen)
{
    return chosen;
}
// A string choice is tried first as a MIME type, then as an export title, then as a file
// extension. Null or empty means nothing was chosen.
[[maybe_unused]] std::optional<ExportType> chosenExport(const std::optional<QString> &chosen)
{
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    if (const auto byMime = exportTypeForMimeType(*chosen))
        return byMime;
    const auto &byTitle = exportTypesByTitle();
    if (byTitle.contains(*chosen))
        return byTitle.value(*chosen);
    for (auto it = byTitle.cbegin(); it != byTitle.cend(); ++it) {
        if (fileExtension(it.value()) == *chosen)
            return it.value();
    }
    return std::nullopt;
}

void alert(const QString &title, const QString &text)
{
    // Does nothing when no Dialogs instance exists.
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(title, text, QStringLiteral("OK"));
}
} // namespace

DriveFileElement::DriveFileElement(const QUuid &accountId_, const QString &id_, const QString &name_,
                                   const QString &iconLink_, const QString &mimeType_,
                                   const std::optional<QDateTime> &lastModifiedDate_,
                                   const std::optional<QDateTime> &createdDate_, std::optional<quint64> size_)
    : CloudFileElement(accountId_, id_, name_, iconLink_, mimeType_ == folderMimeType, lastModifiedDate_,
                       createdDate_, size_)
    , mimeType(mimeType_)
{
    // Native types have no bytes to fetch directly, and a map cannot be downloaded at all.
    readilyDownloadable = !isGoogleNative(mimeType);
    isDownloadable = mimeType != mapMimeType;
}

DriveFileElement::~DriveFileElement() = default;

bool DriveFileElement::isGoogleNative(const QString &type)
{
    // Exact string match. The shortcut type is not in the list, so a shortcut whose target type is
    // missing counts as having bytes.
    static const QStringList native = {
        QStringLiteral("application/vnd.google-apps.map"),
        QStringLiteral("application/vnd.google-apps.folder"),
        QStringLiteral("application/vnd.google-apps.drawing"),
        QStringLiteral("application/vnd.google-apps.document"),
        QStringLiteral("application/vnd.google-apps.spreadsheet"),
        QStringLiteral("application/vnd.google-apps.presentation"),
        QStringLiteral("application/vnd.google-apps.script"),
    };
    return native.contains(type);
}

std::shared_ptr<DriveFileElement>
DriveFileElement::fromResource(const QJsonObject &file, const std::shared_ptr<DriveFileElement> &parent)
{
    const QString ownType = file.value(QLatin1String("mimeType")).toString();
    QString type;
    QString fileId;
    QString icon;
    // A shortcut takes the target's id and type. If targetMimeType is absent the type stays the
    // shortcut type. The icon is built from the configured icon base and that type.
    if (ownType == shortcutMimeType) {
        const QJsonObject details = file.value(QLatin1String("shortcutDetails")).toObject();
        type = details.value(QLatin1String("targetMimeType")).toString(ownType);
        fileId = details.value(QLatin1String("targetId")).toString(kNoId);
        icon = IconService::configuredTypeIconBase() + QStringLiteral("/32/type/") + type;
    } else {
        // A resource without a type is treated as generic binary data.
        type = ownType.isEmpty() ? QStringLiteral("application/octet-stream") : ownType;
        fileId = file.value(QLatin1String("id")).toString(kNoId);
        icon = file.value(QLatin1String("iconLink")).toString();
        // Rewrites the "/16/" path segment to "/32/", the same size segment the shortcut branch
        // builds.
        icon.replace(QLatin1String("/16/"), QLatin1String("/32/"));
    }
    // Without a parent the element gets a null account id and no service or client, so its later
    // service calls return early.
    const QUuid accountId = parent ? parent->accountId : QUuid();
    auto element =
        std::make_shared<DriveFileElement>(accountId, fileId, file.value(QLatin1String("name")).toString(),
                                           icon, type, dateOf(file, QLatin1String("modifiedTime")),
                                           dateOf(file, QLatin1String("createdTime")), sizeOf(file));
    element->trashed = file.value(QLatin1String("trashed")).toBool();
    element->starred = file.value(QLatin1String("starred")).toBool();
    if (file.value(QLatin1String("webViewLink")).isString())
        element->webViewLink = file.value(QLatin1String("webViewLink")).toString();
    if (file.value(QLatin1String("thumbnailLink")).isString())
        element->thumbnailLink = file.value(QLatin1String("thumbnailLink")).toString();
    // The raw resource is kept alongside the parsed fields.
    element->file = file;
    if (parent)
        element->adoptParent(parent);
    return element;
}

void DriveFileElement::adoptParent(const std::shared_ptr<FileElement> &newParent)
{
    parent = newParent;
    account = newParent->account;
    // Only a Drive parent supplies service and client; any other parent leaves both as they were.
    if (const auto *drive = dynamic_cast<const DriveFileElement *>(newParent.get())) {
        driveService = drive->driveService;
        googleDriveService = drive->googleDriveService;
    }
}

std::shared_ptr<DriveFileElement> DriveFileElement::sharedDrive()
{
    // Requires the element to be owned by a shared_ptr, as shared_from_this does.
    return std::static_pointer_cast<DriveFileElement>(shared_from_this());
}

TransferPipeline *DriveFileElement::transferPipeline() const
{
    return driveService ? driveService->pipeline() : nullptr;
}

void DriveFileElement::refreshChildren(bool expanding)
{
    // The nullopt token starts the listing from its first page, whereas loadNextPage passes the
    // token of a later page.
    if (driveService)
        driveService->loadChildren(sharedDrive(), std::nullopt, expanding, false);
}

void DriveFileElement::loadNextPage(const QString &token)
{
    if (driveService)
        driveService->loadChildren(sharedDrive(), token, false, false);
}

void DriveFileElement::notifyChanged()
{
    if (driveService)
        driveService->refreshFiles();
}

void DriveFileElement::expandInOutline()
{
    if (driveService && driveService->fileServiceDelegate())
        driveService->fileServiceDelegate()->expandElement(shared_from_this());
}

void DriveFileElement::refreshRow()
{
    if (driveService && driveService->fileServiceDelegate())
        driveService->fileServiceDelegate()->refreshRow(*this);
}

void DriveFileElement::rename(const QString &newName)
{
    // The new name is shown at once; oldName is kept so it can be restored if the service refuses.
    const QString oldName = name;
    name = newName;
    refreshRow();
    if (!googleDriveService)
        return;
    DriveQuery query = DriveQuery::filesUpdate(id, QJsonObject {{QStringLiteral("name"), newName}});
    // supportsAllDrives lets the update reach items on shared drives as well.
    query.set(QStringLiteral("supportsAllDrives"), true);
    const std::weak_ptr<FileElement> weak = weak_from_this();
    googleDriveService->execute(
        query, [weak, oldName, newName](const QJsonObject &, const DriveError &error) {
            // Success needs nothing more, since the new name is already shown.
            if (!error)
                return;
            AppLog::log(QStringLiteral("Google drive rename error:\n") + error.localizedDescription());
            alert(QStringLiteral("Unable to rename ") + oldName + QStringLiteral(" to ") + newName,
                  error.localizedDescription());
            if (const auto self = weak.lock()) {
                // Restores the old name only if no later rename has changed it since.
                if (self->name == newName)
                    self->name = oldName;
                self->refreshRow();
            }
        });
}

void DriveFileElement::remove(bool confirmed, bool permanently)
{
    if (driveService)
        driveService->remove({shared_from_this()}, confirmed, permanently);
}

void DriveFileElement::createFolder(const QString &folderName, ElementCompletion completion)
{
    createDriveFile(folderMimeType, folderName, std::move(completion));
}

void DriveFileElement::createDriveFile(const QString &type, const QString &fileName,
                                       ElementCompletion completion)
{
    // Without a client nothing is sent and the completion is never called. On error the failure is
    // only logged and the completion is not called either.
    if (!googleDriveService)
        return;
    DriveQuery query = DriveQuery::filesCreate(QJsonObject {{QStringLiteral("name"), fileName},
                                                            {QStringLiteral("mimeType"), type},
                                                            {QStringLiteral("parents"), QJsonArray {id}}},
                                               DriveService::newFileQueryFields);
    query.set(QStringLiteral("supportsAllDrives"), true);
    const std::weak_ptr<DriveFileElement> weak = sharedDrive();
    googleDriveService->execute(query,
                                [weak, completion](const QJsonObject &created, const DriveError &error) {
                                    if (error) {
                                        AppLog::log(QStringLiteral("Google drive create file error:\n")
                                                    + error.localizedDescription());
                                        return;
                                    }
                                    const auto self = weak.lock();
                                    // The completion gets a new element parsed from the created
                                    // resource under this folder, so it inherits this folder's
                                    // account and service.
                                    if (self && completion)
                                        completion(fromResource(created, self));
                                });
}

void DriveFileElement::receiveElements(const FileElementList &elements, bool)
{
    QList<QUrl> localUrls;
    FileElementList sameAccount;
    FileElementList otherClouds;
    // Sorts the dropped elements three ways. Local files are uploaded by URL, Drive rows of this
    // account are moved here, and other cloud rows, including Drive rows of other accounts, go to
    // receiveFromOtherAccount. Anything else is dropped, and the move flag is ignored.
    for (const FileElementPtr &element : elements) {
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get())) {
            localUrls.append(local->url());
        } else if (dynamic_cast<const DriveFileElement *>(element.get()) && element->accountId == accountId) {
            sameAccount.append(element);
        } else if (dynamic_cast<const CloudFileElement *>(element.get())) {
            otherClouds.append(element);
        }
    }
    if (!otherClouds.isEmpty())
        receiveFromOtherAccount(otherClouds);
    if (!localUrls.isEmpty())
        receiveFiles(localUrls, false);
    if (!sameAccount.isEmpty() && driveService)
        driveService->move(sameAccount, sharedDrive());
}

void DriveFileElement::previewImage(bool, ImageCompletion completion)
{
    // Without a link or a completion it returns without calling back. A malformed link or a
    // missing client calls back with a null image.
    if (!thumbnailLink || !completion)
        return;
    const QUrl link(*thumbnailLink, QUrl::StrictMode);
    if (!googleDriveService || !link.isValid() || link.host().isEmpty()) {
        completion(QImage());
        return;
    }
    // The link of a private file answers only the account's credentials.
    googleDriveService->thumbnail(link, IconService::maxThumbnailBytes,
                                  [completion](const QByteArray &bytes, const DriveError &error) {
                                      // QImage::fromData also gives a null image for bytes it
                                      // cannot decode.
                                      completion(error ? QImage() : QImage::fromData(bytes));
                                  });
}

namespace {
// Sorts only this folder's own rows, in the account's order.
void sortOwnRows(DriveFileElement &folder)
{
    // Without the owning account there is no order to apply, so the rows stay as they are.
    const auto owner = folder.account.lock();
    if (!owner)
        return;
    const Sort order = owner->sort;
    folder.children.reorder([order](QList<FileElementPtr> &list) { FileElement::sortElements(list, order); });
}

QList<std::shared_ptr<DriveFileElement>> expandedDriveChildren(const FileElement &folder)
{
    QList<std::shared_ptr<DriveFileElement>> out;
    for (const FileElementPtr &child : folder.children) {
        // Only expanded Drive children are collected, so the recursion in the sort methods visits
        // only subtrees shown open.
        if (child->isExpanded())
            if (auto drive = std::dynamic_pointer_cast<DriveFileElement>(child))
                out.append(std::move(drive));
    }
    return out;
}
} // namespace

void DriveFileElement::sortChildren()
{
    // A partial listing is in the server's order: only the server can order it anew.
    if (childrenAllLoaded)
        sortOwnRows(*this);
    else
        refreshChildren(false);
    for (const auto &child : expandedDriveChildren(*this))
        child->sortChildren();
}

void DriveFileElement::applySortChange()
{
    // A complete listing of at most 10 rows is sorted locally. A partial or larger one, e.g. 11
    // rows, is listed again with expanding true.
    if (childrenAllLoaded && children.count() <= 10)
        sortOwnRows(*this);
    else
        refreshChildren(true);
    // Expanded children are visited whichever branch ran.
    for (const auto &child : expandedDriveChildren(*this))
        child->applySortChange();
}

void DriveFileElement::setStarred(bool value)
{
    // toggleStar runs only when the state differs, so setting the current value sends nothing.
    if (starred != value)
        toggleStar();
}

void DriveFileElement::toggleStar()
{
    const bool value = !starred;
    // Flipped locally and shown first, then sent to the service.
    starred = value;
    refreshRow();
    if (!googleDriveService)
        return;
    DriveQuery query = DriveQuery::filesUpdate(id, QJsonObject {{QStringLiteral("starred"), value}});
    query.set(QStringLiteral("supportsAllDrives"), true);
    const std::weak_ptr<DriveFileElement> weak = sharedDrive();
    googleDriveService->execute(query, [weak, value](const QJsonObject &, const DriveError &error) {
        const auto self = weak.lock();
        if (error) {
            AppLog::log(QStringLiteral("Google drive add/remove starred error:\n")
                        + error.localizedDescription());
            // The star shows what the service holds, not what was asked for.
            if (self) {
                // Restored only if the star still holds the requested value, so a later toggle is
                // not undone.
                if (self->starred == value)
                    self->starred = !value;
                self->refreshRow();
            }
            return;
        }
        // On success the service's reloadStarred runs.
        if (self && self->driveService)
            self->driveService->reloadStarred();
    });
}

void DriveFileElement::downloadOrOpenOnWeb()
{
    // Native types have no bytes to download, so they are opened in the browser instead.
    if (isGoogleNative(mimeType))
        openOnWeb();
    else
        download();
}

void DriveFileElement::openOnWeb()
{
    if (!webViewLink)
        return;
    const QUrl url(*webViewLink, QUrl::StrictMode);
    // A link that fails strict parsing or has no scheme is not opened.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    TransferActions::openUrl(url);
    // When the UI reports app type 1 it is closed after the link opens.
    if (AppUI *ui = AppUI::current(); ui && ui->appType() == 1)
        ui->close();
}

void DriveFileElement::shareLink(LinkType type, ShareLinkCompletion completion)
{
    if (!completion)
        return;
    // A get link only reads webViewLink; no request is sent.
    if (type == LinkType::get) {
        if (webViewLink)
            completion(webViewLink, std::nullopt);
        else
            completion(std::nullopt, QStringLiteral("This item has no link to share."));
        return;
    }
    if (!googleDriveService) {
        completion(std::nullopt, QStringLiteral("The account is not available."));
        return;
    }
    // Any link type other than sharedEditor or sharedCommenter gets the reader role.
    QString role = QStringLiteral("reader");
    if (type == LinkType::sharedEditor)
        role = QStringLiteral("writer");
    else if (type == LinkType::sharedCommenter)
        role = QStringLiteral("commenter");
    // The permission is for anyone, with the chosen role and allowFileDiscovery false, and only
    // its id is requested back.
    DriveQuery query =
        DriveQuery::permissionsCreate(id,
                                      QJsonObject {{QStringLiteral("type"), QStringLiteral("anyone")},
                                                   {QStringLiteral("role"), role},
                                                   {QStringLiteral("allowFileDiscovery"), false}},
                                      QStringLiteral("id"));
    query.set(QStringLiteral("supportsAllDrives"), true);
    const std::weak_ptr<DriveFileElement> weak = sharedDrive();
    googleDriveService->execute(query, [weak, completion](const QJsonObject &, const DriveError &error) {
        if (error) {
            AppLog::log(QStringLiteral("Google drive get shareable link error:\n")
                        + error.localizedDescription());
            completion(std::nullopt, error.localizedDescription());
            return;
        }
        // After the permission is created, the link passed back is the element's existing
        // webViewLink; the reply's fields are not read.
        const auto self = weak.lock();
        if (self && self->webViewLink)
            completion(self->webViewLink, std::nullopt);
        else
            completion(std::nullopt, QStringLiteral("This item has no link to share."));
    });
}

void DriveFileElement::copyShareableLink()
{
    shareLink(LinkType::get, [](const std::optional<QString> &link, const std::optional<QString> &) {
        // The clipboard is used only in a QGuiApplication; otherwise the link is dropped without a
        // message.
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (link && app)
            QGuiApplication::clipboard()->setText(*link);
    });
}

QString DriveFileElement::safeLocalName(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    // For example "a/b\tc" becomes "a:b_c", since a tab is below 0x20.
    for (const QChar c : raw) {
        if (c == QLatin1Char('/'))
            out += QLatin1Char(':');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QLatin1Char('_');
        else
            out += c;
    }
    // Only exactly "." or ".." are replaced; "..." stays as it is.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("untitled");
    return out;
}

std::optional<DriveFileElement::Export> DriveFileElement::defaultExport(const QString &googleMimeType)
{
    const std::optional<ExportType> type = defaultExportType(googleMimeType);
    if (!type)
        return std::nullopt;
    // ::mimeType names the free function, which the member mimeType hides inside this class.
    return Export {::mimeType(*type), fileExtension(*type)};
}

std::optional<DriveFileElement::Export> DriveFileElement::exportFormat() const
{
    if (!isGoogleNative(mimeType))
        return std::nullopt;
    // An export chosen on the transfer status wins over the type's default.
    if (const std::optional<ExportType> chosen = chosenExport(transferStatus.exportType))
        return Export {::mimeType(*chosen), fileExtension(*chosen)};
    return defaultExport(mimeType);
}

QString DriveFileElement::downloadName() const
{
    const QString base = safeLocalName(name);
    // A folder keeps the sanitized name with no extension.
    if (isFolder)
        return base;
    if (readilyDownloadable) {
        if (!extensionOf(base).isEmpty())
            return base;
        // A name without an extension gets the MIME database's preferred suffix, e.g. "report" of
        // type application/pdf becomes "report.pdf"; an unknown type adds nothing.
        const QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix();
        return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
    }
    const std::optional<Export> format = exportFormat();
    if (!format)
        return base;
    // A native file gets the export extension unless its name already ends with it, e.g. "Notes"
    // with extension "docx" becomes "Notes.docx".
    if (extensionOf(base) == format->extension)
        return base;
    return base + QLatin1Char('.') + format->extension;
}
