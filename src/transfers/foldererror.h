#pragma once

#include "transfererror.h"

#include <optional>

// The end of a folder transfer in which some children failed.
class FolderError : public TransferError
{
public:
    FolderError(qint64 childErrors, qint64 totalChildren, std::optional<QString> errorDescription);

    qint64 childErrors = 0;
    qint64 totalChildren = 0;
    std::optional<QString> errorDescription;

    QString localizedDescription() const override;
};
