#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;

namespace veltra::presentation {
class FormView;
class ResponsiveCardGrid;
class ScreenFrame;
} // namespace veltra::presentation

// Pieces shared by the structure, calendar and timetable screens.
namespace veltra::structure {

// Replaces the current location (the router's go).
using StructureNavigate = std::function<void(const QString &location)>;

// The delete confirmation: the title, "Are you sure?", "Cancel" (false) and a red "Delete" (true);
// dismissing it answers false.
class DeleteDialog
{
public:
    static bool ask(QWidget *parent, const QString &title);
};

// The date part of a date-time's local text form ("2025-04-01"); an invalid date-time reads as the epoch
// date "1970-01-01".
QString structureDateText(const QDateTime &dateTime);

// A hub card grid: each card a title and an icon; tapping one navigates. `objectPrefix` + the title (spaces
// removed) names each card.
struct StructureHubCard
{
    QString title;
    char16_t icon;
    QString target;
};
presentation::ResponsiveCardGrid *structureHubGrid(const std::vector<StructureHubCard> &cards,
                                                   const StructureNavigate &go, QWidget *parent = nullptr);

// The page of a structure form: `form` centred in a scroll area as the body of `frame`. Save (once the form's
// fields are valid) calls `save`, Cancel and Esc call `cancel`; neither while `busy` answers true.
void structureFormPage(QWidget *screen, presentation::ScreenFrame *frame, presentation::FormView *form,
                       std::function<bool()> busy, std::function<void()> save, std::function<void()> cancel);

// A section heading of a hub page.
QWidget *structureHubHeading(const QString &text, QWidget *parent = nullptr);

} // namespace veltra::structure
