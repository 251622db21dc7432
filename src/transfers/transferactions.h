#pragma once

#include "transferstatus.h"

#include <QString>
#include <QUrl>

#include <functional>

// The standard completions of transfers started from the browser, and the one place where a
// finished download is opened with its default application.
class TransferActions
{
public:
    TransferActions() = delete;

    using Completion = TransferStatus::Completion;

    // Tells the download folder (CompletedDownloadRecorder) about a file that has landed.
    static Completion recordCompletedDownload();
    // The same, then opens the file; only a completed download is opened.
    static Completion recordCompletedDownloadThenOpen();
    // Deletes or trashes the local source (the moveToCloudDeletes setting) once its upload has
    // completed without error, and never otherwise. Only what was uploaded and has not changed
    // since it was read goes (the info's UploadLedger); a moved link goes, never what it points
    // to. Anything left behind (hidden entries a folder upload skips, files that appeared or were
    // rewritten meanwhile, failures) is named to the user in one alert.
    static Completion removeSourceAfterUpload(const QUrl &source);

    // Opens a local file or web address with its default application.
    static bool openUrl(const QUrl &url);
    using UrlOpener = std::function<bool(const QUrl &)>;
    // Replaces how URLs are opened (tests); an empty opener restores the desktop's.
    static void setUrlOpener(UrlOpener opener);

    // The path recorded for a landed download: the file's path without any sandbox container
    // prefix, so that it compares equal to the paths the file-system monitor reports.
    static QString recordedPath(const QUrl &url);
};
