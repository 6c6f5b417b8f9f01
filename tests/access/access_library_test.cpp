// The library's and the visitor desk's collections for every role: the catalogue for every member, loans,
// renewals, reservations and the members' open loans for the librarian and the administrators (a family
// reads the loans of its own child), the visitor registers for the receptionist and the administrators;
// nothing of another school but for the operator.
#include "access_test_support.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

const char *const kLibraryRoles[] = {"superadmin",       "schooladmin",      "campusadmin", "principal", "viceprincipal",
                                     "teacher",          "classteacher",     "accountant",  "librarian", "receptionist",
                                     "transportmanager", "inventorymanager", "hrmanager",   "parent",    "student"};

bool libraryRoleIn(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        if (role == QLatin1String(r)) {
            return true;
        }
    }
    return false;
}

class AccessLibraryTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}});
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent"}, {"linkedStudentIds", {"kid1"}}});
        for (const char *school : {"S1", "S2"}) {
            const std::string s = school;
            const QString suffix = QString::fromLatin1(school);
            for (const char *collection : {"library_books", "library_transactions", "library_renewals", "library_reservations",
                                           "library_member_loans", "visitor_entries", "visitor_gatepasses", "visitor_staffexits"}) {
                put(QString::fromLatin1(collection) + QStringLiteral("/other_") + suffix,
                    Json {{"schoolId", s}, {"memberId", "kid2"}});
            }
            put(QStringLiteral("library_transactions/own_") + suffix, Json {{"schoolId", s}, {"memberId", "kid1"}});
            put(QStringLiteral("library_reservations/own_") + suffix, Json {{"schoolId", s}, {"memberId", "kid1"}});
        }
    }

    void as(const QString &role)
    {
        Json profile {{"role", role.toStdString()}, {"schoolId", "S1"}, {"approved", true}};
        if (role == QLatin1String("parent")) {
            profile["parentRecordId"] = "prec1";
        }
        // The student signs in under the id of their own student record.
        signInAs(role == QLatin1String("student") ? QStringLiteral("kid1") : role, profile);
    }

    bool canGet(const QString &path) { return wait(store->get(path)).has_value(); }
    // The ids a school query answers (none when refused).
    std::optional<QStringList> listed(const QString &collection, const char *school)
    {
        auto result = wait(store->runQuery(Query(collection).whereEqualTo(QStringLiteral("schoolId"), school)));
        if (!result) {
            return std::nullopt;
        }
        QStringList ids;
        for (const auto &doc : result->docs) {
            ids << doc.id;
        }
        ids.sort();
        return ids;
    }
    // A write of the document as a writer makes it: a creation, or a change of the copy it read (its version named).
    bool canSet(const QString &path, const char *school)
    {
        return writeAsRead(path, Json {{"schoolId", school}, {"memberId", "kid9"}}).has_value();
    }
};

} // namespace

TEST_F(AccessLibraryTest, EveryRoleAgainstEveryCollection)
{
    struct Collection
    {
        const char *name;
        // Who reads and who writes, beyond the operator.
        std::initializer_list<const char *> readers;
        std::initializer_list<const char *> writers;
        // A family reads the documents whose member is its own child.
        bool family;
    };
    const std::initializer_list<const char *> keepers {"schooladmin", "campusadmin", "principal", "viceprincipal", "librarian"};
    const std::initializer_list<const char *> desk {"schooladmin", "campusadmin", "principal", "viceprincipal", "receptionist"};
    const Collection collections[] = {
        {"library_books", {}, keepers, false},
        {"library_transactions", keepers, keepers, true},
        {"library_renewals", keepers, keepers, false},
        {"library_reservations", keepers, keepers, true},
        {"library_member_loans", keepers, keepers, false},
        {"visitor_entries", desk, desk, false},
        {"visitor_gatepasses", desk, desk, false},
        {"visitor_staffexits", desk, desk, false},
    };
    for (const char *roleText : kLibraryRoles) {
        const QString role = QString::fromLatin1(roleText);
        as(role);
        const bool operatorRole = role == QLatin1String("superadmin");
        for (const Collection &c : collections) {
            const QString name = QString::fromLatin1(c.name);
            SCOPED_TRACE(roleText + std::string(" ") + c.name);
            const bool everyone = std::string(c.name) == "library_books";
            const bool reads = operatorRole || everyone || libraryRoleIn(role, c.readers);
            const bool writes = operatorRole || libraryRoleIn(role, c.writers);
            const bool familyReads = c.family && libraryRoleIn(role, {"parent", "student"});
            EXPECT_EQ(canGet(name + QStringLiteral("/other_S1")), reads);
            const auto list = listed(name, "S1");
            if (reads) {
                ASSERT_TRUE(list.has_value());
                EXPECT_TRUE(list->contains(QStringLiteral("other_S1")));
            } else if (familyReads) {
                // The family's query answers its own child's documents only.
                ASSERT_TRUE(list.has_value());
                EXPECT_EQ(*list, QStringList {QStringLiteral("own_S1")});
                EXPECT_TRUE(canGet(name + QStringLiteral("/own_S1")));
            } else {
                EXPECT_FALSE(list.has_value());
            }
            EXPECT_EQ(canSet(name + QStringLiteral("/new_S1"), "S1"), writes);
            // Another school: only the operator.
            EXPECT_EQ(canGet(name + QStringLiteral("/other_S2")), operatorRole);
            EXPECT_EQ(canSet(name + QStringLiteral("/new_S2"), "S2"), operatorRole);
            if (c.family) {
                EXPECT_EQ(canGet(name + QStringLiteral("/own_S2")), operatorRole);
            }
        }
    }
}

TEST_F(AccessLibraryTest, AFamilyReadsOnlyItsOwnChildsLoans)
{
    put(QStringLiteral("parents/prec2"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", {"kid3"}}});
    signInAs(QStringLiteral("parent2"), Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true}, {"parentRecordId", "prec2"}});
    EXPECT_FALSE(canGet(QStringLiteral("library_transactions/own_S1")));
    EXPECT_EQ(listed(QStringLiteral("library_transactions"), "S1"), QStringList {});
    // A student account that is not the member reads nothing of the loan.
    signInAs(QStringLiteral("kid5"), Json {{"role", "student"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_FALSE(canGet(QStringLiteral("library_transactions/own_S1")));
    EXPECT_FALSE(canSet(QStringLiteral("library_transactions/own_S1"), "S1"));
}
