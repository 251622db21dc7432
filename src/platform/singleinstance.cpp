/*
 * Keeps one running instance per session through a D-Bus name. start() exports this object and
 * then claims the name. The first process becomes the receiver, and a later one calls the owner's
 * methods with its parsed arguments. The receiving methods check what they are given and re-emit
 * it as signals queued for the next event-loop turn, so each bus call returns before any window
 * work. parseArguments and parseServiceArguments build the Arguments that start() forwards.
 */
#include "singleinstance.h"

#include "local/fileutil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

namespace {
// Each forwarded call waits up to ten seconds for the owner's reply before the start counts as
// failed.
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
        // Relative arguments resolve against the working directory, so "a.txt" given in /home/u
        // becomes /home/u/a.txt.
        if (QFileInfo::exists(path)) {
            result.files << path;
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        // A file URL counts only if its file exists. Any other URL needs a scheme of two or more
        // characters and a colon in the text, so "c:x" or a bare word ends up in rejected.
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

std::optional<SingleInstance::Arguments>
SingleInstance::parseServiceArguments(const QList<QByteArray> &arguments, const QByteArray &workingDirectory)
{
    // Entry 0 is the program name and entry 1 the option, so a list of fewer than two entries
    // cannot have this form.
    if (arguments.size() < 2)
        return std::nullopt;
    const QByteArray option = arguments.at(1);
    const bool move = option == moveOption().toLatin1();
    if (!move && option != copyOption().toLatin1())
        return std::nullopt;
    Arguments result;
    result.service = ServiceRequest {{}, move};
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QByteArray &name = arguments.at(i);
        if (name.isEmpty())
            continue;
        // Bytes throughout: a name that is not valid UTF-8 must still name the same file.
        const QByteArray path =
            FileUtil::cleanPath(name.startsWith('/') ? name : workingDirectory + '/' + name);
        struct stat st;
        // lstat rather than stat, so a dangling symbolic link still counts as present and is
        // passed on as the link itself.
        if (::lstat(path.constData(), &st) != 0) {
            result.rejected << QString::fromLocal8Bit(name);
            continue;
        }
        result.service->urls << FileUtil::urlForPath(path);
    }
    return result;
}

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    // Only the process that won the name releases it; a forwarding instance withdrew its object
    // inside start().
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
    // DontQueueService makes a lost claim fail at once instead of waiting in line, and
    // DontAllowReplacement keeps a later process from taking the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Role::primary;
    }
    // Any outcome other than winning the name withdraws the exported object again.
    bus.unregisterObject(objectPath());
    if (!claimed.isValid()) {
        if (error)
            *error = claimed.error().message();
        return Role::failed;
    }

    // Files, URLs and the service request are sent in that order, each only if the previous call
    // succeeded. The first failure decides the result and leaves its text in error.
    bool delivered = true;
    if (!arguments.files.isEmpty())
        delivered = call(bus, QStringLiteral("OpenFiles"), {arguments.files}, error);
    if (delivered && !arguments.urls.isEmpty()) {
        QStringList urls;
        for (const QUrl &url : arguments.urls)
            urls << QString::fromUtf8(url.toEncoded());
        delivered = call(bus, QStringLiteral("OpenUrls"), {urls}, error);
    }
    if (delivered && arguments.service) {
        QStringList uris;
        for (const QUrl &url : arguments.service->urls)
            uris << QString::fromLatin1(url.toEncoded());
        delivered =
            call(bus, arguments.service->move ? QStringLiteral("MoveFiles") : QStringLiteral("CopyFiles"),
                 {uris}, error);
    }
    if (delivered && arguments.files.isEmpty() && arguments.urls.isEmpty() && !arguments.service)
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
        // Each valid URL with a scheme gets its own queued signal; an invalid one is dropped
        // without a report.
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        QMetaObject::invokeMethod(
            this, [this, url] { emit urlRequested(url); }, Qt::QueuedConnection);
    }
}

void SingleInstance::CopyFiles(const QStringList &uris)
{
    receiveService(uris, false);
}

void SingleInstance::MoveFiles(const QStringList &uris)
{
    receiveService(uris, true);
}

void SingleInstance::receiveService(const QStringList &uris, bool move)
{
    QList<QUrl> files;
    for (const QString &text : uris) {
        // Percent-encoding is what carries bytes that are not UTF-8; a sender may also write
        // other characters as they are.
        const QByteArray ascii = text.toLatin1();
        const bool encoded = QString::fromLatin1(ascii) == text
            && std::all_of(ascii.cbegin(), ascii.cend(), [](char c) { return uchar(c) < 0x80; });
        const QUrl url = encoded ? QUrl::fromEncoded(ascii, QUrl::StrictMode) : QUrl(text, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && url.host().isEmpty()
            && FileUtil::pathForUrl(url).startsWith('/'))
            files << url;
    }
    // An empty list still asks for the window and the chooser, as an empty request does.
    QMetaObject::invokeMethod(
        this, [this, files, move] { emit serviceRequested(files, move); }, Qt::QueuedConnection);
}
