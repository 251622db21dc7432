#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

// The per-user store all settings live in ($XDG_CONFIG_HOME/vantrelso/Perchly.conf).
QSettings &settingsStore();
// Drops the store object so the next access opens the file again (tests, and nothing else).
void resetSettingsStore();

// A setting reads the store once, at construction, keeps its value in memory and writes every
// change straight back. Main thread only.
class SettingBase
{
public:
    explicit SettingBase(QString key)
        : key(std::move(key))
    {
    }
    virtual ~SettingBase() = default;
    const QString key;
    bool initialized = false;

protected:
    QVariant read() const { return settingsStore().value(key); }
    void write(const QVariant &value) const;
    void erase() const;
};

class BoolDefault : public SettingBase
{
public:
    explicit BoolDefault(const QString &key);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

private:
    bool m_enabled = false;
};

// Stored as 0 unset, 1 true, 2 false; any other stored value reads as unset.
class OptionalBoolDefault : public SettingBase
{
public:
    explicit OptionalBoolDefault(const QString &key);
    std::optional<bool> enabled() const { return m_enabled; }
    void setEnabled(std::optional<bool> enabled);
    // The value, or `fallback` while unset.
    bool isOn(bool fallback) const { return m_enabled.value_or(fallback); }

private:
    std::optional<bool> m_enabled;
};

class IntDefault : public SettingBase
{
public:
    explicit IntDefault(const QString &key);
    qint64 value() const { return m_value; }
    void setValue(qint64 value);

private:
    qint64 m_value = 0;
};

class StringDefault : public SettingBase
{
public:
    explicit StringDefault(const QString &key);
    std::optional<QString> value() const { return m_value; }
    void setValue(const std::optional<QString> &value);

private:
    std::optional<QString> m_value;
};

// A set stored as the UTF-8 JSON text of an array. A missing or undecodable value reads as empty
// and is replaced on the next write.
template<typename T> class SetDefault : public SettingBase
{
public:
    explicit SetDefault(const QString &key)
        : SettingBase(key)
    {
        const QJsonDocument doc = QJsonDocument::fromJson(read().toString().toUtf8());
        if (doc.isArray()) {
            const QJsonArray array = doc.array();
            for (const QJsonValue &v : array) {
                const QVariant item = v.toVariant();
                if (item.canConvert<T>())
                    m_set.insert(item.value<T>());
            }
        }
        initialized = true;
    }
    const QSet<T> &set() const { return m_set; }
    void setSet(const QSet<T> &set)
    {
        m_set = set;
        if (!initialized)
            return;
        QList<T> items(m_set.begin(), m_set.end());
        std::sort(items.begin(), items.end());
        QJsonArray array;
        for (const T &item : std::as_const(items))
            array.append(QJsonValue::fromVariant(QVariant::fromValue(item)));
        write(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    }

private:
    QSet<T> m_set;
};

// An enumeration with integer values; a stored value that is not a case reads as the first case.
template<typename T> class IntEnumDefault : public SettingBase
{
public:
    IntEnumDefault(const QString &key, std::initializer_list<T> cases)
        : SettingBase(key)
        , m_cases(cases)
    {
        bool ok = false;
        const int stored = read().toInt(&ok);
        m_value = m_cases.front();
        if (ok) {
            for (T c : m_cases) {
                if (int(c) == stored)
                    m_value = c;
            }
        }
        initialized = true;
    }
    T value() const { return m_value; }
    void setValue(T value)
    {
        m_value = value;
        if (initialized)
            write(int(value));
    }

private:
    std::vector<T> m_cases;
    T m_value;
};
