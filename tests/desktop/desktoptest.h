#pragma once

#include <QDir>
#include <QElapsedTimer>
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

} // namespace DesktopTest
