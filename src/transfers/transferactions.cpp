#include "transferactions.h"

#include "local/completeddownloadrecorder.h"
#include "model/dialogs.h"
#include "model/displayname.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "uploadledger.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

// What removing the sources of a move left behind, for one message to the user.
struct Leftovers
{
    QStringList kept;
    QStringList failed;
};

// Deletes or trashes one item (a link itself, never what it points to).
void removeItem(const QString &path, bool deletes, Leftovers &out, const QString &shown)
{
    QFile file(path);
    const bool removed = deletes ? file.remove() : file.moveToTrash();
    if (removed)
        return;
    AppLog::log(QStringLiteral("Remove after upload error:\n") + file.errorString());
    out.failed << displayName(shown) + QStringLiteral(": ") + file.errorString();
}

// Every entry below `root`, symbolic links not followed.
QStringList entriesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

bool isRealDir(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Removes from a moved folder exactly the files that were uploaded and have not changed since,
// then the folders of the upload that are left empty; whatever else is there stays.
void removeMovedFolder(const QString &root, const UploadLedger &ledger, bool deletes, Leftovers &out,
                       const QString &base)
{
    const QStringList entries = entriesBelow(root);
    const auto isUploaded = [&ledger](const QString &path) {
        return isRealDir(path) ? ledger.isListedFolder(path) : ledger.isUploadedUnchanged(path);
    };
    if (!deletes && ledger.isListedFolder(root) && std::all_of(entries.begin(), entries.end(), isUploaded)) {
        // Everything in it went up as it is: the folder goes to the Trash whole, as it was.
        removeItem(root, false, out, QDir(base).relativeFilePath(root));
        return;
    }
    for (const QString &path : entries) {
        if (!isRealDir(path) && ledger.isUploadedUnchanged(path))
            removeItem(path, deletes, out, QDir(base).relativeFilePath(path));
    }
    for (const QString &folder : ledger.foldersDeepestFirst()) {
        if (folder == root || folder.startsWith(root + QLatin1Char('/')))
            QDir().rmdir(folder); // fails, as it should, while anything is left in it
    }
    for (const QString &path : entriesBelow(root)) {
        if (!isRealDir(path) || QDir(path).isEmpty())
            out.kept << displayName(QDir(base).relativeFilePath(path));
    }
}

QString listed(const QStringList &lines)
{
    constexpr int shown = 10;
    QStringList out = lines.mid(0, shown);
    if (lines.size() > shown)
        out << QStringLiteral("and %1 more").arg(lines.size() - shown);
    return out.join(QLatin1Char('\n'));
}

void tell(const QString &source, const Leftovers &out)
{
    if (out.kept.isEmpty() && out.failed.isEmpty())
        return;
    QStringList parts;
    if (!out.kept.isEmpty())
        parts << QStringLiteral("These items were not uploaded, or changed while they were being uploaded, "
                                "and were left where they are:\n")
                + listed(out.kept);
    if (!out.failed.isEmpty())
        parts << QStringLiteral("These items were uploaded but could not be removed:\n") + listed(out.failed);
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(
            QStringLiteral("“%1” was not moved completely").arg(displayName(QFileInfo(source).fileName())),
            parts.join(QStringLiteral("\n\n")), QStringLiteral("OK"));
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
        const QString path = QDir::cleanPath(source.toLocalFile());
        const QFileInfo item(path);
        if (source.toLocalFile().isEmpty() || (!item.exists() && !item.isSymLink()))
            return;
        const bool deletes = Defaults::moveToCloudDeletes().isOn(false);
        const QString base = item.absolutePath();
        Leftovers out;
        if (item.isSymLink()) {
            // The link itself was moved; what it points to is not the user's to lose here.
            removeItem(path, deletes, out, item.fileName());
        } else if (!info.uploadLedger) {
            out.kept << displayName(item.fileName());
        } else if (item.isDir()) {
            removeMovedFolder(path, *info.uploadLedger, deletes, out, base);
        } else if (info.uploadLedger->isUploadedUnchanged(path)) {
            removeItem(path, deletes, out, item.fileName());
        } else {
            out.kept << displayName(item.fileName());
        }
        tell(path, out);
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
