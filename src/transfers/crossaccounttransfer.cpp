/*
 * Implements the cross-account copy. receive makes one staging folder, queues every cloud source
 * to download into it, and starts each download. The completion from uploadStagedCopy then uploads
 * the staged copy through uploadStaged, and the completion from removeStagedItem deletes that
 * copy. makeStagingDirectory and removeStagedItemNow keep all staged data below stagingRoot, and
 * deletion refuses any path outside it. The completions hold the source and destination weakly, so
 * an element that is gone by then is skipped and its staged copy deleted.
 */
#include "crossaccounttransfer.h"

#include "foldererror.h"
#include "model/dialogs.h"
#include "settings/defaults.h"
#include "system/applog.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {
void logStagingFailure(const QString &description)
{
    AppLog::log(QStringLiteral("Unable to create temp directory error:\n") + description);
}

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// When the destination is gone the staged copy has nowhere to go, so it is deleted at once;
// otherwise it is deleted when the upload's completion runs.
void uploadStaged(const std::weak_ptr<CloudFileElement> &destination, const QUrl &staged)
{
    if (const auto target = destination.lock())
        target->upload(staged, CrossAccountTransfer::removeStagedItem(staged));
    else
        CrossAccountTransfer::removeStagedItemNow(staged);
}
} // namespace

QString CrossAccountTransfer::stagingRoot()
{
    return QDir::tempPath() + QStringLiteral("/com.vantrelso.Perchly");
}

std::optional<QUrl> CrossAccountTransfer::makeStagingDirectory()
{
    const QString root = stagingRoot();
    // mkpath also succeeds when the temporary directory already exists, so this fails only when
    // the directory cannot be made.
    if (!QDir().mkpath(QDir::tempPath())) {
        logStagingFailure(QStringLiteral("Unable to create ") + QDir::tempPath());
        return std::nullopt;
    }
    // The temporary directory is shared by every user: the staging root must be a real folder
    // that belongs to this user and that nobody else can write to.
    const QByteArray rootPath = QFile::encodeName(root);
    // Mode 0700 is masked by the umask. An existing root (EEXIST) is accepted here and then vetted
    // by the checks below.
    if (::mkdir(rootPath.constData(), 0700) != 0 && errno != EEXIST) {
        logStagingFailure(errnoText());
        return std::nullopt;
    }
    struct stat info;
    // Uses lstat rather than stat, so a symbolic link standing in for the root is seen as a link,
    // fails S_ISDIR and is refused rather than followed.
    if (::lstat(rootPath.constData(), &info) != 0) {
        logStagingFailure(errnoText());
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        logStagingFailure(root + QStringLiteral(" is not a private folder of this user"));
        return std::nullopt;
    }
    // Each call gets its own subfolder named by a fresh upper-case UUID; unlike the root, a
    // subfolder that already exists is an error.
    const QString path =
        root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        logStagingFailure(errnoText());
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path);
}

void CrossAccountTransfer::receive(const CloudFileElementPtr &destination, const FileElementList &elements)
{
    if (elements.isEmpty())
        return;
    // One staging folder serves the whole drop; when it cannot be made, nothing is queued.
    const std::optional<QUrl> staging = destination->makeStagingDirectory();
    if (!staging)
        return;
    // The explanation is shown once, because the setting is switched on only after the alert was
    // put up; with no dialogs instance it is shown again next time.
    if (!Defaults::transferAcrossCloudsOK().isOn(false)) {
        if (Dialogs *dialogs = Dialogs::instance()) {
            dialogs->alert(
                QStringLiteral("Moving files across cloud accounts"),
                QStringLiteral("Files moved from one cloud account to another will be downloaded to "
                               "temporary storage on your device, then uploaded to the destination."),
                QStringLiteral("OK"));
            Defaults::transferAcrossCloudsOK().setEnabled(true);
        }
    }
    // Elements that are not cloud elements are skipped, and so is a source whose record could not
    // be queued; that record then ends in error.
    for (const FileElementPtr &element : elements) {
        const auto source = std::dynamic_pointer_cast<CloudFileElement>(element);
        if (!source)
            continue;
        // The record is not part of a directory transfer and is a root only for folders. With no
        // destination given, it takes a free download name inside the shared staging folder, so
        // two sources with the same name do not collide.
        if (!source->queueTransfer(false, source->isFolder, staging, std::nullopt,
                                   uploadStagedCopy(source, destination)))
            continue;
        // A folder's inner files get clearOnCompletion, while the folder's own record keeps the
        // uploadStagedCopy completion queued above.
        if (source->isFolder)
            source->startFolderDownload(clearOnCompletion());
        else
            source->startDownload();
    }
}

