/*
 * A note row whose icon is always the themed icon named at construction.
 */
#include "noteelement.h"

NoteElement::NoteElement(const QUuid &accountId_, const QString &id_, const QString &text,
                         const QString &iconName)
    : FileElement(accountId_, id_, text, QString(), false)
    , m_iconName(iconName)
{
}

QIcon NoteElement::icon()
{
    // The row icon ignores its completion argument and is built at once.
    return rowIcon();
}

QIcon NoteElement::rowIcon(IconCompletion)
{
    return QIcon::fromTheme(m_iconName);
}
