#include "features/parents/presentation/parent_list_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/parents/presentation/parent_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::parents {

using presentation::RecordList;
using presentation::RecordRow;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;
namespace recordicons = presentation::recordicons;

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

QString parentListErrorText(const providers::AsyncValue<std::vector<Parent>> &value)
{
    const auto &error = value.error();
    if (!error) {
        return {};
    }
    return QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
}

} // namespace

// ---- the shared list ----

ParentRecordsScreen::ParentRecordsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, bool archived,
                                           std::function<QString(const Parent &)> subtitle, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_archived(archived)
    , m_subtitle(std::move(subtitle))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(archived ? QStringLiteral("Archived Parents") : QStringLiteral("Parents"), this);
    layout->addWidget(m_frame);
    m_frame->setRefreshAction([this] { reload(); });

    if (!archived) {
        // The field starts empty; the query keeps the text it was left with until the user types.
        QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search by Father/Mother Name, Parent ID..."));
        search->setObjectName(QStringLiteral("parentSearch"));
    }
    connect(m_frame, &ScreenFrame::searchChanged, this, [this](const QString &text) {
        ParentQueryParams current = m_container.read(parentQueryParamsProvider);
        ParentQueryParams next;
        next.searchQuery = text;
        next.archived = current.archived;
        next.limit = current.limit;
        next.offset = 0;
        m_container.read(parentQueryParamsProvider.notifier()).setQuery(next);
    });

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_bulkBar = new presentation::RecordBulkBar(body);
    connect(m_bulkBar, &presentation::RecordBulkBar::clearRequested, this,
            [this] { m_container.read(selectedParentsProvider.notifier()).clear(); });
    column->addWidget(m_bulkBar);
    m_list = new RecordList(body);
    m_list->setObjectName(archived ? QStringLiteral("archivedParentsList") : QStringLiteral("parentList"));
    m_list->setEmptyText(archived ? QStringLiteral("No archived parents.") : QStringLiteral("No parents found."));
    if (archived) {
        m_list->setRowAction(recordicons::kRestore, QStringLiteral("Restore"));
    } else {
        m_list->setRowAction(recordicons::kEdit, QStringLiteral("Edit"));
    }
    connect(m_list, &RecordList::openRequested, this,
            [this](const QString &id) { m_navigation.open(parentroutes::details(id)); });
    connect(m_list, &RecordList::toggleRequested, this,
            [this](const QString &id) { m_container.read(selectedParentsProvider.notifier()).toggle(id); });
    connect(m_list, &RecordList::rowActionRequested, this, [this](const QString &id) { onRowAction(id); });
    column->addWidget(m_list, 1);
    m_frame->setBody(body);

    QPointer<ParentRecordsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(selectedParentsProvider, [self](const auto &, const auto &) {
        if (self) {
            self->showSelection();
        }
    }));
    m_subscriptions.push_back(m_container.listen(
        parentListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {}, [](std::exception_ptr) {}));
    // A selection left by the other list names parents this one does not show.
    m_container.read(selectedParentsProvider.notifier()).clear();
    applyQuery();
    showSelection();
    showList();
}

ParentRecordsScreen::~ParentRecordsScreen() = default;

void ParentRecordsScreen::applyQuery()
{
    const ParentQueryParams current = m_container.read(parentQueryParamsProvider);
    if (current.archived == m_archived) {
        return;
    }
    ParentQueryParams next;
    next.searchQuery = current.searchQuery;
    next.limit = current.limit;
    next.archived = m_archived;
    next.offset = 0;
    m_container.read(parentQueryParamsProvider.notifier()).setQuery(next);
}

void ParentRecordsScreen::reload()
{
    m_container.invalidate(parentListProvider);
}

