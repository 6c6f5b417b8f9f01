/*
 * Keeps one registrar per plugin name, in the order in which the names were first asked for, so
 * one list answers the lookup, the order and whether a plugin is present.
 */
#include "veltra/platform/plugin_registry.h"

#include <QDebug>

namespace veltra::platform {

PluginRegistrar &PluginRegistry::registrarForPlugin(const QString &registrationName)
{
    for (const auto &registrar : m_registrars) {
        if (registrar->name() == registrationName) {
            return *registrar;
        }
    }
    qInfo().noquote() << QStringLiteral("[Plugins] registering %1 (#%2)")
                             .arg(registrationName)
                             .arg(m_registrars.size() + 1);
    // Held by pointer, so references handed out earlier stay valid when the container grows.
    m_registrars.push_back(std::make_unique<PluginRegistrar>(registrationName, *this));
    return *m_registrars.back();
}

QStringList PluginRegistry::registrationOrder() const
{
    QStringList names;
    for (const auto &registrar : m_registrars) {
        names.append(registrar->name());
    }
    return names;
}

bool PluginRegistry::hasPlugin(const QString &registrationName) const
{
    return registrationOrder().contains(registrationName);
}

} // namespace veltra::platform
