#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

// The loopback end of an OAuth redirect: listens on 127.0.0.1 on a port the system picks, takes
// the browser's request for the redirect path, answers it with a short page and hands the
// request's URL on. Requests for other paths get 404 and the listener goes on waiting; after the
// first redirect it stops listening. Main thread only.
class LoopbackRedirect : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackRedirect(QObject *parent = nullptr);
    ~LoopbackRedirect() override;

    // False when no port could be opened.
    bool listen();
    // "http://127.0.0.1:PORT/" once listening.
    QUrl redirectUri() const;
    void close();

    // Called with the full redirect URL (query included). Returns the text of the page the browser
    // shows; an empty text shows the default one.
    std::function<QString(const QUrl &url)> redirected;

    static QString closeTabText();

private:
    void accept();
    void readRequest(QTcpSocket *socket);
    static void answer(QTcpSocket *socket, int status, const QByteArray &reason, const QString &text);

    QTcpServer *m_server;
};
