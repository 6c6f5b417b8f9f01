#pragma once

#include "core/providers/provider_container.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace veltra::test {

// The provider's value once it has stopped loading (listened to meanwhile, so that it loads), within 20 s.
template<typename P> auto loaded(providers::ProviderContainer &c, const P &provider)
{
    auto subscription = c.listen(provider, [](const auto &, const auto &) {});
    EXPECT_TRUE(waitUntil([&] { return !c.read(provider).isLoading(); }, 20000));
    return c.read(provider);
}

} // namespace veltra::test
