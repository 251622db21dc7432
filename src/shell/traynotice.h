#pragma once

#include <QFrame>

class QLabel;

// The bar above the browser that tells why the window stands in for the panel: the desktop has
// no tray for the panel's icon. It stays until the user dismisses it or a tray appears.
class TrayNotice : public QFrame
{
    Q_OBJECT
public:
    explicit TrayNotice(QWidget *parent = nullptr);

    QString text() const;

    static QString message();
};
