#include "features/parents/presentation/parent_list_screens.h"

#include "core/presentation/records/record_details.h"
#include "features/parents/presentation/parent_providers.h"

#include <QPushButton>
#include <QUrl>

namespace veltra::parents {

namespace parentroutes {

QString details(const QString &id)
{
    return kDashboard + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(id));
}

QString edit(const QString &id)
{
    return details(id) + QStringLiteral("/edit");
}

} // namespace parentroutes

namespace {

QCoro::Task<Result<void>> parentListBulkCall(std::shared_ptr<ParentRepository> repository, QStringList ids, int kind)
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

QCoro::Task<Result<void>> parentListRestoreOne(std::shared_ptr<ParentRepository> repository, QString id)
{
    co_return co_await repository->restoreParent(id);
}

} // namespace

// ---- the shared list ----

ParentRecordsScreen::ParentRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                       bool archived, std::function<QString(const Parent &)> subtitle, QWidget *parent)
    : RecordListScreen(container, std::move(navigation), archived,
                       {archived ? QStringLiteral("Archived Parents") : QStringLiteral("Parents"),
                        archived ? QStringLiteral("archivedParentsList") : QStringLiteral("parentList"),
                        archived ? QStringLiteral("No archived parents.") : QStringLiteral("No parents found."),
                        archived ? QString() : QStringLiteral("Search by Father/Mother Name, Parent ID..."), QStringLiteral("parentSearch"),
                        false, false, QStringLiteral(" parent"), QStringLiteral(" parents"),
                        QStringLiteral("parents"), QStringLiteral("ParentList"), parentroutes::details},
                       selectedParentsProvider, parent)
    , m_subtitle(std::move(subtitle))
{
    build();
}

ParentRecordsScreen::~ParentRecordsScreen() = default;

QString ParentRecordsScreen::searchText() const
{
    return m_container.read(parentQueryParamsProvider).searchQuery.value_or(QString());
}

void ParentRecordsScreen::search(const QString &text)
{
    const ParentQueryParams current = m_container.read(parentQueryParamsProvider);
    m_container.read(parentQueryParamsProvider.notifier()).setQuery(freshQuery(current, text, current.archived));
}

void ParentRecordsScreen::applyArchived(bool archived)
{
    const ParentQueryParams current = m_container.read(parentQueryParamsProvider);
    if (current.archived != archived) {
        m_container.read(parentQueryParamsProvider.notifier()).setQuery(freshQuery(current, current.searchQuery, archived));
    }
}

void ParentRecordsScreen::invalidateList()
{
    m_container.invalidate(parentListProvider);
}

providers::ProviderSubscription ParentRecordsScreen::listenList(std::function<void()> changed)
{
    return m_container.listen(
        parentListProvider, [changed](const auto &, const auto &) { changed(); }, {}, [](std::exception_ptr) {});
}

ParentRecordsScreen::Shown ParentRecordsScreen::readList()
{
    const auto value = m_container.read(parentListProvider);
    Shown shown;
    shown.loading = value.isLoading();
    if (const auto &error = value.error()) {
        shown.error = QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
        if (!shown.loading) {
            m_parents.clear();
            return shown;
        }
    }
    if (const auto &parents = value.valueOrPrevious()) {
        m_parents = *parents;
        std::vector<presentation::RecordRow> rows;
        rows.reserve(m_parents.size());
        for (const Parent &t : m_parents) {
            rows.push_back({t.id, t.fatherName + QStringLiteral(" & ") + t.motherName, m_subtitle(t), QString()});
        }
        shown.rows = std::move(rows);
    }
    return shown;
}

QStringList ParentRecordsScreen::shownIds() const
{
    QStringList ids;
    for (const Parent &t : m_parents) {
        ids << t.id;
    }
    return ids;
}

QCoro::Task<Result<void>> ParentRecordsScreen::bulkCall(QStringList ids, Bulk bulk)
{
    return parentListBulkCall(m_container.read(parentRepositoryProvider), std::move(ids), int(bulk));
}

QCoro::Task<Result<void>> ParentRecordsScreen::restoreCall(QString id)
{
    return parentListRestoreOne(m_container.read(parentRepositoryProvider), std::move(id));
}

// ---- working list ----

ParentListScreen::ParentListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                 QWidget *parent)
    : ParentRecordsScreen(container, std::move(navigation), false,
                         [](const Parent &t) {
                             return QStringLiteral("ID: ") + t.parentId + QStringLiteral(" | Contact: ") + t.primaryContactNumber;
                         },
                         parent)
{
    setObjectName(QStringLiteral("parentListScreen"));
    auto *archive = bulkBar()->addAction(QStringLiteral("Archive"), QStringLiteral("parentBulkArchive"));
    connect(archive, &QPushButton::clicked, this, &ParentListScreen::bulkArchive);
}

void ParentListScreen::onRowAction(const QString &id)
{
    m_navigation.open(parentroutes::edit(id));
}

// ---- archived list ----

ArchivedParentsScreen::ArchivedParentsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, QWidget *parent)
    : ParentRecordsScreen(container, std::move(navigation), true,
                         [](const Parent &t) { return QStringLiteral("ID: ") + t.parentId; }, parent)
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
            QColor(0x3B, 0x82, 0xF6), parentroutes::kList},
           {QStringLiteral("Add Parent"), QStringLiteral("parentCardAdd"), presentation::icons::kPersonAdd,
            QColor(0x10, 0xB9, 0x81), parentroutes::kNew},
           {QStringLiteral("Import Parents"), QStringLiteral("parentCardImport"), presentation::icons::kDescription,
            QColor(0xF5, 0x9E, 0x0B), parentroutes::kImport},
           {QStringLiteral("Archived Parents"), QStringLiteral("parentCardArchived"), presentation::recordicons::kArchive,
            QColor(0x64, 0x74, 0x8B), parentroutes::kArchived}},
          parent)
{
    setObjectName(QStringLiteral("parentDashboardScreen"));
}

} // namespace veltra::parents
