#pragma once

#include "cloudfileelement.h"

#include <QString>
#include <QUrl>

#include <optional>

// Copies between two cloud accounts through the local disk: each source is downloaded into a
// fresh staging folder under the temporary directory and its staged copy is uploaded into the
// destination, then deleted. The sources stay where they are. Main thread only.
class CrossAccountTransfer
{
public:
    CrossAccountTransfer() = delete;

    using Completion = TransferStatus::Completion;

    static void receive(const CloudFileElementPtr &destination, const FileElementList &elements);

    // A new, empty staging folder private to this user, or nothing (the failure is logged).
    static std::optional<QUrl> makeStagingDirectory();
    // The folder that holds the staging folders.
    static QString stagingRoot();

    // Completion of a source's download: uploads the staged copy into `destination` when it
    // arrived whole, asks what to do when only part of a folder arrived.
    static Completion uploadStagedCopy(const CloudFileElementPtr &source,
                                       const CloudFileElementPtr &destination);
    // Completion of each file inside a source folder: a completed file shows no mark.
    static Completion clearOnCompletion();
    // Completion of a staged copy's upload: deletes the staged copy, whatever the outcome.
    static Completion removeStagedItem(const QUrl &staged);
    static void removeStagedItemNow(const QUrl &staged);
};
