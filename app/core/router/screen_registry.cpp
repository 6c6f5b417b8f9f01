/*
 * Keeps a hash from screen class name to the factory that builds the screen, and looks up the
 * arguments a factory is handed.
 */
#include "core/router/screen_registry.h"

#include <QHash>

#include <algorithm>

namespace veltra::router {

struct ScreenRegistry::Data
{
    QHash<QString, ScreenFactory> factories;
};

QString ScreenRequest::argument(const QString &name) const
{
    // The first entry wins when a name occurs twice.
    const auto it = std::find_if(arguments.begin(), arguments.end(),
                                 [&name](const auto &entry) { return entry.first == name; });
    return it == arguments.end() ? QString() : it->second;
}

ScreenRegistry::ScreenRegistry()
    : m_data(std::make_unique<Data>())
{
}

ScreenRegistry::~ScreenRegistry() = default;

void ScreenRegistry::add(const QString &screenClass, ScreenFactory factory)
{
    m_data->factories.insert(screenClass, std::move(factory));
}

const ScreenFactory *ScreenRegistry::find(const QString &screenClass) const
{
    // The returned pointer aims into the hash, so it must not be kept across a later add.
    const auto it = m_data->factories.constFind(screenClass);
    return it == m_data->factories.constEnd() ? nullptr : &it.value();
}

std::vector<QString> ScreenRegistry::screenClasses() const
{
    // QHash keeps no stable order, hence the sort.
    std::vector<QString> names(m_data->factories.keyBegin(), m_data->factories.keyEnd());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace veltra::router
