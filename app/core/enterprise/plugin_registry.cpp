/*
 * Maps plug-in ids to shared plug-in objects. Registering a known id replaces the earlier plug-in,
 * and looking up an unknown one gives null.
 */
#include "core/enterprise/plugin_registry.h"

namespace veltra::enterprise {

PluginRegistry &PluginRegistry::instance()
{
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::registerPlugin(std::shared_ptr<EnterprisePlugin> plugin)
{
    // Read before the move empties the pointer; the plug-in must not be null.
    const QString id = plugin->id();
    m_plugins[id] = std::move(plugin);
}

std::shared_ptr<EnterprisePlugin> PluginRegistry::plugin(const QString &id) const
{
    const auto it = m_plugins.find(id);
    return it == m_plugins.end() ? nullptr : it->second;
}

} // namespace veltra::enterprise
