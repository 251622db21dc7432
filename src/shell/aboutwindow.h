#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;

// The about window: the program's name, "Version X (N)" from the build, the copyright and the web
// site. Created on first use and kept. Main thread only.
class AboutWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);

    void open();
    QLabel *versionField() const { return m_version; }

    // "Version " + version + " (" + build + ")".
    static QString versionText(const QString &version, const QString &build);

private:
    QLabel *m_version;
};

// The support address, and the mail to it whose body names this system ("\nLinux: " and the
// distribution with its version, e.g. "Debian GNU/Linux 12 (bookworm)").
QString supportAddress();
QUrl supportMailUrl(const QString &systemName);
// Opens that mail in the user's mail program.
void contactSupport();
