/*
 * Represents one Dropbox file or folder in the file tree and carries out the user's actions on it
 * through the account's DropboxClient. Elements are built from metadata JSON by fromMetadata and
 * take their account and DropboxService from the parent in adoptParent; all network calls go
 * through that service's client. After a rename, updatePath and rebasedPath rewrite the paths of
 * the whole subtree. Asynchronous callbacks hold weak_ptr or QPointer copies, so an element or
 * client destroyed meanwhile is skipped. Sharing, previews and opening on the web use the sharing
 * and thumbnail endpoints.
 */
#include "dropboxfileelement.h"

#include "accounts/account.h"
#include "dropboxclient.h"
#include "dropboxservice.h"
#include "dropboxutil.h"
#include "local/localfileelement.h"
#include "model/appui.h"
#include "model/delegates.h"
#include "model/dialogs.h"
#include "system/applog.h"
#include "transfers/transferactions.h"
#include "transfers/transferpipeline.h"
#include "transfers/uploadelement.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

namespace {
// Id used when the metadata carries none, and for entries that are neither a file nor a folder.
const QString kNoId = QStringLiteral("NO ID");

// A date that is absent, not a string or not parsable gives nullopt rather than an invalid
// QDateTime.
std::optional<QDateTime> dateOf(const QJsonObject &metadata, QLatin1String key)
{
    const QJsonValue value = metadata.value(key);
    if (!value.isString())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// Does nothing when there is no Dialogs instance.
void alert(const QString &title, const QString &text)
{
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(title, text, QStringLiteral("OK"));
}

// Everything before the last slash. A top-level item gives an empty string ("/a" gives "", "/a/b"
// gives "/a"), which childPath then treats as "/".
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}
} // namespace

// Files and folders are both marked downloadable, but only files count as readily downloadable.
DropboxFileElement::DropboxFileElement(const QUuid &accountId_, const QString &id_, const QString &name_,
                                       const QString &iconLink_, bool isFolder_, const QString &path_,
                                       const std::optional<QDateTime> &lastModifiedDate_,
                                       std::optional<quint64> size_)
    : CloudFileElement(accountId_, id_, name_, iconLink_, isFolder_, lastModifiedDate_, std::nullopt, size_)
    , path(path_)
{
    isDownloadable = true;
    readilyDownloadable = !isFolder_;
}

DropboxFileElement::~DropboxFileElement() = default;

// Joins with exactly one slash: childPath("", "x") and childPath("/", "/x") both give "/x", and
// childPath("/a", "b") gives "/a/b". Slashes inside the name are kept.
QString DropboxFileElement::childPath(const QString &folder, const QString &name)
{
    QString base = folder.isEmpty() ? QStringLiteral("/") : folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QString leaf = name;
    while (leaf.startsWith(QLatin1Char('/')))
        leaf.remove(0, 1);
    return base + leaf;
}

std::optional<QString> DropboxFileElement::rebasedPath(const QString &elementPath, const QString &from,
                                                       const QString &to)
{
    // The prefix match ignores case, and the tail after `from` keeps its own case, e.g.
    // rebasedPath("/docs/a", "/Docs", "/x") gives "/x/a".
    if (!elementPath.startsWith(from, Qt::CaseInsensitive))
        return std::nullopt;
    // Whole components only: "/docs" is an ancestor of "/docs/a", not of "/docs 2".
    if (elementPath.size() != from.size() && !from.endsWith(QLatin1Char('/'))
        && elementPath.at(from.size()) != QLatin1Char('/'))
        return std::nullopt;
    return to + elementPath.mid(from.size());
}

// Turns a name into a single local file name: '/' becomes ':' and control characters become '_',
// so "a/b" becomes "a:b". An empty name, "." and ".." become "untitled".
QString DropboxFileElement::safeLocalName(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    for (const QChar c : raw) {
        if (c == QLatin1Char('/'))
            out += QLatin1Char(':');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QLatin1Char('_');
        else
            out += c;
    }
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("untitled");
    return out;
}

