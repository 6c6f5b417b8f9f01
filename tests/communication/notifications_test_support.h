#pragma once

// The notifications over the embedded back end, read through the application's providers by a signed-in
// teacher.
#include "comms_test_support.h"

#include "core/cloud/cloud_instance_providers.h"
#include "core/providers/providers.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"

#include <memory>

namespace veltra::test {

class NotificationsBackendTest : public CommsBackendTest
{
protected:
    void SetUp() override
    {
        CommsBackendTest::SetUp();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(embeddedStore),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }

    // Signs the teacher `uid` ("<uid>@school.in") in.
    void signIn(const QString &uid)
    {
        auth::AppUser user;
        user.uid = uid;
        user.email = uid + "@school.in";
        user.role = auth::UserRole::teacher;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }

    std::unique_ptr<providers::ProviderContainer> container;
};

} // namespace veltra::test
