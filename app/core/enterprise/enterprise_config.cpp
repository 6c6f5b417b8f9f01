/*
 * Keeps the feature flags as name and value pairs in one shared object, which flag() and setFlag()
 * search from the front. The constructor runs reset(), so the start flags exist from the first
 * instance() call.
 */
#include "core/enterprise/enterprise_config.h"

namespace veltra::enterprise {

EnterpriseConfig &EnterpriseConfig::instance()
{
    static EnterpriseConfig config;
    return config;
}

EnterpriseConfig::EnterpriseConfig()
{
    reset();
}

void EnterpriseConfig::reset()
{
    // Also drops names that setFlag() added.
    m_flags.clear();
    for (const char *name : {"enterprise_sync", "background_jobs", "conflict_logging", "cache_manager",
                             "diagnostics", "local_backup", "search_index", "offline_attachments"}) {
        m_flags.emplace_back(QString::fromLatin1(name), true);
    }
}

bool EnterpriseConfig::flag(const QString &name) const
{
    for (const auto &[key, value] : m_flags) {
        if (key == name) {
            return value;
        }
    }
    return false;
}

void EnterpriseConfig::setFlag(const QString &name, bool value)
{
    for (auto &[key, stored] : m_flags) {
        if (key == name) {
            stored = value;
            return;
        }
    }
    // Reached only when the search found nothing, which keeps names unique.
    m_flags.emplace_back(name, value);
}

} // namespace veltra::enterprise
