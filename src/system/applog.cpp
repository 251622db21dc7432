#include "applog.h"

#include <QDateTime>

AppLog *AppLog::instance()
{
    static AppLog *log = new AppLog(); // lives for the rest of the process
    return log;
}

void AppLog::log(const QString &message)
{
    AppLog *self = instance();
    emit self->messageLogged(message);
    if (self->m_open)
        emit self->entryAdded(QDateTime::currentDateTime().toString(Qt::ISODate), message);
}
