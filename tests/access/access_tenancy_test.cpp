// The tenancy collections through the rules, for every role in its own school and another one: a school's
// assistant settings (and the global ones), its settings and role templates, and the operator's
// provisioning records.
#include "access_test_support.h"

#include "veltra/platform/access_rules.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

const QStringList kTenancyRoles {
    QStringLiteral("superadmin"),       QStringLiteral("schooladmin"),   QStringLiteral("campusadmin"),
    QStringLiteral("principal"),        QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
    QStringLiteral("classteacher"),     QStringLiteral("accountant"),    QStringLiteral("librarian"),
    QStringLiteral("receptionist"),     QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
    QStringLiteral("hrmanager"),        QStringLiteral("parent"),        QStringLiteral("student")};

// The order matters: `kTenancyOpNames` is indexed with `int(op)`, so a value added or moved here
// needs the same change in the names below.
enum class TenancyOp { read, query, write, remove };
const char *const kTenancyOpNames[] = {"read", "query", "write", "delete"};

// What the rules are meant to say, written out independently of them.
bool tenancyExpected(const QString &role, bool own, const QString &document, TenancyOp op)
{
    // The checks run from the special documents to the general case, and their order decides. For
    // a campusadmin, writing "ai_settings/S1" with `own` true reaches the last line and is
    // allowed, and the same write to S2 is not; a teacher may read the S1 document but not write
    // it.
    const bool isOperator = role == QLatin1String("superadmin");
    const bool admin = QStringList {QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
                                    QStringLiteral("principal"), QStringLiteral("viceprincipal")}
                           .contains(role);
    const bool reads = op == TenancyOp::read || op == TenancyOp::query;
    // The global settings belong to no school, so `own` plays no part: every role reads them and
    // only the operator changes them.
    if (document == QLatin1String("ai_settings/global")) {
        return reads || isOperator;
    }
    // This has to come before the general rule, which would otherwise let a school's own members
    // read its provisioning records.
    if (document.startsWith(QLatin1String("saas_tenant_bootstrap")) || document.startsWith(QLatin1String("saas_onboarding"))) {
        return isOperator;
    }
    if (isOperator) {
        return true;
    }
    return own && (reads || admin);
}

// Holds the records of two schools and runs one operation on one of them. `attempt` turns each
// kind of outcome into an optional error, so that the test can compare all operations with
// `tenancyExpected` in the same way.
class AccessTenancyTest : public test::AccessTest
{
protected:
    // Lays the documents down afresh through `put`, undoing whatever an earlier operation changed
    // or removed. For S1 the ids are "S1", "S1_teacher" and, for both provisioning records, "TS1";
    // the test builds the same paths itself, so the two must stay in step.
    void seed(const QString &school)
    {
        const std::string s = school.toStdString();
        put(QStringLiteral("ai_settings/") + school, Json {{"schoolId", s}, {"providerId", "mock"}});
        put(QStringLiteral("school_settings/") + school, Json {{"schoolId", s}, {"board", "CBSE"}});
        put(QStringLiteral("saas_role_templates/") + school + QStringLiteral("_teacher"),
            Json {{"schoolId", s}, {"roleId", "teacher"}});
        put(QStringLiteral("saas_tenant_bootstrap/T") + school, Json {{"schoolId", s}, {"adminEmail", "a@b.in"}});
        put(QStringLiteral("saas_onboarding/T") + school, Json {{"schoolId", s}, {"status", "completed"}});
        put(QStringLiteral("ai_settings/global"), Json {{"providerId", "mock"}});
    }

