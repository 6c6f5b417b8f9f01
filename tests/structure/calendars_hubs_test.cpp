/*
 * These tests click through the cards of the academic, calendar and timetable hubs and compare
 * title and destination with a fixed list. One navigation callback appends to a shared list of
 * locations, and the helper pairs a clicked card with the location added last. The expected lists
 * are exact and ordered, so adding, renaming or moving a card means changing them too. The report
 * buttons are checked separately, because they are plain buttons.
 */
#include "structure_test_support.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/veltra_card.h"
#include "features/academics/presentation/academic_screens.h"
#include "features/events_calendar/presentation/events_calendar_screens.h"
#include "features/timetable_calendar/presentation/timetable_calendar_screens.h"

#include <QPushButton>
#include <QTest>

namespace veltra::structure {
namespace {

// Taps every card of a hub, in order, and answers (title, location) pairs.
QStringList calendarsHubTaps(QWidget &hub, QStringList &locations)
{
    // The hub gets its size and is shown before the clicks, as a mouse event needs cards that are
    // laid out and visible.
    hub.resize(1200, 900);
    hub.show();
    QStringList taps;
    // Figure cards are clicked first and titled cards second, so the result follows this grouping
    // and not always the position on the screen.
    for (auto *kpi : hub.findChildren<presentation::EnterpriseKpiCard *>()) {
        QTest::mouseClick(kpi, Qt::LeftButton);
        // value() gives an empty string when nothing has been recorded, so a dead first card shows
        // up as a failed comparison and not as a crash.
        taps << kpi->title() + QStringLiteral(" -> ") + locations.value(locations.size() - 1);
    }
    for (auto *card : hub.findChildren<presentation::DashboardCard *>()) {
        // Every tile shows its title whole.
        EXPECT_EQ(card->titleLines().join(QLatin1Char(' ')), card->title());
        QTest::mouseClick(card, Qt::LeftButton);
        taps << card->title() + QStringLiteral(" -> ") + locations.value(locations.size() - 1);
    }
    return taps;
}

TEST(CalendarsHubsTest, EveryCardGoesWhereItSays)
{
    QStringList locations;
    // The callback holds the list by reference. The hubs live in inner blocks and are gone before
    // the list is.
    const StructureNavigate go = [&locations](const QString &l) { locations << l; };
    {
        academics::AcademicDashboardScreen hub(go);
        EXPECT_EQ(calendarsHubTaps(hub, locations),
                  (QStringList {"Academic Years -> /dashboard/structure/academic-years",
                                "Classes & Sections -> /dashboard/structure/classes",
                                "Subjects -> /dashboard/structure/subjects", "Terms -> /dashboard/academics/terms",
                                "Examinations -> /dashboard/academics/examination",
                                "Homework -> /dashboard/academics/homework", "Timetable -> /dashboard/academics/timetable"}));
    }
    {
        events_calendar::CalendarDashboardScreen hub(go);
        EXPECT_EQ(calendarsHubTaps(hub, locations),
                  (QStringList {"Notification Center -> /dashboard/events/notifications",
                                "Broadcast Message -> /dashboard/communications/compose",
                                "School Calendar -> /dashboard/calendar/view", "Event List -> /dashboard/events/list"}));
    }
    {
        timetable_calendar::TimetableCalendarDashboardScreen hub(go);
        // The overview's cards are titled tiles: no card shows a figure the hub does not count (an arrow in
        // a figure's place, its title small beneath).
        for (auto *kpi : hub.findChildren<presentation::EnterpriseKpiCard *>()) {
            // Any figure card found here is reported with its title and value, and the test goes
            // on, so one run names them all.
            ADD_FAILURE() << kpi->title().toStdString() << " shows " << kpi->value().toStdString();
        }
        // Several cards lead to the same place, such as the builder, so the title is part of each
        // pair; the location alone would not show which card was clicked.
        EXPECT_EQ(calendarsHubTaps(hub, locations),
                  (QStringList {"Today's Classes -> /dashboard/calendar/class",
                                "Upcoming Events -> /dashboard/events/list",
                                "Upcoming Holidays -> /dashboard/calendar/view",
                                "Upcoming Exams -> /dashboard/academics/examination",
                                "Calendar view -> /dashboard/calendar/view",
                                "Class Timetable -> /dashboard/calendar/class",
                                "Teacher Timetable -> /dashboard/calendar/teacher",
                                "Student Timetable -> /dashboard/calendar/student",
                                "Timetable Builder -> /dashboard/calendar/builder",
                                "Reports -> /dashboard/calendar/reports",
                                // The tools repeat none of the timetables above.
                                "AI Optimizer -> /dashboard/calendar/builder",
                                "Conflict Engine -> /dashboard/calendar/builder",
                                "Teacher Sub -> /dashboard/calendar/teacher",
                                "Push Notifs -> /dashboard/events/notifications",
                                "Google Sync -> /dashboard/calendar/builder",
                                "Outlook Sync -> /dashboard/calendar/builder"}));
    }
    {
        timetable_calendar::TimetableReportsScreen reports(go);
        reports.show();
        // The report buttons share one object name, and their number is asserted first, since a
        // loop over an empty list would pass without checking anything.
        const auto entries = reports.findChildren<QPushButton *>(QStringLiteral("timetableReport"));
        ASSERT_EQ(entries.size(), 3);
        for (QPushButton *entry : entries) {
            // The list still holds the locations from the hubs above. Clearing it lets the check
            // demand exactly one navigation for this click.
            locations.clear();
            entry->click();
            EXPECT_EQ(locations, QStringList {QStringLiteral("/dashboard/calendar")}) << entry->text().toStdString();
        }
    }
}

} // namespace
} // namespace veltra::structure
