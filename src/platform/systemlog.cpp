/*
 * Opens syslog once, on the first message, then writes each message as UTF-8 through a fixed "%s"
 * format.
 */
#include "systemlog.h"

#include <syslog.h>

void writeSystemLog(const QString &message)
{
    static const bool opened = [] {
        openlog("perchly", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}
