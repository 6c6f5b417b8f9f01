#pragma once

// A screen as the route table's registry makes it for its class name.
#include "core/router/screen_registry.h"

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <memory>

namespace veltra::test {

// The registry's screen of `screenClass` made for `request`, named after its class and shown at 1440x900;
// null, with a test failure, when the registry has no such screen or makes none.
inline std::unique_ptr<QWidget> showRegisteredScreen(const router::ScreenRegistry &registry, const char *screenClass,
                                                     const router::ScreenRequest &request)
{
    const router::ScreenFactory *factory = registry.find(QString::fromLatin1(screenClass));
    if (!factory) {
        ADD_FAILURE() << "no screen registered as " << screenClass;
        return nullptr;
    }
    std::unique_ptr<QWidget> screen((*factory)(request));
    if (!screen) {
        ADD_FAILURE() << "the registry made no " << screenClass;
        return nullptr;
    }
    EXPECT_EQ(screen->objectName(), QString::fromLatin1(screenClass));
    screen->resize(1440, 900);
    screen->show();
    return screen;
}

} // namespace veltra::test
