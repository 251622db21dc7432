/*
 * Stores the notes in one lazily created instance, reached through static accessors.
 */
#include "settingnotes.h"

SettingNotes *SettingNotes::instance()
{
    static SettingNotes notes;
    return &notes;
}

void SettingNotes::set(const QString &settingKey, const QString &text)
{
    SettingNotes *self = instance();
    // Repeating the current text, or clearing a note that is absent, emits no signal.
    if (self->m_notes.value(settingKey) == text)
        return;
    if (text.isEmpty())
        self->m_notes.remove(settingKey);
    else
        self->m_notes.insert(settingKey, text);
    emit self->changed(settingKey);
}

QString SettingNotes::text(const QString &settingKey)
{
    return instance()->m_notes.value(settingKey);
}
