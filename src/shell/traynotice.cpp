/*
 * A tinted bar showing the fixed text from message() beside a dismiss button; clicking that button
 * deletes the notice itself.
 */
#include "traynotice.h"

#include "model/fileelement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TrayNotice::TrayNotice(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("trayNotice"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Background and text take the tooltip colours, so the bar stands apart from the browser in
    // whatever palette is active.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Window, palette().color(QPalette::ToolTipBase));
    tinted.setColor(QPalette::WindowText, palette().color(QPalette::ToolTipText));
    setPalette(tinted);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 4, 6);
    auto *label = new QLabel(message(), this);
    label->setObjectName(QStringLiteral("trayNoticeText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    auto *dismiss = new QToolButton(this);
    dismiss->setObjectName(QStringLiteral("trayNoticeDismiss"));
    dismiss->setIcon(builtinIcon(QStringLiteral("xTemplate")));
    dismiss->setAutoRaise(true);
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    // deleteLater rather than delete, because the click is still being delivered from a child of
    // this widget when the slot runs.
    connect(dismiss, &QToolButton::clicked, this, &QObject::deleteLater);
    setAccessibleName(message());
}

QString TrayNotice::text() const
{
    // Reads the label back by its object name, so the label must keep that name for this lookup to
    // find it.
    return findChild<QLabel *>(QStringLiteral("trayNoticeText"))->text();
}

QString TrayNotice::message()
{
    return QStringLiteral("Your desktop has no panel tray, so Perchly opens as a window. To use the panel "
                          "form, add a system tray (notification area) to your desktop's panel, then "
                          "choose Switch to Panel in the Window menu.");
}
