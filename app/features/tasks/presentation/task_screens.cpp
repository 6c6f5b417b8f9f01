#include "features/tasks/presentation/task_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/day_edit.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/presentation/erp_empty_state.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "features/tasks/data/task_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/number_text.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::tasks {

struct TaskDashboardScreen::Data
{
    QString schoolId;
    std::shared_ptr<TaskRepository> repository;
    platform::ListenerRegistration listener;
    presentation::DataList *list = nullptr;
    presentation::KitTableModel *model = nullptr;
    QList<presentation::EnterpriseKpiCard *> cards;
    QLabel *listTitle = nullptr;
    QLabel *byDepartment = nullptr;
    QLabel *byUser = nullptr;
    QLineEdit *search = nullptr;
    QComboBox *status = nullptr;
    QComboBox *priority = nullptr;
    QComboBox *category = nullptr;
    QCheckBox *archived = nullptr;
    // A task to open once it is listed (a notification's link); cleared when opened.
    QString openTaskId;
};

namespace {

std::optional<auth::AppUser> currentUser(providers::ProviderContainer &container)
{
    return container.read(auth::authProvider).user();
}

template<typename Enum, typename Labels>
QComboBox *enumCombo(const QString &any, int count, Labels label, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    if (!any.isEmpty()) {
        combo->addItem(any, -1);
    }
    for (int i = 0; i < count; ++i) {
        combo->addItem(label(Enum(i)), i);
    }
    return combo;
}

template<typename Enum> std::optional<Enum> chosen(const QComboBox *combo)
{
    const int value = combo->currentData().toInt();
    return value < 0 ? std::nullopt : std::optional<Enum>(Enum(value));
}

QString subtitleOf(const SchoolTask &task)
{
    QString text = SchoolTaskStatusX::label(task.status) + QStringLiteral(" · ") + TaskPriorityX::label(task.priority);
    if (!task.department.isEmpty()) {
        text += QStringLiteral(" · ") + task.department;
    }
    if (task.dueDate) {
        text += QStringLiteral(" · due ") + SafeDate::shownDate(task.dueDate->date());
    }
    if (!task.assigneeNames.isEmpty()) {
        text += QStringLiteral(" · ") + task.assigneeNames.join(QStringLiteral(", "));
    }
    text += QStringLiteral(" · ") + QString::number(task.progressPercent) + QStringLiteral("%");
    if (task.recurrence != TaskRecurrence::none) {
        text += QStringLiteral(" · ") + TaskRecurrenceX::label(task.recurrence);
    }
    if (task.isOverdue()) {
        text += QStringLiteral(" · OVERDUE");
    }
    return text;
}

// The newest 8 entries first: the note, then the moment, progress and author.
QString timelineText(const QList<TaskTimelineEntry> &timeline)
{
    QStringList blocks;
    for (qsizetype i = timeline.size() - 1; i >= 0 && blocks.size() < 8; --i) {
        const TaskTimelineEntry &entry = timeline[i];
        QString meta = entry.at.toString(Qt::ISODateWithMs).left(16);
        if (entry.progressPercent) {
            meta += QStringLiteral(" · ") + QString::number(*entry.progressPercent) + QStringLiteral("%");
        }
        if (entry.byName) {
            meta += QStringLiteral(" · ") + *entry.byName;
        }
        blocks << entry.note.toHtmlEscaped() + QStringLiteral("<br><small>") + meta.toHtmlEscaped() + QStringLiteral("</small>");
    }
    return blocks.join(QStringLiteral("<br><br>"));
}

// The editor of one task: managers change everything, assignees the status, progress and remarks.
class TaskEditorDialog : public presentation::FormDialog
{
public:
    TaskEditorDialog(providers::ProviderContainer &container, std::shared_ptr<TaskRepository> repository,
                     QString schoolId, const SchoolTask *existing, QWidget *parent)
        : FormDialog(existing ? QStringLiteral("Edit task") : QStringLiteral("Create task"), parent)
        , m_repository(std::move(repository))
        , m_schoolId(std::move(schoolId))
        , m_existing(existing ? std::optional<SchoolTask>(*existing) : std::nullopt)
        , m_user(currentUser(container))
    {
        setObjectName(QStringLiteral("TaskEditorDialog"));
        resize(520, height());
        const bool manage = canManageTasks(m_user ? &*m_user : nullptr);
        m_manage = manage;
        const bool edit = canEditTask(existing, m_user ? &*m_user : nullptr);
        auto *f = form();
        const SchoolTask start = existing ? *existing : SchoolTask {};
        auto *title = f->addTextField(QStringLiteral("title"), QStringLiteral("Title"),
                                      presentation::requiredField(QStringLiteral("Title is required")));
        title->setText(existing ? start.title : QString());
        f->addTextField(QStringLiteral("description"), QStringLiteral("Description"))->setText(start.description);
        m_status = new QComboBox(this);
        m_status->setObjectName(QStringLiteral("taskStatus"));
        for (int i = 0; i < 4; ++i) {
            m_status->addItem(SchoolTaskStatusX::label(SchoolTaskStatus(i)), i);
        }
        m_status->setCurrentIndex(qMax(0, m_status->findData(int(start.status))));
        f->addField(QStringLiteral("Status"), m_status);
        m_priority = enumCombo<TaskPriority>(QString(), 4, &TaskPriorityX::label, this);
        m_priority->setCurrentIndex(int(start.priority));
        f->addField(QStringLiteral("Priority"), m_priority);
        m_category = enumCombo<TaskCategory>(QString(), 11, &TaskCategoryX::label, this);
        m_category->setCurrentIndex(int(start.category));
        f->addField(QStringLiteral("Category"), m_category);
        m_customCategory = f->addTextField(QStringLiteral("customCategory"), QStringLiteral("Custom category"));
        m_customCategory->setText(start.customCategory);
        m_progress = new QComboBox(this);
        m_progress->setObjectName(QStringLiteral("taskProgress"));
        for (int p : {0, 25, 50, 75, 100}) {
            m_progress->addItem(QString::number(p) + QStringLiteral("%"), p);
        }
        m_progress->setCurrentIndex(qMax(0, m_progress->findData(start.progressPercent)));
        f->addField(QStringLiteral("Progress %"), m_progress);
        // Marking the task completed shows it done whole.
        connect(m_status, &QComboBox::currentIndexChanged, this, [this] {
            if (SchoolTaskStatus(m_status->currentData().toInt()) == SchoolTaskStatus::completed) {
                m_progress->setCurrentIndex(m_progress->findData(100));
            }
        });
        m_recurrence = enumCombo<TaskRecurrence>(QString(), 7, &TaskRecurrenceX::label, this);
        m_recurrence->setCurrentIndex(int(start.recurrence));
        f->addField(QStringLiteral("Recurrence"), m_recurrence);
        m_customDays = f->addTextField(QStringLiteral("customDays"), QStringLiteral("Custom every N days"));
        m_customDays->setText(start.customRecurrenceDays ? QString::number(*start.customRecurrenceDays) : QString());
        // The custom fields show only while their choice is custom.
        auto showCustom = [this] {
            m_customCategory->setVisible(TaskCategory(m_category->currentData().toInt()) == TaskCategory::custom);
            m_customDays->setVisible(TaskRecurrence(m_recurrence->currentData().toInt()) == TaskRecurrence::custom);
        };
        showCustom();
        connect(m_category, &QComboBox::currentIndexChanged, this, showCustom);
        connect(m_recurrence, &QComboBox::currentIndexChanged, this, showCustom);
        const QDateTime due = start.dueDate.value_or(Clock::instance().now().addDays(1));
        m_due = presentation::dayEdit(due.date(), QDate(2020, 1, 1), QDate(2035, 12, 31), this);
        m_dueTime = due.time();
        f->addField(QStringLiteral("Due: "), m_due);
        f->addTextField(QStringLiteral("department"), QStringLiteral("Department"))->setText(start.department);
        // The assignees are picked from the school's people by name; names no account has any more stay
        // picked until they are cleared.
        auto *peopleBox = new QWidget(this);
        auto *peopleColumn = new QVBoxLayout(peopleBox);
        peopleColumn->setContentsMargins(0, 0, 0, 0);
        m_peopleFilter = new QLineEdit(peopleBox);
        m_peopleFilter->setObjectName(QStringLiteral("taskAssigneeSearch"));
        m_peopleFilter->setPlaceholderText(QStringLiteral("Search people by name"));
        m_peopleFilter->setAccessibleName(QStringLiteral("Search people by name"));
        m_peopleFilter->setClearButtonEnabled(true);
        m_people = new QListWidget(peopleBox);
        m_people->setObjectName(QStringLiteral("taskAssignees"));
        m_people->setAccessibleName(QStringLiteral("Assignees"));
        m_people->setMaximumHeight(150);
        peopleColumn->addWidget(m_peopleFilter);
        peopleColumn->addWidget(m_people);
        f->addField(QStringLiteral("Assignees"), peopleBox);
        for (const QString &name : start.assigneeNames) {
            addPerson(TaskPerson {QString(), name, QString()}, true);
        }
        connect(m_peopleFilter, &QLineEdit::textChanged, this, [this] { filterPeople(); });
        if (manage) {
            loadPeople(start);
        }
        f->addTextField(QStringLiteral("branch"), QStringLiteral("Branch ID (optional)"))->setText(start.branchId.value_or(QString()));
        m_school = new QCheckBox(QStringLiteral("Assign to whole school"), this);
        m_school->setChecked(start.assignToSchool);
        f->addField(QString(), m_school);
        f->addTextField(QStringLiteral("remarks"), QStringLiteral("Remarks"))->setText(start.remarks);
        for (const char *key : {"title", "description", "customCategory", "customDays", "department", "branch"}) {
            f->textField(QString::fromLatin1(key))->setEnabled(manage);
        }
        for (QWidget *w : std::initializer_list<QWidget *> {m_priority, m_category, m_recurrence, m_due, m_school, peopleBox}) {
            w->setEnabled(manage);
        }
        m_status->setEnabled(edit);
        m_progress->setEnabled(edit);
        f->textField(QStringLiteral("remarks"))->setEnabled(edit);
        if (existing && !existing->timeline.isEmpty()) {
            f->addSection(QStringLiteral("Progress timeline"));
            auto *timeline = new QLabel(timelineText(existing->timeline), this);
            timeline->setObjectName(QStringLiteral("taskTimeline"));
            timeline->setWordWrap(true);
            f->addField(QString(), timeline);
        }
        if (existing && manage) {
            auto *row = f->addRow();
            for (const auto &[label, name] : {std::pair {"Carry forward", "carryForward"}, std::pair {"Archive", "archiveTask"},
                                              std::pair {"Delete", "deleteTask"}}) {
                auto *button = new QPushButton(QString::fromLatin1(label), this);
                button->setObjectName(QString::fromLatin1(name));
                row->addWidget(button);
                const QString action = QString::fromLatin1(name);
                connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
            }
        }
        f->saveButton()->setText(existing ? QStringLiteral("Save") : QStringLiteral("Create"));
        f->saveButton()->setVisible(edit);
        f->cancelButton()->setText(QStringLiteral("Close"));
        f->markClean();
        connect(f, &presentation::FormView::saveRequested, this, [this] { save(); });
    }

private:
    void save()
    {
        if (!m_user) {
            return;
        }
        const auto values = form()->values();
        TaskEditInput input;
        input.title = values.value(QStringLiteral("title"));
        input.description = values.value(QStringLiteral("description"));
        input.department = values.value(QStringLiteral("department"));
        QStringList names;
        QStringList ids;
        for (int row = 0; row < m_people->count(); ++row) {
            const QListWidgetItem *item = m_people->item(row);
            if (item->checkState() == Qt::Checked) {
                names << item->data(kPersonNameRole).toString();
                if (const QString uid = item->data(kPersonUidRole).toString(); !uid.isEmpty()) {
                    ids << uid;
                }
            }
        }
        input.assignees = names.join(QStringLiteral(", "));
        if (m_manage) {
            input.assigneeIds = ids;
        }
        input.branchId = values.value(QStringLiteral("branch"));
        input.remarks = values.value(QStringLiteral("remarks"));
        input.status = SchoolTaskStatus(m_status->currentData().toInt());
        input.priority = TaskPriority(m_priority->currentData().toInt());
        input.category = TaskCategory(m_category->currentData().toInt());
        input.recurrence = TaskRecurrence(m_recurrence->currentData().toInt());
        // A stored progress outside the choices stays unless another is picked.
        input.progress = m_existing && m_progress->findData(m_existing->progressPercent) < 0 && m_progress->currentIndex() == 0
            ? m_existing->progressPercent
            : m_progress->currentData().toInt();
        bool numeric = false;
        const int days = values.value(QStringLiteral("customDays")).trimmed().toInt(&numeric);
        input.customDays = numeric ? std::optional<int>(days) : std::nullopt;
        input.customCategory = values.value(QStringLiteral("customCategory"));
        input.dueDate = QDateTime(m_due->date(), m_dueTime);
        input.assignToSchool = m_school->isChecked();
        const auto task = applyTaskEdit(m_existing ? &*m_existing : nullptr, input, m_schoolId, *m_user,
                                        Clock::instance().now());
        if (!task) {
            return;
        }
        form()->setSaving(true);
        const bool becameDone = m_existing && m_existing->status != SchoolTaskStatus::completed
            && task->status == SchoolTaskStatus::completed;
        fireAndForget(
            [](QPointer<TaskEditorDialog> self, std::shared_ptr<TaskRepository> repository, SchoolTask task,
               std::optional<SchoolTask> opened, bool becameDone, bool manage, QString actor) -> QCoro::Task<> {
                const bool isNew = !opened;
                QString error;
                if (!isNew && !manage && becameDone) {
                    // An assignee who completes a recurring task makes its next occurrence as well.
                    const auto completed = co_await repository->completeTask(*opened, task, actor, true);
                    error = completed ? QString() : completed.error().message();
                } else if (!isNew && !manage) {
                    // An assignee changes the progress of the task only.
                    const auto saved = co_await repository->updateTaskProgress(*opened, task, actor);
                    error = saved ? QString() : saved.error().message();
                } else if (isNew) {
                    const auto created = co_await repository->createTask(task);
                    error = created ? QString() : created.error().message();
                } else if (becameDone) {
                    // The completion and a recurring task's next occurrence are one write: both or neither.
                    const auto completed = co_await repository->completeTask(*opened, task, actor);
                    error = completed ? QString() : completed.error().message();
                } else {
                    // The fields the editor changed since it opened the task, and only those.
                    const auto updated = co_await repository->updateTaskFrom(*opened, task, actor);
                    error = updated ? QString() : updated.error().message();
                }
                if (!self) {
                    co_return;
                }
                self->form()->setSaving(false);
                if (!error.isEmpty()) {
                    presentation::Toast::show(self, QStringLiteral("Save failed: ") + error, presentation::ToastKind::error);
                    co_return;
                }
                self->form()->markClean();
                self->accept();
            }(QPointer<TaskEditorDialog>(this), m_repository, *task, m_existing, becameDone, m_manage, m_user->fullName()),
            QStringLiteral("task save"));
    }

