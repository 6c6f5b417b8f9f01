#pragma once

#include <QString>

#include <chrono>
#include <utility>
#include <vector>

namespace veltra::enterprise {

// Intervals and feature flags of the platform services.
class EnterpriseConfig
{
public:
    static EnterpriseConfig &instance();

    std::chrono::seconds syncInterval() const { return std::chrono::seconds(300); }
    std::chrono::seconds jobInterval() const { return std::chrono::seconds(900); }

    // The stored value; false for an unknown name.
    bool flag(const QString &name) const;
    // In memory only.
    void setFlag(const QString &name, bool value);
    const std::vector<std::pair<QString, bool>> &flags() const { return m_flags; }

    // All flags back to their start values (true).
    void reset();

private:
    EnterpriseConfig();
    std::vector<std::pair<QString, bool>> m_flags;
};

} // namespace veltra::enterprise
