// Local-folder benchmark: listing a large folder, a burst of new files in an expanded folder, and
// the simple search over a large tree, each against the standard tool doing the same work in the
// same run. Prints a table; it never fails on a timing.
//
//   bench_local [--files N] [--burst N] [--search N] [--runs N] [--dir PATH]

#include "local/fileoperations.h"
#include "local/filesystemmonitor.h"
#include "local/fileutil.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "local/localsearch.h"
#include "platform/inotifyeventsource.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {
// Shared by row and by the messages about incomplete results; it writes to standard output.
QTextStream out(stdout);

// Takes the list by value, so sorting leaves the caller's list untouched. An even count gives the
// upper of the two middle values: {3, 1, 4, 2} gives 3. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Creates count empty files named prefix0.txt, prefix1.txt and so on in dir. mkdir failing on an
// existing folder is ignored, and a file that cannot be created is skipped.
void makeFiles(const QByteArray &dir, int count, const QByteArray &prefix)
{
    ::mkdir(dir.constData(), 0755);
    for (int i = 0; i < count; ++i) {
        const QByteArray path = dir + '/' + prefix + QByteArray::number(i) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// Milliseconds a command takes, its output discarded.
double timeCommand(const QString &program, const QStringList &arguments)
{
    // The time includes starting the process. Standard output goes to the null device, so printing
    // to the terminal is not counted; standard error is left alone.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // -1 waits with no timeout.
    process.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e6;
}

// A new local-folder account for path, with a fresh id on every call. A null monitor means no
// change watching.
std::shared_ptr<LocalFolder> openFolder(const QByteArray &path, FileSystemMonitor *monitor)
{
    const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
    return Account::create<LocalFolder>(config, FileUtil::urlForPath(path), monitor);
}

// The first three columns are left-aligned and padded to 44, 16 and 26 characters. The ratio
// column is last and is not padded.
void row(const QString &name, const QString &perchly, const QString &reference, const QString &ratio)
{
    out << qSetFieldWidth(44) << Qt::left << name << qSetFieldWidth(16) << perchly << qSetFieldWidth(26)
        << reference << qSetFieldWidth(0) << ratio << Qt::endl;
}

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

// The floor of what listing can cost: readdir and one statx per entry, nothing kept.
qsizetype readdirStatx(const QByteArray &dir)
{
    // Returns 0 when the folder cannot be opened.
    DIR *d = opendir(dir.constData());
    if (!d)
        return 0;
    qsizetype count = 0;
    struct statx st;
    while (const struct dirent *e = readdir(d)) {
        // Skips every name that starts with a dot, which covers "." and ".." as well as hidden
        // files.
        if (e->d_name[0] == '.')
            continue;
        // AT_SYMLINK_NOFOLLOW stats a link itself, and AT_NO_AUTOMOUNT keeps an automount point
        // from being mounted. Only entries whose statx succeeds are counted.
        if (statx(dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                  STATX_TYPE | STATX_INO | STATX_MTIME | STATX_BTIME | STATX_SIZE, &st)
            == 0)
            ++count;
    }
    closedir(d);
    return count;
}

void benchListing(const QByteArray &base, int files, int runs)
{
    const QByteArray dir = base + "/listing";
    makeFiles(dir, files, "file-");
    QList<double> ours, floor, ls;
    // Runs runs + 1 passes. Pass 0 warms the caches and is thrown away, so runs 3 gives four
    // passes and a median of three values.
    for (int run = 0; run <= runs; ++run) {
        // A fresh account each run: every element is made anew, as on the first expansion.
        const auto folder = openFolder(dir, nullptr);
        QElapsedTimer timer;
        timer.start();
        // As the outline asks for it: read on a worker thread, put into the tree on this one.
        folder->root()->refreshChildren(true);
        // Runs the event loop until the listing read on the worker thread has been put into the
        // tree, so the time covers both steps.
        while (folder->root()->isListing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        // The floor and ls -l are timed right after, over the same folder, so all three read a
        // warm cache.
        const qsizetype counted = readdirStatx(dir);
        const double floorMs = double(timer.nsecsElapsed()) / 1e6;
        const double reference =
            timeCommand(QStringLiteral("ls"), {QStringLiteral("-l"), QString::fromUtf8(dir)});
        if (run == 0)
            continue; // warm-up
        ours << elapsed;
        floor << floorMs;
        ls << reference;
        // Names from makeFiles never start with a dot, so both counts equal files when the listing
        // is complete.
        if (folder->root()->children.count() != files || counted != files)
            out << "listing is incomplete: " << folder->root()->children.count() << Qt::endl;
    }
    // A ratio above 1 means the account was slower than the reference.
    row(QStringLiteral("Listing %1 files into sorted elements").arg(files), ms(median(ours)),
        QStringLiteral("readdir+statx: ") + ms(median(floor)),
        QString::number(median(ours) / median(floor), 'f', 2));
    row(QStringLiteral("  the same against ls -l"), ms(median(ours)),
        QStringLiteral("ls -l: ") + ms(median(ls)), QString::number(median(ours) / median(ls), 'f', 2));
}

void benchBurst(const QByteArray &base, int files)
{
    const QByteArray dir = base + "/burst";
    ::mkdir(dir.constData(), 0755);
    // Watches the folder through inotify. The folder is expanded and listed before any file is
    // written, so new files can only arrive through change events.
    FileSystemMonitor monitor(std::make_unique<InotifyEventSource>());
    const auto folder = openFolder(dir, &monitor);
    folder->root()->setExpanded(true);
    folder->root()->refreshChildren(true);
    int relistings = 0;
    // Each folderRefreshed signal counts as one re-listing.
    QObject::connect(&monitor, &FileSystemMonitor::folderRefreshed, &monitor,
                     [&](const QByteArray &) { ++relistings; });

    QProcess writer;
    writer.setWorkingDirectory(QString::fromUtf8(dir));
    QElapsedTimer timer;
    timer.start();
    // A shell loop creates the files f0, f1 and so on one at a time. Its run time, from start
    // until it exits, is the "written in" figure.
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("i=0; while [ $i -lt %1 ]; do : > f$i; i=$((i+1)); done").arg(files)});
    writer.waitForStarted();
    double writerDone = -1;
    double complete = -1;
    QElapsedTimer quiet;
    quiet.start();
    int lastRelistings = 0;
    // Ends once every file is listed, the writer has exited and no re-listing has come for more
    // than a second, so late refreshes are still counted. After 120 s it gives up and prints how
    // many files were listed.
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (writerDone < 0 && writer.state() == QProcess::NotRunning)
            writerDone = double(timer.nsecsElapsed()) / 1e6;
        if (complete < 0 && folder->root()->children.count() == files)
            complete = double(timer.nsecsElapsed()) / 1e6;
        // Each new re-listing restarts the quiet clock.
        if (relistings != lastRelistings) {
            lastRelistings = relistings;
            quiet.restart();
        }
        if (complete >= 0 && writerDone >= 0 && quiet.elapsed() > 1000)
            break;
        if (timer.elapsed() > 120000) {
            out << "burst did not complete: " << folder->root()->children.count() << " listed" << Qt::endl;
            break;
        }
    }
    row(QStringLiteral("Burst of %1 new files, folder expanded").arg(files),
        QStringLiteral("%1 re-listings").arg(relistings), QStringLiteral("written in ") + ms(writerDone),
        QStringLiteral("listed after ") + ms(complete));
}

