#include "driveticket.h"

#include "drivejob.h"

DriveTicket::DriveTicket(DriveJob *job)
    : m_job(job)
{
}

void DriveTicket::cancel()
{
    if (m_job)
        m_job->cancel();
}

bool DriveTicket::isActive() const
{
    return m_job && !m_job->isFinished() && !m_job->isCancelled();
}
