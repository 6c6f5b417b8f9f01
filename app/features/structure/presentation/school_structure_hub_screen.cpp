/*
 * Builds a page of five cards, each with a title, an icon and a route, and hands them to
 * structureHubGrid() together with the navigation callback; it loads no data and keeps no state of
 * its own.
 */
#include "features/structure/presentation/school_structure_hub_screen.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::structure {

namespace icons = presentation::icons;

SchoolStructureHubScreen::SchoolStructureHubScreen(StructureNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("schoolStructureHubScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("School Structure"));

    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    // Each entry is title, icon, route, in that order. The cards appear to follow the structure
    // from school down to subject, so a new list needs only another entry here.
    pageLayout->addWidget(structureHubGrid(
        {{QStringLiteral("Schools"), icons::kDomain, QStringLiteral("/dashboard/structure/schools")},
         {QStringLiteral("Academic Years"), icons::kCalendarMonth, QStringLiteral("/dashboard/structure/academic-years")},
         {QStringLiteral("Classes"), icons::kClass, QStringLiteral("/dashboard/structure/classes")},
         {QStringLiteral("Sections"), icons::kGroups, QStringLiteral("/dashboard/structure/sections")},
         {QStringLiteral("Subjects"), icons::kMenuBook, QStringLiteral("/dashboard/structure/subjects")}},
        go));
    // Takes up the spare height, so the cards stay at the top of a tall window.
    pageLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);
}

} // namespace veltra::structure
