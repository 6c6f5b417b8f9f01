// Verifying an admission number through the students repository the program uses: the number is found by
// equality however many other students' fields contain it.
#include "core/sync/sync_manager.h"
#include "features/id_cards/data/id_card_verifier.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "support/await_task.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/id_generator.h"

#include <gtest/gtest.h>

using namespace veltra;

namespace {

// Each test gets its own platform, bootstrap and repository, with the platform switched offline
// before the bootstrap starts. Students are created and looked up through the same repo object, so
// a verification sees exactly what the test wrote.
class IdCardLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The generator is set for the whole process, so it goes in before any record is created
        // and TearDown clears it again with a null pointer.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        platform = std::make_unique<test::HybridPlatform>();
        platform->setOnline(false);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        test::awaitTask(bootstrap->ensureInitialized());
        students::HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<students::StudentRepositoryImpl>(platform->cloud, QStringLiteral("s1"));
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        // An empty hook, so creating a student starts no background sync through it.
        c.syncInBackground = [] {};
        repo = std::make_shared<students::HybridStudentRepository>(std::move(c));
    }
    void TearDown() override
    {
        // The order matters: repo shares the bootstrap's database, queue and cache, so it is
        // released first. The sync manager is disposed while the bootstrap still owns it, and the
        // platform goes last because the bootstrap was built from its services.
        repo.reset();
        test::awaitTask(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        IdGenerator::setInstance(nullptr);
    }

    std::unique_ptr<test::HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<students::HybridStudentRepository> repo;
};

TEST_F(IdCardLookupTest, AdmissionNumbersVerifyAmongManyThatContainThem)
{
    // Numbers 1 to 120 overlap heavily: "1" occurs inside 40 of them, "7" inside 21 and "12"
    // inside 12, 112 and 120. The last name repeats the number, so a match on contained text would
    // find many wrong students.
    for (int i = 1; i <= 120; ++i) {
        students::Student s;
        s.firstName = QStringLiteral("Kid");
        s.lastName = QString::number(i);
        s.schoolId = QStringLiteral("s1");
        s.classId = QStringLiteral("10");
        s.sectionId = QStringLiteral("A");
        s.gender = QStringLiteral("Female");
        s.admissionNumber = QString::number(i);
        ASSERT_TRUE(test::awaitTask(repo->createStudent(s)).has_value()) << i;
    }
    for (const char *number : {"1", "12", "120", "7"}) {
        const auto verified = test::awaitTask(id_cards::verifyIdCardText(repo, QStringLiteral("s1"), QString::fromLatin1(number)));
        ASSERT_TRUE(verified.has_value()) << number;
        EXPECT_TRUE(verified->verified) << number << ": " << verified->status.toStdString();
        EXPECT_EQ(verified->name, QStringLiteral("Kid ") + QLatin1String(number)) << number;
    }
    // 121 is one past the last number created. An unknown number still yields a result, only an
    // unverified one.
    const auto unknown = test::awaitTask(id_cards::verifyIdCardText(repo, QStringLiteral("s1"), QStringLiteral("121")));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->verified);
}

} // namespace
