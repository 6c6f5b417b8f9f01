#pragma once

// How the record screens (students, teachers, parents, staff) move on.
//
//     RecordNavigation nav {request.go, request.push};        // from the screen registry's request
//     nav.open("/dashboard/teachers/" + id);                  // go: replaces the location
//     nav.openOnTop("/dashboard/documents/upload?...");       // push: a page over this one
//     nav.back(this, "/dashboard/teachers/list");             // as the frame's back button, else the fallback
//
// `back` returns to the previous page: with `onBack` set it calls that; otherwise it asks the main frame
// around `screen` to go back (pop when there is a page below, else the parent location); a screen shown
// outside the main frame goes to `fallback`.

#include <QString>

#include <functional>

class QWidget;

namespace veltra::presentation {

struct RecordNavigation
{
    std::function<void(const QString &location)> go;
    std::function<void(const QString &location)> push;
    std::function<void()> onBack;

    void open(const QString &location) const;
    void openOnTop(const QString &location) const;
    void back(QWidget *screen, const QString &fallback) const;
};

// Asks the main frame (DashboardShell) that holds `screen` to go back, as its back button does; false when
// the screen is not inside one.
bool goBackFromScreen(QWidget *screen);

} // namespace veltra::presentation
