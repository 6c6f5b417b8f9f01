// The facilities overview: routes in the transport module's format and in its own, hostel rooms, the visitor
// log with time stamps in local time, the exit it records, and the error of an unreadable list.
#include "campus_screens_support.h"

#include "core/presentation/veltra_card.h"
#include "features/facilities/presentation/facility_providers.h"
#include "features/facilities/presentation/facility_screens.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

namespace veltra::facilities {
namespace {

// Takes the campus fixture as it is, where the effective school is "s1" but the signed-in user
// belongs to "s9". Tests store documents under either school to see which one the screens follow.
class FacilityScreensTest : public test::CampusScreensTest
{
};

TEST_F(FacilityScreensTest, DashboardOpensTheListsOfItsTree)
{
    // The root is passed in, so the same screen serves two route trees: under "/facilities" the
    // transport card has to lead to "/facilities/transport".
    for (const QString &root : {QStringLiteral("/dashboard/facilities"), QStringLiteral("/facilities")}) {
        QStringList visited;
        FacilitiesDashboardScreen screen([&](const QString &to) { visited << to; }, root);
        for (const char *card : {"transport", "hostel", "visitors"}) {
            // Emitting the signal directly stands in for a click, so the screen never has to be
            // shown.
            emit screen.findChild<presentation::DashboardCard *>(QStringLiteral("facilitiesCard:") + QString::fromLatin1(card))->tapped();
        }
        EXPECT_EQ(visited, (QStringList {root + QStringLiteral("/transport"), root + QStringLiteral("/hostel"),
                                         root + QStringLiteral("/visitors")}));
    }
}

TEST_F(FacilityScreensTest, RoutesReadTheTransportFormatOfTheEffectiveSchool)
{
    // The stops are stored in the wrong order on purpose: Gate has sequence 2 and comes first,
    // Market has 1. The expected text "Market, Gate" therefore proves sorting by sequence and not
    // by array position.
    putDoc(QStringLiteral("transport_routes/r1"),
           Json {{"id", "r1"}, {"schoolId", "s1"}, {"routeName", "Route 1"}, {"source", "Depot"}, {"destination", "School"},
                 {"stops", Json::array({Json {{"id", "st2"}, {"schoolId", "s1"}, {"stopName", "Gate"}, {"pickupTime", "07:40"},
                                              {"dropTime", "15:10"}, {"sequence", 2}},
                                        Json {{"id", "st1"}, {"schoolId", "s1"}, {"stopName", "Market"}, {"pickupTime", "07:30"},
                                              {"dropTime", "15:20"}, {"sequence", 1}}})},
                 {"distance", 12.5}, {"vehicleId", "veh1"}, {"driverId", "d1"}});
    putDoc(QStringLiteral("transport_driver_profiles/d1"), Json {{"schoolId", "s1"}, {"name", "Ramesh"}});
    putDoc(QStringLiteral("transport_vehicles/veh1"), Json {{"schoolId", "s1"}, {"vehicleNumber", "KA-01-1234"}});
    // The module's own format: a plain name, the driver's name in the route itself and stops as
    // bare strings. No vehicle document has the id V2, so the id itself is shown.
    putDoc(QStringLiteral("transport_routes/r2"), Json {{"schoolId", "s1"}, {"name", "Old loop"}, {"vehicleId", "V2"},
                                                        {"driverName", "Sam"}, {"stops", Json::array({"A", "B"})}});
    // The signed-in user's own school is not the one shown.
    putDoc(QStringLiteral("transport_routes/r9"), Json {{"schoolId", "s9"}, {"name", "Own"}, {"vehicleId", "V"},
                                                        {"driverName", "D"}, {"stops", Json::array()}});
    auto screen = show(std::make_unique<TransportListScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    // Each row has three cells. The bare "|" is the separator rowsOf puts between them, while " |
    // " with spaces belongs to the text of the second cell. Route r9 must be absent.
    EXPECT_EQ(rowsOf(screen->list()),
              (QStringList {QStringLiteral("Route 1|Vehicle: KA-01-1234 | Driver: Ramesh|Stops: Market, Gate"),
                            QStringLiteral("Old loop|Vehicle: V2 | Driver: Sam|Stops: A, B")}));
}

// The lists' query holds its defaults (20 to a page); the repository does not apply it, so a school with more
// rooms than that sees every one.
TEST_F(FacilityScreensTest, TheQueryHoldsItsDefaultsAndEveryRoomIsListed)
{
    const FacilityQueryParams query = container->read(facilityQueryParamsProvider);
    EXPECT_EQ(query, FacilityQueryParams {});
    EXPECT_EQ(query.offset, 0);
    EXPECT_EQ(query.limit, 20);
    EXPECT_FALSE(query.searchQuery.has_value());
    // Counts from the limit itself, so the rooms exceed one page whatever the default is: with 20
    // it stores 25, numbered 100 to 124.
    for (int i = 0; i < query.limit + 5; ++i) {
        putDoc(QStringLiteral("hostel_rooms/h%1").arg(i),
               Json {{"schoolId", "s1"}, {"buildingName", "Block A"}, {"roomNumber", std::to_string(100 + i)},
                     {"capacity", 2}, {"occupiedBeds", 1}, {"type", "Double"}});
    }
    auto screen = show(std::make_unique<HostelListScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    // A repository that applied the limit would give 20 rows here and fail the test.
    EXPECT_EQ(rowsOf(screen->list()).size(), query.limit + 5);
}

TEST_F(FacilityScreensTest, HostelRoomsAndAnUnreadableListsError)
{
    // The capacity is stored as 4.0 but has to appear as "4", so a whole number held as a
    // floating-point value is accepted.
    putDoc(QStringLiteral("hostel_rooms/h1"), Json {{"schoolId", "s1"}, {"buildingName", "Block A"}, {"roomNumber", "101"},
                                                    {"capacity", 4.0}, {"occupiedBeds", 2}, {"type", "Double"}});
    auto screen = show(std::make_unique<HostelListScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    EXPECT_EQ(rowsOf(screen->list()), QStringList {QStringLiteral("Block A - Room 101|Type: Double | Capacity: 4 | Occupied: 2")});

    // Lacks the capacity field. Room h1 is still valid, yet the whole list has to turn into an
    // error, so a broken document is reported and not silently dropped.
    putDoc(QStringLiteral("hostel_rooms/h2"), Json {{"schoolId", "s1"}, {"buildingName", "Block B"}, {"roomNumber", "7"},
                                                    {"occupiedBeds", 2}, {"type", "Single"}});
    // Makes the provider load again; the reload is asynchronous, hence the wait for the error
    // panel.
    container->invalidate(hostelRoomListProvider);
    ASSERT_TRUE(listShows(screen->list(), "error"));
    EXPECT_EQ(screen->list()->errorText(), "Error: Missing or invalid field: capacity");
}

TEST_F(FacilityScreensTest, VisitorsShowLocalTimesAndMarkExitStoresTheTime)
{
    // Local time, turned into a time stamp below and back into local time by the screen, so the
    // expected 09:15 holds in whatever time zone the test runs.
    const QDateTime entered(QDate(2026, 3, 2), QTime(9, 15));
    putDoc(QStringLiteral("visitor_logs/v1"),
           Json {{"schoolId", "s1"}, {"name", "Asha"}, {"purpose", "Fees"}, {"contactNumber", "98000"},
                 {"entryTime", platform::cloud::timestampValue(Timestamp::fromDateTime(entered))}, {"exitTime", nullptr},
                 {"whomToMeet", "Accounts"}});
    // Both times are plain text here, so the two formats are read side by side in one list.
    putDoc(QStringLiteral("visitor_logs/v2"),
           Json {{"schoolId", "s1"}, {"name", "Bala"}, {"purpose", "Meeting"}, {"contactNumber", "98001"},
                 {"entryTime", "2026-03-01T08:05:00.000"}, {"exitTime", "2026-03-01T08:45:00.000"}, {"whomToMeet", "Principal"}});
    auto screen = show(std::make_unique<VisitorListScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    EXPECT_EQ(rowsOf(screen->list()),
              (QStringList {QStringLiteral("Asha|To meet: Accounts|Entry: 02/03/2026 09:15 | Still inside"),
                            QStringLiteral("Bala|To meet: Principal|Entry: 01/03/2026 08:05 | Exit: 01/03/2026 08:45")}));
    // Bala already has an exit time, so the button must be disabled. action() selects the row
    // before it looks up the button, so the next call moves the selection to Asha.
    EXPECT_FALSE(action(screen->list(), QStringLiteral("facilityMarkExit"), 1)->isEnabled());

    QPushButton *exit = action(screen->list(), QStringLiteral("facilityMarkExit"), 0);
    ASSERT_TRUE(exit->isEnabled());
    exit->click();
    // The click only starts the work; the toast tells that it has finished, and only then is the
    // document read.
    ASSERT_TRUE(test::waitUntil([&] { return toastOf(screen.get()) == QLatin1String("Visitor marked as exited."); }, 20000));
    // The exit is stored as text, although the entry time of the same document is a time stamp.
    EXPECT_EQ(doc(QStringLiteral("visitor_logs/v1"))->at("exitTime"), "2026-03-02T10:00:00.000");
    // No invalidate is called here: the screen has to refresh the row by itself after the exit.
    ASSERT_TRUE(test::waitUntil([&] {
        return rowsOf(screen->list()).value(0) == QLatin1String("Asha|To meet: Accounts|Entry: 02/03/2026 09:15 | Exit: 02/03/2026 10:00");
    }, 20000));

    // A failed exit shows its message and claims nothing.
    putDoc(QStringLiteral("visitor_logs/v3"), Json {{"schoolId", "s1"}, {"name", "Chand"}, {"purpose", "x"}, {"contactNumber", "1"},
                                                    {"entryTime", "2026-03-02T09:50:00.000"}, {"whomToMeet", "y"}});
    container->invalidate(visitorLogListProvider);
    // The row must be on screen before its document is removed, or there would be nothing left to
    // click.
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->rowCount() == 3; }, 20000));
    // Deleted behind the screen's back, so the list still offers a visitor whose document is gone.
    ASSERT_TRUE(QCoro::waitFor(platform->cloud->remove(QStringLiteral("visitor_logs/v3"))).has_value());
    // Finds the row by id, so the test does not depend on where v3 is sorted.
    action(screen->list(), QStringLiteral("facilityMarkExit"), screen->list()->rowOf(QStringLiteral("v3")))->click();
    ASSERT_TRUE(test::waitUntil([&] { return toastOf(screen.get()) == QLatin1String("Document not found"); }, 20000));
    // Shows that the failed exit did not create the document anew.
    EXPECT_FALSE(doc(QStringLiteral("visitor_logs/v3")));
}

// The only room belongs to "s9", the user's own school. The list must show its empty panel,
// neither the room nor an error, and the school provider must give the effective school.
TEST_F(FacilityScreensTest, AListFromAnotherSchoolsDocumentsIsEmpty)
{
    putDoc(QStringLiteral("hostel_rooms/h9"), Json {{"schoolId", "s9"}, {"buildingName", "X"}, {"roomNumber", "1"},
                                                    {"capacity", 2}, {"occupiedBeds", 0}, {"type", "T"}});
    auto screen = show(std::make_unique<HostelListScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "empty"));
    EXPECT_EQ(container->read(facilitySchoolIdProvider), "s1");
}

} // namespace
} // namespace veltra::facilities
