#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace veltra::platform {

// The per-machine typed key-value store. Reads answer from memory; every write is persisted before it
// returns true. A value of another type than asked for reads as absent.
class Preferences
{
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    virtual ~Preferences() = default;

    virtual QStringList keys() const = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual std::optional<Value> value(const QString &key) const = 0;

    std::optional<bool> getBool(const QString &key) const { return get<bool>(key); }
    std::optional<qint64> getInt(const QString &key) const { return get<qint64>(key); }
    std::optional<double> getDouble(const QString &key) const { return get<double>(key); }
    std::optional<QString> getString(const QString &key) const { return get<QString>(key); }
    std::optional<QStringList> getStringList(const QString &key) const { return get<QStringList>(key); }

    // Each write answers false when the value could not be persisted; memory then keeps the old value.
    virtual bool setValue(const QString &key, const Value &value) = 0;
    bool setBool(const QString &key, bool value) { return setValue(key, Value(value)); }
    bool setInt(const QString &key, qint64 value) { return setValue(key, Value(value)); }
    bool setDouble(const QString &key, double value) { return setValue(key, Value(value)); }
    bool setString(const QString &key, const QString &value) { return setValue(key, Value(value)); }
    bool setStringList(const QString &key, const QStringList &value) { return setValue(key, Value(value)); }

    virtual bool remove(const QString &key) = 0;
    virtual bool clear() = 0;
    // Re-reads the persisted values, dropping what memory holds.
    virtual bool reload() = 0;

private:
    template<typename T>
    std::optional<T> get(const QString &key) const
    {
        const auto v = value(key);
        if (!v) {
            return std::nullopt;
        }
        if (const T *typed = std::get_if<T>(&*v)) {
            return *typed;
        }
        return std::nullopt;
    }
};

// Preferences kept only in memory: for tests and for a machine whose store cannot be opened.
class MemoryPreferences : public Preferences
{
public:
    QStringList keys() const override;
    bool contains(const QString &key) const override { return m_values.count(key) > 0; }
    std::optional<Value> value(const QString &key) const override;
    bool setValue(const QString &key, const Value &value) override;
    bool remove(const QString &key) override;
    bool clear() override;
    bool reload() override { return true; }

private:
    std::map<QString, Value> m_values;
};

} // namespace veltra::platform
