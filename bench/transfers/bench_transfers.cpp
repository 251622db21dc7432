// Queues and runs a folder download of many files through the transfer pipeline, with the test
// double of a cloud service, and prints how time and memory grow with the number of files.
//
//   bench_transfers                 runs every size, each in a fresh process, and prints the table
//   bench_transfers --files N       runs one size and prints one line of numbers

#include "transfers/downloadpaths.h"
#include "transfers/transfertracking.h"
#include "transfertestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {
// Resident memory of this process in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// Where the downloaded files land: PERCHLY_BENCH_DIR, else memory-backed /dev/shm when there
// is one, so that a shared disk's noise does not drown the pipeline's own cost.
QString benchDirectory()
{
    const QString chosen = qEnvironmentVariable("PERCHLY_BENCH_DIR");
    if (!chosen.isEmpty())
        return chosen;
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

int runOne(qint64 count)
{
    QTemporaryDir dir(benchDirectory() + QStringLiteral("/perchly-bench-XXXXXX"));
    if (!dir.isValid())
        return 1;
    DownloadPaths::setDownloadsDirectoryForTesting(QUrl::fromLocalFile(dir.path()));
    FakeBackend backend;
    backend.autoComplete = true;
    TransferPipeline pipeline(&backend, 3);
    backend.pipeline = &pipeline;
    QList<FakeBackend::ChildSpec> &contents = backend.contents[QStringLiteral("Big")];
    contents.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        contents.append({QStringLiteral("file-%1.dat").arg(i)});
    const auto folder = makeElement(&pipeline, QStringLiteral("Big"), true);

    const qint64 before = residentBytes();
    QEventLoop loop;
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    folder->queueTransfer(false, true, std::nullopt, std::nullopt, [&](const TransferInfo &) {
        done = true;
        loop.quit();
    });
    folder->startFolderDownload(nullptr);
    backend.flush();
    const qint64 queued = timer.nsecsElapsed();
    const qint64 queuedMemory = residentBytes() - before;
    if (!done)
        loop.exec();
    const qint64 total = timer.nsecsElapsed();
    const bool clean = folder->transferStatus.transferState() == TransferState::none
        && TransferTracking::activeTransfers().isEmpty() && pipeline.inProgressDownloads.isEmpty();
    std::printf("%lld %lld %lld %lld %d\n", static_cast<long long>(count), static_cast<long long>(queued),
                static_cast<long long>(total), static_cast<long long>(queuedMemory), clean ? 1 : 0);
    return clean ? 0 : 2;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--files"));
    if (at >= 0 && at + 1 < args.size())
        return runOne(args.at(at + 1).toLongLong());

    QTextStream out(stdout);
    out << "Folder download through the pipeline (limit 3, test double service, real files in "
        << benchDirectory() << ")\n\n";
    out << qSetFieldWidth(8) << Qt::right << "files" << qSetFieldWidth(12) << "queue ms"
        << "total ms"
        << "us/file"
        << "queue MiB"
        << "bytes/file" << qSetFieldWidth(0) << "  result\n";
    for (const qint64 count : {1000, 10000, 50000}) {
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--files"), QString::number(count)});
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 5) {
            out << qSetFieldWidth(8) << count << qSetFieldWidth(0) << "  failed to run\n";
            continue;
        }
        const double queueMs = fields[1].toDouble() / 1e6;
        const double totalMs = fields[2].toDouble() / 1e6;
        const double memory = fields[3].toDouble();
        out << qSetFieldWidth(8) << count << qSetFieldWidth(12) << QString::number(queueMs, 'f', 1)
            << QString::number(totalMs, 'f', 1) << QString::number(totalMs * 1000.0 / double(count), 'f', 1)
            << QString::number(memory / 1048576.0, 'f', 1) << QString::number(memory / double(count), 'f', 0)
            << qSetFieldWidth(0) << (fields[4] == "1" ? "  all landed, records clean\n" : "  NOT CLEAN\n");
        out.flush();
    }
    return 0;
}
