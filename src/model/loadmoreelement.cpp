/*
 * Builds a non-folder row with the fixed id "LoadMore" that keeps the page token and search
 * string. It takes its account id, parent and account from the given parent element, which must be
 * non-null.
 */
#include "loadmoreelement.h"

LoadMoreElement::LoadMoreElement(const QString &token, const std::optional<QString> &search,
                                 const FileElementPtr &parentElement)
    : FileElement(parentElement->accountId, QStringLiteral("LoadMore"), QString(), QString(), false)
    , nextPageToken(token)
    , searchString(search)
{
    parent = parentElement;
    account = parentElement->account;
}
