#pragma once

#include <QString>

namespace veltra::providers {
class Ref;
}

// Who the record screens (teachers, parents, staff) serve, for their providers to watch.
namespace veltra::people {

enum class RecordSchool {
    // The effective school (a previewing super administrator's), else the user's own.
    effective,
    // The signed-in user's own school only.
    own,
};

// The school of the record screens, trimmed; "" without one. `tag` names the screens in the console line of
// an unreadable school.
QString recordSchoolId(providers::Ref &ref, RecordSchool which, const char *tag);

// Whether the signed-in user files record documents: a super administrator or any user with administrative
// access.
bool recordDocumentUploadAllowed(providers::Ref &ref);

} // namespace veltra::people