std::shared_ptr<DropboxFileElement>
DropboxFileElement::fromMetadata(const QJsonObject &metadata,
                                 const std::shared_ptr<DropboxFileElement> &parent)
{
    // The entry's `.tag` selects a file, a folder or anything else; only files get a size, a date
    // and a content hash.
    const QString tag = metadata.value(QLatin1String(".tag")).toString();
    const QString entryName = metadata.value(QLatin1String("name")).toString();
    QString entryPath = metadata.value(QLatin1String("path_lower")).toString();
    // Without path_lower the path comes from the parent's path and the name, e.g. "/docs" and
    // "a.txt" give "/docs/a.txt".
    if (entryPath.isEmpty())
        entryPath = childPath(parent ? parent->path : QString(), entryName);
    // Without a parent the account id is null.
    const QUuid owner = parent ? parent->accountId : QUuid();
    std::shared_ptr<DropboxFileElement> element;
    if (tag == QLatin1String("file")) {
        const QJsonValue sizeValue = metadata.value(QLatin1String("size"));
        // The size arrives as a JSON number (a double) and is converted to quint64. A missing size
        // gives nullopt, and the transfer size is then 0.
        const std::optional<quint64> size =
            sizeValue.isDouble() ? std::optional<quint64>(quint64(sizeValue.toDouble())) : std::nullopt;
        element = std::make_shared<DropboxFileElement>(
            owner, metadata.value(QLatin1String("id")).toString(kNoId), entryName,
            DropboxUtil::iconName(entryName), false, entryPath,
            dateOf(metadata, QLatin1String("server_modified")), size);
        element->transferStatus.size = size.value_or(0);
        element->contentHash = metadata.value(QLatin1String("content_hash")).toString();
    } else if (tag == QLatin1String("folder")) {
        const QJsonObject sharing = metadata.value(QLatin1String("sharing_info")).toObject();
        // A folder counts as shared when a shared_folder_id appears either inside sharing_info or
        // at the top level; this only picks the icon.
        const bool shared = !sharing.value(QLatin1String("shared_folder_id")).toString().isEmpty()
            || !metadata.value(QLatin1String("shared_folder_id")).toString().isEmpty();
        element = std::make_shared<DropboxFileElement>(
            owner, metadata.value(QLatin1String("id")).toString(kNoId), entryName,
            shared ? QStringLiteral("dbxSharedFolder") : QStringLiteral("dbxFolder"), true, entryPath,
            std::nullopt, 0);
    } else {
        // Any other tag gives an element without an id, not a folder, with the icon for its name.
        element = std::make_shared<DropboxFileElement>(
            owner, kNoId, entryName, DropboxUtil::iconName(entryName), false, entryPath, std::nullopt, 0);
    }
    // Takes the account and service from the parent, so the new element can act at once.
    if (parent)
        element->adoptParent(parent);
    return element;
}

DropboxClient *DropboxFileElement::client() const
{
    // Null when the element has no service yet or the service has no client; callers then do
    // nothing.
    return dropboxService ? dropboxService->client() : nullptr;
}

void DropboxFileElement::adoptParent(const std::shared_ptr<FileElement> &newParent)
{
    // accountId is not changed here. Only parent and account are taken over, plus the service when
    // the parent is a Dropbox element.
    parent = newParent;
    account = newParent->account;
    if (const auto *dropbox = dynamic_cast<const DropboxFileElement *>(newParent.get()))
        dropboxService = dropbox->dropboxService;
}

std::shared_ptr<DropboxFileElement> DropboxFileElement::sharedDropbox()
{
    // Valid only while the element is held by a shared_ptr, as every element from fromMetadata is.
    return std::static_pointer_cast<DropboxFileElement>(shared_from_this());
}

void DropboxFileElement::updatePath(const QString &fromPath, const QString &toPath)
{
    // Copies: the caller may pass this element's own path.
    const QString from = fromPath;
    const QString to = toPath;
    // A path that does not match is left unchanged, but a folder still passes the rebase on to its
    // children.
    if (const auto rebased = rebasedPath(path, from, to))
        path = *rebased;
    if (!isFolder)
        return;
    // The listing cursor is reset whenever a folder is rebased.
    folderCursor.reset();
    for (const FileElementPtr &child : children) {
        if (auto *dropbox = dynamic_cast<DropboxFileElement *>(child.get()))
            dropbox->updatePath(from, to);
    }
}