    // Carry forward, archive or delete (after asking) the existing task, then close.
    void runAction(const QString &action)
    {
        if (!m_existing) {
            return;
        }
        if (action == QLatin1String("deleteTask")
            && !presentation::ConfirmDialog::ask(this, QStringLiteral("Delete task?"), m_existing->title,
                                                 QStringLiteral("Delete"), QStringLiteral("Cancel"), true)) {
            return;
        }
        form()->setSaving(true);
        fireAndForget(
            [](QPointer<TaskEditorDialog> self, std::shared_ptr<TaskRepository> repository, SchoolTask task,
               QString action) -> QCoro::Task<> {
                QString error;
                if (action == QLatin1String("carryForward")) {
                    const auto done = co_await repository->carryForward(task);
                    error = done ? QString() : done.error().message();
                } else if (action == QLatin1String("archiveTask")) {
                    const auto done = co_await repository->archiveTask(task);
                    error = done ? QString() : done.error().message();
                } else {
                    const auto done = co_await repository->deleteTask(task.id);
                    error = done ? QString() : done.error().message();
                }
                if (!self) {
                    co_return;
                }
                self->form()->setSaving(false);
                if (!error.isEmpty()) {
                    presentation::Toast::show(self, error, presentation::ToastKind::error);
                    co_return;
                }
                self->form()->markClean();
                self->accept();
            }(QPointer<TaskEditorDialog>(this), m_repository, *m_existing, action),
            QStringLiteral("task action"));
    }

