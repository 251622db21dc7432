#include "drive/googledriveauth.h"
#include "dropbox/dropboxauth.h"

#include <QFile>
#include <QTest>

// The shipped desktop entry names the redirect schemes of the built-in sign-ins, so a browser
// hands the sign-in back to the program.
class TestDesktopEntry : public QObject
{
    Q_OBJECT

    static QString value(const QString &key)
    {
        QFile file(QStringLiteral(PERCHLY_DESKTOP_ENTRY));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        const QByteArray prefix = key.toUtf8() + '=';
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith(prefix))
                return QString::fromUtf8(line.mid(prefix.size()));
        }
        return {};
    }

private slots:
    void namesTheRedirectSchemes()
    {
        const QString google = GoogleAuthSettings().customSchemeRedirect().scheme();
        const QString dropbox = QUrl(DropboxAuthSettings().customSchemeRedirect()).scheme();
        QVERIFY(!google.isEmpty());
        QVERIFY(!dropbox.isEmpty());
        QStringList types = value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        types.sort();
        QStringList expected {QStringLiteral("x-scheme-handler/") + google,
                              QStringLiteral("x-scheme-handler/") + dropbox};
        expected.sort();
        QCOMPARE(types, expected);
        // Forwarded URLs reach the running program only when the entry passes them on.
        QVERIFY(value(QStringLiteral("Exec")).endsWith(QStringLiteral(" %U")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