TransferPipeline *DropboxFileElement::transferPipeline() const
{
    return dropboxService ? dropboxService->pipeline() : nullptr;
}

void DropboxFileElement::refreshChildren(bool)
{
    if (!dropboxService)
        return;
    QPointer<DropboxService> service = dropboxService;
    // The service is guarded because the listing finishes later; when it does, the file view is
    // refreshed whatever the children are.
    dropboxService->loadChildren(sharedDropbox(), [service](const FileElementList &) {
        if (service)
            service->refreshFiles();
    });
}

void DropboxFileElement::notifyChanged()
{
    if (dropboxService)
        dropboxService->refreshFiles();
}

void DropboxFileElement::expandInOutline()
{
    if (dropboxService && dropboxService->fileServiceDelegate())
        dropboxService->fileServiceDelegate()->expandElement(shared_from_this());
}

void DropboxFileElement::refreshRow()
{
    if (dropboxService && dropboxService->fileServiceDelegate())
        dropboxService->fileServiceDelegate()->refreshRow(*this);
}

void DropboxFileElement::rename(const QString &newName)
{
    // The new name shows at once. The callback later keeps it, replaces it with the server's name,
    // or puts the old one back.
    const QString oldName = name;
    const QString oldPath = path;
    name = newName;
    refreshRow();
    DropboxClient *dropbox = client();
    if (!dropbox)
        return;
    // to_path keeps the old parent, so this only renames. With autorename the service may choose a
    // different name on a conflict; the success branch reads that name back from the metadata.
    const QJsonObject arg {{QStringLiteral("from_path"), oldPath},
                           {QStringLiteral("to_path"), childPath(parentPath(oldPath), newName)},
                           {QStringLiteral("allow_shared_folder"), false},
                           {QStringLiteral("autorename"), true},
                           {QStringLiteral("allow_ownership_transfer"), false}};
    const std::weak_ptr<DropboxFileElement> weak = sharedDropbox();
    dropbox->rpc(QStringLiteral("files/move_v2"), arg,
                 [weak, oldName, oldPath, newName](const QJsonObject &result, const DropboxError &error) {
                     const auto self = weak.lock();
                     if (error) {
                         AppLog::log(QStringLiteral("Dropbox rename error:\n") + error.description());
                         alert(QStringLiteral("Unable to rename ") + oldName + QStringLiteral(" to ")
                                   + newName,
                               error.description());
                         if (self) {
                             // The old name returns only if the name is still newName, so a later
                             // rename made meanwhile is not undone.
                             if (self->name == newName)
                                 self->name = oldName;
                             self->refreshRow();
                         }
                         return;
                     }
                     if (!self)
                         return;
                     const QJsonObject metadata = result.value(QLatin1String("metadata")).toObject();
                     const QString lower = metadata.value(QLatin1String("path_lower")).toString();
                     // Without path_lower in the answer, the local name stays newName and the path
                     // is not updated.
                     if (lower.isEmpty())
                         return;
                     self->name = metadata.value(QLatin1String("name")).toString(newName);
                     // Rebases this element's path and, for a folder, the path of every
                     // descendant.
                     self->updatePath(oldPath, lower);
                     self->refreshRow();
                 });
}

void DropboxFileElement::remove(bool confirmed, bool)
{
    if (dropboxService)
        dropboxService->remove({shared_from_this()}, confirmed);
}