    static constexpr int kPersonUidRole = Qt::UserRole;
    static constexpr int kPersonNameRole = Qt::UserRole + 1;

    void addPerson(const TaskPerson &person, bool picked)
    {
        const QString shown = person.role.isEmpty() ? person.name : person.name + QStringLiteral(" \u00b7 ") + person.role;
        auto *item = new QListWidgetItem(shown, m_people);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(picked ? Qt::Checked : Qt::Unchecked);
        item->setData(kPersonUidRole, person.uid);
        item->setData(kPersonNameRole, person.name);
    }

    void filterPeople()
    {
        const QString text = m_peopleFilter->text().trimmed();
        for (int row = 0; row < m_people->count(); ++row) {
            QListWidgetItem *item = m_people->item(row);
            item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
        }
    }

    // Lists the school's people, the task's assignees picked: by account, else by name. A name that no
    // account has stays listed as picked.
    void loadPeople(const SchoolTask &start)
    {
        fireAndForget(
            [](QPointer<TaskEditorDialog> self, std::shared_ptr<TaskRepository> repository, SchoolTask start) -> QCoro::Task<> {
                const auto people = co_await repository->schoolPeople();
                if (!self || !people) {
                    co_return;
                }
                QStringList unmatched = start.assigneeNames;
                QList<TaskPerson> picked;
                QList<TaskPerson> others;
                for (const TaskPerson &person : *people) {
                    const bool byId = start.assigneeIds.contains(person.uid);
                    const auto named = std::find_if(unmatched.begin(), unmatched.end(), [&person](const QString &name) {
                        return name.trimmed().compare(person.name, Qt::CaseInsensitive) == 0;
                    });
                    const bool byName = start.assigneeIds.isEmpty() && named != unmatched.end();
                    if (named != unmatched.end() && (byId || byName)) {
                        unmatched.erase(named);
                    }
                    (byId || byName ? picked : others).append(person);
                }
                self->m_people->clear();
                for (const TaskPerson &person : picked) {
                    self->addPerson(person, true);
                }
                for (const QString &name : unmatched) {
                    self->addPerson(TaskPerson {QString(), name, QString()}, true);
                }
                for (const TaskPerson &person : others) {
                    self->addPerson(person, false);
                }
                self->filterPeople();
            }(QPointer<TaskEditorDialog>(this), m_repository, start),
            QStringLiteral("task people"));
    }