    // An empty result means the operation was allowed. `school` matters to the query only, where
    // it becomes the filter.
    std::optional<PlatformError> attempt(const QString &path, const QString &school, TenancyOp op)
    {
        switch (op) {
        case TenancyOp::read: {
            const auto got = wait(store->get(path));
            return got ? std::nullopt : std::optional(got.error());
        }
        case TenancyOp::query: {
            const QString collection = documentpath::collectionOf(path);
            Query query(collection);
            // The global document is seeded without a "schoolId", so a filter on that field would
            // leave it out even for a role that may read it.
            if (path != QLatin1String("ai_settings/global")) {
                query = query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
            }
            const auto got = wait(store->runQuery(query));
            if (!got) {
                return got.error();
            }
            // An accepted query can still leave out a document the caller may not read. That
            // counts as a refusal and gets the same error code as one, so the test need not tell
            // the two apart.
            const bool found = std::any_of(got->docs.begin(), got->docs.end(),
                                           [&](const DocumentSnapshot &doc) { return doc.path == path; });
            return found ? std::nullopt
                         : std::optional(PlatformError {QStringLiteral("permission-denied"), QStringLiteral("left out")});
        }
        case TenancyOp::write: {
            // A change of the stored record, from the version it was read at.
            const auto written = wait(heldChange(path, Json {{"note", "changed"}}, false));
            return written ? std::nullopt : std::optional(written.error());
        }
        case TenancyOp::remove: {
            const auto removed = wait(store->remove(path));
            return removed ? std::nullopt : std::optional(removed.error());
        }
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(AccessTenancyTest, RolesBySchoolAndOperation)
{
    // Counts what non-operators were actually allowed in S2, without asking `tenancyExpected`. A
    // mistake made both there and in the rules would still show up here.
    int crossSchoolAllowed = 0;
    for (const QString &role : kTenancyRoles) {
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        // The operator's profile names no school, so for that role `own` makes no difference to
        // the expected result.
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const QStringList documents {QStringLiteral("ai_settings/") + school, QStringLiteral("ai_settings/global"),
                                         QStringLiteral("school_settings/") + school,
                                         QStringLiteral("saas_role_templates/") + school + QStringLiteral("_teacher"),
                                         QStringLiteral("saas_tenant_bootstrap/T") + school,
                                         QStringLiteral("saas_onboarding/T") + school};
            for (const QString &document : documents) {
                for (const TenancyOp op : {TenancyOp::read, TenancyOp::query, TenancyOp::write, TenancyOp::remove}) {
                    // Both schools are laid down again before each of the 720 attempts (15 roles,
                    // 2 schools, 6 documents, 4 operations). Otherwise an allowed delete would
                    // leave the next operation without its document.
                    seed(QStringLiteral("S1"));
                    seed(QStringLiteral("S2"));
                    const auto error = attempt(document, school, op);
                    const bool allowed = !error.has_value();
                    EXPECT_EQ(allowed, tenancyExpected(role, own, document, op))
                        << role.toStdString() << ' ' << document.toStdString() << ' ' << kTenancyOpNames[int(op)]
                        << ": " << (error ? error->toString().toStdString() : "allowed");
                    if (error) {
                        // A refusal has to come from the rules; a missing document or a version
                        // conflict would fail here even where a refusal was expected.
                        EXPECT_TRUE(error->is("permission-denied")) << error->toString().toStdString();
                    }
                    if (!own && allowed && role != QLatin1String("superadmin") && !document.endsWith(QLatin1String("global"))) {
                        ++crossSchoolAllowed;
                    }
                }
            }
        }
    }
    EXPECT_EQ(crossSchoolAllowed, 0);

    // Signed out, nothing; an operator previewing a school acts there as its administrator only.
    identity->signOutNow();
    // Drops the profile held for the account that has just signed out, before anything is asked
    // without one.
    access->invalidateProfile();
    // `has_value()` means refused. The global settings are readable for every role above, which
    // makes them the document to show that being signed in is required at all.
    EXPECT_TRUE(attempt(QStringLiteral("ai_settings/global"), QStringLiteral("S1"), TenancyOp::read).has_value());
    signInAs(QStringLiteral("actor_operator"), Json {{"role", "superadmin"}});
    // The preview has to be set after `signInAs`, which clears it. The three refusals below are
    // all things the operator was allowed in the loop above, without a preview.
    access->setPreviewSchool(QStringLiteral("S1"));
    EXPECT_FALSE(attempt(QStringLiteral("ai_settings/S1"), QStringLiteral("S1"), TenancyOp::write).has_value());
    EXPECT_TRUE(attempt(QStringLiteral("ai_settings/S2"), QStringLiteral("S2"), TenancyOp::write).has_value());
    EXPECT_TRUE(attempt(QStringLiteral("ai_settings/global"), QStringLiteral("S1"), TenancyOp::write).has_value());
    EXPECT_TRUE(attempt(QStringLiteral("saas_tenant_bootstrap/TS1"), QStringLiteral("S1"), TenancyOp::read).has_value());
}
