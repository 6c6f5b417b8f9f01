/*
 * Builds a date field with a drop-down calendar, limited to the caller's range.
 */
#include "core/presentation/day_edit.h"

#include "core/presentation/wheel_guard.h"

#include <QDateEdit>

namespace veltra::presentation {

QDateEdit *dayEdit(const QDate &initial, const QDate &minimum, const QDate &maximum, QWidget *parent)
{
    WheelGuard::install();
    auto *edit = new QDateEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setDateRange(minimum, maximum);
    // An initial day outside the range ends up at the nearer bound.
    edit->setDate(initial);
    return edit;
}

} // namespace veltra::presentation
