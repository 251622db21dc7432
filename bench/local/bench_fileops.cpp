// File operations on many items and on a large file, driven as the browser drives them: how long
// they take and the longest time the main thread was busy meanwhile (the window's freeze).
#include "accounts/accountservice.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/viewcontroller.h"
#include "local/filejob.h"
#include "local/fileutil.h"
#include "local/localfileelement.h"
#include "local/localfolder.h"
#include "local/trash.h"
#include "model/notificationcenter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {
// The longest gap between ticks of a 5 ms timer: the longest time the main thread was busy.
class StallMeter : public QObject
{
public:
    // The timer fires on the main thread every 5 ms, and each tick records the time since the
    // previous one. A gap well above 5 ms means the event loop was blocked for that long.
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        // Resets the maximum and restarts the clock, so each measurement starts from zero.
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        // Also counts the time since the last tick, so a stall still going on when stop is called
        // is included.
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop in slices of up to 5 ms until condition holds or timeoutMs passes; the
// default is 10 minutes. On timeout it returns without notice, and the measurements that follow
// still run.
void waitFor(const std::function<bool()> &condition, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Only the local elements among folder's children, in the order the folder holds them. Children of
// any other type are skipped.
QList<std::shared_ptr<LocalFileElement>> locals(const FileElementPtr &folder)
{
    QList<std::shared_ptr<LocalFileElement>> out;
    for (const FileElementPtr &e : folder->children) {
        if (auto l = std::dynamic_pointer_cast<LocalFileElement>(e))
            out.append(l);
    }
    return out;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initPerchlyResources();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to trash and duplicate."),
                      QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("mib"), QStringLiteral("Size of the large file to duplicate (MiB)."),
                      QStringLiteral("n"), QStringLiteral("1536")});
    parser.addOption({QStringLiteral("dir"),
                      QStringLiteral("Where to work (its file system's trash is used)."),
                      QStringLiteral("path"), QDir::homePath()});
    parser.process(app);
    const int files = parser.value(QStringLiteral("files")).toInt();
    const int mib = parser.value(QStringLiteral("mib")).toInt();

    // The scratch tree is built on the file system of --dir, so the trash used is that file
    // system's. QTemporaryDir removes the tree when main returns.
    QTemporaryDir root(parser.value(QStringLiteral("dir")) + QStringLiteral("/bench_fileops-XXXXXX"));
    const QString many = root.filePath(QStringLiteral("many"));
    const QString large = root.filePath(QStringLiteral("large"));
    QDir().mkpath(many);
    QDir().mkpath(large);
    // Empty files with six-digit zero-padded indices, such as file-000042.txt, so name order
    // matches index order.
    for (int i = 0; i < files; ++i) {
        QFile f(many + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
    }
    {
        QFile f(large + QStringLiteral("/big.bin"));
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 'x');
        // Writes mib pieces of 1 MiB; the default 1536 gives a 1.5 GiB file.
        for (int i = 0; i < mib; ++i)
            f.write(chunk);
    }

    NotificationCenter center;
    NotificationCenter::setDefaultCenter(&center);
    AccountService accounts;
    const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
    auto folder =
        Account::create<LocalFolder>(config, FileUtil::urlForPath(QFile::encodeName(root.path())), nullptr);
    accounts.addOrReplace(folder);
    ViewController vc(&accounts);
    vc.resize(400, 800);
    vc.show();
    // The root must be expanded and list exactly the two folders made above before child can find
    // them by name.
    waitFor([&] { return folder->rootElement->isExpanded() && folder->rootElement->children.count() == 2; });
    // Returns the root child with that name, or an empty pointer when there is none.
    const auto child = [&](const QString &name) {
        for (const FileElementPtr &e : folder->rootElement->children) {
            if (e->name == name)
                return e;
        }
        return FileElementPtr();
    };
    for (const QString &name : {QStringLiteral("many"), QStringLiteral("large")}) {
        // Each folder is expanded through the outline, as a click would do it. The wait ends when
        // the folder has children and its listing has finished.
        vc.outline()->expand(vc.model()->indexForElement(child(name).get()));
        waitFor([&] {
            return !child(name)->children.isEmpty()
                && !std::dynamic_pointer_cast<LocalFileElement>(child(name))->isListing();
        });
    }
    // The folder can show children before all of them are listed, so this waits for the full
    // count.
    waitFor([&] { return child(QStringLiteral("many"))->children.count() == files; });

    StallMeter stalls;
    QElapsedTimer clock;
    QTextStream out(stdout);
    out << "| operation | items | total (s) | longest main-thread stall (ms) |\n|---|---|---|---|\n";

    // Duplicate of the large file.
    stalls.start();
    clock.start();
    LocalFileElement::duplicateAll(locals(child(QStringLiteral("large"))));
    // The measurement ends when no FileJob is running, so the total time and the longest stall
    // cover the whole job.
    waitFor([] { return FileJob::runningCount() == 0; });
    out << "| duplicate a " << mib << " MiB file | 1 | " << QString::number(clock.elapsed() / 1000.0, 'f', 2)
        << " | " << stalls.stop() << " |\n";
    out.flush();

    // Duplicate of every file, then trash of them all (the originals and their copies).
    stalls.start();
    clock.start();
    LocalFileElement::duplicateAll(locals(child(QStringLiteral("many"))));
    waitFor([] { return FileJob::runningCount() == 0; });
    out << "| duplicate many files | " << files << " | " << QString::number(clock.elapsed() / 1000.0, 'f', 2)
        << " | " << stalls.stop() << " |\n";
    out.flush();

    // Collected after the duplicate jobs have ended, so it holds what the folder lists at that
    // moment. The row reports its size, not files.
    const auto all = locals(child(QStringLiteral("many")));
    stalls.start();
    clock.start();
    LocalFileElement::removeAll(all, false);
    waitFor([] { return FileJob::runningCount() == 0; });
    out << "| move to the Trash | " << all.size() << " | "
        << QString::number(clock.elapsed() / 1000.0, 'f', 2) << " | " << stalls.stop() << " |\n";
    out.flush();
    Q_UNUSED(Trash::homeTrashPath())
    return 0;
}