    std::shared_ptr<TaskRepository> m_repository;
    QString m_schoolId;
    QLineEdit *m_peopleFilter = nullptr;
    QListWidget *m_people = nullptr;
    presentation::VeltraTextField *m_customCategory = nullptr;
    presentation::VeltraTextField *m_customDays = nullptr;
    std::optional<SchoolTask> m_existing;
    std::optional<auth::AppUser> m_user;
    // Whether the user manages tasks; an assignee who does not saves only the task's progress.
    bool m_manage = false;
    QComboBox *m_status = nullptr;
    QComboBox *m_priority = nullptr;
    QComboBox *m_category = nullptr;
    QComboBox *m_progress = nullptr;
    QComboBox *m_recurrence = nullptr;
    QDateEdit *m_due = nullptr;
    QTime m_dueTime;
    QCheckBox *m_school = nullptr;
};

} // namespace

TaskDashboardScreen::TaskDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                         QWidget *parent, QString openTaskId)
    : QWidget(parent)
    , d(std::make_unique<Data>())
    , m_container(container)
{
    d->openTaskId = std::move(openTaskId);
    setObjectName(QStringLiteral("TaskDashboardScreen"));
    confirmDemo = [](QWidget *parentWidget) {
        return presentation::ConfirmDialog::ask(parentWidget, QStringLiteral("Load demo data"),
                                                QStringLiteral("Replace the demo tasks of this school?"),
                                                QStringLiteral("Replace"), QStringLiteral("Cancel"));
    };
    d->schoolId = container.read(reports::reportsSchoolIdProvider);
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Task Manager"), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    const auto user = currentUser(container);
    if (d->schoolId.isEmpty()) {
        const bool super = user && user->role == auth::UserRole::superAdmin;
        auto *empty = new presentation::ErpEmptyState(
            presentation::icons::kTaskAlt, QStringLiteral("No school selected"),
            super ? QStringLiteral("Open a school from Multi-Tenant SaaS to manage tasks.")
                  : QStringLiteral("Tasks are scoped to your school."),
            frame);
        if (super) {
            empty->setAction(QStringLiteral("Open tenants"), [go] { go(QStringLiteral("/dashboard/saas/tenants")); });
        }
        frame->setBody(empty);
        return;
    }
    frame->setSubtitle(QStringLiteral("Daily tasks, planner, recurring work and department productivity."));
    const bool manage = canManageTasks(user ? &*user : nullptr);
    d->repository = container.read(taskRepositoryProvider);
    for (const auto &[label, route] : {std::pair {"Planner", "/dashboard/tasks/planner"},
                                       std::pair {"Calendar", "/dashboard/tasks/calendar"},
                                       std::pair {"Reports", "/dashboard/tasks/reports"}}) {
        const QString target = QString::fromLatin1(route);
        frame->addAction(QString::fromLatin1(label), [go, target] { go(target); });
    }
    if (manage) {
        frame->addAction(QStringLiteral("Run reminders"), [this] {
            fireAndForget(
                [](QPointer<TaskDashboardScreen> self, std::shared_ptr<TaskRepository> repo, QString school,
                   QList<SchoolTask> tasks) -> QCoro::Task<> {
                    const auto made = co_await repo->generateDueReminders(school, tasks);
                    if (self) {
                        presentation::Toast::show(self, made ? QStringLiteral("Created ") + countText(*made, QStringLiteral("reminder"))
                                                             : made.error().message(),
                                                  made ? presentation::ToastKind::success : presentation::ToastKind::error);
                    }
                }(QPointer<TaskDashboardScreen>(this), d->repository, d->schoolId, m_shown),
                QStringLiteral("task reminders"));
        });
        // Sample tasks belong to the demonstration school only, never to a school at work.
        if (container.read(auth::demoSchoolProvider)) {
            auto *demo = frame->addAction(QStringLiteral("Load demo"), [this] { loadDemo(); });
            demo->setObjectName(QStringLiteral("loadDemoButton"));
        }
        auto *create = frame->addAction(QStringLiteral("Create task"), [this] { openEditor(nullptr)->open(); },
                                        presentation::ScreenFrame::ActionKind::primary, presentation::icons::kTaskAlt);
        create->setObjectName(QStringLiteral("createTaskButton"));
    }

    auto *body = new QWidget(frame);
    auto *layout = new QVBoxLayout(body);
    auto *stats = new presentation::ResponsiveCardGrid(12, body);
    const QStringList titles {"Today's tasks", "Pending", "In progress", "Completed", "Overdue", "High priority", "Upcoming", "Done today"};
    const theme::Accent accents[] = {theme::Accent::blue, theme::Accent::amber, theme::Accent::cyan, theme::Accent::green,
                                     theme::Accent::red, theme::Accent::orange, theme::Accent::violet, theme::Accent::emerald};
    for (int i = 0; i < titles.size(); ++i) {
        auto *card = new presentation::EnterpriseKpiCard(titles[i], QStringLiteral("0"), presentation::icons::kTaskAlt, stats);
        card->setAccent(accents[i]);
        stats->addWidget(card);
        d->cards << card;
    }
    layout->addWidget(stats);

    auto *filters = new QWidget(body);
    auto *row = new QHBoxLayout(filters);
    row->setContentsMargins(0, 0, 0, 0);
    d->search = new QLineEdit(filters);
    d->search->setObjectName(QStringLiteral("taskSearch"));
    d->search->setPlaceholderText(QStringLiteral("Search title, assignee, department…"));
    d->status = enumCombo<SchoolTaskStatus>(QStringLiteral("All status"), 5, &SchoolTaskStatusX::label, filters);
    d->priority = enumCombo<TaskPriority>(QStringLiteral("All priority"), 4, &TaskPriorityX::label, filters);
    d->category = enumCombo<TaskCategory>(QStringLiteral("All categories"), 11, &TaskCategoryX::label, filters);
    d->archived = new QCheckBox(QStringLiteral("Show archived"), filters);
    auto *clear = new QPushButton(QStringLiteral("Clear filters"), filters);
    clear->setObjectName(QStringLiteral("clearFilters"));
    row->addWidget(d->search, 2);
    for (QWidget *w : std::initializer_list<QWidget *> {d->status, d->priority, d->category, d->archived, clear}) {
        row->addWidget(w);
    }
    layout->addWidget(filters);
    auto readFilters = [this] {
        TaskListFilters next;
        next.query = d->search->text();
        next.status = chosen<SchoolTaskStatus>(d->status);
        next.priority = chosen<TaskPriority>(d->priority);
        next.category = chosen<TaskCategory>(d->category);
        next.showArchived = d->archived->isChecked();
        m_filters = next;
        refreshView();
    };
    connect(d->search, &QLineEdit::textChanged, this, readFilters);
    for (QComboBox *combo : {d->status, d->priority, d->category}) {
        connect(combo, &QComboBox::currentIndexChanged, this, readFilters);
    }
    connect(d->archived, &QCheckBox::toggled, this, readFilters);
    connect(clear, &QPushButton::clicked, this, [this] { setFilters({}); });

    auto *groups = new QHBoxLayout();
    d->byDepartment = new QLabel(body);
    d->byUser = new QLabel(body);
    for (QLabel *label : {d->byDepartment, d->byUser}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        groups->addWidget(label, 1);
    }
    layout->addLayout(groups);

    d->listTitle = new QLabel(QStringLiteral("Tasks (0)"), body);
    QFont bold = d->listTitle->font();
    bold.setBold(true);
    d->listTitle->setFont(bold);
    layout->addWidget(d->listTitle);
    d->list = new presentation::DataList(body);
    d->list->setObjectName(QStringLiteral("taskList"));
    d->model = new presentation::KitTableModel(
        {{QStringLiteral("Task")},
         {QStringLiteral("Details"), Qt::AlignLeft | Qt::AlignVCenter, {},
          [](const QVariant &v) -> std::optional<theme::Accent> {
              return v.toString().endsWith(QLatin1String("OVERDUE")) ? std::optional(theme::Accent::red) : std::nullopt;
          }}},
        d->list);
    d->list->setModel(d->model);
    d->list->view()->setColumnWidth(0, 280);
    d->list->setEmptyState(presentation::icons::kTaskAlt, QStringLiteral("No tasks"), QStringLiteral("Create a task to see it here."));
    d->list->setLoading();
    // On a short window the page scrolls: the figure cards keep their full rows and the list its room.
    d->list->setMinimumHeight(320);
    layout->addWidget(d->list, 1);
    connect(d->list->view(), &QTableView::activated, this, [this](const QModelIndex &index) {
        QModelIndex source = index;
        while (auto *proxy = qobject_cast<const QAbstractProxyModel *>(source.model())) {
            source = proxy->mapToSource(source);
        }
        const int row = source.row();
        if (row >= 0 && row < m_shown.size()) {
            openEditor(&m_shown[row])->open();
        }
    });
    frame->setBody(presentation::scrollArea(body));

    QPointer<TaskDashboardScreen> self(this);
    d->listener = d->repository->watchTasks(d->schoolId, [self](const Result<QList<SchoolTask>> &result) {
        if (!self) {
            return;
        }
        if (!result) {
            self->d->list->setError(result.error().message());
            return;
        }
        self->setTasks(*result);
    });
}

