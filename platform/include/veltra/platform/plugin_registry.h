#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace veltra::platform {

class PluginRegistry;

// Handed to one plugin while it registers: the plugin publishes the services it offers through it.
class PluginRegistrar
{
public:
    PluginRegistrar(QString name, PluginRegistry &registry)
        : m_name(std::move(name))
        , m_registry(registry)
    {
    }

    const QString &name() const { return m_name; }

    template<typename T>
    void publish(std::shared_ptr<T> service);

private:
    QString m_name;
    PluginRegistry &m_registry;
};

// The registry of native plugins. The runner registers every plugin in a fixed order before the application
// library starts; the application then finds the services the plugins published by their interface type.
class PluginRegistry
{
public:
    PluginRegistry() = default;
    PluginRegistry(const PluginRegistry &) = delete;
    PluginRegistry &operator=(const PluginRegistry &) = delete;

    // Gives the registrar under which the plugin of that registration name registers itself. Logs the
    // registration. A name registers once; asking again gives the same registrar.
    PluginRegistrar &registrarForPlugin(const QString &registrationName);

    // Registration names in the order in which the plugins registered.
    QStringList registrationOrder() const;
    bool hasPlugin(const QString &registrationName) const;

    template<typename T>
    std::shared_ptr<T> service() const
    {
        auto it = m_services.find(std::type_index(typeid(T)));
        return it == m_services.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    template<typename T>
    void provide(std::shared_ptr<T> service)
    {
        m_services[std::type_index(typeid(T))] = std::move(service);
    }

private:
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
    std::map<std::type_index, std::shared_ptr<void>> m_services;
};

template<typename T>
void PluginRegistrar::publish(std::shared_ptr<T> service)
{
    m_registry.provide<T>(std::move(service));
}

} // namespace veltra::platform
