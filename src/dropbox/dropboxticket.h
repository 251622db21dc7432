#pragma once

#include <QPointer>

class DropboxJob;

// A handle on a running Dropbox call. Cancelling it guarantees that the call's completion never
// runs; a ticket whose call has ended is inert. Cheap to copy.
class DropboxTicket
{
public:
    DropboxTicket() = default;
    explicit DropboxTicket(DropboxJob *job);

    void cancel();
    // True while the call has neither finished nor been cancelled.
    bool isActive() const;
    bool isValid() const { return isActive(); }
    // The job, for its waiting() and progress() signals; null once it is gone.
    DropboxJob *job() const;

private:
    QPointer<QObject> m_job; // a DropboxJob; QObject so that this header needs no job type
    DropboxJob *m_jobObject = nullptr;
};
