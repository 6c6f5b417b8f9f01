#pragma once

// What a module's hub and reports pages are made of: a scrolling column, and under its heading buttons that lead to the pages their
// titles name.
//
//     body->addWidget(routeButtons({"Export to PDF", "Export to Excel"}, "attendanceExport:", go));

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

} // namespace veltra::presentation
