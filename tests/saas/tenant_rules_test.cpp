/*
 * Pins down the rules that turn loosely typed tenant data into fixed values: statuses, school
 * codes and slugs, generated credentials, the role catalogue and the school id a session works in.
 * Three of the tests run a table of rows through the code under test, so a new case there is one
 * more row. The credential test first sets the current TenancyConfig, because the addresses it
 * expects are built from it.
 */
#include "features/saas/domain/tenancy_config.h"
#include "features/saas/domain/tenant_rules.h"
#include "features/saas/domain/tenant_status.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace veltra::saas;

TEST(TenantStatusTest, TolerantParsing)
{
    struct Row
    {
        std::optional<QString> raw;
        TenantStatus expected;
    };
    // Tenant statuses are matched without regard to case, outer spaces, underscores or inner
    // spaces, so "  Pending_Docs  " gives pendingDocuments. A bare "pending" means
    // pendingVerification, and an unknown word such as "live" falls back to draft, as do a missing
    // and an empty value.
    const Row rows[] = {
        {std::nullopt, TenantStatus::draft},
        {QString(), TenantStatus::draft},
        {QStringLiteral("  Pending_Docs  "), TenantStatus::pendingDocuments},
        {QStringLiteral("ACTIVE"), TenantStatus::active},
        {QStringLiteral("pending_approval"), TenantStatus::pendingApproval},
        {QStringLiteral("Pending Approval"), TenantStatus::pendingApproval},
        {QStringLiteral("pendingApproval"), TenantStatus::pendingApproval},
        {QStringLiteral("pending"), TenantStatus::pendingVerification},
        {QStringLiteral("pendingapprove"), TenantStatus::pendingApproval},
        {QStringLiteral("Suspended"), TenantStatus::suspended},
        {QStringLiteral("deleted"), TenantStatus::deleted},
        {QStringLiteral("live"), TenantStatus::draft},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TenantStatusX::from(row.raw), row.expected)
            << row.raw.value_or(QStringLiteral("<none>")).toStdString();
    }
    // Walks the enum by number, which needs deleted to stay the last enumerator and the values to
    // run from 0 without gaps.
    for (int i = 0; i <= static_cast<int>(TenantStatus::deleted); ++i) {
        const auto status = static_cast<TenantStatus>(i);
        EXPECT_EQ(TenantStatusX::from(TenantStatusX::name(status)), status);
        // The order of the enumerators matters: every status up to and including pendingApproval
        // counts as pending approval, so moving one across that point changes the result.
        EXPECT_EQ(TenantStatusX::isPendingApproval(status),
                  i <= static_cast<int>(TenantStatus::pendingApproval));
    }
}

TEST(TenantStatusTest, DomainAndUsageParsingIsExact)
{
    EXPECT_EQ(DomainStatusX::from(QStringLiteral("verified")), DomainStatus::verified);
    // Unlike tenant statuses, the case must match here: "Verified" is not recognised and falls
    // back to pending, just as "aitokens" below falls back to storageBytes.
    EXPECT_EQ(DomainStatusX::from(QStringLiteral("Verified")), DomainStatus::pending);
    EXPECT_EQ(DomainStatusX::from(std::nullopt), DomainStatus::pending);
    EXPECT_EQ(DomainStatusX::label(DomainStatus::verified), QStringLiteral("Verified"));
    EXPECT_EQ(UsageMetricTypeX::from(QStringLiteral("aiTokens")), UsageMetricType::aiTokens);
    EXPECT_EQ(UsageMetricTypeX::from(QStringLiteral("aitokens")), UsageMetricType::storageBytes);
    EXPECT_EQ(UsageMetricTypeX::name(UsageMetricType::devices), QStringLiteral("devices"));
}

TEST(TenantRulesTest, CodeAndSlug)
{
    struct Row
    {
        const char *code;
        const char *normalized;
        const char *slug;
    };
    // The normalized code keeps letters and digits in upper case. The slug is lower case and turns
    // each run of other characters into one hyphen, with none at the ends: in "st. mary's-01" the
    // dot and space make one hyphen and the apostrophe another, giving "st-mary-s-01". With no
    // letter or digit, both are empty.
    const Row rows[] = {
        {"  ab-12  ", "AB12", "ab-12"},
        {"st. mary's-01", "STMARYS01", "st-mary-s-01"},
        {"St. Mary's 01", "STMARYS01", "st-mary-s-01"},
        {"--Green Valley--", "GREENVALLEY", "green-valley"},
        {"---", "", ""},
    };
    for (const Row &row : rows) {
        TenantProvisionRequest request;
        request.schoolCode = QString::fromUtf8(row.code);
        EXPECT_EQ(request.normalizedCode(), QString::fromUtf8(row.normalized)) << row.code;
        EXPECT_EQ(request.slug(), QString::fromUtf8(row.slug)) << row.code;
    }
    TenantProvisionRequest defaults;
    EXPECT_EQ(defaults.country, QStringLiteral("India"));
    EXPECT_TRUE(defaults.createPrincipal);
    EXPECT_EQ(defaults.primaryColor, QStringLiteral("#C9A227"));
    EXPECT_EQ(defaults.accentColor, QStringLiteral("#1A1A2E"));
}

