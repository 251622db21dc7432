#pragma once

#include <QString>

#include <memory>

// An error that ends a transfer. Values are shared read-only through TransferErrorPtr.
class TransferError
{
public:
    virtual ~TransferError() = default;
    virtual QString localizedDescription() const = 0;

    // The text shown for an error that carries no description of its own.
    static QString genericDescription();
};

using TransferErrorPtr = std::shared_ptr<const TransferError>;
