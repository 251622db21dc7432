#pragma once

#include "transfererror.h"

#include <optional>

// An error that is nothing but its description.
class SimpleError : public TransferError
{
public:
    explicit SimpleError(std::optional<QString> errorDescription = std::nullopt);

    std::optional<QString> errorDescription;

    QString localizedDescription() const override;

    static TransferErrorPtr make(const QString &description);
};
