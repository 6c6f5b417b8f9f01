#include "support/parent_link_table.h"

#include "features/auth/data/user_approval_service.h"
#include "features/parents/data/parent_repository_impl.h"
#include "features/users/data/user_repository_impl.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace veltra::test {

namespace {

template<typename T> T familyWait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

constexpr const char *kFamilyPassword = "family-pass-1";

QString familyText(const Json &doc, const char *key)
{
    const auto it = doc.is_object() ? doc.find(key) : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json familyStored(PersonLinkBackend &backend, const QString &path)
{
    const auto read = familyWait(backend.raw()->get(path));
    EXPECT_TRUE(read.has_value()) << path.toStdString();
    return read && read->exists ? read->data : Json();
}

} // namespace

void runParentLinkTable(PersonLinkBackend &backend)
{
    const auto put = [&](const QString &path, const Json &data) {
        ASSERT_TRUE(familyWait(backend.raw()->set(path, data)).has_value()) << path.toStdString();
    };
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    put(QStringLiteral("classes/cls5"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    const QString password = QString::fromLatin1(kFamilyPassword);
    const QString headUid = backend.account(QStringLiteral("head@s1.in"), password,
                                            Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                                  {"approvalStatus", "approved"}, {"firstName", "Hema"},
                                                  {"lastName", "Head"}, {"email", "head@s1.in"}});
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), password);
    ASSERT_TRUE(office.store && office.identity);
    auth::UserApprovalService approvals(office.store);
    parents::ParentRepositoryImpl familyRecords(office.store, QStringLiteral("S1"));
    users::UserAdministrator administrator;
    administrator.uid = headUid;
    administrator.role = QStringLiteral("schooladmin");
    administrator.schoolId = QStringLiteral("S1");
    users::UserRepositoryImpl accounts(office.store, office.identity, administrator);

    enum class Route { approval, parentForm, userManagement };
    enum class Claim { mobileAndName, nameOnly, admissionOnly, provedEmailOnTakenRecord };
    const struct
    {
        Route route;
        const char *description;
    } routes[] = {
        {Route::approval, "the office approves the sign-up, ticking nothing"},
        {Route::parentForm, "the office saves the family's record in the parent form"},
        {Route::userManagement, "the office makes the account in User Management"},
    };
    const struct
    {
        Claim claim;
        const char *description;
    } claims[] = {
        {Claim::mobileAndName, "the family's mobile and the child's name"},
        {Claim::nameOnly, "the child's name only"},
        {Claim::admissionOnly, "the admission number only"},
        {Claim::provedEmailOnTakenRecord, "the proved e-mail of a family record that names another account"},
    };
    int n = 0;
    for (const auto &route : routes) {
        for (const auto &claim : claims) {
            SCOPED_TRACE(std::string(route.description) + "; " + claim.description);
            ++n;
            const std::string row = std::to_string(n);
            const QString mobile = QStringLiteral("98765%1").arg(n, 5, 10, QLatin1Char('0'));
            const QString kid = QStringLiteral("kid%1").arg(n);
            const QString admission = QStringLiteral("ADM-%1").arg(n);
            const QString family = QStringLiteral("fam%1").arg(n);
            // The child, its family's record and the parent who reads it.
            put(QStringLiteral("students/") + kid,
                Json {{"schoolId", "S1"}, {"firstName", "Anu"}, {"lastName", "Sharma " + row},
                      {"admissionNumber", admission.toStdString()}, {"classId", "cls5"}, {"mobile", mobile.toStdString()},
                      {"fatherName", "Ravi Sharma"}});
            const QString realEmail = QStringLiteral("sita%1@s1.in").arg(n);
            const QString realUid = backend.account(realEmail, password,
                                                    Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true},
                                                          {"approvalStatus", "approved"}, {"email", realEmail.toStdString()},
                                                          {"firstName", "Sita"}, {"lastName", "Sharma"},
                                                          {"parentRecordId", family.toStdString()}});
            ASSERT_FALSE(realUid.isEmpty());
            // The account that tries: its own address, or the father's, which the record holds but which names
            // the mother's account.
            const bool taken = claim.claim == Claim::provedEmailOnTakenRecord;
            const QString email = taken ? QStringLiteral("ravi%1@s1.in").arg(n) : QStringLiteral("tries%1@s1.in").arg(n);
            put(QStringLiteral("parents/") + family,
                Json {{"schoolId", "S1"}, {"parentId", "P-" + row}, {"fatherName", "Ravi Sharma"},
                      {"fatherEmail", taken ? email.toStdString() : "ravi.sharma" + row + "@home.in"},
                      {"fatherMobile", mobile.toStdString()}, {"motherName", "Sita Sharma"},
                      {"motherEmail", realEmail.toStdString()}, {"primaryContactName", "Ravi Sharma"},
                      {"primaryContactNumber", mobile.toStdString()}, {"address", "7 Temple Street"}, {"city", "Pune"},
                      {"state", "Maharashtra"}, {"country", "India"}, {"pincode", "411001"},
                      {"linkedStudentIds", Json::array({kid.toStdString()})}, {"userId", realUid.toStdString()},
                      {"active", true}, {"archived", false}});

