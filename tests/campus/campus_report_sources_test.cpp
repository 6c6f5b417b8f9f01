// The "inventory" and "transport" report sources read what the local store holds of one school.
#include "campus_fixture.h"

#include "core/reporting/report_data_source.h"
#include "features/inventory/data/campus_report_sources.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/transport/data/transport_repository_impl.h"

using namespace veltra;

namespace {

class CampusReportSourcesTest : public test::CampusTest
{
};

TEST_F(CampusReportSourcesTest, RowsAreTheSchoolsOwn)
{
    // Two schools with the same kind of rows, so that a missing school filter would give two rows
    // instead of one.
    for (const char *school : {"S1", "S2"}) {
        const std::string s(school);
        // Both %1 marks take the school, giving schools/S1/inventory_items/penS1. The id field
        // says "x" on purpose of contrast: the report must answer the document's own id, penS1.
        putDoc(QStringLiteral("schools/%1/inventory_items/pen%1").arg(QLatin1String(school)),
               Json {{"id", "x"}, {"schoolId", s}, {"name", "Pen " + s}, {"code", "P"}, {"category", "C"}, {"unit", "pcs"},
                     {"purchasePrice", 2}, {"sellingPrice", 3}, {"openingStock", 4}, {"currentStock", 12}, {"minStock", 1},
                     {"createdAt", "2025-01-01T00:00:00.000"}, {"updatedAt", "2025-01-01T00:00:00.000"}});
        putDoc(QStringLiteral("transport_routes/r%1").arg(QLatin1String(school)),
               Json {{"schoolId", s}, {"routeName", "Route " + s}, {"source", "Depot"}, {"destination", "School"},
                     {"distance", 5}});
    }
    inventory::InventoryRepositoryImpl inventoryRepo(collaborators());
    transport::TransportRepositoryImpl transportRepo(collaborators());
    for (const char *school : {"S1", "S2"}) {
        // These reads bring the documents into the local store, where the report sources look.
        // Both schools are read, so rows of S2 are there to be left out.
        ASSERT_TRUE(run(inventoryRepo.getInventoryItems(QString::fromLatin1(school))));
        ASSERT_TRUE(run(transportRepo.getRoutes(QString::fromLatin1(school))));
    }
    reporting::ReportDataSource source(bootstrap->localDb());
    // Registration must come before the fetches, which ask for the sources by name.
    campus::registerCampusReportSources(source, bootstrap->localDb());
    const auto items = run(source.fetch(QStringLiteral("inventory"), {}, QStringLiteral("S1")));
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0]["id"], "penS1");
    EXPECT_EQ(items[0]["name"], "Pen S1");
    // The current stock of 12, not the opening stock of 4.
    EXPECT_EQ(items[0]["quantity"], 12);
    const auto routes = run(source.fetch(QStringLiteral("transport"), {}, QStringLiteral("S1")));
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_EQ(routes[0]["name"], "Route S1");
    EXPECT_EQ(routes[0]["routeId"], "rS1");
    EXPECT_EQ(routes[0]["schoolId"], "S1");
    // An empty school answers no rows, rather than those of all schools.
    EXPECT_TRUE(run(source.fetch(QStringLiteral("transport"), {}, QString())).empty());
}

} // namespace
