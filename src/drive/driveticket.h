#pragma once

#include <QPointer>

class DriveJob;

// A handle on a running Drive call. Cancelling it guarantees that the call's completion never
// runs; a ticket whose call has ended is inert. Cheap to copy.
class DriveTicket
{
public:
    DriveTicket() = default;
    explicit DriveTicket(DriveJob *job);

    void cancel();
    // True while the call has neither finished nor been cancelled.
    bool isActive() const;
    // The job, for its waiting() and progress() signals; null once it is gone.
    DriveJob *job() const;

private:
    QPointer<QObject> m_job; // a DriveJob; QObject so that this header needs no job type
    DriveJob *m_jobObject = nullptr;
};
