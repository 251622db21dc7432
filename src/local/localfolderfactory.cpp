#include "localfolderfactory.h"

#include "accounts/accountservice.h"
#include "filesystemmonitor.h"
#include "fileutil.h"
#include "folderbookmark.h"
#include "localfolder.h"

#include <QCoreApplication>
#include <QThreadPool>

LocalFolderFactory::LocalFolderFactory(FileSystemMonitor *monitor)
    : m_monitor(monitor)
{
}

void LocalFolderFactory::restore(const AccountConfig &config, Completion completion)
{
    const std::optional<FolderBookmark> bookmark = FolderBookmark::load(config.uuid);
    if (!bookmark) {
        completion({Outcome::skipped, nullptr});
        return;
    }
    QPointer<FileSystemMonitor> monitor = m_monitor;
    const auto finish = [config, monitor, completion, bookmark](const std::optional<QByteArray> &path) {
        if (!path) {
            completion({Outcome::failed, nullptr});
            return;
        }
        if (*path != bookmark->path) {
            if (const auto renewed = FolderBookmark::create(*path))
                renewed->save(config.uuid);
        }
        completion({Outcome::built,
                    Account::create<LocalFolder>(config, FileUtil::urlForPath(*path), monitor.data())});
    };
    // Without a walk below the home folder: the recorded place and the former parent folder.
    if (const std::optional<QByteArray> nearby = bookmark->resolve(0)) {
        finish(nearby);
        return;
    }
    QThreadPool::globalInstance()->start([bookmark, finish] {
        const std::optional<QByteArray> path = bookmark->resolve();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [finish, path] { finish(path); }, Qt::QueuedConnection);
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
    const std::optional<FolderBookmark> bookmark = FolderBookmark::create(FileUtil::pathForUrl(url));
    if (!bookmark)
        return nullptr;
    bookmark->save(config.uuid);
    return Account::create<LocalFolder>(config, FileUtil::urlForPath(bookmark->path), m_monitor.data());
}

void registerLocalFolderFactory(AccountService &service, FileSystemMonitor &monitor)
{
    service.setFactory(Brand::macOS, std::make_shared<LocalFolderFactory>(&monitor));
}
