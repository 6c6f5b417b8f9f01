#pragma once

// What a module's hub and reports pages are made of: a scrolling column, and under its heading buttons that lead to the pages their
// titles name, and report cards.
//
//     body->addWidget(routeButtons({"Export to PDF", "Export to Excel"}, "attendanceExport:", go));
//     addReportCards(body, this, {{"Daily Attendance Report", "View present ...", "Generating Daily Report..."}},
//                    "attendanceReport:");

#include <QString>

#include <functional>
#include <initializer_list>

class QVBoxLayout;
class QWidget;

namespace veltra::presentation {

class ScreenFrame;

// The body of `frame` as a scrolling page: a column with the page's margins and the kit's large spacing.
QVBoxLayout *scrollingColumn(ScreenFrame *frame);

// A flowing row of buttons, one a title, each opening through `go` the route the navigation gives its title;
// each is named `namePrefix` + its title. Chips are the small rounded buttons, set closer together.
enum class RouteButtonStyle { button, chip };
QWidget *routeButtons(std::initializer_list<const char *> titles, const QString &namePrefix,
                      const std::function<void(const QString &location)> &go,
                      RouteButtonStyle style = RouteButtonStyle::button);

struct ReportCardText
{
    const char *title;
    const char *subtitle;
    // Shown as a toast over the page when the card is tapped.
    const char *message;
};

// One tappable card a report in `layout`, each named `namePrefix` + its title; a tap shows the report's message
// over `page`.
void addReportCards(QVBoxLayout *layout, QWidget *page, std::initializer_list<ReportCardText> reports,
                    const QString &namePrefix);

} // namespace veltra::presentation
