#pragma once

#include <QString>

#include <any>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::router {

struct RouterState;

// What a screen factory is handed when its route is shown: the provider container, navigation, the router
// state of the location, and the arguments the route table computed for the screen (path parameters under
// their names, fixed values such as a module key).
struct ScreenRequest
{
    providers::ProviderContainer &container;
    const std::function<void(const QString &location)> &go;
    const std::function<void(const QString &location)> &push;
    const RouterState &state;
    const std::vector<std::pair<QString, QString>> &arguments;
    // Pushes a location with a value for the screen there (the router's extra value).
    std::function<void(const QString &location, std::any extra)> pushWithExtra = {};

    // The value of one argument, or a null text when the route gave none of that name.
    QString argument(const QString &name) const;
};

using ScreenFactory = std::function<QWidget *(const ScreenRequest &request)>;

// The built screens by class name. The route table names each location's screen by its class; a route whose
// class has a factory here builds the real screen, any other shows the "not available yet" page. Features add
// their factories in their own registration function (startup/feature_screens.h), so the route table itself
// does not change when a screen is built.
class ScreenRegistry
{
public:
    ScreenRegistry();
    ~ScreenRegistry();
    ScreenRegistry(const ScreenRegistry &) = delete;
    ScreenRegistry &operator=(const ScreenRegistry &) = delete;

    // Registers the factory of one screen class; a second registration of a class replaces the first.
    void add(const QString &screenClass, ScreenFactory factory);
    // The factory of a class, or null when the screen is not built.
    const ScreenFactory *find(const QString &screenClass) const;
    std::vector<QString> screenClasses() const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

} // namespace veltra::router
