/*
 * Builds the about window's fixed-size column of labels and provides the support mail helpers. The
 * window is laid out once in the constructor; open only focuses the version text and brings the
 * window forward. supportMailUrl turns a system name into a mailto URL with that name in the body,
 * and contactSupport hands that URL to the desktop's mail handler.
 */
#include "aboutwindow.h"

#include "perchlyversion.h"
#include "system/productsite.h"

#include <QDesktopServices>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVBoxLayout>

AboutWindow::AboutWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_version(new QLabel(this))
{
    setObjectName(QStringLiteral("AboutWindowController"));
    setWindowTitle(QStringLiteral("About Perchly"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/images/starFolder.svg")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto *name = new QLabel(QStringLiteral("<b style=\"font-size: large\">Perchly</b>"), this);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    m_version->setObjectName(QStringLiteral("versionField"));
    m_version->setText(
        versionText(QStringLiteral(PERCHLY_VERSION_STRING), QStringLiteral(PERCHLY_BUILD_NUMBER)));
    m_version->setAlignment(Qt::AlignCenter);
    // Selectable, so a user can copy it into a report.
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // StrongFocus lets keyboard users tab to the version and select it.
    m_version->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_version);
    auto *copyright =
        new QLabel(QStringLiteral("Copyright \u00a9 2026 Vantrelso. All rights reserved."), this);
    copyright->setObjectName(QStringLiteral("copyrightField"));
    copyright->setAlignment(Qt::AlignCenter);
    layout->addWidget(copyright);
    // The link text field: its own text, opening its target in the browser.
    auto *site = new QLabel(this);
    site->setObjectName(QStringLiteral("siteLink"));
    site->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(productSiteUrl().toString(), productSiteHost()));
    site->setOpenExternalLinks(true);
    site->setTextInteractionFlags(Qt::TextBrowserInteraction);
    site->setAlignment(Qt::AlignCenter);
    layout->addWidget(site);
    // The size hint is taken after all labels are added and widened to at least 320 pixels; the
    // window then keeps that size.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
    auto *close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void AboutWindow::open()
{
    // Focus is set before showing, so the version field already holds it when the window
    // activates.
    m_version->setFocus();
    show();
    raise();
    activateWindow();
}

QString AboutWindow::versionText(const QString &version, const QString &build)
{
    // For example, ("1.2", "34") gives "Version 1.2 (34)".
    return QStringLiteral("Version ") + version + QStringLiteral(" (") + build + QLatin1Char(')');
}

QString supportAddress()
{
    return QStringLiteral("support@") + productSiteHost();
}

QUrl supportMailUrl(const QString &systemName)
{
    QUrl url(QStringLiteral("mailto:") + supportAddress());
    // Control characters of a strange os-release never reach the mail.
    QString name;
    for (const QChar c : systemName)
        name += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    QUrlQuery query;
    query.addQueryItem(
        QStringLiteral("body"),
        QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("\nLinux: ") + name.trimmed())));
    url.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    // If the finished URL is invalid, the bare mailto address without a body is returned instead.
    return url.isValid() ? url : QUrl(QStringLiteral("mailto:") + supportAddress());
}

void contactSupport()
{
    // On Linux, prettyProductName gives the distribution's name and version.
    QDesktopServices::openUrl(supportMailUrl(QSysInfo::prettyProductName()));
}
