#pragma once

#include <QString>

namespace veltra::platform::rules {

// The id of the next occurrence of a recurring task ("daily_tasks/<id>"): one fixed id per completed task, so
// that completing a task (again, or from two desks) never makes a second one. The access rules let an
// assignee create the next occurrence under this id only.
QString recurringTaskNextId(const QString &taskId);

} // namespace veltra::platform::rules