void DropboxFileElement::createFolder(const QString &folderName, ElementCompletion completion)
{
    DropboxClient *dropbox = client();
    if (!dropbox)
        return;
    // An empty path is the root, which childPath writes as "/".
    if (path.isEmpty())
        path = QStringLiteral("/");
    // Percent-encoded names are decoded, e.g. "a%20b" becomes "a b"; an empty result falls back to
    // the raw name.
    QString decoded = QUrl::fromPercentEncoding(folderName.toUtf8());
    if (decoded.isEmpty())
        decoded = folderName;
    const std::weak_ptr<DropboxFileElement> weak = sharedDropbox();
    dropbox->rpc(QStringLiteral("files/create_folder_v2"),
                 {{QStringLiteral("path"), childPath(path, decoded)}, {QStringLiteral("autorename"), true}},
                 [weak, completion](const QJsonObject &result, const DropboxError &error) {
                     // Errors are only logged; the completion is not called on failure.
                     if (error) {
                         AppLog::log(QStringLiteral("Dropbox create dir error:\n") + error.description());
                         return;
                     }
                     const auto self = weak.lock();
                     // The new folder's element gets this element as its parent.
                     if (self && completion)
                         completion(fromMetadata(result.value(QLatin1String("metadata")).toObject(), self));
                 });
}

void DropboxFileElement::receiveElements(const FileElementList &elements, bool)
{
    QList<QUrl> localUrls;
    FileElementList sameAccount;
    FileElementList otherClouds;
    // Local files are uploaded, Dropbox elements of this account are moved, and elements of any
    // other cloud go to receiveFromOtherAccount. A Dropbox element of another account counts as
    // another cloud; anything else is ignored.
    for (const FileElementPtr &element : elements) {
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get()))
            localUrls.append(local->url());
        else if (dynamic_cast<const DropboxFileElement *>(element.get()) && element->accountId == accountId)
            sameAccount.append(element);
        else if (dynamic_cast<const CloudFileElement *>(element.get()))
            otherClouds.append(element);
    }
    if (!otherClouds.isEmpty())
        receiveFromOtherAccount(otherClouds);
    for (const QUrl &url : localUrls)
        upload(url, {});
    // Same-account moves are skipped when there is no service.
    if (!sameAccount.isEmpty() && dropboxService)
        dropboxService->moveElements(sameAccount, sharedDropbox());
}

void DropboxFileElement::previewImage(bool large, ImageCompletion completion)
{
    DropboxClient *dropbox = client();
    // No request is made for folders or without a completion.
    if (!dropbox || !completion || isFolder)
        return;
    // JPEG at w960h640 for large previews, w128h128 otherwise.
    const QJsonObject options {
        {QStringLiteral("format"), QStringLiteral("jpeg")},
        {QStringLiteral("size"), large ? QStringLiteral("w960h640") : QStringLiteral("w128h128")},
        {QStringLiteral("mode"), QStringLiteral("fitone_bestfit")}};
    dropbox->thumbnail(path, options, [completion](const QByteArray &bytes, const DropboxError &error) {
        // Errors and bytes that do not decode to an image never reach the completion.
        if (error)
            return;
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull())
            completion(image);
    });
}

void DropboxFileElement::openOnWeb()
{
    DropboxClient *dropbox = client();
    if (!dropbox)
        return;
    const QPointer<DropboxClient> guarded(dropbox);
    const QString itemPath = path;
    // After a successful open, the app's UI is closed when appType() is 1.
    auto open = [] {
        if (AppUI *ui = AppUI::current(); ui && ui->appType() == 1)
            ui->close();
    };
    dropbox->rpc(QStringLiteral("sharing/list_shared_links"), {{QStringLiteral("path"), itemPath}},
                 [guarded, itemPath, open](const QJsonObject &listed, const DropboxError &) {
                     // The list error is ignored: an empty or failed listing leads to creating a
                     // link.
                     const QJsonArray links = listed.value(QLatin1String("links")).toArray();
                     if (!links.isEmpty()) {
                         // StrictMode, the validity check and the scheme check keep malformed URLs
                         // away from openUrl.
                         const QUrl url(links.first().toObject().value(QLatin1String("url")).toString(),
                                        QUrl::StrictMode);
                         if (url.isValid() && !url.scheme().isEmpty() && TransferActions::openUrl(url))
                             open();
                         return;
                     }
                     // An existing link needs no client, but creating one requires the client to
                     // still exist.
                     if (!guarded)
                         return;
                     guarded->rpc(
                         QStringLiteral("sharing/create_shared_link_with_settings"),
                         {{QStringLiteral("path"), itemPath},
                          {QStringLiteral("settings"),
                           QJsonObject {{QStringLiteral("requested_visibility"), QStringLiteral("public")}}}},
                         [guarded, open](const QJsonObject &created, const DropboxError &error) {
                             if (error) {
                                 AppLog::log(QStringLiteral("Dropbox view on web error:\n")
                                             + error.description());
                                 return;
                             }
                             // The revoke is scheduled before the open, so the created link is
                             // revoked after 3000 ms whether or not opening worked. The timer is
                             // tied to the client and is dropped with it.
                             const QString link = created.value(QLatin1String("url")).toString();
                             // The link lives only long enough for the browser to open it.
                             QTimer::singleShot(3000, guarded.data(), [guarded, link] {
                                 if (guarded)
                                     guarded->rpc(QStringLiteral("sharing/revoke_shared_link"),
                                                  {{QStringLiteral("url"), link}},
                                                  [](const QJsonObject &, const DropboxError &) {});
                             });
                             const QUrl url(link, QUrl::StrictMode);
                             if (url.isValid() && !url.scheme().isEmpty() && TransferActions::openUrl(url))
                                 open();
                         });
                 });
}

