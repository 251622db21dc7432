/*
 * Reaches the job only while the QPointer still tracks it, so a ticket whose job was destroyed
 * returns null and does nothing.
 */
#include "dropboxticket.h"

#include "dropboxjob.h"

DropboxTicket::DropboxTicket(DropboxJob *job)
    : m_job(job)
    , m_jobObject(job)
{
}

DropboxJob *DropboxTicket::job() const
{
    return m_job ? m_jobObject : nullptr;
}

void DropboxTicket::cancel()
{
    if (DropboxJob *j = job())
        j->cancel();
}

bool DropboxTicket::isActive() const
{
    const DropboxJob *j = job();
    return j && !j->isFinished() && !j->isCancelled();
}
