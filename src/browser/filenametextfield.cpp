#include "filenametextfield.h"

#include <QFocusEvent>

FilenameTextField::FilenameTextField(QWidget *parent)
    : QLineEdit(parent)
{
}

FilenameTextField::FilenameTextField(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
}

qsizetype FilenameTextField::baseNameLength(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return name.size();
    return dot;
}

void FilenameTextField::selectName()
{
    const QString current = text();
    const qsizetype length = selectsUpToExtension() ? baseNameLength(current) : current.size();
    setSelection(0, int(length));
}

void FilenameTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // A click places the caret itself, and focus coming back with the window or after a menu keeps
    // what the user had selected; the first focus and keyboard focus select the name.
    const bool restored = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    if (reason != Qt::MouseFocusReason && !(restored && m_hadFocus))
        selectName();
    m_hadFocus = true;
}
