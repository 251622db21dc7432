/*
 * Builds the note shown under an unreadable folder, with the system's text for the errno in the
 * message.
 */
#include "unreadablefolderelement.h"

#include "fileutil.h"

UnreadableFolderElement::UnreadableFolderElement(const QUuid &accountId_, int error_)
    : NoteElement(accountId_, QStringLiteral("unreadable-folder"),
                  QStringLiteral("This folder cannot be read: ") + FileUtil::errorText(error_),
                  QStringLiteral("dialog-warning"))
    , error(error_)
{
}
