/*
 * Serves a single OAuth redirect on a loopback TCP port. accept takes each new connection and arms
 * a timeout, and readRequest collects the header across reads and checks the request line and the
 * path. answer writes a complete HTTP reply and lets the socket close by itself. The first valid
 * redirect stops the listener, and its URL goes to the redirected callback, whose text becomes the
 * page.
 */
#include "loopbackredirect.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// A browser's request line and headers fit easily; anything longer is not a redirect.
constexpr qsizetype kMaxRequest = 16 * 1024;
// Counted from the connection; after ten seconds the socket is aborted.
constexpr int kRequestTimeoutMs = 10 * 1000;
} // namespace

LoopbackRedirect::LoopbackRedirect(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
}

LoopbackRedirect::~LoopbackRedirect() = default;

bool LoopbackRedirect::listen()
{
    // Port 0 lets the system choose; calling this again while listening keeps the port already
    // chosen.
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackRedirect::redirectUri() const
{
    if (!m_server->isListening())
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->serverPort()));
}

void LoopbackRedirect::close()
{
    m_server->close();
}

QString LoopbackRedirect::closeTabText()
{
    return QStringLiteral("You can close this tab and return to Perchly.");
}

void LoopbackRedirect::accept()
{
    // Drains every queued connection, since one signal can stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // A connection that never sends a request is dropped.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void LoopbackRedirect::readRequest(QTcpSocket *socket)
{
    if (socket->property("answered").toBool())
        return;
    // Partial data waits in a dynamic property of the socket between readyRead calls.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequest)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    // "GET /?code=a&state=b HTTP/1.1" splits into exactly three parts; any other count is a bad
    // request.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        answer(socket, 400, "Bad Request", QStringLiteral("Bad request."));
        return;
    }
    if (requestLine.at(0) != "GET") {
        answer(socket, 405, "Method Not Allowed", QStringLiteral("Method not allowed."));
        return;
    }
    const QUrl target = QUrl::fromEncoded(requestLine.at(1), QUrl::StrictMode);
    // Only the redirect path itself; a browser also asks for /favicon.ico and the like.
    if (!target.isValid() || target.path() != QLatin1String("/") || !target.host().isEmpty()) {
        answer(socket, 404, "Not Found", QStringLiteral("Not found."));
        return;
    }
    // This must be read before close, because redirectUri is empty once the server stops
    // listening. Only the query of the request is kept, on the known address.
    QUrl url = redirectUri();
    url.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
    m_server->close();
    QString text = redirected ? redirected(url) : QString();
    answer(socket, 200, "OK", text.isEmpty() ? closeTabText() : text);
}

void LoopbackRedirect::answer(QTcpSocket *socket, int status, const QByteArray &reason, const QString &text)
{
    const QByteArray body =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Perchly</title></head>"
        "<body style=\"font-family: sans-serif; margin: 3em;\"><p>"
        + text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    reply += body;
    // The listener may go away before the answer is on its way: the socket finishes on its own.
    socket->setParent(nullptr);
    socket->write(reply);
    // Data already written is still sent before the connection closes; the disconnected signal
    // then deletes the socket.
    socket->disconnectFromHost();
}
