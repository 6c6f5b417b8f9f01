/*
 * Holds preferences in a map for the life of the object, with no file behind it, so its changes
 * report success every time.
 */
#include "veltra/platform/preferences.h"

namespace veltra::platform {

QStringList MemoryPreferences::keys() const
{
    QStringList out;
    for (const auto &[key, value] : m_values) {
        out.append(key);
    }
    return out;
}

std::optional<Preferences::Value> MemoryPreferences::value(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool MemoryPreferences::setValue(const QString &key, const Value &value)
{
    m_values[key] = value;
    return true;
}

// An absent key is a success too, as in JsonFilePreferences.
bool MemoryPreferences::remove(const QString &key)
{
    m_values.erase(key);
    return true;
}

bool MemoryPreferences::clear()
{
    m_values.clear();
    return true;
}

} // namespace veltra::platform
