/*
 * Runs a caller's per-item work function on a thread of its own and carries the results back to
 * the main thread. The worker appends each Result to a mutex-guarded pending list in the Shared
 * block and, once at least 50 ms have passed since the last hand-over, queues a single flush.
 * Flush swaps that list out, keeps the results and passes the batch to apply. When the loop ends
 * the worker queues finish, which flushes the rest, removes the progress display, reports
 * failures, calls done and deletes the job. A single-shot timer puts up an indicator after a
 * delay, refreshed every 150 ms, and its stop button sets the shared stop flag.
 */
#include "filejob.h"

#include "model/dialogs.h"
#include "system/applog.h"

#include <QLocale>
#include <QPointer>
#include <QThread>

namespace {
int s_running = 0;
// Delay before a job's progress appears; each later start reads it, and setProgressDelay changes
// it.
int s_progressDelay = 400;
constexpr int s_batchInterval = 50; // ms between batches handed to the main thread
// At most this many failure reasons are listed in the alert; any further ones are summed up in one
// closing line.
constexpr int s_maxListedFailures = 10;
} // namespace

FileJob::FileJob(Spec spec)
    : m_spec(std::move(spec))
{
    // Single-shot: the indicator is put up once, and m_progressTimer then keeps it current.
    m_progressDelay.setSingleShot(true);
    connect(&m_progressDelay, &QTimer::timeout, this, &FileJob::showProgress);
    connect(&m_progressTimer, &QTimer::timeout, this, &FileJob::updateProgress);
}

FileJob *FileJob::start(Spec spec)
{
    // The job has no parent; it deletes itself at the end of finish.
    auto *job = new FileJob(std::move(spec));
    ++s_running;
    // Started on the calling thread before the worker; finish stops it, so a job that ends within
    // the delay never shows progress.
    job->m_progressDelay.start(s_progressDelay);
    // The worker keeps the shared state alive; it reaches the job only through queued calls, and
    // the job lives until the worker has posted its end.
    QThread *thread = QThread::create([job] { job->run(); });
    thread->setObjectName(QStringLiteral("file operations"));
    // The thread object deletes itself once run has returned.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return job;
}

void FileJob::stop()
{
    // Only sets the flag: the loop in run checks it before each item, and work sees it through the
    // control it is given.
    m_shared->control.stopRequested = true;
}

int FileJob::runningCount()
{
    return s_running;
}

void FileJob::setProgressDelay(int milliseconds)
{
    s_progressDelay = milliseconds;
}

void FileJob::run()
{
    // This copy of the shared pointer keeps the mutex, the pending list and the counters alive for
    // the whole loop.
    const std::shared_ptr<Shared> shared = m_shared;
    // totalBytes stays -1 until measure returns, which updateProgress shows as an indeterminate
    // "Preparing…".
    if (m_spec.measure)
        shared->totalBytes = m_spec.measure();
    QElapsedTimer sincePost;
    sincePost.start();
    // flushPosted keeps at most one flush queued; flush clears it before taking the batch, so
    // later results get a new post.
    const auto post = [this, shared] {
        if (!shared->flushPosted.exchange(true))
            QMetaObject::invokeMethod(this, &FileJob::flush, Qt::QueuedConnection);
    };
    for (qsizetype i = 0; i < m_spec.count; ++i) {
        if (shared->control.stopped())
            break;
        Result result = m_spec.work(i, shared->control);
        result.index = i;
        // A failure seen after a stop request counts as stopped, so reportFailures neither logs
        // nor lists it.
        if (!result.ok && shared->control.stopped())
            result.stopped = true;
        // Stopped items and conflicts (a nonzero outcome) never trigger stopAtFirstFailure.
        const bool failed = !result.ok && !result.stopped && result.outcome == 0;
        {
            QMutexLocker lock(&shared->mutex);
            shared->pending.append(std::move(result));
        }
        // Counted only after the result is in pending, so progress never counts an item whose
        // result cannot yet be flushed.
        ++shared->finishedItems;
        if (sincePost.elapsed() >= s_batchInterval) {
            post();
            sincePost.restart();
        }
        if (failed && m_spec.stopAtFirstFailure)
            break;
    }
    // Queued after any flush the loop posted, so it runs after that flush and picks up whatever is
    // left itself.
    QMetaObject::invokeMethod(this, &FileJob::finish, Qt::QueuedConnection);
}

