#pragma once

#include "fileoperations.h"
#include "model/operationprogress.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// The file operations of one command (move to the Trash, delete, duplicate, move or copy into a
// folder), run item after item on a thread of their own so that the window never waits for the
// disk.
//
// `work` runs on that thread and touches nothing of the tree. Its results come back to the main
// thread in batches, in item order, through `apply`, which is where the tree changes. After a
// moment of work the job shows its progress with a way to stop (OperationProgress). When it ends,
// every failure of the command is told in one alert (Dialogs) with the reason the system gave,
// each failure is logged, and then `done` runs. A job deletes itself when it has ended.
class FileJob : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        qsizetype index = 0;
        bool ok = false;
        // Why it failed, as the user reads it (the item and the system's reason).
        QString error;
        // Where the item lies afterwards, when that matters to `apply`.
        QByteArray path;
        // The caller's own code for an outcome that is neither success nor failure (a conflict).
        int outcome = 0;
        // Something the user must be told although the item succeeded.
        QString notice;
        // The item did not finish because the user stopped the job (not a failure).
        bool stopped = false;
    };
    using Work = std::function<Result(qsizetype index, OperationControl &control)>;
    using Apply = std::function<void(const QList<Result> &batch)>;
    using Done = std::function<void(const QList<Result> &results, bool stopped)>;

    struct Spec
    {
        // Progress title: "Moving 3 items to the Trash".
        QString title;
        // Completes the failure alert's title: "could not be moved to the Trash".
        QString failureVerb;
        // Title of the alert that tells only of notices (every item succeeded).
        QString noticeTitle;
        // Prefix of each failure's log line: "Local remove error:\n".
        QString logPrefix;
        // The shown name of item `index`, for the title of a single failure.
        std::function<QString(qsizetype index)> itemName;
        qsizetype count = 0;
        Work work;
        Apply apply;
        Done done;
        // Total bytes the work will copy, measured on the worker first; none counts items.
        std::function<qint64()> measure;
        // Items after the first failure are not tried.
        bool stopAtFirstFailure = false;
    };

    static FileJob *start(Spec spec);
    // Asks the job to stop: the item under way is abandoned cleanly, later items are not tried.
    void stop();

    // Jobs started and not yet ended (tests wait for 0).
    static int runningCount();
    // How long a job runs before its progress is shown (milliseconds).
    static void setProgressDelay(int milliseconds);

signals:
    void ended();

private:
    explicit FileJob(Spec spec);
    struct Shared
    {
        OperationControl control;
        QMutex mutex;
        QList<Result> pending;
        std::atomic<qsizetype> finishedItems {0};
        std::atomic<qint64> totalBytes {-1};
        std::atomic_bool flushPosted {false};
    };
    void run(); // on the worker
    void flush();
    void finish();
    void showProgress();
    void updateProgress();
    void reportFailures();

    Spec m_spec;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    QList<Result> m_results;
    QTimer m_progressDelay;
    QTimer m_progressTimer;
    std::unique_ptr<OperationProgress::Indicator> m_indicator;
    bool m_ended = false;
};
