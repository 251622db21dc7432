// Expanding a folder of many files in the browser: time from the expansion request to the rows
// being shown, memory held per listed element, and the longest main-thread stalls while the user
// scrolls, selects everything and the outline reloads afterwards.
#include "accounts/accountservice.h"
#include "browser/fileoutlineview.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/viewcontroller.h"
#include "local/fileutil.h"
#include "local/localfolder.h"
#include "model/notificationcenter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace {
// Reads the second field of /proc/self/statm, the resident page count, and scales it by the page
// size into MiB. For example, 25600 pages of 4096 bytes give 100 MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    // Without a readable /proc the result is 0, so the memory-per-element column then reads 0.
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

// The longest gap between ticks of a 5 ms timer: the longest time the main thread was busy.
class StallMeter : public QObject
{
public:
    // The timer only wakes the event loop. Each timeout restarts m_clock and keeps the largest
    // interval seen, so a tick held back by blocking work records how long the main thread was
    // busy.
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        // Clearing the old maximum makes each phase report only its own stalls; stop is meaningful
        // only after this.
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        // The time since the last tick is counted too, so a stall still running at stop is not
        // lost. For example, ticks every 5 ms and then 300 ms without one give 300.
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Largest gap in ms between consecutive ticks since start.
    qint64 m_longest = 0;
};

// Pumps events in slices of at most 5 ms until condition holds or timeoutMs has passed. It returns
// the same way on timeout, so a phase that never finishes still reports a time of about two
// minutes instead of hanging.
void waitFor(const std::function<bool()> &condition, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initPerchlyResources();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files in the folder."), QStringLiteral("n"),
                      QStringLiteral("100000")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Where to make the folder."),
                      QStringLiteral("path"), QDir::tempPath()});
    parser.process(app);
    // The same count is the row total waited for after expansion and the divisor of the memory
    // figure.
    const int files = parser.value(QStringLiteral("files")).toInt();

    // QTemporaryDir removes the folder and its contents when root is destroyed at the end of main.
    QTemporaryDir root(parser.value(QStringLiteral("dir")) + QStringLiteral("/bench_outline-XXXXXX"));
    const QString big = root.filePath(QStringLiteral("big"));
    QDir().mkpath(big);
    for (int i = 0; i < files; ++i) {
        // Empty files with a six-digit zero-padded index, e.g. i = 42 gives file-000042.txt, so
        // the names sort in index order.
        QFile f(big + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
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
    // The root's only entry is "big", so the outline is ready once the root is expanded with
    // exactly one child.
    waitFor([&] { return folder->rootElement->isExpanded() && folder->rootElement->children.count() == 1; });
    // Let the outline settle on the listed account before measuring.
    bool settled = false;
    vc.refreshFiles([&] { settled = true; });
    waitFor([&] { return settled; });
    // Looked up at each call instead of being cached, so every use reads whatever element
    // currently heads the root's children.
    const auto bigFolder = [&] { return folder->rootElement->children.first(); };

    // Baseline for the memory column. For example, 40 MiB more after expansion over 100000 files
    // is 419 bytes per element.
    const double before = residentMiB();
    StallMeter stalls;
    QElapsedTimer clock;
    // Returns a fresh predicate for a row count. It copies count but resolves the folder's index
    // anew on each check, because the index is invalid until the model holds the element.
    const auto bigRowsShown = [&](int count) {
        return [&, count] {
            const QModelIndex bigIndex = vc.model()->indexForElement(bigFolder().get());
            return bigIndex.isValid() && vc.model()->rowCount(bigIndex) == count;
        };
    };
    stalls.start();
    clock.start();
    // The clock runs from the expand request until the model reports every file as a row and a
    // synchronous repaint has drawn the viewport.
    vc.outline()->expand(vc.model()->indexForElement(bigFolder().get()));
    waitFor(bigRowsShown(files));
    vc.outline()->viewport()->repaint();
    const qint64 expandMs = clock.elapsed();
    // The extra 100 ms after the clock stops lets work queued behind the expansion still show up
    // in expandStall.
    QTest::qWait(100);
    const qint64 expandStall = stalls.stop();
    const double after = residentMiB();

    // A burst of changes in the expanded folder: five re-listings, each finding one more file.
    stalls.start();
    // Each pass adds one empty file and asks the folder to re-list. The 20 ms waits let events run
    // between the five requests, so relistMs includes about 100 ms of waiting.
    clock.restart();
    for (int i = 0; i < 5; ++i) {
        QFile f(big + QStringLiteral("/added-%1.txt").arg(i));
        f.open(QIODevice::WriteOnly);
        f.close();
        bigFolder()->refreshChildren(false);
        QTest::qWait(20);
    }
    // Done only when the row count has grown by exactly five over the original files.
    waitFor(bigRowsShown(files + 5));
    const qint64 relistMs = clock.elapsed();
    QTest::qWait(200);
    const qint64 relistStall = stalls.stop();

    // With the listing in memory: scroll through, select everything, reload.
    stalls.start();
    QScrollBar *bar = vc.outline()->verticalScrollBar();
    // Visits 21 evenly spaced positions from 0 to the maximum, e.g. maximum 4000 at step 7 gives
    // 1400. processEvents after each step lets layout and painting run inside the stall window.
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(bar->maximum() * step / 20);
        QCoreApplication::processEvents();
    }
    const qint64 scrollStall = stalls.stop();

    stalls.start();
    vc.outline()->selectAll();
    QCoreApplication::processEvents();
    QTest::qWait(200);
    const qint64 selectStall = stalls.stop();
    // Counted after the stall window closes, so reading the selection is not measured.
    const qsizetype selectedRows = vc.outline()->selectedRowIndexes().size();

    stalls.start();
    int reloads = 0;
    // One counter serves both reloads: the first waits for 1 and the second for 2, so the first
    // reload's callback cannot end the second wait.
    vc.refreshFiles([&] { ++reloads; });
    waitFor([&] { return reloads == 1; });
    const qint64 reloadStall = stalls.stop();

    // Narrows the selection to the folder's first child, and the 200 ms wait lets that change
    // settle before the second reload is measured.
    vc.selectElements({bigFolder()->children.first()});
    QTest::qWait(200);
    stalls.start();
    vc.refreshFiles([&] { ++reloads; });
    waitFor([&] { return reloads == 2; });
    const qint64 reloadOneStall = stalls.stop();

    QTextStream out(stdout);
    out << "| files | expand to rows shown (ms) | burst re-listed and shown (ms) | memory per element "
           "(bytes) "
           "|\n|---|---|---|---|\n";
    // Memory per element is the MiB difference turned into bytes, divided by files and rounded.
    out << "| " << files << " | " << expandMs << " | " << relistMs << " | "
        << qRound((after - before) * 1024 * 1024 / files) << " |\n\n";
    out << "| longest main-thread stall (ms): | expand | burst re-listing | scrolling | select all "
           "| reload, all selected | reload, one selected |\n|---|---|---|---|---|---|---|\n";
    out << "| " << files << " files | " << expandStall << " | " << relistStall << " | " << scrollStall
        << " | " << selectStall << " | " << reloadStall << " | " << reloadOneStall << " |\n\n"
        << "Select all selected " << selectedRows << " rows.\n";
    return 0;
}
