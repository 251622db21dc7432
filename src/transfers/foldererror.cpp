/*
 * Holds a folder transfer's failure counts and an optional description that, when present,
 * replaces the generic text.
 */
#include "foldererror.h"

FolderError::FolderError(qint64 childErrors_, qint64 totalChildren_, std::optional<QString> description)
    : childErrors(childErrors_)
    , totalChildren(totalChildren_)
    , errorDescription(std::move(description))
{
}

QString FolderError::localizedDescription() const
{
    return errorDescription.value_or(genericDescription());
}