void FileJob::flush()
{
    // Cleared before the swap, so a result appended after the swap posts a new flush rather than
    // waiting for finish.
    m_shared->flushPosted = false;
    QList<Result> batch;
    {
        QMutexLocker lock(&m_shared->mutex);
        batch.swap(m_shared->pending);
    }
    // For example the flush in finish finds nothing when a posted flush has just taken everything.
    if (batch.isEmpty())
        return;
    // Kept in item order for reportFailures and done.
    m_results.append(batch);
    if (m_spec.apply)
        m_spec.apply(batch);
    updateProgress();
}

void FileJob::finish()
{
    flush();
    // m_ended stops a showProgress that is already due from putting up an indicator after the job
    // is over.
    m_ended = true;
    m_progressDelay.stop();
    m_progressTimer.stop();
    m_indicator.reset();
    --s_running;
    reportFailures();
    if (m_spec.done)
        m_spec.done(m_results, m_shared->control.stopped());
    emit ended();
    // Deferred so receivers of ended can still use the job.
    deleteLater();
}

void FileJob::showProgress()
{
    OperationProgress *progress = OperationProgress::instance();
    if (m_ended || !progress)
        return;
    // The stop callback may outlive the job, so it holds a guarded pointer and does nothing once
    // the job is gone.
    QPointer<FileJob> self(this);
    m_indicator = progress->begin(m_spec.title, [self] {
        if (self)
            self->stop();
    });
    updateProgress();
    m_progressTimer.start(150);
}

void FileJob::updateProgress()
{
    if (!m_indicator)
        return;
    const QLocale locale;
    const qint64 totalBytes = m_shared->totalBytes;
    const qsizetype items = m_shared->finishedItems;
    // Measuring not done shows -1 (indeterminate); with a byte total, 30 MB of 120 MB gives 0.25;
    // otherwise items over count, 3 of 12 giving 0.25.
    if (m_spec.measure && totalBytes < 0) {
        m_indicator->update(-1.0, QStringLiteral("Preparing\u2026"));
    } else if (totalBytes > 0) {
        // Clamped so the fraction never goes above 1.
        const qint64 bytes = std::min(m_shared->control.bytesDone.load(), totalBytes);
        m_indicator->update(double(bytes) / double(totalBytes),
                            locale.formattedDataSize(bytes, 1) + QStringLiteral(" of ")
                                + locale.formattedDataSize(totalBytes, 1));
    } else {
        m_indicator->update(m_spec.count > 0 ? double(items) / double(m_spec.count) : -1.0,
                            locale.toString(items) + QStringLiteral(" of ") + locale.toString(m_spec.count)
                                + (m_spec.count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
    }
}

void FileJob::reportFailures()
{
    QStringList failures;
    QStringList notices;
    qsizetype failed = 0;
    qsizetype firstFailed = -1;
    for (const Result &r : std::as_const(m_results)) {
        if (!r.notice.isEmpty()) {
            notices.append(r.notice);
            AppLog::log(m_spec.logPrefix + r.notice);
        }
        // Notices are collected whatever the outcome; stopped items and conflicts are not errors.
        if (r.ok || r.stopped || r.outcome != 0)
            continue;
        AppLog::log(m_spec.logPrefix + r.error);
        if (firstFailed < 0)
            firstFailed = r.index;
        if (++failed <= s_maxListedFailures)
            failures.append(r.error);
    }
    Dialogs *dialogs = Dialogs::instance();
    if (!dialogs || (failed == 0 && notices.isEmpty()))
        return;
    QString title;
    // One failure reads like "“a.txt” could not be moved."; several read like "3 of 12 items could
    // not be moved."; none leaves the notice title.
    if (failed == 1) {
        const QString name = m_spec.itemName ? m_spec.itemName(firstFailed) : QString();
        title = (name.isEmpty() ? QStringLiteral("An item")
                                : QStringLiteral("\u201C") + name + QStringLiteral("\u201D"))
            + QStringLiteral(" ") + m_spec.failureVerb + QStringLiteral(".");
    } else if (failed > 1) {
        const QLocale locale;
        title = locale.toString(failed) + QStringLiteral(" of ") + locale.toString(m_spec.count)
            + QStringLiteral(" items ") + m_spec.failureVerb + QStringLiteral(".");
    } else {
        title = m_spec.noticeTitle;
    }
    // With 13 failures, 10 reasons are listed, then "…and 3 more.".
    if (failed > s_maxListedFailures)
        failures.append(QStringLiteral("\u2026and ") + QLocale().toString(failed - s_maxListedFailures)
                        + QStringLiteral(" more."));
    // Failure reasons come first, then the notices, one per line.
    dialogs->alert(title, (failures + notices).join(QLatin1Char('\n')), QStringLiteral("OK"));
}