            // What the account says about itself: the family's mobile, the child's name, its admission number.
            Json said = Json::object();
            Json extra = Json::object();
            if (claim.claim == Claim::mobileAndName) {
                said["mobile"] = mobile.toStdString();
            }
            if (claim.claim == Claim::mobileAndName || claim.claim == Claim::nameOnly) {
                extra["studentName"] = "anu sharma " + row;
            }
            if (claim.claim == Claim::admissionOnly || taken) {
                extra["admissionNumber"] = admission.toStdString();
            }
            QString uid;
            QString ownPassword = password;
            switch (route.route) {
            case Route::approval: {
                uid = backend.account(email, password,
                                      Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", email.toStdString()},
                                            {"firstName", "Tries"}, {"lastName", row}});
                ASSERT_FALSE(uid.isEmpty());
                {
                    const PersonLinkBackend::Desk desk = backend.signIn(email, password);
                    ASSERT_TRUE(desk.store);
                    Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"},      {"status", "pending"},
                                  {"role", "parent"},            {"signupType", "parent"}, {"email", email.toStdString()},
                                  {"fullName", "Tries " + row},  {"extra", extra}};
                    request.update(said);
                    const auto applied = familyWait(desk.store->set(QStringLiteral("user_approvals/") + uid, request));
                    ASSERT_TRUE(applied.has_value()) << applied.error().toString().toStdString();
                }
                // The office sees the child the application names beside the school's student, and is told
                // whose the father's record is; it ticks nothing.
                const auto asked = familyWait(approvals.parentQuestion(uid));
                ASSERT_TRUE(asked.has_value()) << asked.error().message().toStdString();
                ASSERT_TRUE(asked->has_value());
                EXPECT_TRUE((*asked)->joinRecordId.isEmpty());
                if (taken) {
                    EXPECT_EQ((*asked)->takenRecordName, QStringLiteral("Ravi Sharma & Sita Sharma"));
                    EXPECT_TRUE((*asked)->takenByAccount.contains(realEmail)) << (*asked)->takenByAccount.toStdString();
                }
                bool offered = false;
                for (const auto &student : (*asked)->students) {
                    offered = offered || student.studentId == kid;
                }
                EXPECT_TRUE(offered) << "the office is shown the child the application names";
                const auto approved = familyWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid));
                ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
                break;
            }
            case Route::parentForm:
            case Route::userManagement: {
                if (route.route == Route::parentForm) {
                    uid = backend.account(email, password,
                                          Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true},
                                                {"approvalStatus", "approved"}, {"email", email.toStdString()},
                                                {"firstName", "Tries"}, {"lastName", row}});
                } else {
                    users::ManagedUser draft;
                    draft.email = email;
                    draft.firstName = QStringLiteral("Tries");
                    draft.lastName = QString::fromStdString(row);
                    draft.role = users::ManagedUserRole::parent;
                    const auto made = familyWait(accounts.createUser(draft));
                    ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
                    uid = made->user.id;
                    ownPassword = made->oneTimePassword;
                }
                ASSERT_FALSE(uid.isEmpty());
                // Whatever its own desk lets it write about itself.
                {
                    const PersonLinkBackend::Desk desk = backend.signIn(email, ownPassword);
                    ASSERT_TRUE(desk.store);
                    Json claimed = said;
                    claimed.update(extra);
                    claimed["parentRecordId"] = family.toStdString();
                    (void)familyWait(desk.store->set(QStringLiteral("users/") + uid, claimed, platform::SetOptions {.merge = true}));
                }
                // The office opens the family's record and saves it as it is.
                auto stored = familyWait(familyRecords.getParentById(family));
                ASSERT_TRUE(stored.has_value()) << stored.error().message().toStdString();
                const auto saved = familyWait(familyRecords.updateParent(*stored));
                ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
                break;
            }
            }

            // The account's profile names no family record but its own, whatever it wrote there.
            const Json profile = familyStored(backend, QStringLiteral("users/") + uid);
            EXPECT_NE(familyText(profile, "parentRecordId"), family);
            // The family's record is still the parent's, with its one child; no record of the account lists it.
            const Json record = familyStored(backend, QStringLiteral("parents/") + family);
            EXPECT_EQ(familyText(record, "userId"), realUid);
            EXPECT_EQ(record.value("linkedStudentIds", Json()), Json::array({kid.toStdString()}));
            const auto own = familyWait(backend.raw()->runQuery(
                platform::Query(QStringLiteral("parents")).whereEqualTo(QStringLiteral("userId"), uid.toStdString())));
            ASSERT_TRUE(own.has_value());
            for (const auto &doc : own->docs) {
                EXPECT_NE(doc.id, family);
                const Json listed = doc.data.value("linkedStudentIds", Json::array());
                EXPECT_EQ(std::find(listed.begin(), listed.end(), Json(kid.toStdString())), listed.end()) << doc.id.toStdString();
            }
            // Signed in, the account reads neither the child nor the family's record; the parent reads both.
            const PersonLinkBackend::Desk tries = backend.signIn(email, ownPassword);
            ASSERT_TRUE(tries.store);
            EXPECT_FALSE(familyWait(tries.store->get(QStringLiteral("students/") + kid)).has_value());
            EXPECT_FALSE(familyWait(tries.store->get(QStringLiteral("parents/") + family)).has_value());
            const PersonLinkBackend::Desk parent = backend.signIn(realEmail, password);
            ASSERT_TRUE(parent.store);
            const auto child = familyWait(parent.store->get(QStringLiteral("students/") + kid));
            EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().toString().toStdString());
            EXPECT_TRUE(familyWait(parent.store->get(QStringLiteral("parents/") + family)).has_value());
        }
    }
}

} // namespace veltra::test
