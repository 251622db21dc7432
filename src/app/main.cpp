#include "accounts/accountservice.h"
#include "browser/resources.h"
#include "drive/drivefactory.h"
#include "dropbox/dropboxfactory.h"
#include "local/filesystemmonitor.h"
#include "local/localfolderfactory.h"
#include "model/appui.h"
#include "platform/autostart.h"
#include "platform/filemanageractions.h"
#include "platform/globalhotkey.h"
#include "platform/inotifyeventsource.h"
#include "platform/launcherbus.h"
#include "platform/rtnetlinkmonitor.h"
#include "platform/secretservicekeychain.h"
#include "platform/signalwatcher.h"
#include "platform/singleinstance.h"
#include "platform/systemlog.h"
#include "shell/appdelegate.h"
#include "system/loginitem.h"
#include "system/network.h"
#include "system/urlrequests.h"
#include "transfers/iconservice.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QNetworkAccessManager>

#include <cstdio>
#include <filesystem>
#include <optional>

int main(int argc, char *argv[])
{
    // A file manager's "copy to"/"move to" hands over file names as raw bytes: they are read before
    // the toolkit takes its own options out of the arguments, and the toolkit sees none of them.
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    std::error_code noDirectory;
    const std::optional<SingleInstance::Arguments> service = SingleInstance::parseServiceArguments(
        rawArguments, QByteArray::fromStdString(std::filesystem::current_path(noDirectory).native()));
    int toolkitArgc = service ? 1 : argc;
    QApplication app(toolkitArgc, argv);
    QApplication::setOrganizationName(QStringLiteral("vantrelso"));
    QApplication::setApplicationName(QStringLiteral("Perchly"));
    QApplication::setApplicationVersion(QStringLiteral(PERCHLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vantrelso.Perchly"));
    // Closing the window does not always end the program (running transfers); the shell decides.
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per session: a later start hands its files and URLs to the running one.
    const SingleInstance::Arguments arguments = service
        ? *service
        : SingleInstance::parseArguments(QApplication::arguments().mid(1), QDir::currentPath());
    for (const QString &rejected : arguments.rejected)
        std::fprintf(stderr, "perchly: %s is neither an existing file nor a URL\n", qPrintable(rejected));
    SingleInstance instance;
    QString error;
    switch (instance.start(arguments, &error)) {
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "perchly: Perchly is already running but did not answer: %s\n",
                     qPrintable(error));
        return 1;
    case SingleInstance::Role::unavailable:
        std::fprintf(stderr, "perchly: no D-Bus session bus; a second start will open a second window\n");
        break;
    case SingleInstance::Role::primary:
        break;
    }

    initPerchlyResources();
    // A bare X session names no icon theme; fall back to one that is installed.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // The installed icon where the theme has it (and the desktop shows it), the built-in one else.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("com.vantrelso.Perchly"),
                         QIcon(QStringLiteral(":/images/com.vantrelso.Perchly.svg"))));

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::quitRequested, &app, &QApplication::quit);

    // Process-wide collaborators, created here and handed down.
    FileSystemMonitor monitor(std::make_unique<InotifyEventSource>());
    FileSystemMonitor::setInstance(&monitor);
    AccountService *accounts = AccountService::shared();
    registerLocalFolderFactory(*accounts, monitor);
    // The one network manager of the program: every cloud account's client sends through it.
    QNetworkAccessManager network;
    IconService::shared().setNetworkAccessManager(&network);
    SecretServiceKeychain keychain;
    registerDriveFactory(*accounts, network, keychain);
    registerDropboxFactory(*accounts, network, keychain);

    AppDelegate delegate(accounts);
    // Login items are XDG autostart entries; this system counts as a newer one.
    XdgAutostart autostart;
    LoginItem loginItem(
        {&autostart, LauncherBus::isRunning, [] { LauncherBus::postCloseLauncher(); }, writeSystemLog, true});
    delegate.loginItem = &loginItem;
    delegate.addLocalFolder = [accounts](const QUrl &url) { addLocalFolder(*accounts, url); };
    delegate.applicationDidFinishLaunching(
        [] { return std::make_unique<Network>(RtnetlinkMonitor::create()); });

    // Ctrl+Alt+Super+C opens and closes whichever form the window has; the file-manager entries
    // are written or removed as their setting says. Both follow a change of the setting at once.
    WindowHotKey hotKey([] {
        if (AppUI *ui = AppUI::current())
            ui->toggle();
    });
    FileManagerActions fileManagerActions;
    fileManagerActions.apply();

    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     &AppDelegate::applicationShouldHandleReopen);
    QObject::connect(&instance, &SingleInstance::openFilesRequested, &delegate, &AppDelegate::openFiles);
    QObject::connect(&instance, &SingleInstance::serviceRequested, &delegate, &AppDelegate::receiveService);
    QObject::connect(&instance, &SingleInstance::urlRequested, &delegate,
                     [](const QUrl &url) { UrlRequests::deliver(url); });
    // What this start itself was given is handled as if it had been forwarded.
    delegate.openFiles(arguments.files);
    if (arguments.service)
        delegate.receiveService(arguments.service->urls, arguments.service->move);
    for (const QUrl &url : arguments.urls)
        QMetaObject::invokeMethod(
            &delegate, [url] { UrlRequests::deliver(url); }, Qt::QueuedConnection);

    const int status = QApplication::exec();
    FileSystemMonitor::setInstance(nullptr);
    return status;
}
