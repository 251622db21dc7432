#pragma once

#include <QString>
#include <QUrl>

// The program's web site: its host as shown to the user, and its address.
inline QString productSiteHost()
{
    return QStringLiteral("perchly.app");
}

inline QUrl productSiteUrl()
{
    return QUrl(QStringLiteral("https://") + productSiteHost() + QLatin1Char('/'), QUrl::StrictMode);
}
