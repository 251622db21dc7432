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

// Makes `home` this process's home, settings and data folder (the program started later inherits
// them), then stores one local-folder account for `folder`, sorted alphabetically.
inline bool prepareSession(const QString &home, const QString &folder)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    Defaults::resetForTesting();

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

// Asks the program to quit as a session logout would; true when it ended cleanly.
inline bool quit(QProcess &perchly)
{
    if (perchly.state() != QProcess::Running)
        return true;
    perchly.terminate();
    return perchly.waitForFinished(5000) && perchly.exitCode() == 0;
}

} // namespace DesktopTest
