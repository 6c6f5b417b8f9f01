#include "features/tasks/presentation/task_planner_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/compliance/domain/compliance_item.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "features/tasks/data/task_repository.h"
#include "features/tasks/presentation/task_screens.h"
#include "features/tasks/presentation/task_view_rules.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/number_text.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::tasks {

QMap<QDate, QStringList> deadlineMarkers(const QList<SchoolTask> &tasks, const QList<compliance::ComplianceItem> &items)
{
    QMap<QDate, QStringList> markers;
    for (const SchoolTask &task : tasks) {
        if (!task.archived && task.dueDate) {
            markers[task.dueDate->date()] << QStringLiteral("T: ") + task.title;
        }
    }
    for (const compliance::ComplianceItem &item : items) {
        if (item.deadline) {
            markers[item.deadline->date()] << QStringLiteral("C: ") + item.title;
        }
    }
    return markers;
}

struct TaskStreamScreen::Data
{
    QString schoolId;
    std::shared_ptr<TaskRepository> repository;
    platform::ListenerRegistration listener;
    presentation::ScreenFrame *frame = nullptr;
};

namespace {

QString plannerDayText(const std::optional<QDateTime> &at)
{
    return at ? SafeDate::shownDate(at->date()) : QStringLiteral("-");
}

QFont plannerBoldFont(QWidget *widget)
{
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

// A list of task rows of fixed height, so that several stack in one scrolling page.
presentation::DataList *plannerRowList(const QString &emptyTitle, int rows, QWidget *parent)
{
    auto *list = new presentation::DataList(parent);
    auto *model = new presentation::KitTableModel(
        {{QStringLiteral("Task")},
         {QStringLiteral("Details"), Qt::AlignLeft | Qt::AlignVCenter, {},
          [](const QVariant &v) -> std::optional<theme::Accent> {
              return v.toString().startsWith(QChar(0x26A0)) ? std::optional(theme::Accent::red) : std::nullopt;
          }}},
        list);
    list->setModel(model);
    list->view()->setColumnWidth(0, 300);
    list->setEmptyState(presentation::icons::kTaskAlt, emptyTitle, QString());
    list->setFixedHeight(rows == 0 ? 150 : qMin(460, 110 + rows * 42));
    return list;
}

} // namespace

TaskStreamScreen::TaskStreamScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Data>())
    , m_container(container)
{
    d->schoolId = container.read(reports::reportsSchoolIdProvider);
    d->frame = new presentation::ScreenFrame(QString(), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(d->frame);
}

TaskStreamScreen::~TaskStreamScreen() = default;

const QString &TaskStreamScreen::schoolId() const
{
    return d->schoolId;
}

void TaskStreamScreen::startWatching()
{
    if (d->schoolId.isEmpty()) {
        tasksChanged();
        return;
    }
    d->repository = m_container.read(taskRepositoryProvider);
    QPointer<TaskStreamScreen> self(this);
    d->listener = d->repository->watchTasks(d->schoolId, [self](const Result<QList<SchoolTask>> &result) {
        if (!self) {
            return;
        }
        // A failed stream yields no tasks here; the dashboard shows its error.
        QList<SchoolTask> shown;
        if (result) {
            const auto user = self->m_container.read(auth::authProvider).user();
            for (const SchoolTask &task : visibleTasks(*result, user ? &*user : nullptr)) {
                if (!task.archived) {
                    shown << task;
                }
            }
        }
        self->m_tasks = shown;
        self->tasksChanged();
    });
}

QDialog *TaskStreamScreen::openEditor(const SchoolTask &task)
{
    auto *dialog = openTaskEditor(m_container, d->repository, d->schoolId, &task, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// --- planner ---

TaskPlannerScreen::TaskPlannerScreen(providers::ProviderContainer &container, QWidget *parent)
    : TaskStreamScreen(container, parent)
{
    setObjectName(QStringLiteral("TaskPlannerScreen"));
    d->frame->setTitle(QStringLiteral("Daily planner"));
    m_tabs = new QTabWidget(d->frame);
    m_tabs->setObjectName(QStringLiteral("plannerTabs"));
    for (const char *tab : {"Daily", "Weekly", "Monthly"}) {
        auto *scroll = new QScrollArea(m_tabs);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        m_tabs->addTab(scroll, QString::fromLatin1(tab));
    }
    d->frame->setBody(m_tabs);
    startWatching();
}

QList<std::pair<QString, QStringList>> TaskPlannerScreen::sections() const
{
    QList<std::pair<QString, QStringList>> out;
    for (const auto &[title, tasks] : m_sections) {
        QStringList titles;
        for (const SchoolTask &task : tasks) {
            titles << task.title;
        }
        out.append({title, titles});
    }
    return out;
}

void TaskPlannerScreen::tasksChanged()
{
    const TaskPlan plan = planTasks(tasks(), Clock::instance().now());
    m_sections = {{QStringLiteral("Today's tasks"), plan.today},     {QStringLiteral("Tomorrow's tasks"), plan.tomorrow},
                  {QStringLiteral("Upcoming"), plan.upcoming},       {QStringLiteral("Overdue"), plan.overdue},
                  {QStringLiteral("Completed today"), plan.completedToday}, {QStringLiteral("This week"), plan.thisWeek},
                  {QStringLiteral("This month"), plan.thisMonth}};
    const int tabOf[] = {0, 0, 0, 0, 0, 1, 2};
    QWidget *pages[3];
    QVBoxLayout *layouts[3];
    for (int i = 0; i < 3; ++i) {
        pages[i] = new QWidget();
        layouts[i] = new QVBoxLayout(pages[i]);
    }
    for (int s = 0; s < m_sections.size(); ++s) {
        const auto &[title, sectionTasks] = m_sections[s];
        QWidget *page = pages[tabOf[s]];
        auto *heading = new QLabel(title, page);
        heading->setFont(plannerBoldFont(heading));
        layouts[tabOf[s]]->addWidget(heading);
        auto *list = plannerRowList(QStringLiteral("None"), int(sectionTasks.size()), page);
        list->setObjectName(QStringLiteral("plannerSection%1").arg(s));
        QList<QVariantList> rows;
        for (const SchoolTask &task : sectionTasks) {
            QString details = SchoolTaskStatusX::label(task.status) + QStringLiteral(" · ") + TaskPriorityX::label(task.priority)
                + QStringLiteral(" · ") + plannerDayText(task.dueDate) + QStringLiteral(" · ")
                + QString::number(task.progressPercent) + QStringLiteral("%");
            if (task.isOverdue()) {
                details = QStringLiteral("⚠ ") + details;
            }
            rows << QVariantList {task.title, details};
        }
        static_cast<presentation::KitTableModel *>(list->sourceModel())->setRows(rows);
        list->setReady();
        connect(list, &presentation::DataList::rowActivated, this, [this, sectionTasks](int row) {
            if (row >= 0 && row < sectionTasks.size()) {
                openEditor(sectionTasks[row])->open();
            }
        });
        layouts[tabOf[s]]->addWidget(list);
    }
    for (int i = 0; i < 3; ++i) {
        layouts[i]->addStretch(1);
        static_cast<QScrollArea *>(m_tabs->widget(i))->setWidget(pages[i]);
    }
}

// --- calendar ---

namespace {

// The month calendar with one marker line per deadline painted into each day.
class TaskDeadlineCalendar : public QCalendarWidget
{
public:
    explicit TaskDeadlineCalendar(QWidget *parent)
        : QCalendarWidget(parent)
    {
    }
    QMap<QDate, QStringList> markers;
    void setMarkers(QMap<QDate, QStringList> next)
    {
        markers = std::move(next);
        updateCells();
    }

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override
    {
        QCalendarWidget::paintCell(painter, rect, date);
        const QStringList texts = markers.value(date);
        if (texts.isEmpty()) {
            return;
        }
        painter->save();
        // Below the day's number, one line per deadline while they fit.
        const int numberHalf = painter->fontMetrics().height() / 2;
        QFont font = painter->font();
        font.setPointSizeF(qMax(6.0, font.pointSizeF() * 0.7));
        painter->setFont(font);
        const int line = QFontMetrics(font).height();
        int y = rect.center().y() + numberHalf - 2;
        for (const QString &text : texts) {
            if (y + line > rect.bottom()) {
                break;
            }
            const bool task = text.startsWith(QLatin1String("T: "));
            const auto &palette = theme::AppTheme::current();
            painter->setPen(palette.accent(task ? theme::Accent::blue : theme::Accent::amber));
            painter->drawText(QRect(rect.left() + 3, y, rect.width() - 6, line), Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width() - 6));
            y += line;
        }
        painter->restore();
    }
};

} // namespace

struct TaskCalendarScreen::Calendar
{
    TaskDeadlineCalendar *widget = nullptr;
    QList<compliance::ComplianceItem> items;
    platform::ListenerRegistration itemsListener;
    std::optional<QDate> selected;
    QLabel *heading = nullptr;
    presentation::DataList *taskList = nullptr;
    presentation::DataList *itemList = nullptr;
    QList<SchoolTask> dayTasks;
    QStringList taskRows, itemRows;
};

TaskCalendarScreen::TaskCalendarScreen(providers::ProviderContainer &container, QWidget *parent)
    : TaskStreamScreen(container, parent)
    , c(std::make_unique<Calendar>())
{
    setObjectName(QStringLiteral("TaskCalendarScreen"));
    d->frame->setTitle(QStringLiteral("Task calendar"));
    auto *body = new QWidget(d->frame);
    auto *layout = new QVBoxLayout(body);
    c->widget = new TaskDeadlineCalendar(body);
    c->widget->setObjectName(QStringLiteral("taskCalendar"));
    c->widget->setDateRange(QDate(2020, 1, 1), QDate(2035, 12, 31));
    c->widget->setSelectedDate(Clock::instance().now().date());
    c->widget->setGridVisible(true);
    c->widget->setMinimumHeight(540);
    c->widget->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    connect(c->widget, &QCalendarWidget::clicked, this, [this](QDate day) { selectDay(day); });
    layout->addWidget(c->widget, 3);
    c->heading = new QLabel(body);
    c->heading->setFont(plannerBoldFont(c->heading));
    layout->addWidget(c->heading);
    auto *columns = new QHBoxLayout();
    auto *left = new QVBoxLayout();
    auto *right = new QVBoxLayout();
    auto *taskTitle = new QLabel(QStringLiteral("Task deadlines"), body);
    taskTitle->setFont(plannerBoldFont(taskTitle));
    c->taskList = plannerRowList(QStringLiteral("No tasks"), 3, body);
    c->taskList->setObjectName(QStringLiteral("dayTasks"));
    left->addWidget(taskTitle);
    left->addWidget(c->taskList);
    auto *itemTitle = new QLabel(QStringLiteral("Compliance deadlines"), body);
    itemTitle->setFont(plannerBoldFont(itemTitle));
    c->itemList = plannerRowList(QStringLiteral("No compliance items"), 3, body);
    c->itemList->setObjectName(QStringLiteral("dayItems"));
    right->addWidget(itemTitle);
    right->addWidget(c->itemList);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    layout->addLayout(columns);
    auto *tip = new QLabel(QStringLiteral("Tip: Leave & holiday calendars live under HR Leave and Calendar & Timetable modules — not duplicated here."), body);
    tip->setWordWrap(true);
    layout->addWidget(tip);
    connect(c->taskList, &presentation::DataList::rowActivated, this, [this](int row) {
        if (row >= 0 && row < c->dayTasks.size()) {
            openEditor(c->dayTasks[row])->open();
        }
    });
    d->frame->setBody(body);
    if (!d->schoolId.isEmpty()) {
        auto items = container.read(compliance::complianceRepositoryProvider);
        QPointer<TaskCalendarScreen> self(this);
        c->itemsListener = items->watchItems(d->schoolId, [self](const Result<QList<compliance::ComplianceItem>> &result) {
            if (!self) {
                return;
            }
            self->c->items = result ? *result : QList<compliance::ComplianceItem> {};
            self->tasksChanged();
        });
    }
    startWatching();
}

TaskCalendarScreen::~TaskCalendarScreen() = default;

QCalendarWidget *TaskCalendarScreen::calendar() const
{
    return c->widget;
}

const QMap<QDate, QStringList> &TaskCalendarScreen::markers() const
{
    return c->widget->markers;
}

void TaskCalendarScreen::selectDay(const QDate &day)
{
    c->selected = day;
    c->widget->setSelectedDate(day);
    c->widget->setCurrentPage(day.year(), day.month());
    refreshDay();
}

QString TaskCalendarScreen::dayHeading() const
{
    return c->heading->text();
}

QStringList TaskCalendarScreen::dayTaskRows() const
{
    return c->taskRows;
}

QStringList TaskCalendarScreen::dayComplianceRows() const
{
    return c->itemRows;
}

void TaskCalendarScreen::tasksChanged()
{
    c->widget->setMarkers(deadlineMarkers(tasks(), c->items));
    refreshDay();
}

void TaskCalendarScreen::refreshDay()
{
    const QDate day = c->selected.value_or(c->widget->selectedDate());
    c->heading->setText(QStringLiteral("Day ") + SafeDate::shownDate(day));
    c->dayTasks.clear();
    c->taskRows.clear();
    c->itemRows.clear();
    QList<QVariantList> taskRows, itemRows;
    for (const SchoolTask &task : tasks()) {
        if (task.dueDate && task.dueDate->date() == day) {
            c->dayTasks << task;
            const QString details = SchoolTaskStatusX::label(task.status) + QStringLiteral(" · ") + TaskPriorityX::label(task.priority);
            c->taskRows << task.title + QStringLiteral(" | ") + details;
            taskRows << QVariantList {task.title, details};
        }
    }
    for (const compliance::ComplianceItem &item : c->items) {
        if (item.deadline && item.deadline->date() == day) {
            const QString details = compliance::CompliancePortalX::label(item.portal) + QStringLiteral(" · ")
                + compliance::ComplianceItemStatusX::label(item.status);
            c->itemRows << item.title + QStringLiteral(" | ") + details;
            itemRows << QVariantList {item.title, details};
        }
    }
    static_cast<presentation::KitTableModel *>(c->taskList->sourceModel())->setRows(taskRows);
    static_cast<presentation::KitTableModel *>(c->itemList->sourceModel())->setRows(itemRows);
    c->taskList->setReady();
    c->itemList->setReady();
}

// --- reports ---

TaskReportsScreen::TaskReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : TaskStreamScreen(container, parent)
{
    setObjectName(QStringLiteral("TaskReportsScreen"));
    d->frame->setTitle(QStringLiteral("Task reports"));
    auto *scroll = new QScrollArea(d->frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_groups = scroll;
    d->frame->setBody(scroll);
    startWatching();
}

QList<std::pair<QString, int>> TaskReportsScreen::tiles() const
{
    QList<std::pair<QString, int>> out;
    for (const auto &[title, tasks] : m_tiles) {
        out.append({title, int(tasks.size())});
    }
    return out;
}

void TaskReportsScreen::exportTile(const QString &title, bool excel)
{
    QList<SchoolTask> chosen;
    for (const auto &[tile, tasks] : m_tiles) {
        if (tile == title) {
            chosen = tasks;
        }
    }
    if (!d->repository) {
        return;
    }
    if (excel) {
        const auto saved = d->repository->exportExcel(title, chosen);
        m_message = saved ? QStringLiteral("Excel saved: ") + *saved : saved.error().message();
        presentation::Toast::show(this, m_message, saved ? presentation::ToastKind::success : presentation::ToastKind::error);
        return;
    }
    fireAndForget(
        [](QPointer<TaskReportsScreen> self, std::shared_ptr<TaskRepository> repo, QString title,
           QList<SchoolTask> tasks) -> QCoro::Task<> {
            const auto printed = co_await repo->exportPdf(title, tasks);
            if (!self) {
                co_return;
            }
            if (!printed) {
                self->m_message = printed.error().message();
                presentation::Toast::show(self, self->m_message, presentation::ToastKind::error);
            } else if (*printed) {
                self->m_message = QStringLiteral("PDF saved: ") + **printed;
                presentation::Toast::show(self, self->m_message, presentation::ToastKind::success);
            } else {
                self->m_message = QStringLiteral("PDF sent to the printer");
            }
        }(QPointer<TaskReportsScreen>(this), d->repository, title, chosen),
        QStringLiteral("task report pdf"));
}

void TaskReportsScreen::tasksChanged()
{
    m_tiles.clear();
    for (const TaskReportGroup &group : taskReportGroups(tasks(), Clock::instance().now())) {
        m_tiles.append({group.title, group.tasks});
    }
    auto *page = new QWidget();
    auto *layout = new QVBoxLayout(page);
    presentation::ResponsiveCardGrid *grid = nullptr;
    auto heading = [&](const QString &text) {
        auto *label = new QLabel(text, page);
        label->setFont(plannerBoldFont(label));
        layout->addWidget(label);
        grid = new presentation::ResponsiveCardGrid(12, page);
        layout->addWidget(grid);
    };
    heading(QStringLiteral("Reports"));
    for (int i = 0; i < m_tiles.size(); ++i) {
        const auto &[title, tasks] = m_tiles[i];
        if (i == 6 || (title.startsWith(QLatin1String("User: ")) && !m_tiles[i - 1].first.startsWith(QLatin1String("User: ")))) {
            heading(title.startsWith(QLatin1String("User: ")) ? QStringLiteral("User reports") : QStringLiteral("Department reports"));
        }
        auto *card = new presentation::VeltraCard(grid);
        card->setPadding(12);
        auto *cardLayout = new QVBoxLayout(card->body());
        auto *name = new QLabel(title, card->body());
        name->setFont(plannerBoldFont(name));
        auto *count = new QLabel(countText(qint64(tasks.size()), QStringLiteral("task")), card->body());
        auto *buttons = new QHBoxLayout();
        auto *pdf = new QPushButton(QStringLiteral("PDF"), card->body());
        auto *excel = new QPushButton(QStringLiteral("Excel"), card->body());
        pdf->setProperty("variant", QStringLiteral("text"));
        excel->setProperty("variant", QStringLiteral("text"));
        pdf->setObjectName(QStringLiteral("pdf:") + title);
        excel->setObjectName(QStringLiteral("excel:") + title);
        connect(pdf, &QPushButton::clicked, this, [this, t = title] { exportTile(t, false); });
        connect(excel, &QPushButton::clicked, this, [this, t = title] { exportTile(t, true); });
        buttons->addWidget(pdf);
        buttons->addWidget(excel);
        buttons->addStretch(1);
        cardLayout->addWidget(name);
        cardLayout->addWidget(count);
        cardLayout->addLayout(buttons);
        grid->addWidget(card);
    }
    auto *note = new QLabel(QStringLiteral("Export uses existing ExportService (PDF / Excel)."), page);
    layout->addWidget(note);
    layout->addStretch(1);
    static_cast<QScrollArea *>(m_groups)->setWidget(page);
}

} // namespace veltra::tasks
