/*
 * Shows application log entries in a read-only fixed-width text view with a Clear button. Entries
 * arrive through AppLog's entryAdded signal; open() and closeEvent() switch AppLog's open state on
 * and off, and closing also empties the view.
 */
#include "logwindow.h"

#include "system/applog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

LogWindow::LogWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("Perchly Log"));
    resize(560, 360);

    m_text->setObjectName(QStringLiteral("textView"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    m_text->setFont(font);
    m_text->setAccessibleName(QStringLiteral("Log"));

    auto *clearButton = new QPushButton(QStringLiteral("Clear"), this);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(clearButton, &QPushButton::clicked, this, &LogWindow::clear);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clearButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttons);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence::Close);
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    // The connection lasts as long as the window, so entries keep arriving while it is only
    // hidden.
    connect(AppLog::instance(), &AppLog::entryAdded, this, &LogWindow::append);
}

void LogWindow::open()
{
    // AppLog is marked open before the window appears.
    AppLog::instance()->setOpen(true);
    show();
    raise();
    activateWindow();
}

void LogWindow::clear()
{
    m_text->clear();
}

void LogWindow::append(const QString &timestamp, const QString &message)
{
    QScrollBar *bar = m_text->verticalScrollBar();
    // The position is read before appending, because the new line raises the scroll bar's maximum.
    const bool atEnd = bar->value() == bar->maximum();
    const int kept = bar->value();
    m_text->appendPlainText(timestamp + QStringLiteral(": ") + message);
    // A reader scrolled up to older lines is not moved.
    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(kept);
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    // Marking AppLog closed and clearing the text here, rather than on hide, means only a real
    // close ends logging.
    AppLog::instance()->setOpen(false);
    m_text->clear();
    QWidget::closeEvent(event);
}