CrossAccountTransfer::Completion
CrossAccountTransfer::uploadStagedCopy(const CloudFileElementPtr &source,
                                       const CloudFileElementPtr &destination)
{
    // Weak: the source's own record holds this completion.
    const std::weak_ptr<CloudFileElement> weakSource = source;
    const std::weak_ptr<CloudFileElement> weakDestination = destination;
    return [weakSource, weakDestination](const TransferInfo &info) {
        // Without a destination URL there is no staged copy to act on.
        if (!info.destUrl)
            return;
        const QUrl staged = *info.destUrl;
        // The copy arrived whole: the source's record is reset so its row stops showing the
        // transfer, and then the copy is uploaded.
        if (info.state == TransferState::complete) {
            if (const auto s = weakSource.lock()) {
                s->transferStatus.reset();
                s->refreshRow();
            }
            uploadStaged(weakDestination, staged);
            return;
        }
        const auto folderError = std::dynamic_pointer_cast<const FolderError>(info.error);
        if (!folderError)
            return;
        // When every child failed, for example 3 of 3, there is nothing to upload and the staging
        // is deleted without asking; when 1 of 3 failed, the user chooses.
        if (folderError->childErrors >= folderError->totalChildren) {
            removeStagedItemNow(staged);
            return;
        }
        Dialogs *dialogs = Dialogs::instance();
        if (!dialogs)
            return;
        dialogs->twoButtonDialog(
            QStringLiteral("A download error occurred"),
            QStringLiteral("Some of the files being transferred were not able to be "
                           "downloaded. Upload the files that were successfully downloaded?"),
            QStringLiteral("OK"), QStringLiteral("Cancel"), [weakDestination, staged](int response) {
                // OK uploads what arrived; any other answer deletes the staged copy.
                if (response == AlertResponse::first)
                    uploadStaged(weakDestination, staged);
                else
                    removeStagedItemNow(staged);
            });
    };
}

CrossAccountTransfer::Completion CrossAccountTransfer::clearOnCompletion()
{
    return [](const TransferInfo &info) {
        // Only a completed transfer of an element that is still known is cleared; failed files
        // keep their mark.
        if (info.state != TransferState::complete || !info.cloudFileElement)
            return;
        info.cloudFileElement->transferStatus.reset();
        info.cloudFileElement->refreshRow();
    };
}

CrossAccountTransfer::Completion CrossAccountTransfer::removeStagedItem(const QUrl &staged)
{
    // Runs whatever the upload's state, so the staged copy is deleted after success and failure
    // alike.
    return [staged](const TransferInfo &) { removeStagedItemNow(staged); };
}

void CrossAccountTransfer::removeStagedItemNow(const QUrl &staged)
{
    // cleanPath folds ".." segments first, so a path such as root/../other cannot pass the prefix
    // test. Requiring the trailing slash also keeps the root itself from being removed.
    const QString path = QDir::cleanPath(staged.toLocalFile());
    // Only ever delete below the staging root, whatever URL this was bound to.
    if (!path.startsWith(stagingRoot() + QLatin1Char('/'))) {
        AppLog::log(QStringLiteral("Clean up tmp file error:\n") + path
                    + QStringLiteral(" is not a staged copy"));
        return;
    }
    std::error_code error;
    // This overload of remove_all reports failure through the error_code instead of throwing; a
    // path that is already gone is not an error.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        AppLog::log(QStringLiteral("Clean up tmp file error:\n") + QString::fromLocal8Bit(error.message()));
}