void ParentRecordsScreen::showList()
{
    const auto value = m_container.read(parentListProvider);
    if (value.isLoading() && !value.valueOrPrevious()) {
        m_list->setLoading();
        return;
    }
    if (value.error() && !value.isLoading()) {
        m_parents.clear();
        m_list->setError(parentListErrorText(value));
        m_frame->setStatus(QString());
        return;
    }
    if (!value.valueOrPrevious()) {
        return;
    }
    m_parents = *value.valueOrPrevious();
    std::vector<RecordRow> rows;
    rows.reserve(m_parents.size());
    for (const Parent &t : m_parents) {
        rows.push_back({t.id, t.fatherName + QStringLiteral(" & ") + t.motherName, m_subtitle(t), QString()});
    }
    m_list->setRows(std::move(rows));
    m_frame->setStatus(m_parents.empty() ? QString()
                                          : QString::number(m_parents.size())
                               + (m_parents.size() == 1 ? QStringLiteral(" parent") : QStringLiteral(" parents")));
}

void ParentRecordsScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(selectedParentsProvider);
    m_bulkBar->setCount(int(selected.size()));
    m_list->setSelection(selected);
}

void ParentRecordsScreen::showFailure(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

void ParentRecordsScreen::runBulk(Bulk bulk)
{
    struct Question
    {
        QString title;
        QString message;
        bool destructive;
    };
    const Question question = bulk == Bulk::archive
        ? Question {QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected parents?"), false}
        : bulk == Bulk::restore
        ? Question {QStringLiteral("Bulk Restore"), QStringLiteral("Restore selected parents?"), false}
        : Question {QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected permanently?"), true};
    if (!presentation::ConfirmDialog::ask(this, question.title, question.message, QStringLiteral("Confirm"),
                                          QStringLiteral("Cancel"), question.destructive)) {
        return;
    }
    const QSet<QString> selected = m_container.read(selectedParentsProvider);
    // In list order, so that a failing bulk change stops at the same parent every time.
    QStringList ids;
    for (const Parent &t : m_parents) {
        if (selected.contains(t.id)) {
            ids << t.id;
        }
    }
    for (const QString &id : selected) {
        if (!ids.contains(id)) {
            ids << id;
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    QPointer<ParentRecordsScreen> self(this);
    fireAndForget(parentListBulkCall(m_container.read(parentRepositoryProvider), ids, int(bulk)),
                  QStringLiteral("ParentList"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_container.read(selectedParentsProvider.notifier()).clear();
                      self->reload();
                      if (!outcome) {
                          self->showFailure(outcome.error().message());
                      }
                  });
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

void ArchivedParentsScreen::onRowAction(const QString &id)
{
    QPointer<ArchivedParentsScreen> self(this);
    fireAndForget(parentListRestoreOne(m_container.read(parentRepositoryProvider), id), QStringLiteral("ParentList"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->reload();
                      if (!outcome) {
                          self->showFailure(outcome.error().message());
                      }
                  });
}

// ---- dashboard ----

ParentDashboardScreen::ParentDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("parentDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Parents"), this);
    layout->addWidget(frame);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    const struct
    {
        const char *title;
        const char *name;
        presentation::IconGlyph icon;
        QColor color;
        QString route;
    } cards[] = {
        {"Active Parents", "parentCardActive", icons::kFamily, QColor(0x3B, 0x82, 0xF6), parentroutes::kList},
        {"Add Parent", "parentCardAdd", icons::kPersonAdd, QColor(0x10, 0xB9, 0x81), parentroutes::kNew},
        {"Import Parents", "parentCardImport", icons::kDescription, QColor(0xF5, 0x9E, 0x0B), parentroutes::kImport},
        {"Archived Parents", "parentCardArchived", recordicons::kArchive, QColor(0x64, 0x74, 0x8B), parentroutes::kArchived},
    };
    for (const auto &card : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromLatin1(card.title), card.icon, card.color, grid);
        tile->setObjectName(QString::fromLatin1(card.name));
        tile->setFocusPolicy(Qt::StrongFocus);
        const QString route = card.route;
        connect(tile, &presentation::DashboardCard::tapped, this, [this, route] { m_navigation.open(route); });
        grid->addWidget(tile);
    }
    auto *scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(grid);
    holderLayout->addStretch();
    scroll->setWidget(holder);
    frame->setBody(scroll);
}

} // namespace veltra::parents
