#pragma once

#include <QObject>
#include <QString>

// Tells the parts of the program that act on a setting that its value changed, so a change made in
// the preferences takes effect at once. Every write and removal through a setting object is
// announced with the setting's key, after the value is stored. Main thread only.
class SettingsNotifier : public QObject
{
    Q_OBJECT
public:
    static SettingsNotifier *instance();

signals:
    void changed(const QString &key);
};
