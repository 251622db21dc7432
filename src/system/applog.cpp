#include "applog.h"

#include "logredaction.h"
#include "settings/defaults.h"

#include <QDateTime>

AppLog *AppLog::instance()
{
    static AppLog *log = new AppLog(); // lives for the rest of the process
    return log;
}

void AppLog::log(const QString &text)
{
    // No credential reaches the window or any listener, whatever a failure's description carries.
    QStringList secrets;
    if (const std::optional<QString> secret = Defaults::googleClientSecret().value())
        secrets << *secret;
    const QString message = redactSecrets(text, secrets);
    AppLog *self = instance();
    emit self->messageLogged(message);
    if (self->m_open)
        emit self->entryAdded(QDateTime::currentDateTime().toString(Qt::ISODate), message);
}
