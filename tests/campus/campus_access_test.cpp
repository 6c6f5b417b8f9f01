// Who reads and writes inventory and transport records, for every role, through the checked store over the
// embedded back end.
#include "../access/access_test_support.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

struct CampusRoleCase
{
    const char *role;
    bool inventory;       // reads and writes the inventory
    bool transportWrite;  // writes routes, vehicles, drivers, assignments and trip logs
    bool readsAssignments; // reads every assignment of the school
    bool readsOwnChild;   // reads kid1's assignment only
};

class CampusAccessTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("schools/") + school, Json {{"active", true}, {"tenantId", std::string("T") + school}});
        }
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}});
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"firstName", "Ravi"}});
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
        put(QStringLiteral("schools/S1/inventory_items/i1"), Json {{"schoolId", "S1"}, {"name", "Chalk"}});
        put(QStringLiteral("schools/S1/inventory_units/u1"), Json {{"name", "box"}});
        put(QStringLiteral("schools/S2/inventory_items/i2"), Json {{"schoolId", "S2"}, {"name", "Ink"}});
        put(QStringLiteral("inventory_fixed_assets/a1"), Json {{"schoolId", "S1"}, {"name", "Projector"}});
        put(QStringLiteral("transport_routes/r1"), Json {{"schoolId", "S1"}, {"routeName", "A"}});
        put(QStringLiteral("transport_assignments/as1"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}});
        put(QStringLiteral("transport_assignments/as2"), Json {{"schoolId", "S1"}, {"studentId", "kid2"}});
        put(QStringLiteral("transport_assignment_history/h1"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}});
        put(QStringLiteral("transport_trip_logs/t1"), Json {{"schoolId", "S1"}, {"routeId", "r1"}});
        put(QStringLiteral("transport_drivers/d1"),
            Json {{"schoolId", "S1"}, {"name", "Raju"}, {"licenseNumber", "KA-2019-1"}, {"address", "12 Lake Road"}});
        put(QStringLiteral("transport_driver_profiles/d1"), Json {{"schoolId", "S1"}, {"name", "Raju"}});
    }

    bool reads(const QString &path) { return wait(store->get(path)).has_value(); }
    bool writes(const QString &path, Json data) { return wait(store->set(path, std::move(data))).has_value(); }
    bool queries(const QString &collection, bool filterSchool)
    {
        Query query(collection);
        if (filterSchool) {
            query = query.whereEqualTo(QStringLiteral("schoolId"), Json("S1"));
        }
        const auto result = wait(store->runQuery(query));
        return result.has_value() && !result->docs.empty();
    }
};

