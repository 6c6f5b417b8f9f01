#include "features/teachers/presentation/teacher_list_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::teachers {

using presentation::RecordList;
using presentation::RecordRow;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;
namespace recordicons = presentation::recordicons;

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

QString teacherListErrorText(const providers::AsyncValue<std::vector<Teacher>> &value)
{
    const auto &error = value.error();
    if (!error) {
        return {};
    }
    return QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
}

} // namespace

// ---- the shared list ----

TeacherRecordsScreen::TeacherRecordsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, bool archived,
                                           std::function<QString(const Teacher &)> subtitle, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_archived(archived)
    , m_subtitle(std::move(subtitle))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(archived ? QStringLiteral("Archived Teachers") : QStringLiteral("Teachers"), this);
    layout->addWidget(m_frame);
    m_frame->setRefreshAction([this] { reload(); });

    QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search by Name, Employee ID..."));
    search->setObjectName(QStringLiteral("teacherSearch"));
    search->setText(m_container.read(teacherQueryParamsProvider).searchQuery.value_or(QString()));
    connect(m_frame, &ScreenFrame::searchChanged, this, [this](const QString &text) {
        TeacherQueryParams current = m_container.read(teacherQueryParamsProvider);
        TeacherQueryParams next;
        next.searchQuery = text;
        next.archived = current.archived;
        next.limit = current.limit;
        next.offset = 0;
        m_container.read(teacherQueryParamsProvider.notifier()).setQuery(next);
    });

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_bulkBar = new presentation::RecordBulkBar(body);
    connect(m_bulkBar, &presentation::RecordBulkBar::clearRequested, this,
            [this] { m_container.read(selectedTeachersProvider.notifier()).clear(); });
    column->addWidget(m_bulkBar);
    m_list = new RecordList(body);
    m_list->setObjectName(archived ? QStringLiteral("archivedTeachersList") : QStringLiteral("teacherList"));
    m_list->setEmptyText(archived ? QStringLiteral("No archived teachers.") : QStringLiteral("No teachers found."));
    if (archived) {
        m_list->setRowAction(recordicons::kRestore, QStringLiteral("Restore"));
    } else {
        m_list->setRowAction(recordicons::kEdit, QStringLiteral("Edit"));
    }
    connect(m_list, &RecordList::openRequested, this,
            [this](const QString &id) { m_navigation.open(teacherroutes::details(id)); });
    connect(m_list, &RecordList::toggleRequested, this,
            [this](const QString &id) { m_container.read(selectedTeachersProvider.notifier()).toggle(id); });
    connect(m_list, &RecordList::rowActionRequested, this, [this](const QString &id) { onRowAction(id); });
    column->addWidget(m_list, 1);
    m_frame->setBody(body);

    QPointer<TeacherRecordsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(selectedTeachersProvider, [self](const auto &, const auto &) {
        if (self) {
            self->showSelection();
        }
    }));
    m_subscriptions.push_back(m_container.listen(
        teacherListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {}, [](std::exception_ptr) {}));
    // A selection left by the other list names teachers this one does not show.
    m_container.read(selectedTeachersProvider.notifier()).clear();
    applyQuery();
    showSelection();
    showList();
}

TeacherRecordsScreen::~TeacherRecordsScreen() = default;

void TeacherRecordsScreen::applyQuery()
{
    const TeacherQueryParams current = m_container.read(teacherQueryParamsProvider);
    if (current.archived == m_archived) {
        return;
    }
    TeacherQueryParams next;
    next.searchQuery = current.searchQuery;
    next.limit = current.limit;
    next.archived = m_archived;
    next.offset = 0;
    m_container.read(teacherQueryParamsProvider.notifier()).setQuery(next);
}

void TeacherRecordsScreen::reload()
{
    m_container.invalidate(teacherListProvider);
}

void TeacherRecordsScreen::showList()
{
    const auto value = m_container.read(teacherListProvider);
    if (value.isLoading() && !value.valueOrPrevious()) {
        m_list->setLoading();
        return;
    }
    if (value.error() && !value.isLoading()) {
        m_teachers.clear();
        m_list->setError(teacherListErrorText(value));
        m_frame->setStatus(QString());
        return;
    }
    if (!value.valueOrPrevious()) {
        return;
    }
    m_teachers = *value.valueOrPrevious();
    std::vector<RecordRow> rows;
    rows.reserve(m_teachers.size());
    for (const Teacher &t : m_teachers) {
        rows.push_back({t.id, t.fullName(), m_subtitle(t), t.photoUrl.value_or(QString())});
    }
    m_list->setRows(std::move(rows));
    m_frame->setStatus(m_teachers.empty() ? QString()
                                          : QString::number(m_teachers.size())
                               + (m_teachers.size() == 1 ? QStringLiteral(" teacher") : QStringLiteral(" teachers")));
}

void TeacherRecordsScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(selectedTeachersProvider);
    m_bulkBar->setCount(int(selected.size()));
    m_list->setSelection(selected);
}

void TeacherRecordsScreen::showFailure(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

void TeacherRecordsScreen::runBulk(Bulk bulk)
{
    struct Question
    {
        QString title;
        QString message;
        bool destructive;
    };
    const Question question = bulk == Bulk::archive
        ? Question {QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected teachers?"), false}
        : bulk == Bulk::restore
        ? Question {QStringLiteral("Bulk Restore"), QStringLiteral("Restore selected teachers?"), false}
        : Question {QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected permanently?"), true};
    if (!presentation::ConfirmDialog::ask(this, question.title, question.message, QStringLiteral("Confirm"),
                                          QStringLiteral("Cancel"), question.destructive)) {
        return;
    }
    const QSet<QString> selected = m_container.read(selectedTeachersProvider);
    // In list order, so that a failing bulk change stops at the same teacher every time.
    QStringList ids;
    for (const Teacher &t : m_teachers) {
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
    QPointer<TeacherRecordsScreen> self(this);
    fireAndForget(teacherListBulkCall(m_container.read(teacherRepositoryProvider), ids, int(bulk)),
                  QStringLiteral("TeacherList"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_container.read(selectedTeachersProvider.notifier()).clear();
                      self->reload();
                      if (!outcome) {
                          self->showFailure(outcome.error().message());
                      }
                  });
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

void ArchivedTeachersScreen::onRowAction(const QString &id)
{
    QPointer<ArchivedTeachersScreen> self(this);
    fireAndForget(teacherListRestoreOne(m_container.read(teacherRepositoryProvider), id), QStringLiteral("TeacherList"), this,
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

TeacherDashboardScreen::TeacherDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("teacherDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Teachers"), this);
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
        {"Active Teachers", "teacherCardActive", icons::kCoPresent, QColor(0x3B, 0x82, 0xF6), teacherroutes::kList},
        {"Add Teacher", "teacherCardAdd", icons::kPersonAdd, QColor(0x10, 0xB9, 0x81), teacherroutes::kNew},
        {"Import Teachers", "teacherCardImport", icons::kDescription, QColor(0xF5, 0x9E, 0x0B), teacherroutes::kImport},
        {"Archived Teachers", "teacherCardArchived", recordicons::kArchive, QColor(0x64, 0x74, 0x8B), teacherroutes::kArchived},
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

} // namespace veltra::teachers
