#include "features/teachers/presentation/teacher_list_screens.h"

#include "core/presentation/records/record_details.h"
#include "features/teachers/presentation/teacher_providers.h"

#include <QPushButton>
#include <QUrl>

namespace veltra::teachers {

namespace teacherroutes {

QString details(const QString &id)
{
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

QString edit(const QString &id)
{
    return details(id) + QStringLiteral("/edit");
}

} // namespace teacherroutes

namespace {

QCoro::Task<Result<void>> teacherListBulkCall(std::shared_ptr<TeacherRepository> repository, QStringList ids, int kind)
{
    Result<void> outcome;
    if (kind == 0) {
        outcome = co_await repository->bulkArchive(ids);
    } else if (kind == 1) {
        outcome = co_await repository->bulkRestore(ids);
    } else {
        outcome = co_await repository->bulkDelete(ids);
    }
    co_return outcome;
}

QCoro::Task<Result<void>> teacherListRestoreOne(std::shared_ptr<TeacherRepository> repository, QString id)
{
    co_return co_await repository->restoreTeacher(id);
}

} // namespace

// ---- the shared list ----

TeacherRecordsScreen::TeacherRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                       bool archived, std::function<QString(const Teacher &)> subtitle, QWidget *parent)
    : RecordListScreen(container, std::move(navigation), archived,
                       {archived ? QStringLiteral("Archived Teachers") : QStringLiteral("Teachers"),
                        archived ? QStringLiteral("archivedTeachersList") : QStringLiteral("teacherList"),
                        archived ? QStringLiteral("No archived teachers.") : QStringLiteral("No teachers found."),
                        QStringLiteral("Search by Name, Employee ID..."), QStringLiteral("teacherSearch"),
                        true, false, QStringLiteral(" teacher"), QStringLiteral(" teachers"),
                        QStringLiteral("teachers"), QStringLiteral("TeacherList"), teacherroutes::details},
                       selectedTeachersProvider, parent)
    , m_subtitle(std::move(subtitle))
{
    build();
}

TeacherRecordsScreen::~TeacherRecordsScreen() = default;

QString TeacherRecordsScreen::searchText() const
{
    return m_container.read(teacherQueryParamsProvider).searchQuery.value_or(QString());
}

void TeacherRecordsScreen::search(const QString &text)
{
    const TeacherQueryParams current = m_container.read(teacherQueryParamsProvider);
    m_container.read(teacherQueryParamsProvider.notifier()).setQuery(freshQuery(current, text, current.archived));
}

void TeacherRecordsScreen::applyArchived(bool archived)
{
    const TeacherQueryParams current = m_container.read(teacherQueryParamsProvider);
    if (current.archived != archived) {
        m_container.read(teacherQueryParamsProvider.notifier()).setQuery(freshQuery(current, current.searchQuery, archived));
    }
}

void TeacherRecordsScreen::invalidateList()
{
    m_container.invalidate(teacherListProvider);
}

providers::ProviderSubscription TeacherRecordsScreen::listenList(std::function<void()> changed)
{
    return m_container.listen(
        teacherListProvider, [changed](const auto &, const auto &) { changed(); }, {}, [](std::exception_ptr) {});
}

TeacherRecordsScreen::Shown TeacherRecordsScreen::readList()
{
    const auto value = m_container.read(teacherListProvider);
    Shown shown;
    shown.loading = value.isLoading();
    if (const auto &error = value.error()) {
        shown.error = QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
        if (!shown.loading) {
            m_teachers.clear();
            return shown;
        }
    }
    if (const auto &teachers = value.valueOrPrevious()) {
        m_teachers = *teachers;
        std::vector<presentation::RecordRow> rows;
        rows.reserve(m_teachers.size());
        for (const Teacher &t : m_teachers) {
            rows.push_back({t.id, t.fullName(), m_subtitle(t), t.photoUrl.value_or(QString())});
        }
        shown.rows = std::move(rows);
    }
    return shown;
}

QStringList TeacherRecordsScreen::shownIds() const
{
    QStringList ids;
    for (const Teacher &t : m_teachers) {
        ids << t.id;
    }
    return ids;
}

QCoro::Task<Result<void>> TeacherRecordsScreen::bulkCall(QStringList ids, Bulk bulk)
{
    return teacherListBulkCall(m_container.read(teacherRepositoryProvider), std::move(ids), int(bulk));
}

QCoro::Task<Result<void>> TeacherRecordsScreen::restoreCall(QString id)
{
    return teacherListRestoreOne(m_container.read(teacherRepositoryProvider), std::move(id));
}

// ---- working list ----

TeacherListScreen::TeacherListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                 QWidget *parent)
    : TeacherRecordsScreen(container, std::move(navigation), false,
                         [](const Teacher &t) {
                             return QStringLiteral("Emp ID: ") + t.employeeId + QStringLiteral(" | ") + t.department;
                         },
                         parent)
{
    setObjectName(QStringLiteral("teacherListScreen"));
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("teacherBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &TeacherListScreen::bulkArchive);
}

void TeacherListScreen::onRowAction(const QString &id)
{
    m_navigation.open(teacherroutes::edit(id));
}

// ---- archived list ----

ArchivedTeachersScreen::ArchivedTeachersScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, QWidget *parent)
    : TeacherRecordsScreen(container, std::move(navigation), true,
                         [](const Teacher &t) { return QStringLiteral("Emp: ") + t.employeeId; }, parent)
{
    setObjectName(QStringLiteral("archivedTeachersScreen"));
    auto *restore = bulkBar()->addAction(QStringLiteral("Restore"), QStringLiteral("teacherBulkRestore"));
    connect(restore, &QPushButton::clicked, this, &ArchivedTeachersScreen::bulkRestore);
    auto *remove = bulkBar()->addAction(QStringLiteral("Delete"), QStringLiteral("teacherBulkDelete"), true);
    connect(remove, &QPushButton::clicked, this, &ArchivedTeachersScreen::bulkDelete);
}

// ---- dashboard ----

TeacherDashboardScreen::TeacherDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : RecordDashboardScreen(
          std::move(navigation), QStringLiteral("Teachers"),
          {{QStringLiteral("Active Teachers"), QStringLiteral("teacherCardActive"), presentation::icons::kCoPresent,
            QColor(0x3B, 0x82, 0xF6), teacherroutes::kList},
           {QStringLiteral("Add Teacher"), QStringLiteral("teacherCardAdd"), presentation::icons::kPersonAdd,
            QColor(0x10, 0xB9, 0x81), teacherroutes::kNew},
           {QStringLiteral("Import Teachers"), QStringLiteral("teacherCardImport"), presentation::icons::kDescription,
            QColor(0xF5, 0x9E, 0x0B), teacherroutes::kImport},
           {QStringLiteral("Archived Teachers"), QStringLiteral("teacherCardArchived"), presentation::recordicons::kArchive,
            QColor(0x64, 0x74, 0x8B), teacherroutes::kArchived}},
          parent)
{
    setObjectName(QStringLiteral("teacherDashboardScreen"));
}

} // namespace veltra::teachers