void DropboxFileElement::shareLink(LinkType, ShareLinkCompletion completion)
{
    // Without a completion there is no one to answer, so no request is made.
    if (!completion)
        return;
    DropboxClient *dropbox = client();
    if (!dropbox) {
        completion(std::nullopt, QStringLiteral("The account is not available."));
        return;
    }
    const QPointer<DropboxClient> guarded(dropbox);
    const QString itemPath = path;
    dropbox->rpc(
        QStringLiteral("sharing/list_shared_links"),
        {{QStringLiteral("path"), itemPath}, {QStringLiteral("direct_only"), true}},
        [guarded, itemPath, completion](const QJsonObject &listed, const DropboxError &) {
            // The item's own link, not one of a folder above it.
            for (const QJsonValue &value : listed.value(QLatin1String("links")).toArray()) {
                const QJsonObject link = value.toObject();
                // Compared without case, so a listed path that differs from the item's only in
                // case still counts.
                if (link.value(QLatin1String("path_lower")).toString().compare(itemPath, Qt::CaseInsensitive)
                        == 0
                    && !link.value(QLatin1String("url")).toString().isEmpty()) {
                    completion(link.value(QLatin1String("url")).toString(), std::nullopt);
                    return;
                }
            }
            if (!guarded) {
                completion(std::nullopt, QStringLiteral("The account is not available."));
                return;
            }
            // Created with default settings, unlike openOnWeb, which asks for public visibility.
            guarded->rpc(
                QStringLiteral("sharing/create_shared_link_with_settings"),
                {{QStringLiteral("path"), itemPath}},
                [completion](const QJsonObject &created, const DropboxError &error) {
                    if (error) {
                        AppLog::log(QStringLiteral("Dropbox shareable link error:\n") + error.description());
                        completion(std::nullopt, error.description());
                        return;
                    }
                    const QString url = created.value(QLatin1String("url")).toString();
                    // A success without a url reports neither a link nor an error.
                    completion(url.isEmpty() ? std::nullopt : std::optional<QString>(url), std::nullopt);
                });
        });
}

void DropboxFileElement::copyShareableLink()
{
    shareLink(LinkType::get, [](const std::optional<QString> &link, const std::optional<QString> &) {
        // qobject_cast yields null outside a GUI application, where there is no clipboard; errors
        // are dropped silently.
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (link && app)
            QGuiApplication::clipboard()->setText(*link);
    });
}

QString DropboxFileElement::downloadName() const
{
    // Local names are derived from the Dropbox name through safeLocalName.
    return safeLocalName(name);
}

void DropboxFileElement::notifyTransferRowRemoved()
{
    // An element whose parent is gone, or one without a service, refreshes nothing.
    if (parent.expired() || !dropboxService)
        return;
    if (TransferDelegate *delegate = dropboxService->pipeline()->transferDelegate)
        delegate->refreshFiles();
}
