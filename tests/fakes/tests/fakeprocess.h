#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One running fake server for a test, and plain synchronous HTTP against it.
class FakeProcess
{
public:
    enum Kind { Drive, Dropbox };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QList<QNetworkReply::RawHeaderPair> headers;
        qint64 elapsedMs = 0;

        QByteArray header(const QByteArray &name) const;
        QJsonObject json() const;
    };

    explicit FakeProcess(Kind kind);
    ~FakeProcess();

    // Starts the program with the fixture (JSON text; empty for none) and extra arguments; false
    // with a message in error() when it does not come up.
    bool start(const QByteArray &fixture, const QStringList &arguments = {});
    QString error() const { return m_error; }
    QProcess &process() { return m_process; }
    int port() const { return m_port; }
    QString base() const; // "http://127.0.0.1:PORT"
    void setSslConfiguration(const QSslConfiguration &config)
    {
        m_ssl = config;
        m_https = true;
    }

    Response request(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body = {},
                     const Headers &headers = {}, int timeoutMs = 30000);
    Response get(const QString &pathAndQuery, const Headers &headers = {});
    // With "Authorization: Bearer <token>" added.
    Response authed(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body = {},
                    Headers headers = {});

    // Control routes; they fail the test when the fake refuses.
    QJsonObject control(const QByteArray &verb, const QString &route, const QJsonObject &body = {});
    void reset(const QByteArray &fixture); // POST /__control/load, clears faults and the log

    QString token = QStringLiteral("test-access-token");

    static QByteArray readFile(const QString &path);
    static QString fakesDir();

private:
    Kind m_kind;
    QProcess m_process;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_nam;
    QSslConfiguration m_ssl;
    bool m_https = false;
    int m_port = 0;
    QString m_error;
};

// application/x-www-form-urlencoded body from pairs.
QByteArray formBody(const QList<QPair<QString, QString>> &pairs);
// PKCE verifier and its S256 challenge.
QPair<QByteArray, QByteArray> pkcePair();