TaskDashboardScreen::~TaskDashboardScreen() = default;

void TaskDashboardScreen::loadDemo()
{
    if (!d->repository) {
        return;
    }
    // Seeding replaces the school's demo tasks, so it asks first.
    if (!confirmDemo(this)) {
        return;
    }
    fireAndForget(
        [](QPointer<TaskDashboardScreen> self, std::shared_ptr<TaskRepository> repo, QString school) -> QCoro::Task<> {
            const auto seeded = co_await repo->seedDemoData(school);
            if (self) {
                presentation::Toast::show(self, seeded ? QStringLiteral("Seeded %1 demo tasks").arg(*seeded) : seeded.error().message(),
                                          seeded ? presentation::ToastKind::success : presentation::ToastKind::error);
            }
        }(QPointer<TaskDashboardScreen>(this), d->repository, d->schoolId),
        QStringLiteral("task demo"));
}

void TaskDashboardScreen::setFilters(const TaskListFilters &filters)
{
    m_filters = filters;
    if (d->search) {
        const QSignalBlocker b1(d->search), b2(d->status), b3(d->priority), b4(d->category), b5(d->archived);
        d->search->setText(filters.query);
        d->status->setCurrentIndex(filters.status ? d->status->findData(int(*filters.status)) : 0);
        d->priority->setCurrentIndex(filters.priority ? d->priority->findData(int(*filters.priority)) : 0);
        d->category->setCurrentIndex(filters.category ? d->category->findData(int(*filters.category)) : 0);
        d->archived->setChecked(filters.showArchived);
    }
    refreshView();
}

