#include "unreadablefolderelement.h"

#include "fileutil.h"

UnreadableFolderElement::UnreadableFolderElement(const QUuid &accountId_, int error_)
    : FileElement(accountId_, QStringLiteral("unreadable-folder"),
                  QStringLiteral("This folder cannot be read: ") + FileUtil::errorText(error_), QString(),
                  false)
    , error(error_)
{
}

QIcon UnreadableFolderElement::icon()
{
    return rowIcon();
}

QIcon UnreadableFolderElement::rowIcon(IconCompletion)
{
    return QIcon::fromTheme(QStringLiteral("dialog-warning"));
}
