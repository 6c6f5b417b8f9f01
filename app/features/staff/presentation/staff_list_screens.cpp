/*
 * Sets up the shared record list for staff as a working and an archived screen, and builds the
 * staff dashboard and the routes that carry an id. StaffRecordsScreen turns the archived flag into
 * titles, messages and routes and hands its base the staff providers. The two subclasses add a
 * subtitle, their bulk buttons and the action of a row. Both lists are given the same query, list
 * and selection providers, so they work on one shared state.
 */
#include "features/staff/presentation/staff_list_screens.h"

#include "core/theme/app_theme.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list_of_impl.h"
#include "features/staff/presentation/staff_providers.h"

#include <QPushButton>
#include <QUrl>

// The one place where the list template is instantiated for staff. The header declares it extern,
// so code that includes it links to the members generated here; without this definition those
// symbols would be undefined. The template arguments must match the extern declaration.
template class veltra::presentation::RecordListOf<veltra::staff::Staff, veltra::staff::StaffQueryParams,
                                                  veltra::staff::StaffRepository>;

namespace veltra::staff {

namespace staffroutes {

QString details(const QString &id)
{
    // The id is percent-encoded so that it stays one path segment: "a/b" becomes
    // "/dashboard/staffs/a%2Fb" and does not open a further level.
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

QString edit(const QString &id)
{
    // Builds on details(), so the id is encoded exactly once: "a b" gives
    // "/dashboard/staffs/a%20b/edit".
    return details(id) + QStringLiteral("/edit");
}

} // namespace staffroutes

// ---- the shared list ----

StaffRecordsScreen::StaffRecordsScreen(providers::ProviderContainer &container,
                                       presentation::RecordNavigation navigation, bool archived,
                                       const std::function<QString(const Staff &)> &subtitle, QWidget *parent)
    : StaffRecordsBase(
        container, std::move(navigation), archived,
        {archived ? QStringLiteral("Archived Staff") : QStringLiteral("Staff"),
         archived ? QStringLiteral("archivedStaffsList") : QStringLiteral("staffList"),
         archived ? QStringLiteral("No archived staff.") : QStringLiteral("No staff found."),
         archived ? QString() : QStringLiteral("Search by Name, Employee ID..."),
         QStringLiteral("staffSearch"), false,
         // In the archived list a tap selects too; only the working list
         // opens a staff member.
         archived, QStringLiteral(" staff member"), QStringLiteral(" staff members"),
         QStringLiteral("staffs"), QStringLiteral("StaffList"), staffroutes::details,
         archived ? QString() : QStringLiteral("Add Staff"), archived ? QString() : staffroutes::kNew},
        {staffQueryParamsProvider, staffListProvider, selectedStaffsProvider, staffRepositoryProvider,
         &StaffRepository::restoreStaff,
         [subtitle](const Staff &t) {
             // The subtitle function is captured by copy, because the constructor gets it by
             // reference to an object that may be gone when a row is built later. A staff member
             // without a photo gets an empty photo text.
             return presentation::RecordRow {t.id, t.fullName(), subtitle(t), t.photoUrl.value_or(QString())};
         }},
        parent)
{
}

StaffRecordsScreen::~StaffRecordsScreen() = default;

// ---- working list ----

StaffListScreen::StaffListScreen(providers::ProviderContainer &container,
                                 presentation::RecordNavigation navigation, QWidget *parent)
    : StaffRecordsScreen(
        container, std::move(navigation), false,
        [](const Staff &t) {
            // Only the parts the record holds: no separator before an empty role.
            QStringList parts;
            // Blank parts are left out before joining. An employee id " E12 " with the role
            // "Driver" gives "Emp ID: E12 | Driver", a blank id leaves "Driver", and two blank
            // fields give an empty subtitle.
            if (!t.employeeId.trimmed().isEmpty()) {
                parts << QStringLiteral("Emp ID: ") + t.employeeId.trimmed();
            }
            if (!t.role.trimmed().isEmpty()) {
                parts << t.role.trimmed();
            }
            return parts.join(QStringLiteral(" | "));
        },
        parent)
{
    // Both lists share their base class, so this name is what tells the working list from the
    // archived one in a lookup by object name.
    setObjectName(QStringLiteral("staffListScreen"));
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("staffBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &StaffListScreen::bulkArchive);
}

void StaffListScreen::onRowAction(const QString &id)
{
    // Goes to the edit route, which is the details route given to the base list with "/edit"
    // added.
    m_navigation.open(staffroutes::edit(id));
}

// ---- archived list ----

ArchivedStaffsScreen::ArchivedStaffsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, QWidget *parent)
    : StaffRecordsScreen(
        container, std::move(navigation), true,
        [](const Staff &t) { return QStringLiteral("Emp: ") + t.employeeId; }, parent)
{
    setObjectName(QStringLiteral("archivedStaffsScreen"));
    // This button restores the whole selection through runBulk(), while the action of a single row
    // goes through restoreRow() with just that id.
    auto *restore = bulkBar()->addAction(QStringLiteral("Restore"), QStringLiteral("staffBulkRestore"));
    connect(restore, &QPushButton::clicked, this, &ArchivedStaffsScreen::bulkRestore);
    auto *remove = bulkBar()->addAction(QStringLiteral("Delete"), QStringLiteral("staffBulkDelete"), true);
    connect(remove, &QPushButton::clicked, this, &ArchivedStaffsScreen::bulkDelete);
}

// ---- dashboard ----

StaffDashboardScreen::StaffDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : RecordDashboardScreen(
        std::move(navigation), QStringLiteral("Staff"),
        {{QStringLiteral("Active Staff"), QStringLiteral("staffCardActive"), presentation::icons::kBadge,
          theme::Accent::blue, staffroutes::kList},
         {QStringLiteral("Add Staff"), QStringLiteral("staffCardAdd"), presentation::icons::kPersonAdd,
          theme::Accent::emerald, staffroutes::kNew},
         {QStringLiteral("Import Staff"), QStringLiteral("staffCardImport"),
          presentation::icons::kDescription, theme::Accent::amber, staffroutes::kImport},
         {QStringLiteral("Archived Staff"), QStringLiteral("staffCardArchived"),
          presentation::recordicons::kArchive, theme::Accent::slate, staffroutes::kArchived}},
        parent)
{
    // The dashboard keeps no state of its own: the base receives the cards together with the
    // routes they open, so a new card needs one more entry in the list above.
    setObjectName(QStringLiteral("staffDashboardScreen"));
}

} // namespace veltra::staff
