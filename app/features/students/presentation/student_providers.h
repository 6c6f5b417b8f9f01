#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/students/domain/student.h"
#include "features/students/domain/student_repository.h"
#include "features/structure/domain/structure_records.h"
#include "features/students/presentation/student_class_stats.h"
#include "features/students/presentation/student_column_prefs.h"

#include <QSet>

#include <memory>
#include <tuple>
#include <optional>
#include <vector>

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::platform {
class Printing;
}

namespace veltra::students {

class StudentPhotoLoader;

// The school of the student screens: the effective school (a previewed school, else the user's own).
extern const providers::Provider<std::optional<QString>> studentSchoolIdProvider;
// The signed-in user's id ("" when nobody is signed in).
extern const providers::Provider<QString> studentUserIdProvider;
// The local-first layer the repository runs on (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> studentOfflineBootstrapProvider;
// The hybrid repository once the local-first layer runs, else the cloud repository alone.
extern const providers::Provider<std::shared_ptr<StudentRepository>> studentRepositoryProvider;

class StudentQueryParamsNotifier : public providers::StateNotifier<StudentQueryParams>
{
public:
    StudentQueryParamsNotifier()
        : StateNotifier(StudentQueryParams {})
    {
    }
    void setQuery(StudentQueryParams query) { setState(std::move(query)); }
};
extern const providers::StateNotifierProvider<StudentQueryParamsNotifier, StudentQueryParams>
    studentQueryParamsProvider;

// The current page: the query with the user's school when it names none; a Failure is the error.
extern const providers::FutureProvider<std::vector<Student>> studentListProvider;
extern const providers::ProviderFamily<providers::FutureProvider<Student>, QString> studentDetailProvider;
// The signed-in student's own record id: the school's record her account joined (the one her profile names while
// it names her back), else the one under her uid (another role's: its uid); "" when nobody is signed in. Her own
// pages (attendance, homework, results, timetable, fees) read that record.
extern const providers::FutureProvider<QString> ownStudentRecordIdProvider;
// Every non-archived student of the school (up to 10,000); a failure gives an empty list. Shared, so that
// the providers built on it do not copy 10,000 students each.
using StudentRoster = std::shared_ptr<const std::vector<Student>>;
extern const providers::FutureProvider<StudentRoster> studentRosterForClassViewProvider;

// The school's classes and sections as the structure lists give them.
extern const providers::FutureProvider<std::vector<structure::ClassEntity>> studentModuleClassesProvider;
extern const providers::FutureProvider<std::vector<structure::Section>> studentModuleSectionsProvider;
// Counts per class of the roster; per section of one class.
extern const providers::FutureProvider<std::vector<StudentClassStat>> studentClassStatsProvider;
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<StudentSectionStat>>, QString>
    studentSectionStatsProvider;
// One page of 50 students of a section (class id, section id or "_none", page from 0); a failure or an
// empty page of a named section falls back to the roster.
using SectionPageKey = std::tuple<QString, QString, int>;
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<Student>>, SectionPageKey>
    sectionStudentsProvider;

// After a write to students (added, edited, deleted, promoted, archived): the list page, the roster and the
// class view's counts and pages are read again, so no figure outlives the change.
void invalidateStudentReads(providers::ProviderContainer &container);

class SelectedStudentsNotifier : public providers::StateNotifier<QSet<QString>>
{
public:
    SelectedStudentsNotifier()
        : StateNotifier(QSet<QString> {})
    {
    }
    void toggle(const QString &id);
    void clear() { setState({}); }
};
extern const providers::StateNotifierProvider<SelectedStudentsNotifier, QSet<QString>> selectedStudentsProvider;

extern const providers::StateNotifierProvider<StudentColumnPrefsNotifier, StudentColumnPrefs>
    studentColumnPrefsProvider;
extern const providers::StateNotifierProvider<StudentModuleViewNotifier, StudentModuleView> studentModuleViewProvider;

// The printing service of the student and admission screens (print dialog, save as PDF).
extern const providers::Provider<std::shared_ptr<platform::Printing>> studentPrintingProvider;
// The students' photos, read through the storage of the signed-in identity.
extern const providers::Provider<std::shared_ptr<StudentPhotoLoader>> studentPhotoLoaderProvider;

} // namespace veltra::students
