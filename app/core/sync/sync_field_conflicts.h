#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace veltra::sync {

struct SyncLogEntry;

// One field that an upload found changed on this desk and on another one: the other desk's value was kept.
struct SyncFieldConflict
{
    // The record by name ("Kabir Rao"), never its id.
    QString record;
    // The field's label ("Mobile").
    QString field;
    // The value this desk had typed, and the one the other desk saved (kept), as shown to the office.
    QString here;
    QString elsewhere;
    Timestamp at;

    // "Kabir Rao · Mobile: this desk "…", the other desk "…" (kept)".
    QString text() const;
    // "Kabir Rao · Mobile": the record and field without their values, for what leaves the program (the
    // desktop's notifications, shown on a locked screen and kept in its history).
    QString place() const;
};

// The heading under which the office is told of such fields.
QString syncFieldConflictsTitle();

// The fields a logged upload ("sync.conflict" with details.conflicts) found changed on both desks; none for any
// other entry.
std::vector<SyncFieldConflict> syncFieldConflicts(const SyncLogEntry &entry);

// The name a record is shown by in such a notice: its "name" (a homework's "title", a vehicle's or route's name),
// else its first and last names.
QString syncRecordName(const Json &record);

// The label of a record's field as its form shows it ("mobile" -> "Mobile", "fatherName" -> "Father Name").
QString syncFieldLabel(const QString &field);

} // namespace veltra::sync
