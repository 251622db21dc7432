#include "transferactions.h"

#include "completeddownloadrecorder.h"
#include "settings/defaults.h"
#include "system/applog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
TransferActions::UrlOpener s_opener;

void record(const TransferInfo &info)
{
    // Only a file that landed is ever reported by the monitor; anything else would stay pending.
    if (info.state != TransferState::complete || !info.destUrl)
        return;
    if (CompletedDownloadRecorder *folder = CompletedDownloadRecorder::current())
        folder->addPendingCompletedDownload(TransferActions::recordedPath(*info.destUrl));
}

// Deletes the visible entries below `path` and then every folder left empty; returns the first
// failure, or an empty text.
QString deleteVisibleTree(const QString &path)
{
    QString failure;
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        QString entryFailure;
        if (entry.isDir() && !entry.isSymLink()) {
            entryFailure = deleteVisibleTree(entry.filePath());
        } else {
            QFile file(entry.filePath());
            if (!file.remove())
                entryFailure = file.errorString();
        }
        if (failure.isEmpty())
            failure = entryFailure;
    }
    // Fails, as it should, while hidden entries remain.
    QDir().rmdir(path);
    return failure;
}
} // namespace

TransferActions::Completion TransferActions::recordCompletedDownload()
{
    return [](const TransferInfo &info) { record(info); };
}

TransferActions::Completion TransferActions::recordCompletedDownloadThenOpen()
{
    return [](const TransferInfo &info) {
        record(info);
        if (info.state == TransferState::complete && !info.error && info.destUrl)
            openUrl(*info.destUrl);
    };
}

TransferActions::Completion TransferActions::removeSourceAfterUpload(const QUrl &source)
{
    return [source](const TransferInfo &info) {
        if (info.state != TransferState::complete || info.error)
            return;
        const QString path = source.toLocalFile();
        const QFileInfo item(path);
        if (path.isEmpty() || (!item.exists() && !item.isSymLink()))
            return;
        QString failure;
        if (Defaults::moveToCloudDeletes().isOn(false)) {
            if (item.isDir() && !item.isSymLink()) {
                failure = deleteVisibleTree(path);
            } else {
                QFile file(path);
                if (!file.remove())
                    failure = file.errorString();
            }
        } else {
            QFile file(path);
            if (!file.moveToTrash())
                failure = file.errorString();
        }
        if (!failure.isEmpty())
            AppLog::log(QStringLiteral("Remove after upload error:\n") + failure);
    };
}

bool TransferActions::openUrl(const QUrl &url)
{
    if (s_opener)
        return s_opener(url);
    return QDesktopServices::openUrl(url);
}

void TransferActions::setUrlOpener(UrlOpener opener)
{
    s_opener = std::move(opener);
}

QString TransferActions::recordedPath(const QUrl &url)
{
    QString path = url.toLocalFile();
    path.remove(QStringLiteral("/Library/Containers/com.vantrelso.Perchly/Data"));
    return path;
}
