#include "portals_test_support.h"

#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

namespace veltra::test {

void PortalsTest::SetUp()
{
    HrScreensTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    const QString domain = code.toLower() + QStringLiteral(".test");
    parentEmail = QStringLiteral("parent@") + domain;
    parentUid = makeAccount(QStringLiteral("parent"), QStringLiteral("Pooja"), parentEmail);
    studentEmail = QStringLiteral("student@") + domain;
    studentUid = makeAccount(QStringLiteral("student"), QStringLiteral("Sara"), studentEmail);
}

QString PortalsTest::makeAccount(const QString &role, const QString &first, const QString &email, QString school)
{
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    auto account = admin.createAccount(email, kPassword);
    EXPECT_TRUE(account.has_value());
    if (!account) {
        return {};
    }
    put(QStringLiteral("users/") + account->user.uid,
        Json {{"email", email.toStdString()},
              {"firstName", first.toStdString()},
              {"lastName", "Member"},
              {"role", role.toStdString()},
              {"schoolId", (school.isEmpty() ? schoolId : school).toStdString()},
              {"tenantId", tenantId.toStdString()},
              {"approved", true},
              {"approvalStatus", "approved"}});
    return account->user.uid;
}

void PortalsTest::putStudent(const QString &id, const QString &first, const QString &last, const QString &classId,
                             const QString &sectionId, QString school)
{
    Json doc {{"schoolId", (school.isEmpty() ? schoolId : school).toStdString()},
              {"firstName", first.toStdString()},
              {"lastName", last.toStdString()},
              {"admissionNumber", ("A-" + id).toStdString()}};
    if (!classId.isEmpty()) {
        doc["classId"] = classId.toStdString();
    }
    if (!sectionId.isEmpty()) {
        doc["sectionId"] = sectionId.toStdString();
    }
    put(QStringLiteral("students/") + id, doc);
}

providers::ProviderContainer &PortalsTest::signInEmail(const QString &email, const QString &password)
{
    container.reset();
    platform::EmbeddedIdentityOptions options;
    options.persistSession = false;
    auto identity = std::make_shared<platform::EmbeddedIdentityService>(options);
    auto preferences = std::make_shared<platform::MemoryPreferences>();
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::IdentityService>(identity)));
    overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
        std::static_pointer_cast<platform::Preferences>(preferences)));
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWith(
        [this](providers::Ref &ref) -> std::shared_ptr<platform::DocumentStore> {
            auto store = std::make_shared<platform::FaultyDocumentStore>(
                platform::AuthorizedDocumentStore::defaultApp(ref.watch(saas::cloudAccessControlProvider)));
            faults = store;
            return store;
        }));
    for (auto &extra : extraOverrides) {
        overrides.push_back(extra);
    }
    container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    auto &notifier = container->read(auth::authProvider.notifier());
    EXPECT_TRUE(waitUntil([&] { return notifier.restoreCompleted(); }, 10000));
    const auto refused = QCoro::waitFor(notifier.signIn(email, password));
    EXPECT_FALSE(refused.has_value()) << refused.value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return container->read(auth::authProvider).userOrNull() != nullptr; }, 10000));
    return *container;
}

} // namespace veltra::test
