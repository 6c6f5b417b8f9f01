/*
 * Exercises a registry that hands out a registrar for each plugin name and finds published
 * services by their type. Looking up a type that nobody has published gives null.
 */
#include "veltra/platform/plugin_registry.h"

#include <gtest/gtest.h>

using namespace veltra::platform;

namespace {
struct Greeter
{
    QString hello() const { return QStringLiteral("hello"); }
};
} // namespace

TEST(PluginRegistry, KeepsRegistrationOrderAndPublishedServices)
{
    PluginRegistry registry;
    EXPECT_EQ(registry.service<Greeter>(), nullptr);
    registry.registrarForPlugin(QStringLiteral("B")).publish(std::make_shared<Greeter>());
    registry.registrarForPlugin(QStringLiteral("A"));
    // Asking for B again adds no second entry, so the calls B, A, B leave the order B, A.
    auto &again = registry.registrarForPlugin(QStringLiteral("B"));
    EXPECT_EQ(again.name(), QStringLiteral("B"));
    EXPECT_EQ(registry.registrationOrder(), (QStringList {QStringLiteral("B"), QStringLiteral("A")}));
    ASSERT_NE(registry.service<Greeter>(), nullptr);
    EXPECT_EQ(registry.service<Greeter>()->hello(), QStringLiteral("hello"));
    EXPECT_TRUE(registry.hasPlugin(QStringLiteral("A")));
    EXPECT_FALSE(registry.hasPlugin(QStringLiteral("C")));
}
