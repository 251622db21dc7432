/*
 * Opens the store on first use and carries out writes: each change is stored, synced to disk and
 * then announced through SettingsNotifier with its key. Each typed constructor reads the store
 * once and then sets initialized, so setters write through only after construction.
 */
#include "settingtypes.h"

#include "settingsnotifier.h"

#include <memory>

namespace {
std::unique_ptr<QSettings> s_store;
}

QSettings &settingsStore()
{
    if (!s_store)
        s_store = std::make_unique<QSettings>(QStringLiteral("vantrelso"), QStringLiteral("Perchly"));
    return *s_store;
}

void resetSettingsStore()
{
    s_store.reset();
}

void SettingBase::write(const QVariant &value) const
{
    settingsStore().setValue(key, value);
    settingsStore().sync();
    emit SettingsNotifier::instance()->changed(key);
}

void SettingBase::erase() const
{
    settingsStore().remove(key);
    settingsStore().sync();
    emit SettingsNotifier::instance()->changed(key);
}

BoolDefault::BoolDefault(const QString &key)
    : SettingBase(key)
{
    m_enabled = read().toBool();
    initialized = true;
}

void BoolDefault::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (initialized)
        write(enabled);
}

OptionalBoolDefault::OptionalBoolDefault(const QString &key)
    : SettingBase(key)
{
    // toInt gives 0 for a missing value, so unset stays unset; a stored 2 gives false, and a
    // stored 3 gives unset.
    switch (read().toInt()) {
    case 1:
        m_enabled = true;
        break;
    case 2:
        m_enabled = false;
        break;
    default:
        m_enabled = std::nullopt;
    }
    initialized = true;
}

void OptionalBoolDefault::setEnabled(std::optional<bool> enabled)
{
    m_enabled = enabled;
    if (initialized)
        write(!enabled ? 0 : (*enabled ? 1 : 2));
}

IntDefault::IntDefault(const QString &key)
    : SettingBase(key)
{
    m_value = read().toLongLong();
    initialized = true;
}

void IntDefault::setValue(qint64 value)
{
    m_value = value;
    if (initialized)
        write(value);
}

StringDefault::StringDefault(const QString &key)
    : SettingBase(key)
{
    const QVariant v = read();
    // An absent key gives an invalid variant and keeps the value unset, which is distinct from a
    // stored empty string.
    if (v.isValid())
        m_value = v.toString();
    initialized = true;
}

void StringDefault::setValue(const std::optional<QString> &value)
{
    m_value = value;
    if (!initialized)
        return;
    // Unset removes the key, so it reads back as absent.
    if (value)
        write(*value);
    else
        erase();
}
