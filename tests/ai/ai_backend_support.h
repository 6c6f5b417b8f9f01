#pragma once

// The assistant's tests on a back end of their own: the loopback language-model double started, its key in
// the environment, a teacher of S1 signed in, and readers of what reached the double and of the usage events.
#include "saas/tenancy_backend_support.h"

#include "ai_double/ai_double.h"
#include "core/session/app_user.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_settings.h"
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::test {

class AiBackendTest : public TenancyBackendTest
{
protected:
    // `key`: the model key the test puts into the environment.
    explicit AiBackendTest(const char *key)
        : m_key(key)
    {
    }

    void SetUp() override
    {
        TenancyBackendTest::SetUp();
        ASSERT_TRUE(double_.start());
        qputenv("VELTRA_SECRET_GEMINI_API_KEY", m_key);
        signInRole(auth::UserRole::teacher, "teacher");
    }
    void TearDown() override
    {
        qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
        TenancyBackendTest::TearDown();
    }

    // Signs in an approved member of S1 ("<stored>@s1.in", stored with the role `stored`) as `user`.
    void signInRole(auth::UserRole role, const char *stored)
    {
        const QString email = QStringLiteral("%1@s1.in").arg(QString::fromLatin1(stored));
        user = auth::AppUser();
        user.uid = account(email, Json {{"role", stored}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
        user.email = email;
        user.role = role;
        user.schoolId = QStringLiteral("S1");
        user.approved = true;
        signIn(identity, email);
        access->invalidateProfile();
    }

    // The school's assistant settings: the provider on "gemini-1.5-flash".
    void useSettings(ai::AiProviderId provider, bool streaming, int limit = 200)
    {
        ai::AiSettings settings;
        settings.providerId = provider;
        settings.model = QStringLiteral("gemini-1.5-flash");
        settings.streaming = streaming;
        settings.dailyRequestLimit = limit;
        // Laid down as the back end's seeding writer: the settings may be stored already.
        platform::WriteBatch batch;
        batch.replace(QStringLiteral("ai_settings/S1"), settings.toJson(), QStringLiteral("seeding"));
        ASSERT_TRUE(wait(raw->commit(std::move(batch))));
    }

    // The double's address, two seconds a call.
    ai::AiEndpoints endpoints() const
    {
        ai::AiEndpoints e;
        e.geminiBaseUrl = double_.baseUrl();
        e.timeLimit = std::chrono::milliseconds(2000);
        return e;
    }

    // The last user turn of the i-th request the double received (empty when there is none).
    QString userTurnSent(size_t i = 0)
    {
        const auto requests = double_.requests();
        if (requests.size() <= i) {
            return {};
        }
        const Json body = json::parseTextOrThrow(requests[i].body);
        return QString::fromStdString(body["contents"].back()["parts"][0]["text"].get<std::string>());
    }

    // The stored usage events, read unchecked.
    std::vector<Json> events()
    {
        std::vector<Json> all;
        const auto snapshot = wait(raw->runQuery(platform::Query(QStringLiteral("ai_usage_events"))));
        EXPECT_TRUE(snapshot.has_value());
        for (const auto &doc : snapshot->docs) {
            all.push_back(doc.data);
        }
        return all;
    }

    tools::AiDouble double_;
    auth::AppUser user;

private:
    const char *m_key;
};

} // namespace veltra::test
