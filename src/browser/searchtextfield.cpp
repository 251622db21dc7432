/*
 * A line edit that turns Escape and Down into signals instead of its usual handling, and whose
 * focus policy follows a flag.
 */
#include "searchtextfield.h"

#include <QKeyEvent>

SearchTextField::SearchTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("searchField"));
    setPlaceholderText(QStringLiteral("Search"));
    setClearButtonEnabled(true);
    setAccessibleName(QStringLiteral("Search"));
}

void SearchTextField::setCanBecomeFirstResponder(bool can)
{
    m_canBecomeFirstResponder = can;
    setFocusPolicy(can ? Qt::StrongFocus : Qt::NoFocus);
}

void SearchTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SearchTextField::keyReleaseEvent(QKeyEvent *event)
{
    // Down is caught on release, so its press still goes through the line edit's default handling.
    if (event->key() == Qt::Key_Down) {
        emit downPressed();
        return;
    }
    QLineEdit::keyReleaseEvent(event);
}
