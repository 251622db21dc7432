/*
 * Builds local-folder accounts from stored configs and from folders the user adds, each backed by
 * a bookmark saved under the account's uuid. restore resolves the bookmark quickly. When the
 * folder is not found, restore reports failure and starts at most one background search per uuid;
 * a successful search saves a fresh bookmark and asks the account service to retry the failed
 * account. forget deletes the bookmark, and removed unregisters the folder from its monitor. The
 * free functions register the factory and add a new folder unless an account already has its path.
 */
#include "localfolderfactory.h"

#include "accounts/accountservice.h"
#include "filesystemmonitor.h"
#include "fileutil.h"
#include "folderbookmark.h"
#include "localfolder.h"
#include "model/dialogs.h"

#include <QCoreApplication>
#include <QThreadPool>

LocalFolderFactory::LocalFolderFactory(FileSystemMonitor *monitor, AccountService *service)
    : m_monitor(monitor)
    , m_service(service)
{
}

void LocalFolderFactory::restore(const AccountConfig &config, Completion completion)
{
    const std::optional<FolderBookmark> bookmark = FolderBookmark::load(config.uuid);
    if (!bookmark) {
        // A stored bookmark that cannot be decoded is kept: the account stands as failed (and is
        // retried) so that its record survives the next save.
        completion({FolderBookmark::isStored(config.uuid) ? Outcome::failed : Outcome::skipped, nullptr});
        return;
    }
    // Without a walk below the home folder: the recorded place and the former parent folder.
    const std::optional<QByteArray> path = bookmark->resolve(0);
    if (!path) {
        completion({Outcome::failed, nullptr});
        searchInBackground(config.uuid, *bookmark);
        return;
    }
    // When the folder was found at a different place, the bookmark is renewed so the next restore
    // starts from the new place.
    if (*path != bookmark->path) {
        if (const auto renewed = FolderBookmark::create(*path))
            renewed->save(config.uuid);
    }
    completion({Outcome::built,
                Account::create<LocalFolder>(config, FileUtil::urlForPath(*path), m_monitor.data())});
}

void LocalFolderFactory::searchInBackground(const QUuid &uuid, const FolderBookmark &bookmark)
{
    // m_searching holds the uuids with a search in flight, so repeated restores of the same failed
    // account start no second search.
    if (m_searching.contains(uuid))
        return;
    m_searching.insert(uuid);
    // The factory lives as long as the registry holds it; the registry is reached weakly.
    QPointer<AccountService> service = m_service;
    auto *self = this;
    // alive is a shared flag that the queued callback checks before it touches the factory through
    // the raw self pointer.
    auto alive = m_alive;
    QThreadPool::globalInstance()->start([bookmark, uuid, service, self, alive] {
        const std::optional<QByteArray> path = bookmark.resolve();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [path, uuid, service, self, alive] {
                if (!*alive)
                    return;
                self->m_searching.remove(uuid);
                // Nothing more happens when the search failed or when the bookmark was removed
                // meanwhile, as forget does.
                if (!path || !FolderBookmark::load(uuid))
                    return;
                if (const auto renewed = FolderBookmark::create(*path))
                    renewed->save(uuid);
                if (!service)
                    return;
                const AccountPtr current = service->accountsById.value(uuid);
                // Only an account that still stands as a failed placeholder is retried; one that
                // was rebuilt meanwhile is left alone.
                if (isFailedPlaceholder(current))
                    service->retry(std::static_pointer_cast<UninitializedAccount>(current));
            },
            Qt::QueuedConnection);
    });
}

void LocalFolderFactory::forget(const AccountConfig &config, const AccountPtr &)
{
    FolderBookmark::remove(config.uuid);
}

void LocalFolderFactory::removed(const AccountPtr &account)
{
    if (const auto *folder = dynamic_cast<const LocalFolder *>(account.get()); folder && folder->monitor())
        folder->monitor()->remove(folder);
}

std::shared_ptr<LocalFolder> LocalFolderFactory::createFolder(const AccountConfig &config, const QUrl &url)
{
    // The bookmark is made and saved before the account is built, so a URL that cannot be
    // bookmarked gives null and no account. The account's URL comes from the bookmark's path.
    const std::optional<FolderBookmark> bookmark = FolderBookmark::create(FileUtil::pathForUrl(url));
    if (!bookmark)
        return nullptr;
    bookmark->save(config.uuid);
    return Account::create<LocalFolder>(config, FileUtil::urlForPath(bookmark->path), m_monitor.data());
}

void registerLocalFolderFactory(AccountService &service, FileSystemMonitor &monitor)
{
    service.setFactory(Brand::macOS, std::make_shared<LocalFolderFactory>(&monitor, &service));
}

void addLocalFolder(AccountService &service, const QUrl &url)
{
    const QByteArray path = FileUtil::cleanPath(FileUtil::pathForUrl(url));
    // The comparison uses the cleaned path, so the same folder given through an uncleaned URL is
    // still found.
    for (const AccountPtr &account : std::as_const(service.accounts)) {
        const auto *folder = dynamic_cast<const LocalFolder *>(account.get());
        if (folder && folder->folderPath() == path) {
            if (Dialogs *dialogs = Dialogs::instance())
                dialogs->alert(QStringLiteral("Folder already added"),
                               QStringLiteral("Folders can only be added once"), QStringLiteral("OK"));
            return;
        }
    }
    auto *local = dynamic_cast<LocalFolderFactory *>(service.factory(Brand::macOS));
    if (!local)
        return;
    const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::recent, true, std::nullopt};
    // The account is inserted at the top and saved only when createFolder succeeded.
    if (const auto folder = local->createFolder(config, url))
        service.insertAtTopAndSave(folder);
}
