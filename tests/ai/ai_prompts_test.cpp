/*
 * Checks how the assistant's system prompt is put together from built-in seeds, stored records and
 * the role's persona, and which records a school gets to see. Records are written through `raw`,
 * past the rules, and mostly read back through `checked` as a signed-in teacher of S1. The last
 * test places the same store in a provider container and changes the session state, to see the
 * live list follow it.
 */
#include "../saas/tenancy_backend_support.h"

#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/ai/services/ai_prompts.h"
#include "support/test_env.h"

using namespace veltra;
using namespace veltra::ai;

namespace {

class AiPromptsTest : public test::TenancyBackendTest
{
protected:
    // A teacher of school S1 reads the prompts through the rules.
    void SetUp() override
    {
        // The base fixture goes first, because the account and the sign-in below work on what it
        // sets up.
        TenancyBackendTest::SetUp();
        account(QStringLiteral("teacher@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                                      {"approvalStatus", "approved"}});
        signIn(identity, QStringLiteral("teacher@s1.in"));
        access->invalidateProfile();
    }

    // Laid down as the back end's seeding writer: a prompt may be stored already.
    void put(const QString &id, Json data)
    {
        platform::WriteBatch batch;
        batch.replace(QStringLiteral("ai_prompts/") + id, std::move(data), QStringLiteral("seeding"));
        ASSERT_TRUE(wait(raw->commit(std::move(batch))));
    }

    // The repository is a temporary that lives until the end of the full expression, so wait() is
    // done with it before it goes.
    QString resolve(const QString &role) { return wait(AiPromptRepository(checked).resolveSystemPrompt(role, QStringLiteral("S1"))); }
};

} // namespace

TEST_F(AiPromptsTest, WithoutRecordsTheSeedsAndThePersonaMakeThePrompt)
{
    const QString core = DefaultCampusSagePrompts::core();
    // The core text comes twice: once as the seed "system.core" and once at the head of the role's
    // persona. The teacher's seed stands between them.
    EXPECT_EQ(resolve(QStringLiteral("teacher")),
              core + QStringLiteral("\n\nTeacher AI persona for classroom operations.\n\n") + core
                  + QStringLiteral("\nPersona: Teacher AI. Lesson planning, attendance, homework, assessments. No "
                                   "financial admin unless asked."));
    // No seed exists for this role, so the middle part drops out, and the persona falls back to
    // the general staff one.
    EXPECT_EQ(resolve(QStringLiteral("accountant")),
              core + QStringLiteral("\n\n") + core
                  + QStringLiteral("\nPersona: Staff AI. Operational support for admissions, front desk, library, "
                                   "transport."));
    const auto seeds = wait(AiPromptRepository(checked).list(QStringLiteral("S1")));
    ASSERT_TRUE(seeds.has_value());
    // With nothing stored, the list itself returns the three seeds rather than being empty.
    ASSERT_EQ(seeds->size(), 3U);
    EXPECT_EQ((*seeds)[0].key, QStringLiteral("system.core"));
}

TEST_F(AiPromptsTest, RecordsOfTheSchoolRoleAndSystemAreJoined)
{
    put(QStringLiteral("a_core"), Json {{"key", "system.core"}, {"scope", "system"}, {"body", "Old core."}, {"active", false}});
    put(QStringLiteral("b_teacher"), Json {{"key", "role.teacher"}, {"scope", "role"}, {"role", "teacher"}, {"body", "First."}});
    put(QStringLiteral("c_teacher"), Json {{"key", "role.teacher"}, {"scope", "role"}, {"role", "teacher"}, {"body", "Second."}, {"version", 3}});
    put(QStringLiteral("d_school"), Json {{"key", "school.s1"}, {"scope", "school"}, {"schoolId", "S1"}, {"body", "Our school."}});
    put(QStringLiteral("e_other"), Json {{"key", "school.s2"}, {"scope", "school"}, {"schoolId", "S2"}, {"body", "Not ours."}, {"version", 2.0}});
    // The inactive core is ignored, the later teacher record wins, another school's record never reaches us.
    const QString core = DefaultCampusSagePrompts::core();
    // The parts follow in the order system, role, school, persona, with a blank line between them.
    // The stored teacher record takes the place of the teacher's seed, while the core seed is back
    // because its record is inactive.
    EXPECT_EQ(resolve(QStringLiteral("teacher")),
              core + QStringLiteral("\n\nSecond.\n\nOur school.\n\n") + DefaultCampusSagePrompts::forRole(QStringLiteral("teacher")));
    // Read through `raw`, where no rule filters, so the repository's own query has to leave out
    // the other school.
    const auto listed = wait(AiPromptRepository(raw).list(QStringLiteral("S1")));
    ASSERT_TRUE(listed.has_value());
    // Five records less the one of S2; the inactive core is still listed, though it is not used in
    // the prompt.
    EXPECT_EQ(listed->size(), 4U);
    EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [](const AiPromptRecord &r) { return r.id == QLatin1String("e_other"); }));

    // The live list: highest version first.
    std::vector<AiPromptRecord> watched;
    // The repository is gone after this statement, so the stream has to go on without it.
    auto subscription = AiPromptRepository(checked).watchAll(QStringLiteral("S1")).listen(
        [&watched](const std::vector<AiPromptRecord> &records) { watched = records; });
    ASSERT_TRUE(test::waitUntil([&watched] { return !watched.empty(); }));
    ASSERT_EQ(watched.size(), 4U);
    EXPECT_EQ(watched.front().id, QStringLiteral("c_teacher"));
    EXPECT_EQ(watched.front().version, 3);
}

// The live list follows whoever is signed in; nothing is read while nobody is.
TEST_F(AiPromptsTest, TheLivePromptListIsTheSignedInUsersSchools)
{
    put(QStringLiteral("a_core"), Json {{"key", "system.core"}, {"scope", "system"}, {"body", "Core."}});
    put(QStringLiteral("d_school"), Json {{"key", "school.s1"}, {"scope", "school"}, {"schoolId", "S1"}, {"body", "Ours."}});
    put(QStringLiteral("e_other"), Json {{"key", "school.s2"}, {"scope", "school"}, {"schoolId", "S2"}, {"body", "Theirs."}});
    // The notifier gets no collaborators, so the session changes only through the setState call
    // further down.
    providers::ProviderContainer container(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    // Held to the end of the test, so the provider keeps a listener between the reads below.
    auto keepAlive = container.listen(aiPromptsStreamProvider, [](const auto &, const auto &) {});
    const auto ids = [&container]() -> std::optional<QStringList> {
        QStringList out;
        const auto value = container.read(aiPromptsStreamProvider);
        // While loading, valueOrPrevious() could still hand out the list of the earlier session,
        // so that state counts as no answer yet.
        if (!value.hasValue() || value.isLoading()) {
            return std::nullopt;
        }
        for (const AiPromptRecord &record : *value.valueOrPrevious()) {
            out << record.id;
        }
        // Sorted so that the comparison does not depend on the order of the live list.
        out.sort();
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return ids().has_value(); }));
    // Without a user the list is empty; not even the built-in seeds appear.
    EXPECT_EQ(*ids(), QStringList {});

    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    user.role = auth::UserRole::teacher;
    user.schoolId = QStringLiteral("S1");
    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    // The new list arrives some time after the state change, so the test waits for the exact ids;
    // on a time-out the message shows what was there.
    ASSERT_TRUE(test::waitUntil([&] { return ids() == (QStringList {QStringLiteral("a_core"), QStringLiteral("d_school")}); }))
        << ids().value_or(QStringList {}).join(u',').toStdString();
}
