#include "features/staff/presentation/staff_list_screens.h"

#include "core/presentation/records/record_details.h"
#include "features/staff/presentation/staff_providers.h"

#include <QPushButton>
#include <QUrl>

namespace veltra::staff {

namespace staffroutes {

QString details(const QString &id)
{
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

QString edit(const QString &id)
{
    return details(id) + QStringLiteral("/edit");
}

} // namespace staffroutes

namespace {

QCoro::Task<Result<void>> staffListBulkCall(std::shared_ptr<StaffRepository> repository, QStringList ids, int kind)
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

QCoro::Task<Result<void>> staffListRestoreOne(std::shared_ptr<StaffRepository> repository, QString id)
{
    co_return co_await repository->restoreStaff(id);
}

} // namespace

// ---- the shared list ----

StaffRecordsScreen::StaffRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                       bool archived, std::function<QString(const Staff &)> subtitle, QWidget *parent)
    : RecordListScreen(container, std::move(navigation), archived,
                       {archived ? QStringLiteral("Archived Staffs") : QStringLiteral("Staffs"),
                        archived ? QStringLiteral("archivedStaffsList") : QStringLiteral("staffList"),
                        archived ? QStringLiteral("No archived staffs.") : QStringLiteral("No staffs found."),
                        archived ? QString() : QStringLiteral("Search by Name, Employee ID..."), QStringLiteral("staffSearch"),
                        false,
                        // In the archived list a tap selects too; only the working list opens a staff member.
                        archived, QStringLiteral(" staff member"), QStringLiteral(" staff members"),
                        QStringLiteral("staffs"), QStringLiteral("StaffList"), staffroutes::details},
                       selectedStaffsProvider, parent)
    , m_subtitle(std::move(subtitle))
{
    build();
}

StaffRecordsScreen::~StaffRecordsScreen() = default;

QString StaffRecordsScreen::searchText() const
{
    return m_container.read(staffQueryParamsProvider).searchQuery.value_or(QString());
}

void StaffRecordsScreen::search(const QString &text)
{
    const StaffQueryParams current = m_container.read(staffQueryParamsProvider);
    m_container.read(staffQueryParamsProvider.notifier()).setQuery(freshQuery(current, text, current.archived));
}

void StaffRecordsScreen::applyArchived(bool archived)
{
    const StaffQueryParams current = m_container.read(staffQueryParamsProvider);
    if (current.archived != archived) {
        m_container.read(staffQueryParamsProvider.notifier()).setQuery(freshQuery(current, current.searchQuery, archived));
    }
}

void StaffRecordsScreen::invalidateList()
{
    m_container.invalidate(staffListProvider);
}

providers::ProviderSubscription StaffRecordsScreen::listenList(std::function<void()> changed)
{
    return m_container.listen(
        staffListProvider, [changed](const auto &, const auto &) { changed(); }, {}, [](std::exception_ptr) {});
}

StaffRecordsScreen::Shown StaffRecordsScreen::readList()
{
    const auto value = m_container.read(staffListProvider);
    Shown shown;
    shown.loading = value.isLoading();
    if (const auto &error = value.error()) {
        shown.error = QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
        if (!shown.loading) {
            m_staffs.clear();
            return shown;
        }
    }
    if (const auto &staff = value.valueOrPrevious()) {
        m_staffs = *staff;
        std::vector<presentation::RecordRow> rows;
        rows.reserve(m_staffs.size());
        for (const Staff &t : m_staffs) {
            rows.push_back({t.id, t.fullName(), m_subtitle(t), t.photoUrl.value_or(QString())});
        }
        shown.rows = std::move(rows);
    }
    return shown;
}

QStringList StaffRecordsScreen::shownIds() const
{
    QStringList ids;
    for (const Staff &t : m_staffs) {
        ids << t.id;
    }
    return ids;
}

QCoro::Task<Result<void>> StaffRecordsScreen::bulkCall(QStringList ids, Bulk bulk)
{
    return staffListBulkCall(m_container.read(staffRepositoryProvider), std::move(ids), int(bulk));
}

QCoro::Task<Result<void>> StaffRecordsScreen::restoreCall(QString id)
{
    return staffListRestoreOne(m_container.read(staffRepositoryProvider), std::move(id));
}

// ---- working list ----

StaffListScreen::StaffListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                 QWidget *parent)
    : StaffRecordsScreen(container, std::move(navigation), false,
                         [](const Staff &t) {
                             return QStringLiteral("Emp ID: ") + t.employeeId + QStringLiteral(" | ") + t.role;
                         },
                         parent)
{
    setObjectName(QStringLiteral("staffListScreen"));
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("staffBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &StaffListScreen::bulkArchive);
}

void StaffListScreen::onRowAction(const QString &id)
{
    m_navigation.open(staffroutes::edit(id));
}

// ---- archived list ----

ArchivedStaffsScreen::ArchivedStaffsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, QWidget *parent)
    : StaffRecordsScreen(container, std::move(navigation), true,
                         [](const Staff &t) { return QStringLiteral("Emp: ") + t.employeeId; }, parent)
{
    setObjectName(QStringLiteral("archivedStaffsScreen"));
    auto *restore = bulkBar()->addAction(QStringLiteral("Restore"), QStringLiteral("staffBulkRestore"));
    connect(restore, &QPushButton::clicked, this, &ArchivedStaffsScreen::bulkRestore);
    auto *remove = bulkBar()->addAction(QStringLiteral("Delete"), QStringLiteral("staffBulkDelete"), true);
    connect(remove, &QPushButton::clicked, this, &ArchivedStaffsScreen::bulkDelete);
}

// ---- dashboard ----

StaffDashboardScreen::StaffDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : RecordDashboardScreen(
          std::move(navigation), QStringLiteral("Staffs"),
          {{QStringLiteral("Active Staffs"), QStringLiteral("staffCardActive"), presentation::icons::kBadge,
            QColor(0x3B, 0x82, 0xF6), staffroutes::kList},
           {QStringLiteral("Add Staff"), QStringLiteral("staffCardAdd"), presentation::icons::kPersonAdd,
            QColor(0x10, 0xB9, 0x81), staffroutes::kNew},
           {QStringLiteral("Import Staff"), QStringLiteral("staffCardImport"), presentation::icons::kDescription,
            QColor(0xF5, 0x9E, 0x0B), staffroutes::kImport},
           {QStringLiteral("Archived Staffs"), QStringLiteral("staffCardArchived"), presentation::recordicons::kArchive,
            QColor(0x64, 0x74, 0x8B), staffroutes::kArchived}},
          parent)
{
    setObjectName(QStringLiteral("staffDashboardScreen"));
}

} // namespace veltra::staff
