#pragma once

#include "veltra/platform/preferences.h"

#include <memory>

namespace veltra::platform {

// Preferences kept in one JSON file. Each value is stored with its type, so that true, 1, 1.0, "1" and ["1"]
// stay what they were across a reload. Every write replaces the file atomically. A missing file reads as
// empty; so does a file that cannot be decoded, which is left as it is until the next write replaces it.
class JsonFilePreferences : public Preferences
{
public:
    explicit JsonFilePreferences(QString path);

    // "preferences.json" in the application folder; empty when there is no application folder.
    static QString defaultPath();

    const QString &path() const { return m_path; }
    // The reason of the last failed read or write, empty after a success.
    const QString &lastError() const { return m_lastError; }

    QStringList keys() const override;
    bool contains(const QString &key) const override { return m_values.count(key) > 0; }
    std::optional<Value> value(const QString &key) const override;
    bool setValue(const QString &key, const Value &value) override;
    bool remove(const QString &key) override;
    bool clear() override;
    // Re-reads the file. Answers false when the file exists but cannot be read or decoded; memory is then
    // empty, as at opening.
    bool reload() override;

private:
    bool persist(const std::map<QString, Value> &values);

    QString m_path;
    QString m_lastError;
    std::map<QString, Value> m_values;
};

// Wraps a store and makes it fail the way a broken one does, for tests.
class FaultyPreferences : public Preferences
{
public:
    enum class Fault {
        None, // everything passes through
        Unavailable, // reads find nothing, writes and reloads answer false
        FailingWrites, // reads pass through, writes answer false and change nothing
    };

    explicit FaultyPreferences(std::shared_ptr<Preferences> inner, Fault fault = Fault::Unavailable)
        : m_inner(std::move(inner))
        , m_fault(fault)
    {
    }

    void setFault(Fault fault) { m_fault = fault; }
    Fault fault() const { return m_fault; }

    QStringList keys() const override;
    bool contains(const QString &key) const override;
    std::optional<Value> value(const QString &key) const override;
    bool setValue(const QString &key, const Value &value) override;
    bool remove(const QString &key) override;
    bool clear() override;
    bool reload() override;

private:
    bool writable() const { return m_fault == Fault::None; }
    bool readable() const { return m_fault != Fault::Unavailable; }

    std::shared_ptr<Preferences> m_inner;
    Fault m_fault;
};

} // namespace veltra::platform
