/*
 * Builds the parent screens by configuring shared record widgets rather than by drawing anything
 * itself. The shared constructor gives the list base its texts, routes and providers, and picks
 * the working or archived variant from a single flag. The two concrete lists then add their own
 * bulk buttons and the line under each name. Rows come from the shared list provider, row and bulk
 * actions go back through the base class, and page changes go through the navigation object using
 * the route helpers. The dashboard is a plain set of cards leading to those routes.
 */
#include "features/parents/presentation/parent_list_screens.h"

#include "core/theme/app_theme.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list_of_impl.h"
#include "features/parents/presentation/parent_providers.h"

#include <QPushButton>
#include <QUrl>

// Pairs with the extern template declaration in the header: other files that include it do not
// instantiate the list, so its code has to be generated here, where the implementation header is
// included. Removing this line leaves their references unresolved at link time.
template class veltra::presentation::RecordListOf<veltra::parents::Parent, veltra::parents::ParentQueryParams,
                                                  veltra::parents::ParentRepository>;

namespace veltra::parents {

namespace parentroutes {

// Percent-encodes the id so that it stays one path segment: "a/b" gives
// "/dashboard/parents/a%2Fb", not two segments.
QString details(const QString &id)
{
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

// Extends the details route, so the id is encoded once, there: "a/b" gives
// "/dashboard/parents/a%2Fb/edit".
QString edit(const QString &id)
{
    return details(id) + QStringLiteral("/edit");
}

} // namespace parentroutes

namespace {

// The family's contact and town: never the record's code or id, which say nothing to the office.
QString parentListContactLine(const Parent &t)
{
    // Collecting the filled parts first puts the separator only between two of them. Number " 555
    // " with city "Pune" gives "Contact: 555 · Pune", a blank number leaves "Pune", and two blanks
    // give an empty line.
    QStringList parts;
    if (!t.primaryContactNumber.trimmed().isEmpty()) {
        parts << QStringLiteral("Contact: ") + t.primaryContactNumber.trimmed();
    }
    if (!t.city.trimmed().isEmpty()) {
        parts << t.city.trimmed();
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace

// ---- the shared list ----

ParentRecordsScreen::ParentRecordsScreen(providers::ProviderContainer &container,
                                         presentation::RecordNavigation navigation, bool archived,
                                         const std::function<QString(const Parent &)> &subtitle,
                                         QWidget *parent)
    : ParentRecordsBase(
        container, std::move(navigation), archived,
        {archived ? QStringLiteral("Archived Parents") : QStringLiteral("Parents"),
         archived ? QStringLiteral("archivedParentsList") : QStringLiteral("parentList"),
         archived ? QStringLiteral("No archived parents.") : QStringLiteral("No parents found."),
         archived ? QString() : QStringLiteral("Search by Father/Mother Name..."),
         QStringLiteral("parentSearch"), false, false, QStringLiteral(" parent"), QStringLiteral(" parents"),
         QStringLiteral("parents"), QStringLiteral("ParentList"), parentroutes::details,
         archived ? QString() : QStringLiteral("Add Parent"), archived ? QString() : parentroutes::kNew},
        {parentQueryParamsProvider, parentListProvider, selectedParentsProvider, parentRepositoryProvider,
         &ParentRepository::restoreParent,
         [subtitle](const Parent &t) {
             // The subtitle function is captured by copy, because the constructor's parameter
             // refers to a temporary that is gone once construction ends, while rows are built
             // later.
             return presentation::RecordRow {t.id, t.namesText(), subtitle(t), QString()};
         }},
        parent)
{
}

ParentRecordsScreen::~ParentRecordsScreen() = default;

// ---- working list ----

ParentListScreen::ParentListScreen(providers::ProviderContainer &container,
                                   presentation::RecordNavigation navigation, QWidget *parent)
    : ParentRecordsScreen(
        container, std::move(navigation), false,
        [](const Parent &t) { return parentListContactLine(t); },
        parent)
{
    setObjectName(QStringLiteral("parentListScreen"));
    // The button is added to the base's bulk bar, and its click goes to runBulk through
    // bulkArchive.
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("parentBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &ParentListScreen::bulkArchive);
}

void ParentListScreen::onRowAction(const QString &id)
{
    // In the working list a row's action opens the edit page; the archived list overrides the same
    // hook to restore the row.
    m_navigation.open(parentroutes::edit(id));
}

// ---- archived list ----

ArchivedParentsScreen::ArchivedParentsScreen(providers::ProviderContainer &container,
                                             presentation::RecordNavigation navigation, QWidget *parent)
    : ParentRecordsScreen(
        container, std::move(navigation), true,
        [](const Parent &t) { return parentListContactLine(t); }, parent)
{
    setObjectName(QStringLiteral("archivedParentsScreen"));
    auto *restore = bulkBar()->addAction(QStringLiteral("Restore"), QStringLiteral("parentBulkRestore"));
    connect(restore, &QPushButton::clicked, this, &ArchivedParentsScreen::bulkRestore);
    auto *remove = bulkBar()->addAction(QStringLiteral("Delete"), QStringLiteral("parentBulkDelete"), true);
    connect(remove, &QPushButton::clicked, this, &ArchivedParentsScreen::bulkDelete);
}

// ---- dashboard ----

ParentDashboardScreen::ParentDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : RecordDashboardScreen(
        std::move(navigation), QStringLiteral("Parents"),
        {{QStringLiteral("Active Parents"), QStringLiteral("parentCardActive"), presentation::icons::kFamily,
          theme::Accent::blue, parentroutes::kList},
         {QStringLiteral("Add Parent"), QStringLiteral("parentCardAdd"), presentation::icons::kPersonAdd,
          theme::Accent::emerald, parentroutes::kNew},
         {QStringLiteral("Import Parents"), QStringLiteral("parentCardImport"),
          presentation::icons::kDescription, theme::Accent::amber, parentroutes::kImport},
         {QStringLiteral("Archived Parents"), QStringLiteral("parentCardArchived"),
          presentation::recordicons::kArchive, theme::Accent::slate, parentroutes::kArchived}},
        parent)
{
    setObjectName(QStringLiteral("parentDashboardScreen"));
}

} // namespace veltra::parents
