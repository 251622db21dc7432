#pragma once

#include "local/folderbookmark.h"
#include "settings/defaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

// Drives the real program on the test's X server with xdotool and takes screenshots.
namespace DesktopTest {

inline QString run(const QString &program, const QStringList &args, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The id of the first visible window whose title matches, waiting up to `timeoutMs`.
inline QString waitForWindow(const QString &titleRegex, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QString out = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), titleRegex});
        if (!out.isEmpty())
            return out.split(QLatin1Char('\n')).first();
        QTest::qWait(200);
    }
    return {};
}

inline void keys(const QStringList &names, int delayMs = 250)
{
    for (const QString &key : names) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
        QTest::qWait(delayMs);
    }
}

inline void type(const QString &text)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    QTest::qWait(300);
}

// Saves a PNG of the whole screen under the artifacts folder and returns its path.
inline QString screenshot(const QString &name)
{
    const QString dir = qEnvironmentVariable("PERCHLY_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return path;
}

// Makes `home` this process's home, settings and data folder; the program started later inherits
// them. Nothing is stored: the program starts as on a new user's first day.
inline void useHome(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    Defaults::resetForTesting();
}

// The program's settings file in the current home.
inline QString settingsPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/vantrelso/Perchly.conf");
}

// Makes `home` the session's home (see useHome), then stores one local-folder account for
// `folder`, sorted alphabetically.
inline bool prepareSession(const QString &home, const QString &folder)
{
    useHome(home);

    const QUuid account = QUuid::createUuid();
    const auto bookmark = FolderBookmark::create(QFile::encodeName(folder));
    if (!bookmark)
        return false;
    bookmark->save(account);
    const QJsonArray list {QJsonObject {{QStringLiteral("uuid"), uuidKeyString(account)},
                                        {QStringLiteral("type"), 3},
                                        {QStringLiteral("sort"), 1},
                                        {QStringLiteral("open"), true}}};
    settingsStore().setValue(QStringLiteral("accounts"),
                             QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    settingsStore().setValue(QStringLiteral("lastVersion"), QStringLiteral("1"));
    settingsStore().sync();
    return true;
}

// Starts the program and waits until its window is shown, activated and its accounts listed.
// Returns the window id, empty when it did not appear.
// Points Google Drive and its sign-in at a fake server at `base` (the caller syncs the store).
inline void pointDriveAt(const QString &base, const QString &clientSecret = QStringLiteral("desktop-secret"))
{
    settingsStore().setValue(QStringLiteral("driveApiUrl"), QString(base + QStringLiteral("/drive/v3")));
    settingsStore().setValue(QStringLiteral("driveUploadUrl"),
                             QString(base + QStringLiteral("/upload/drive/v3")));
    settingsStore().setValue(QStringLiteral("driveBatchUrl"),
                             QString(base + QStringLiteral("/batch/drive/v3")));
    settingsStore().setValue(QStringLiteral("googleTokenUrl"), QString(base + QStringLiteral("/token")));
    settingsStore().setValue(QStringLiteral("googleAuthorizationUrl"),
                             QString(base + QStringLiteral("/o/oauth2/v2/auth")));
    settingsStore().setValue(QStringLiteral("googleClientId"),
                             QStringLiteral("desktop-client.apps.googleusercontent.com"));
    settingsStore().setValue(QStringLiteral("googleClientSecret"), clientSecret);
    settingsStore().setValue(QStringLiteral("googleRedirectForm"), QStringLiteral("loopback"));
    settingsStore().setValue(QStringLiteral("driveTypeIconUrl"), base);
}

// The stand-in browser, first on PATH: follows the authorisation page to its redirect and opens
// that, logging both to $HOME/browser.log.
inline bool installStandInBrowser(const QString &home)
{
    const QString bin = home + QStringLiteral("/bin");
    if (!QDir().mkpath(bin))
        return false;
    QFile browser(bin + QStringLiteral("/xdg-open"));
    if (!browser.open(QIODevice::WriteOnly))
        return false;
    browser.write("#!/bin/sh\n"
                  "echo \"$1\" >> \"$HOME/browser.log\"\n"
                  "loc=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                  "[ -n \"$loc\" ] && curl -s \"$loc\" >> \"$HOME/browser.log\"\n"
                  "exit 0\n");
    browser.close();
    browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    return true;
}

inline QString launch(QProcess &perchly)
{
    perchly.setProcessChannelMode(QProcess::ForwardedChannels);
    perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
    if (!perchly.waitForStarted())
        return {};
    const QString window = waitForWindow(QStringLiteral("^Perchly$"));
    if (window.isEmpty())
        return {};
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QTest::qWait(1500); // accounts restored, root row expanded and listed
    return window;
}

// A window's client area on the screen (without the window manager's decorations).
inline QRect clientRect(const QString &window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const auto field = [&info](const QString &name) {
        const QRegularExpression re(name + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field(QStringLiteral("Absolute upper-left X")),
                 field(QStringLiteral("Absolute upper-left Y")), field(QStringLiteral("Width")),
                 field(QStringLiteral("Height")));
}

// The outer frame of a top-level window, decorations included, as the window manager placed it.
inline QRect frameOf(const QString &window)
{
    QRect client = clientRect(window);
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    const QString extents =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList parts =
        extents.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() == 4)
        client.adjust(-parts.at(0).trimmed().toInt(), -parts.at(2).trimmed().toInt(),
                      parts.at(1).trimmed().toInt(), parts.at(3).trimmed().toInt());
    return client;
}

// "Normal", "Iconic" or "Withdrawn": the ICCCM state the window manager gave the window.
inline QString windowState(const QString &window)
{
    const QString out =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
    const QRegularExpression re(QStringLiteral("window state: (\\w+)"));
    return re.match(out).captured(1);
}

// Top-level client windows from bottom to top, as decimal ids (the form xdotool prints).
inline QStringList stackingOrder()
{
    const QString out =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList ids;
    for (const QString &hex : out.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << QString::number(hex.trimmed().toULongLong(nullptr, 16));
    return ids;
}

inline QString activeWindow()
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
}

// Clicks at a point given relative to a window's client area.
inline void clickAt(const QString &window, int x, int y)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
         QString::number(y)});
    QTest::qWait(150);
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(300);
}

// Asks the program to quit as a session logout would; true when it ended cleanly.
inline bool quit(QProcess &perchly)
{
    if (perchly.state() != QProcess::Running)
        return true;
    perchly.terminate();
    return perchly.waitForFinished(5000) && perchly.exitCode() == 0;
}

} // namespace DesktopTest