TEST(TenantRulesTest, CredentialFactory)
{
    TenancyConfig::setCurrent(
        {QStringLiteral("schools.example"), QStringLiteral("cname.example"), QStringLiteral("mail.example")});
    constexpr TenantCredentialFactory factory;
    // The code loses its hyphen here, unlike in the slug: "Ab-12" becomes the label "ab12" in
    // front of the configured mail domain.
    EXPECT_EQ(factory.adminEmail(QStringLiteral("Ab-12")), QStringLiteral("admin@ab12.mail.example"));
    EXPECT_EQ(factory.principalEmail(QStringLiteral(" St. X ")),
              QStringLiteral("principal@stx.mail.example"));

    static const QRegularExpression shape(QStringLiteral("^([A-Za-z]+)@[A-Za-z0-9]{10}#V7$"));
    // A set drops duplicates, so three tags times 20 passwords reach 60 entries only if no two are
    // equal.
    QSet<QString> seen;
    for (const auto tag :
         {TenantCredentialFactory::PasswordTag::admin, TenantCredentialFactory::PasswordTag::principal,
          TenantCredentialFactory::PasswordTag::reset}) {
        for (int i = 0; i < 20; ++i) {
            const QString password = factory.temporaryPassword(tag);
            const auto match = shape.match(password);
            ASSERT_TRUE(match.hasMatch()) << password.toStdString();
            EXPECT_GE(password.size(), 8);
            seen.insert(password);
        }
    }
    // Generated in the same millisecond, still all different.
    EXPECT_EQ(seen.size(), 60);
    EXPECT_EQ(
        factory.temporaryPassword(TenantCredentialFactory::PasswordTag::principal).section('@', 0, 0).size(),
        4);
    EXPECT_EQ(
        factory.temporaryPassword(TenantCredentialFactory::PasswordTag::admin).section('@', 0, 0).size(), 5);
    EXPECT_EQ(
        factory.temporaryPassword(TenantCredentialFactory::PasswordTag::reset).section('@', 0, 0).size(), 5);
}

TEST(TenantRulesTest, RoleCatalogue)
{
    const auto &catalogue = TenantRoleTemplate::catalogue();
    // Stops the test on a wrong size, since the indexes used below go up to 12, the last of 13
    // entries.
    ASSERT_EQ(catalogue.size(), 13u);
    QStringList ids;
    for (const auto &entry : catalogue) {
        ids << entry.roleId;
    }
    // The order is compared too, and the indexes below rely on it: 1 is campusadmin, 2 principal,
    // 9 hrmanager and 12 staff.
    EXPECT_EQ(ids,
              (QStringList {"schooladmin", "campusadmin", "principal", "viceprincipal", "teacher",
                            "accountant", "librarian", "transportmanager", "inventorymanager", "hrmanager",
                            "parent", "student", "staff"}));
    EXPECT_EQ(catalogue[2].permissions, QStringList {QStringLiteral("*")});
    EXPECT_EQ(catalogue[1].permissions.size(), 10);
    EXPECT_EQ(catalogue[9].permissions.size(), 13);
    EXPECT_EQ(catalogue[12].description, QStringLiteral("Non-teaching staff portal"));
    EXPECT_EQ(catalogue[1].description, QStringLiteral("Branch / campus operations (same school tenant)"));
}

TEST(TenantRulesTest, ResolveSchoolId)
{
    struct Row
    {
        std::optional<QString> user;
        bool preview;
        std::optional<QString> previewSchool;
        std::optional<QString> expected;
    };
    // The preview school wins only when preview is on and its id is not blank after trimming;
    // otherwise the trimmed user's school is used. If neither gives an id the result is nullopt,
    // not an empty string.
    const Row rows[] = {
        {QStringLiteral(" S1 "), false, QStringLiteral("P1"), QStringLiteral("S1")},
        {QStringLiteral("S1"), true, QStringLiteral("  P1 "), QStringLiteral("P1")},
        {QStringLiteral("S1"), true, QStringLiteral("   "), QStringLiteral("S1")},
        {QStringLiteral("S1"), true, std::nullopt, QStringLiteral("S1")},
        {std::nullopt, false, std::nullopt, std::nullopt},
        {QStringLiteral("  "), true, QString(), std::nullopt},
        {std::nullopt, true, QStringLiteral("P2"), QStringLiteral("P2")},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TenantResolver::resolveSchoolId(row.user, row.preview, row.previewSchool), row.expected);
    }
}
