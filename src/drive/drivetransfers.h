#pragma once

#include "driveclient.h"
#include "transfers/transferbackend.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// What to fetch for a download: the file's own bytes, checked against `md5Checksum` when the
// service gave one, or, with `exportMimeType`, an export of a Google document in that type.
struct DriveDownloadSource
{
    QString fileId;
    QString md5Checksum;
    QString exportMimeType; // empty: the file's bytes
};

// The Drive requests behind a download or an upload of the transfer pipeline. Each call starts
// one client call and hands back a TransferRequest whose cancel() cancels it; progress arrives
// as a fraction, failures as TransferErrors carrying the service's message. Completions run on
// the main thread, never from inside the call.
class DriveTransfers
{
public:
    using UploadDone = std::function<void(const QJsonObject &file, const TransferErrorPtr &error)>;

    // The fields of the file resource handed to an upload's completion.
    static QString newFileFields();

    explicit DriveTransfers(DriveClient *client);

    // Writes the content into `filePath` (an existing empty file the pipeline later renames).
    // On any error the file is removed.
    TransferBackend::Started download(const DriveDownloadSource &source, const QString &filePath,
                                      TransferBackend::ProgressHandler progress,
                                      TransferBackend::DownloadHandler done);

    // Creates a new file named `name` from the local file, inside `parentId` when given (My
    // Drive's root otherwise). `done` receives the created file resource (newFileFields()).
    TransferBackend::Started upload(const QString &localPath, const QString &name, const QString &mimeType,
                                    const std::optional<QString> &parentId,
                                    TransferBackend::ProgressHandler progress, UploadDone done);

private:
    QPointer<DriveClient> m_client;
};
