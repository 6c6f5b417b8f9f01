#include "features/staff/presentation/staff_list_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::staff {

using presentation::RecordList;
using presentation::RecordRow;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;
namespace recordicons = presentation::recordicons;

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

QString staffListErrorText(const providers::AsyncValue<std::vector<Staff>> &value)
{
    const auto &error = value.error();
    if (!error) {
        return {};
    }
    return QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
}

} // namespace

// ---- the shared list ----

StaffRecordsScreen::StaffRecordsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, bool archived,
                                           std::function<QString(const Staff &)> subtitle, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_archived(archived)
    , m_subtitle(std::move(subtitle))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(archived ? QStringLiteral("Archived Staffs") : QStringLiteral("Staffs"), this);
    layout->addWidget(m_frame);
    m_frame->setRefreshAction([this] { reload(); });

    if (!archived) {
        // The field starts empty; the query keeps the text it was left with until the user types.
        QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search by Name, Employee ID..."));
        search->setObjectName(QStringLiteral("staffSearch"));
    }
    connect(m_frame, &ScreenFrame::searchChanged, this, [this](const QString &text) {
        StaffQueryParams current = m_container.read(staffQueryParamsProvider);
        StaffQueryParams next;
        next.searchQuery = text;
        next.archived = current.archived;
        next.limit = current.limit;
        next.offset = 0;
        m_container.read(staffQueryParamsProvider.notifier()).setQuery(next);
    });

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_bulkBar = new presentation::RecordBulkBar(body);
    connect(m_bulkBar, &presentation::RecordBulkBar::clearRequested, this,
            [this] { m_container.read(selectedStaffsProvider.notifier()).clear(); });
    column->addWidget(m_bulkBar);
    m_list = new RecordList(body);
    m_list->setObjectName(archived ? QStringLiteral("archivedStaffsList") : QStringLiteral("staffList"));
    m_list->setEmptyText(archived ? QStringLiteral("No archived staffs.") : QStringLiteral("No staffs found."));
    if (archived) {
        m_list->setRowAction(recordicons::kRestore, QStringLiteral("Restore"));
    } else {
        m_list->setRowAction(recordicons::kEdit, QStringLiteral("Edit"));
    }
    // In the archived list a tap selects too; only the working list opens a staff member.
    connect(m_list, &RecordList::openRequested, this, [this](const QString &id) {
        if (m_archived) {
            m_container.read(selectedStaffsProvider.notifier()).toggle(id);
        } else {
            m_navigation.open(staffroutes::details(id));
        }
    });
    connect(m_list, &RecordList::toggleRequested, this,
            [this](const QString &id) { m_container.read(selectedStaffsProvider.notifier()).toggle(id); });
    connect(m_list, &RecordList::rowActionRequested, this, [this](const QString &id) { onRowAction(id); });
    column->addWidget(m_list, 1);
    m_frame->setBody(body);

    QPointer<StaffRecordsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(selectedStaffsProvider, [self](const auto &, const auto &) {
        if (self) {
            self->showSelection();
        }
    }));
    m_subscriptions.push_back(m_container.listen(
        staffListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {}, [](std::exception_ptr) {}));
    // A selection left by the other list names staff this one does not show.
    m_container.read(selectedStaffsProvider.notifier()).clear();
    applyQuery();
    showSelection();
    showList();
}

StaffRecordsScreen::~StaffRecordsScreen() = default;

void StaffRecordsScreen::applyQuery()
{
    const StaffQueryParams current = m_container.read(staffQueryParamsProvider);
    if (current.archived == m_archived) {
        return;
    }
    StaffQueryParams next;
    next.searchQuery = current.searchQuery;
    next.limit = current.limit;
    next.archived = m_archived;
    next.offset = 0;
    m_container.read(staffQueryParamsProvider.notifier()).setQuery(next);
}

void StaffRecordsScreen::reload()
{
    m_container.invalidate(staffListProvider);
}

void StaffRecordsScreen::showList()
{
    const auto value = m_container.read(staffListProvider);
    if (value.isLoading() && !value.valueOrPrevious()) {
        m_list->setLoading();
        return;
    }
    if (value.error() && !value.isLoading()) {
        m_staffs.clear();
        m_list->setError(staffListErrorText(value));
        m_frame->setStatus(QString());
        return;
    }
    if (!value.valueOrPrevious()) {
        return;
    }
    m_staffs = *value.valueOrPrevious();
    std::vector<RecordRow> rows;
    rows.reserve(m_staffs.size());
    for (const Staff &t : m_staffs) {
        rows.push_back({t.id, t.fullName(), m_subtitle(t), t.photoUrl.value_or(QString())});
    }
    m_list->setRows(std::move(rows));
    m_frame->setStatus(m_staffs.empty() ? QString()
                                          : QString::number(m_staffs.size())
                               + (m_staffs.size() == 1 ? QStringLiteral(" staff member") : QStringLiteral(" staff members")));
}

void StaffRecordsScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(selectedStaffsProvider);
    m_bulkBar->setCount(int(selected.size()));
    m_list->setSelection(selected);
}

void StaffRecordsScreen::showFailure(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

void StaffRecordsScreen::runBulk(Bulk bulk)
{
    struct Question
    {
        QString title;
        QString message;
        bool destructive;
    };
    const Question question = bulk == Bulk::archive
        ? Question {QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected staffs?"), false}
        : bulk == Bulk::restore
        ? Question {QStringLiteral("Bulk Restore"), QStringLiteral("Restore selected staffs?"), false}
        : Question {QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected permanently?"), true};
    if (!presentation::ConfirmDialog::ask(this, question.title, question.message, QStringLiteral("Confirm"),
                                          QStringLiteral("Cancel"), question.destructive)) {
        return;
    }
    const QSet<QString> selected = m_container.read(selectedStaffsProvider);
    // In list order, so that a failing bulk change stops at the same record every time.
    QStringList ids;
    for (const Staff &t : m_staffs) {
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
    QPointer<StaffRecordsScreen> self(this);
    fireAndForget(staffListBulkCall(m_container.read(staffRepositoryProvider), ids, int(bulk)),
                  QStringLiteral("StaffList"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_container.read(selectedStaffsProvider.notifier()).clear();
                      self->reload();
                      if (!outcome) {
                          self->showFailure(outcome.error().message());
                      }
                  });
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

void ArchivedStaffsScreen::onRowAction(const QString &id)
{
    QPointer<ArchivedStaffsScreen> self(this);
    fireAndForget(staffListRestoreOne(m_container.read(staffRepositoryProvider), id), QStringLiteral("StaffList"), this,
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

StaffDashboardScreen::StaffDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("staffDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Staffs"), this);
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
        {"Active Staffs", "staffCardActive", icons::kBadge, QColor(0x3B, 0x82, 0xF6), staffroutes::kList},
        {"Add Staff", "staffCardAdd", icons::kPersonAdd, QColor(0x10, 0xB9, 0x81), staffroutes::kNew},
        {"Import Staff", "staffCardImport", icons::kDescription, QColor(0xF5, 0x9E, 0x0B), staffroutes::kImport},
        {"Archived Staffs", "staffCardArchived", recordicons::kArchive, QColor(0x64, 0x74, 0x8B), staffroutes::kArchived},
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

} // namespace veltra::staff
