/*
 * Fits the shared record list to teachers and sets up the launcher of the teacher area. Both lists
 * go through TeacherRecordsScreen, which hands the base its texts, routes, providers and a
 * function that turns a teacher into a row; the archived flag picks the wording and leaves out the
 * add button's text and route. The derived screens supply the subtitle and the bulk buttons, whose
 * clicks end in the base's runBulk. Because both lists receive the same query, list and selection
 * providers, they share that state.
 */
#include "features/teachers/presentation/teacher_list_screens.h"

#include "core/theme/app_theme.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list_of_impl.h"
#include "features/teachers/presentation/teacher_providers.h"

#include <QPushButton>
#include <QUrl>

// Matches the extern template declaration in the header: files including it do not instantiate the
// list themselves and link against this one. The member bodies come from record_list_of_impl.h, so
// that include has to stay.
template class veltra::presentation::RecordListOf<
    veltra::teachers::Teacher, veltra::teachers::TeacherQueryParams, veltra::teachers::TeacherRepository>;

namespace veltra::teachers {

namespace teacherroutes {

// The id is percent-encoded so that it stays one path segment: "a/b" gives
// "/dashboard/teachers/a%2Fb", not a deeper path.
QString details(const QString &id)
{
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

// Builds on details, so the id is encoded once: "T 1" gives "/dashboard/teachers/T%201/edit".
QString edit(const QString &id)
{
    return details(id) + QStringLiteral("/edit");
}

} // namespace teacherroutes

// ---- the shared list ----

TeacherRecordsScreen::TeacherRecordsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, bool archived,
                                           const std::function<QString(const Teacher &)> &subtitle,
                                           QWidget *parent)
    : TeacherRecordsBase(
        container, std::move(navigation), archived,
        {archived ? QStringLiteral("Archived Teachers") : QStringLiteral("Teachers"),
         archived ? QStringLiteral("archivedTeachersList") : QStringLiteral("teacherList"),
         archived ? QStringLiteral("No archived teachers.") : QStringLiteral("No teachers found."),
         QStringLiteral("Search by Name, Employee ID..."), QStringLiteral("teacherSearch"), true, false,
         QStringLiteral(" teacher"), QStringLiteral(" teachers"), QStringLiteral("teachers"),
         QStringLiteral("TeacherList"), teacherroutes::details,
         archived ? QString() : QStringLiteral("Add Teacher"), archived ? QString() : teacherroutes::kNew},
        {teacherQueryParamsProvider, teacherListProvider, selectedTeachersProvider, teacherRepositoryProvider,
         &TeacherRepository::restoreTeacher,
         [subtitle](const Teacher &t) {
             // The subtitle function is captured by copy, because the constructor's parameter is
             // only a reference and rows are made after it may be gone. A teacher without a photo
             // gets an empty string.
             return presentation::RecordRow {t.id, t.fullName(), subtitle(t), t.photoUrl.value_or(QString())};
         }},
        parent)
{
}

TeacherRecordsScreen::~TeacherRecordsScreen() = default;

// ---- working list ----

TeacherListScreen::TeacherListScreen(providers::ProviderContainer &container,
                                     presentation::RecordNavigation navigation, QWidget *parent)
    : TeacherRecordsScreen(
        container, std::move(navigation), false,
        [](const Teacher &t) {
            // Only the parts the record holds: no separator before an empty department.
            QStringList parts;
            // Blank counts as missing. " 12 " with department "Science" gives "Emp ID: 12 |
            // Science", and with a department of spaces just "Emp ID: 12".
            if (!t.employeeId.trimmed().isEmpty()) {
                parts << QStringLiteral("Emp ID: ") + t.employeeId.trimmed();
            }
            if (!t.department.trimmed().isEmpty()) {
                parts << t.department.trimmed();
            }
            // With both parts missing the list is empty and so is the subtitle.
            return parts.join(QStringLiteral(" | "));
        },
        parent)
{
    setObjectName(QStringLiteral("teacherListScreen"));
    // The bulk bar belongs to the base, which is fully constructed by the time this body runs.
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("teacherBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &TeacherListScreen::bulkArchive);
}

// A row's action opens the edit form here, while the archived list overrides the same hook to
// restore the teacher.
void TeacherListScreen::onRowAction(const QString &id)
{
    m_navigation.open(teacherroutes::edit(id));
}

// ---- archived list ----

ArchivedTeachersScreen::ArchivedTeachersScreen(providers::ProviderContainer &container,
                                               presentation::RecordNavigation navigation, QWidget *parent)
    : TeacherRecordsScreen(
        container, std::move(navigation), true,
        [](const Teacher &t) { return QStringLiteral("Emp: ") + t.employeeId; }, parent)
{
    setObjectName(QStringLiteral("archivedTeachersScreen"));
    // Archived teachers can be restored or deleted but not archived again, so this list adds its
    // own pair of buttons.
    auto *restore = bulkBar()->addAction(QStringLiteral("Restore"), QStringLiteral("teacherBulkRestore"));
    connect(restore, &QPushButton::clicked, this, &ArchivedTeachersScreen::bulkRestore);
    auto *remove = bulkBar()->addAction(QStringLiteral("Delete"), QStringLiteral("teacherBulkDelete"), true);
    connect(remove, &QPushButton::clicked, this, &ArchivedTeachersScreen::bulkDelete);
}

// ---- dashboard ----

TeacherDashboardScreen::TeacherDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : RecordDashboardScreen(
        std::move(navigation), QStringLiteral("Teachers"),
        {{QStringLiteral("Active Teachers"), QStringLiteral("teacherCardActive"),
          presentation::icons::kCoPresent, theme::Accent::blue, teacherroutes::kList},
         {QStringLiteral("Add Teacher"), QStringLiteral("teacherCardAdd"), presentation::icons::kPersonAdd,
          theme::Accent::emerald, teacherroutes::kNew},
         {QStringLiteral("Import Teachers"), QStringLiteral("teacherCardImport"),
          presentation::icons::kDescription, theme::Accent::amber, teacherroutes::kImport},
         {QStringLiteral("Archived Teachers"), QStringLiteral("teacherCardArchived"),
          presentation::recordicons::kArchive, theme::Accent::slate, teacherroutes::kArchived}},
        parent)
{
    // The dashboard takes no provider container: its cards carry only fixed texts, icons and
    // routes, so it shows no counts or teacher data.
    setObjectName(QStringLiteral("teacherDashboardScreen"));
}

} // namespace veltra::teachers