TEST_F(CampusAccessTest, EveryRoleReachesWhatItsWorkNeeds)
{
    const CampusRoleCase cases[] = {
        {"schooladmin", true, true, true, true},     {"campusadmin", true, true, true, true},
        {"principal", true, true, true, true},       {"viceprincipal", true, true, true, true},
        {"inventorymanager", true, false, false, false}, {"transportmanager", false, true, true, true},
        {"teacher", false, false, false, false},     {"classteacher", false, false, false, false},
        {"accountant", false, false, false, false},  {"librarian", false, false, false, false},
        {"receptionist", false, false, false, false}, {"hrmanager", false, false, false, false},
        {"parent", false, false, false, true},       {"student", false, false, false, true},
    };
    int n = 0;
    for (const CampusRoleCase &c : cases) {
        SCOPED_TRACE(c.role);
        const QString role = QString::fromLatin1(c.role);
        const QString uid = role == QLatin1String("parent") ? QStringLiteral("parent1")
                          : role == QLatin1String("student") ? QStringLiteral("kid1")
                                                             : QStringLiteral("actor_") + role;
        Json profile {{"role", c.role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role == QLatin1String("parent")) {
            profile["parentRecordId"] = "prec1";
        }
        signInAs(uid, profile);
        const QString id = QStringLiteral("n%1").arg(++n);
        EXPECT_EQ(reads(QStringLiteral("schools/S1/inventory_items/i1")), c.inventory);
        EXPECT_EQ(reads(QStringLiteral("schools/S1/inventory_units/u1")), c.inventory);
        EXPECT_EQ(queries(QStringLiteral("schools/S1/inventory_items"), false), c.inventory);
        EXPECT_EQ(reads(QStringLiteral("inventory_fixed_assets/a1")), c.inventory);
        EXPECT_EQ(writes(QStringLiteral("schools/S1/inventory_items/") + id, Json {{"schoolId", "S1"}, {"name", "Pen"}}),
                  c.inventory);
        EXPECT_EQ(writes(QStringLiteral("schools/S1/inventory_units/") + id, Json {{"name", "kg"}}), c.inventory);
        EXPECT_EQ(writes(QStringLiteral("inventory_fixed_assets/") + id, Json {{"schoolId", "S1"}}), c.inventory);
        // Never another school's inventory, nor a document naming another school under this one.
        EXPECT_FALSE(reads(QStringLiteral("schools/S2/inventory_items/i2")));
        EXPECT_FALSE(writes(QStringLiteral("schools/S2/inventory_items/") + id, Json {{"schoolId", "S2"}}));
        EXPECT_FALSE(writes(QStringLiteral("schools/S1/inventory_items/x") + id, Json {{"schoolId", "S2"}}));

        EXPECT_TRUE(reads(QStringLiteral("transport_routes/r1")));
        EXPECT_EQ(writes(QStringLiteral("transport_routes/") + id, Json {{"schoolId", "S1"}}), c.transportWrite);
        EXPECT_EQ(writes(QStringLiteral("transport_vehicles/") + id, Json {{"schoolId", "S1"}}), c.transportWrite);
        EXPECT_EQ(writes(QStringLiteral("transport_drivers/") + id, Json {{"schoolId", "S1"}}), c.transportWrite);
        EXPECT_EQ(writes(QStringLiteral("transport_assignments/") + id, Json {{"schoolId", "S1"}, {"studentId", "kid1"}}),
                  c.transportWrite);
        EXPECT_EQ(writes(QStringLiteral("transport_assignment_history/") + id, Json {{"schoolId", "S1"}, {"studentId", "kid1"}}),
                  c.transportWrite);
        EXPECT_EQ(writes(QStringLiteral("transport_trip_logs/") + id, Json {{"schoolId", "S1"}}), c.transportWrite);
        EXPECT_EQ(reads(QStringLiteral("transport_assignments/as1")), c.readsOwnChild);
        EXPECT_EQ(reads(QStringLiteral("transport_assignment_history/h1")), c.readsOwnChild);
        EXPECT_EQ(reads(QStringLiteral("transport_assignments/as2")), c.readsAssignments);
        EXPECT_EQ(reads(QStringLiteral("transport_trip_logs/t1")), c.readsAssignments);
        // A driver's licence and address are the transport keepers'; every member reads the public projection.
        EXPECT_EQ(reads(QStringLiteral("transport_drivers/d1")), c.transportWrite);
        EXPECT_EQ(queries(QStringLiteral("transport_drivers"), true), c.transportWrite);
        EXPECT_TRUE(reads(QStringLiteral("transport_driver_profiles/d1")));
        EXPECT_TRUE(queries(QStringLiteral("transport_driver_profiles"), true));
        EXPECT_EQ(writes(QStringLiteral("transport_driver_profiles/") + id, Json {{"schoolId", "S1"}}), c.transportWrite);
    }
}

TEST_F(CampusAccessTest, TheOperatorReachesEverySchoolAndInAPreviewOnlyThatOne)
{
    signInAs(QStringLiteral("op"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(reads(QStringLiteral("schools/S2/inventory_items/i2")));
    EXPECT_TRUE(writes(QStringLiteral("schools/S1/inventory_items/o1"), Json {{"schoolId", "S1"}}));
    access->setPreviewSchool(QStringLiteral("S1"));
    EXPECT_TRUE(reads(QStringLiteral("schools/S1/inventory_items/i1")));
    EXPECT_FALSE(reads(QStringLiteral("schools/S2/inventory_items/i2")));
    EXPECT_FALSE(writes(QStringLiteral("schools/S2/inventory_items/o2"), Json {{"schoolId", "S2"}}));
    EXPECT_TRUE(writes(QStringLiteral("transport_assignments/o3"), Json {{"schoolId", "S1"}, {"studentId", "kid2"}}));
    // A pending account reaches nothing.
    signInAs(QStringLiteral("pending"), Json {{"role", "inventorymanager"}, {"schoolId", "S1"}, {"approved", false},
                                              {"approvalStatus", "pending_school_approval"}});
    EXPECT_FALSE(reads(QStringLiteral("schools/S1/inventory_items/i1")));
    EXPECT_FALSE(reads(QStringLiteral("transport_routes/r1")));
}

} // namespace