void benchSearch(const QByteArray &base, int files, int runs)
{
    const QByteArray root = base + "/tree";
    ::mkdir(root.constData(), 0755);
    // 20 folders of 10 subfolders; one file in 100 has "Needle" in its name.
    const int perLeaf = std::max(1, files / 200);
    int made = 0;
    for (int a = 0; a < 20; ++a) {
        const QByteArray top = root + "/dir" + QByteArray::number(a);
        ::mkdir(top.constData(), 0755);
        for (int b = 0; b < 10; ++b) {
            const QByteArray leaf = top + "/sub" + QByteArray::number(b);
            ::mkdir(leaf.constData(), 0755);
            for (int i = 0; i < perLeaf; ++i, ++made) {
                // Every file whose running index is a multiple of 100 is named Needle-, so with
                // the default 200000 files there are 2000 of them.
                const QByteArray name =
                    QByteArray(made % 100 == 0 ? "Needle-" : "file-") + QByteArray::number(made);
                const QByteArray path = leaf + '/' + name + ".txt";
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    // A stop flag that is never set, so every search runs to the end.
    const std::atomic_bool never(false);
    QList<double> simple, index, find, fd;
    // fdfind is looked up once. When it is missing its time stays 0 and its rows are replaced by a
    // note.
    const bool hasFd = !QStandardPaths::findExecutable(QStringLiteral("fdfind")).isEmpty();
    qsizetype simpleHits = 0, indexHits = 0;
    for (int run = 0; run <= runs; ++run) {
        LocalSearchRequest request;
        request.scope = root;
        request.text = QStringLiteral("needle");
        request.simple = true;
        QElapsedTimer timer;
        timer.start();
        simpleHits = LocalSearch::run(request, never).hits.size();
        const double simpleMs = double(timer.nsecsElapsed()) / 1e6;

        request.simple = false;
        request.limit = 0;
        timer.restart();
        indexHits = LocalSearch::run(request, never).hits.size();
        const double indexMs = double(timer.nsecsElapsed()) / 1e6;

        // -iname with wildcards on both sides matches "needle" in any case anywhere in a name, the
        // same query the searches run.
        const double findMs =
            timeCommand(QStringLiteral("find"),
                        {QString::fromUtf8(root), QStringLiteral("-iname"), QStringLiteral("*needle*")});
        // The same query: case-insensitive, a fixed string anywhere in the name.
        const double fdMs = hasFd ? timeCommand(QStringLiteral("fdfind"),
                                                {QStringLiteral("-i"), QStringLiteral("-F"),
                                                 QStringLiteral("needle"), QString::fromUtf8(root)})
                                  : 0;
        if (run == 0)
            continue;
        simple << simpleMs;
        index << indexMs;
        find << findMs;
        fd << fdMs;
    }
    // The hit counts are from the last run.
    row(QStringLiteral("Simple search over %1 files (%2 hits)").arg(made).arg(simpleHits), ms(median(simple)),
        QStringLiteral("find -iname: ") + ms(median(find)),
        QString::number(median(simple) / median(find), 'f', 2));
    row(QStringLiteral("Name search, accents folded (%1 hits)").arg(indexHits), ms(median(index)),
        QStringLiteral("find -iname: ") + ms(median(find)),
        QString::number(median(index) / median(find), 'f', 2));
    if (hasFd) {
        row(QStringLiteral("  simple search against fdfind -i -F"), ms(median(simple)),
            QStringLiteral("fdfind: ") + ms(median(fd)),
            QString::number(median(simple) / median(fd), 'f', 2));
        row(QStringLiteral("  name search against fdfind -i -F"), ms(median(index)),
            QStringLiteral("fdfind: ") + ms(median(fd)), QString::number(median(index) / median(fd), 'f', 2));
    } else {
        row(QStringLiteral("  fdfind (package fd-find) not installed"), QString(), QString(), QString());
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Switches Qt's standard locations to their test-mode paths, so the run does not use the
    // user's own configuration or data locations.
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption filesOption(QStringLiteral("files"),
                                         QStringLiteral("Files in the listed folder."), QStringLiteral("N"),
                                         QStringLiteral("100000"));
    const QCommandLineOption burstOption(QStringLiteral("burst"),
                                         QStringLiteral("Files created in the burst."), QStringLiteral("N"),
                                         QStringLiteral("10000"));
    const QCommandLineOption searchOption(QStringLiteral("search"),
                                          QStringLiteral("Files in the searched tree."), QStringLiteral("N"),
                                          QStringLiteral("200000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Timed runs (median reported)."), QStringLiteral("N"),
                                        QStringLiteral("3"));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Where to build the fixtures."),
                                       QStringLiteral("PATH"), QDir::tempPath());
    parser.addOptions({filesOption, burstOption, searchOption, runsOption, dirOption});
    parser.process(app);

    QTemporaryDir fixtures(parser.value(dirOption) + QStringLiteral("/perchly-bench-XXXXXX"));
    if (!fixtures.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(parser.value(dirOption)));
        return 1;
    }
    // Automatic removal is turned off. The tree is deleted by FileOperations::removeItem at the
    // end of main.
    fixtures.setAutoRemove(false);
    const QByteArray base = QFile::encodeName(fixtures.path());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    row(QStringLiteral("Benchmark"), QStringLiteral("Perchly"), QStringLiteral("Reference"),
        QStringLiteral("Ratio"));
    // Each run of dashes is one shorter than the padding of its column, so a space separates the
    // columns.
    row(QString(43, QLatin1Char('-')), QString(15, QLatin1Char('-')), QString(25, QLatin1Char('-')),
        QString(16, QLatin1Char('-')));
    // A count of 0, a negative count or a value that is not a number skips that benchmark.
    if (const int files = parser.value(filesOption).toInt(); files > 0)
        benchListing(base, files, runs);
    if (const int files = parser.value(burstOption).toInt(); files > 0)
        benchBurst(base, files);
    if (const int files = parser.value(searchOption).toInt(); files > 0)
        benchSearch(base, files, runs);

    FileOperations::removeItem(base, nullptr);
    return 0;
}
