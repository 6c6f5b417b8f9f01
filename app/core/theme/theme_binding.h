#pragma once

// Keeps the application's theme in step with the theme mode of the appearance settings.
//
//     auto binding = std::make_unique<ThemeBinding>(container);   // applies at once, then on every change
//
// Lives as long as the root widget.

#include <QObject>

#include <memory>

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers

namespace veltra::theme {

class ThemeBinding : public QObject
{
public:
    explicit ThemeBinding(providers::ProviderContainer &container, QObject *parent = nullptr);
    ~ThemeBinding() override;

private:
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
};

} // namespace veltra::theme
