/*
 * A QPointer guards the job, so job(), cancel() and isActive() see null and do nothing once the
 * job is destroyed.
 */
#include "driveticket.h"

#include "drivejob.h"

DriveTicket::DriveTicket(DriveJob *job)
    : m_job(job)
    , m_jobObject(job)
{
}

DriveJob *DriveTicket::job() const
{
    return m_job ? m_jobObject : nullptr;
}

void DriveTicket::cancel()
{
    if (DriveJob *j = job())
        j->cancel();
}

bool DriveTicket::isActive() const
{
    const DriveJob *j = job();
    return j && !j->isFinished() && !j->isCancelled();
}