QDialog *openTaskEditor(providers::ProviderContainer &container, std::shared_ptr<TaskRepository> repository,
                        const QString &schoolId, const SchoolTask *task, QWidget *parent)
{
    return new TaskEditorDialog(container, std::move(repository), schoolId, task, parent);
}

QDialog *TaskDashboardScreen::openEditor(const SchoolTask *task)
{
    auto *dialog = openTaskEditor(m_container, d->repository, d->schoolId, task, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void TaskDashboardScreen::setTasks(const QList<SchoolTask> &tasks)
{
    const auto user = currentUser(m_container);
    m_visible = visibleTasks(tasks, user ? &*user : nullptr);
    refreshView();
    if (!d->openTaskId.isEmpty()) {
        const auto found = std::find_if(m_visible.cbegin(), m_visible.cend(),
                                        [this](const SchoolTask &task) { return task.id == d->openTaskId; });
        if (found != m_visible.cend()) {
            d->openTaskId.clear();
            openEditor(&*found)->open();
        }
    }
}

void TaskDashboardScreen::refreshView()
{
    if (!d->list) {
        return;
    }
    m_shown = filterTasks(m_visible, m_filters);
    const auto summary = TaskDashboardSummary::fromTasks(m_visible);
    const int values[] = {summary.dueToday, summary.pending, summary.inProgress, summary.completed, summary.overdue,
                          summary.highPriority, summary.upcoming, summary.completedToday};
    for (int i = 0; i < d->cards.size(); ++i) {
        d->cards[i]->setValue(QString::number(values[i]));
    }
    auto lines = [](const QString &title, const std::vector<std::pair<QString, int>> &entries) {
        QString text = QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b>");
        int n = 0;
        for (const auto &[name, count] : entries) {
            if (n++ == 8) {
                break;
            }
            text += QStringLiteral("<br>") + name.toHtmlEscaped() + QStringLiteral(": ") + QString::number(count);
        }
        return text;
    };
    d->byDepartment->setText(lines(QStringLiteral("Department wise (open)"), summary.byDepartment));
    d->byUser->setText(lines(QStringLiteral("User wise (open)"), summary.byAssignee));
    d->listTitle->setText(QStringLiteral("Tasks (%1)").arg(m_shown.size()));
    QList<QVariantList> rows;
    for (const SchoolTask &task : m_shown) {
        rows << QVariantList {task.title, subtitleOf(task), task.id};
    }
    d->model->setRows(rows);
    d->list->setReady();
}

} // namespace veltra::tasks
