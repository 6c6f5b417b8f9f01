#pragma once

#include <QString>

#include <map>
#include <memory>

namespace veltra::enterprise {

// A plug-in of the platform services, known by its id.
class EnterprisePlugin
{
public:
    virtual ~EnterprisePlugin() = default;
    virtual QString id() const = 0;
};

class PluginRegistry
{
public:
    static PluginRegistry &instance();

    void registerPlugin(std::shared_ptr<EnterprisePlugin> plugin);
    std::shared_ptr<EnterprisePlugin> plugin(const QString &id) const;
    void reset() { m_plugins.clear(); }

private:
    PluginRegistry() = default;
    std::map<QString, std::shared_ptr<EnterprisePlugin>> m_plugins;
};

} // namespace veltra::enterprise
