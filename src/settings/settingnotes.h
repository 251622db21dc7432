#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Short notes that the parts acting on a setting leave for the user, shown in the preferences
// under the control bound to that setting (for example why a hot key or the drop pane cannot work
// in this session). An empty text removes the note. Main thread only.
class SettingNotes : public QObject
{
    Q_OBJECT
public:
    static SettingNotes *instance();

    static void set(const QString &settingKey, const QString &text);
    static QString text(const QString &settingKey);

signals:
    // Emitted after the note of `settingKey` changed.
    void changed(const QString &settingKey);

private:
    QHash<QString, QString> m_notes;
};
