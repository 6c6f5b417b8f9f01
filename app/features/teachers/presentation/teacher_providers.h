#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/presentation/records/record_selection.h"
#include "core/providers/state_notifier_provider.h"
#include "features/teachers/domain/teacher.h"
#include "features/teachers/domain/teacher_repository.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::structure {
struct ClassEntity;
}

namespace veltra::teachers {

class TeacherSubstituteService;

// The school of the teacher screens: the effective school, else the signed-in user's school, else "".
extern const providers::Provider<QString> teacherSchoolIdProvider;
// The local-first layer the repository runs on (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> teacherOfflineBootstrapProvider;
// The hybrid repository once the local-first layer runs, else the cloud repository alone; rebuilt when the
// user or the effective school changes.
extern const providers::Provider<std::shared_ptr<TeacherRepository>> teacherRepositoryProvider;

// The signed-in user as the teacher screens need them: who approves a cover, and whether they may file
// documents.
struct TeacherViewer
{
    bool signedIn = false;
    QString uid;
    // The user's full name, else the id; "School Admin" when nobody is signed in.
    QString approverName = QStringLiteral("School Admin");
    // Administrators (hasAdminAccess) file teacher documents; others see them restricted.
    bool canManageDocuments = false;

    bool operator==(const TeacherViewer &) const = default;
};
extern const providers::Provider<TeacherViewer> teacherViewerProvider;

// The covers of the teacher screens' school; none without a school.
extern const providers::Provider<std::shared_ptr<TeacherSubstituteService>> teacherSubstituteServiceProvider;

using TeacherQueryParamsNotifier = presentation::RecordQueryNotifier<TeacherQueryParams>;
// The current list query; the default lists every teacher that is not archived.
extern const providers::StateNotifierProvider<TeacherQueryParamsNotifier, TeacherQueryParams> teacherQueryParamsProvider;

// The teachers of the current query; a Failure is the error.
extern const providers::FutureProvider<std::vector<Teacher>> teacherListProvider;

// The classes the signed-in teacher teaches: her record's `assignedClassIds`, the list the school's access
// rules read (empty without a readable record). None for anyone who is not a teacher: the office sees every
// class.
extern const providers::FutureProvider<std::optional<QStringList>> signedInTeacherClassIdsProvider;
// The classes a class picker offers the signed-in user: none (every class) unless she is a teacher, then her
// classes (none while her record is being read).
std::optional<QStringList> teacherClassScope(providers::ProviderContainer &container);
// The classes a class picker offers the signed-in user, in the school's order: every class for the office; for a
// teacher her own, and `kept` (the class already chosen) with them.
std::vector<structure::ClassEntity> classesToChoose(providers::ProviderContainer &container, const QString &kept);
// Keeps a class and section picker current while `owner` lives: `fillClasses` now and whenever the school's
// classes or the signed-in teacher's classes change, `fillSections` now and whenever the sections change.
std::vector<providers::ProviderSubscription> followClassPicker(providers::ProviderContainer &container, QObject *owner,
                                                               std::function<void()> fillClasses,
                                                               std::function<void()> fillSections);

// The ids ticked in the teacher lists.
using SelectedTeachersNotifier = presentation::SelectedIdsNotifier;
extern const presentation::SelectionProvider selectedTeachersProvider;

} // namespace veltra::teachers
