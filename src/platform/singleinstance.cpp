#include "singleinstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

namespace {
constexpr int kForwardTimeoutMs = 10000;

bool call(QDBusConnection &bus, const QString &method, const QVariantList &arguments, QString *error)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        SingleInstance::serviceName(), SingleInstance::objectPath(), SingleInstance::serviceName(), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}
} // namespace

QString SingleInstance::serviceName()
{
    return QStringLiteral("com.vantrelso.Perchly");
}

QString SingleInstance::objectPath()
{
    return QStringLiteral("/com/vantrelso/Perchly");
}

SingleInstance::Arguments SingleInstance::parseArguments(const QStringList &arguments,
                                                         const QString &workingDirectory)
{
    Arguments result;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        // An existing file wins over a reading as a URL ("notes:draft.txt" is a file name).
        const QString path = QDir::cleanPath(base.absoluteFilePath(argument));
        if (QFileInfo::exists(path)) {
            result.files << path;
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && QFileInfo::exists(url.toLocalFile()))
            result.files << QDir::cleanPath(url.toLocalFile());
        else if (url.isValid() && url.scheme().size() > 1 && !url.isLocalFile()
                 && argument.contains(QLatin1Char(':')))
            result.urls << url;
        else
            result.rejected << argument;
    }
    return result;
}

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath());
    bus.unregisterService(serviceName());
}

SingleInstance::Role SingleInstance::start(const Arguments &arguments, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Role::unavailable;

    // The object is in place before the name is taken, so a request can never find the name
    // without the object behind it.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        if (error)
            *error = bus.lastError().message();
        return Role::failed;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Role::primary;
    }
    bus.unregisterObject(objectPath());
    if (!claimed.isValid()) {
        if (error)
            *error = claimed.error().message();
        return Role::failed;
    }

    bool delivered = true;
    if (!arguments.files.isEmpty())
        delivered = call(bus, QStringLiteral("OpenFiles"), {arguments.files}, error);
    if (delivered && !arguments.urls.isEmpty()) {
        QStringList urls;
        for (const QUrl &url : arguments.urls)
            urls << QString::fromUtf8(url.toEncoded());
        delivered = call(bus, QStringLiteral("OpenUrls"), {urls}, error);
    }
    if (delivered && arguments.files.isEmpty() && arguments.urls.isEmpty())
        delivered = call(bus, QStringLiteral("Reopen"), {}, error);
    return delivered ? Role::forwarded : Role::failed;
}

void SingleInstance::Reopen()
{
    QMetaObject::invokeMethod(this, &SingleInstance::reopenRequested, Qt::QueuedConnection);
}

void SingleInstance::OpenFiles(const QStringList &paths)
{
    QStringList absolute;
    for (const QString &path : paths) {
        // Paths come from another process: only absolute ones mean the same file here.
        if (QDir::isAbsolutePath(path))
            absolute << QDir::cleanPath(path);
    }
    if (absolute.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, absolute] { emit openFilesRequested(absolute); }, Qt::QueuedConnection);
}

void SingleInstance::OpenUrls(const QStringList &urls)
{
    for (const QString &text : urls) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        QMetaObject::invokeMethod(
            this, [this, url] { emit urlRequested(url); }, Qt::QueuedConnection);
    }
}
