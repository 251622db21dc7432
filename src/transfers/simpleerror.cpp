/*
 * SimpleError gives back the description it was built with, or the shared generic text when it was
 * built without one.
 */
#include "simpleerror.h"

SimpleError::SimpleError(std::optional<QString> description)
    : errorDescription(std::move(description))
{
}

QString SimpleError::localizedDescription() const
{
    return errorDescription.value_or(genericDescription());
}

TransferErrorPtr SimpleError::make(const QString &description)
{
    return std::make_shared<const SimpleError>(description);
}
