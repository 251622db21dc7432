#pragma once

#include <QString>

// One entry in the system log (syslog, read by journald) at the notice level, under the name
// "perchly". Not the application log that the user opens as a window.
void writeSystemLog(const QString &message);
