#include "features/homework/presentation/homework_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::homework {

using presentation::ActionList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

const QString kHwBase = QStringLiteral("/dashboard/academics/homework");
const QStringList kHwSubjects = {QStringLiteral("Math"), QStringLiteral("Science"), QStringLiteral("English")};

template<typename T> QString hwErrorOf(const providers::AsyncValue<T> &value)
{
    if (!value.error()) {
        return {};
    }
    const auto &failure = value.error()->failure();
    return failure ? failure->message() : value.error()->message();
}

QString hwErrorOf(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const providers::FailureError *>(&error)) {
        return failure->failure().message();
    }
    return QString::fromUtf8(error.what());
}

QString hwUid(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->uid : QString();
}

QString hwUserSchool(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->schoolId.value_or(QString()) : QString();
}

QWidget *hwFramed(QWidget *screen, const QString &title, ScreenFrame *&frame)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

QVBoxLayout *hwScrollBody(ScreenFrame *frame)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(theme::tokens::kSpaceL);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    frame->setBody(scroll);
    return layout;
}

QLabel *hwHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    return label;
}

QComboBox *hwSubjectBox(bool withAll, const QString &objectName)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    if (withAll) {
        box->addItem(QStringLiteral("All Subjects"), QString());
    }
    for (const QString &subject : kHwSubjects) {
        box->addItem(subject, subject);
    }
    return box;
}

presentation::KitColumn hwDueColumn()
{
    return {QStringLiteral("Due"), Qt::AlignLeft | Qt::AlignVCenter, {},
            [](const QVariant &) -> std::optional<theme::Accent> { return theme::Accent::red; }};
}

// Picks one attachment file (the kinds the homework takes) and uploads it at `folder` + millis + name.
QCoro::Task<std::optional<QString>> hwPickAndUpload(providers::ProviderContainer &container, QString folder,
                                                   QPointer<QWidget> toastAnchor)
{
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Attach file");
    options.nameFilters = {QStringLiteral("Attachments (*.pdf *.jpg *.jpeg *.png *.doc *.docx)")};
    auto dialogs = container.read(presentation::fileDialogsProvider);
    const auto picked = co_await dialogs->openFiles(options, false);
    if (!picked || picked->isEmpty() || picked->first().isEmpty()) {
        co_return std::nullopt;
    }
    const QFileInfo file(picked->first());
    const QString path = folder + QString::number(Clock::instance().now().toMSecsSinceEpoch()) + QLatin1Char('_') +
                         file.fileName();
    auto repository = container.read(homeworkRepositoryProvider);
    const auto uploaded = co_await repository->uploadFile(path, file.absoluteFilePath());
    if (!uploaded) {
        if (toastAnchor) {
            Toast::show(toastAnchor, uploaded.error().message(), ToastKind::error, 4000);
        }
        co_return std::nullopt;
    }
    co_return *uploaded;
}

void hwOpenUrl(providers::ProviderContainer &container, QWidget *anchor, const QString &url)
{
    const auto opened = container.read(presentation::urlLauncherProvider)->openUrl(QUrl(url));
    if (!opened) {
        Toast::show(anchor, QStringLiteral("Could not open the file: ") + opened.error().toString(), ToastKind::error);
    }
}

} // namespace

const providers::FutureProvider<std::vector<students::Student>> parentChildrenProvider =
    providers::FutureProvider<std::vector<students::Student>>::autoDispose(
        "parentChildrenProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<students::Student>> {
            const auth::AuthState state = ref.watch(auth::authProvider);
            const auth::AppUser *user = state.userOrNull();
            if (!user) {
                co_return std::vector<students::Student> {};
            }
            const QString uid = user->uid;
            auto parents = ref.watch(parents::parentRepositoryProvider);
            auto studentsRepo = ref.watch(students::studentRepositoryProvider);
            const auto parent = co_await parents->getParentById(uid);
            std::vector<students::Student> children;
            if (!parent) {
                co_return children;
            }
            for (const QString &id : parent->linkedStudentIds) {
                const auto student = co_await studentsRepo->getStudentById(id);
                if (student) {
                    children.push_back(*student);
                }
            }
            co_return children;
        });

// ---------------------------------------------------------------------------------------------------------

HomeworkDashboardScreen::HomeworkDashboardScreen(HomeworkNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeworkDashboardScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    QVBoxLayout *body = hwScrollBody(frame);
    body->addWidget(hwHeading(QStringLiteral("Homework & Assignments")));
    auto *stats = new presentation::ResponsiveStatGrid;
    const struct
    {
        const char *title;
        const char *value;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } figures[] = {{"Total Homework", "45", presentation::icons::kAssignment, theme::Accent::blue},
                   {"Pending", "12", presentation::icons::kPendingActions, theme::Accent::orange},
                   {"Completed", "33", presentation::icons::kTaskAlt, theme::Accent::green},
                   {"Due Today", "3", presentation::icons::kToday, theme::Accent::red}};
    for (const auto &f : figures) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromUtf8(f.title), QString::fromUtf8(f.value), f.icon);
        card->setAccent(f.accent);
        stats->addWidget(card);
    }
    body->addWidget(stats);
    // Tiles of at most 250, flowing onto as many lines as the width needs.
    auto *grid = new QWidget;
    auto *gridFlow = new presentation::FlowLayout(grid, 16, 16);
    const struct
    {
        const char *title;
        const char *route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"Teacher Homework", "/teacher", presentation::icons::kEditNote, theme::Accent::violet},
                 {"Student View", "/student", presentation::icons::kSchool, theme::Accent::blue},
                 {"Parent View", "/parent", presentation::icons::kFamily, theme::Accent::emerald},
                 {"Reports", "/reports", presentation::icons::kAnalytics, theme::Accent::orange}};
    for (const auto &c : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromUtf8(c.title), c.icon, c.accent);
        tile->setObjectName(QStringLiteral("homeworkCard:") + QString::fromUtf8(c.title));
        const QString route = kHwBase + QString::fromLatin1(c.route);
        connect(tile, &presentation::DashboardCard::tapped, this, [go, route] {
            if (go) {
                go(route);
            }
        });
        tile->setFixedSize(232, 150);
        gridFlow->addWidget(tile);
    }
    body->addWidget(grid);
    auto *chips = new QWidget;
    auto *flow = new presentation::FlowLayout(chips, 8, 8);
    for (const char *title : {"PDF Assignment Upload", "Image Upload", "Video Assignment", "Audio Submission",
                              "Teacher Attachment Upload", "Student File Upload", "AI Homework Evaluation",
                              "Plagiarism Detection", "Auto PDF Export"}) {
        auto *chip = new QPushButton(QString::fromUtf8(title));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setObjectName(QStringLiteral("homeworkChip:") + QString::fromUtf8(title));
        const QString route = presentation::PremiumNavigation::resolveRoute(QString::fromUtf8(title));
        connect(chip, &QPushButton::clicked, this, [go, route] {
            if (go) {
                go(route);
            }
        });
        flow->addWidget(chip);
    }
    body->addWidget(chips);
    body->addStretch(1);
}

// ---------------------------------------------------------------------------------------------------------

TeacherHomeworkScreen::TeacherHomeworkScreen(providers::ProviderContainer &container, HomeworkNavigate push,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_push(std::move(push))
{
    setObjectName(QStringLiteral("teacherHomeworkScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Teacher Homework"), frame);
    frame->addAction(QStringLiteral("New Homework"), [this] {
        if (m_push) {
            m_push(kHwBase + QStringLiteral("/new"));
        }
    }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    auto *classField = new presentation::VeltraTextField(QStringLiteral("Class ID"));
    classField->setObjectName(QStringLiteral("homeworkClassFilter"));
    connect(classField, &presentation::VeltraTextField::textChanged, this, [this](const QString &t) { setClassText(t); });
    auto *subject = hwSubjectBox(true, QStringLiteral("homeworkSubjectFilter"));
    connect(subject, &QComboBox::currentIndexChanged, this,
            [this, subject] { setSubject(subject->currentData().toString()); });
    auto *search = new presentation::VeltraTextField(QStringLiteral("Search Title"));
    search->setObjectName(QStringLiteral("homeworkSearch"));
    connect(search, &presentation::VeltraTextField::textChanged, this, [this](const QString &t) { setSearchText(t); });
    auto *filters = new presentation::ResponsiveFormRow;
    filters->addWidget(classField);
    filters->addWidget(subject);
    filters->addWidget(search);
    frame->addFilter(filters);

    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Subject")}, hwDueColumn(),
                             {QStringLiteral("Class")}, {QStringLiteral("Section")}});
    m_list->setObjectName(QStringLiteral("teacherHomeworkList"));
    m_list->list()->setColumnWidth(0, 280);
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homeworks found."),
                          QStringLiteral("Homework you assign appears here."));
    const auto any = [](int) { return true; };
    m_list->addRowAction(QStringLiteral("View Submissions"), QStringLiteral("homeworkViewSubmissions"), any,
                         [this](int row) { openSubmissions(row); });
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("homeworkEdit"), any, [this](int row) {
        if (m_push && row >= 0 && row < int(m_shown.size())) {
            m_push(kHwBase + QStringLiteral("/edit/") + m_shown[size_t(row)].id);
        }
    });
    m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("homeworkDelete"), any,
                         [this](int row) { deleteRow(row); });
    connect(m_list, &ActionList::retryRequested, this,
            [this] { m_container.invalidate(homeworkListProvider(params())); });
    frame->setBody(m_list);
    frame->setRefreshAction([this] { m_container.invalidate(homeworkListProvider(params())); });
    m_confirm = [this](const QString &title) {
        return presentation::ConfirmDialog::ask(this, QStringLiteral("Delete homework?"),
                                                QStringLiteral("\"") + title +
                                                    QStringLiteral("\" and its place in the lists are removed."),
                                                QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    watch();
}

TeacherHomeworkScreen::~TeacherHomeworkScreen() = default;

HomeworkListParams TeacherHomeworkScreen::params() const
{
    HomeworkListParams p;
    if (!m_classText.isEmpty()) {
        p.classId = m_classText;
    }
    if (!m_subject.isEmpty()) {
        p.subject = m_subject;
    }
    return p;
}

void TeacherHomeworkScreen::watch()
{
    QPointer<TeacherHomeworkScreen> self(this);
    m_subscription = m_container.listen(
        homeworkListProvider(params()),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (self) {
                self->show(next);
            }
        },
        providers::ListenOptions {true});
}

void TeacherHomeworkScreen::show(const providers::AsyncValue<std::vector<Homework>> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        m_list->setLoading();
        return;
    }
    if (value.hasError()) {
        m_list->setError(QStringLiteral("Error: ") + hwErrorOf(value));
        return;
    }
    m_all = value.valueOrPrevious().value_or(std::vector<Homework> {});
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    const QString needle = m_search.toLower();
    for (const Homework &h : m_all) {
        if (!needle.isEmpty() && !h.title.toLower().contains(needle) && !h.description.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(h);
        rows.append(QVariantList {h.title, h.subject, h.dueDate.toString(QStringLiteral("dd MMM yyyy")), h.classId,
                                  h.sectionId});
        ids << h.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

void TeacherHomeworkScreen::setClassText(const QString &text)
{
    m_classText = text;
    watch();
}

void TeacherHomeworkScreen::setSubject(const QString &subject)
{
    m_subject = subject;
    watch();
}

void TeacherHomeworkScreen::setSearchText(const QString &text)
{
    m_search = text;
    show(m_container.read(homeworkListProvider(params())));
}

void TeacherHomeworkScreen::deleteRow(int row)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    const Homework homework = m_shown[size_t(row)];
    if (m_confirm && !m_confirm(homework.title)) {
        return;
    }
    fireAndForget(remove(homework), QStringLiteral("HomeworkDelete"));
}

QCoro::Task<> TeacherHomeworkScreen::remove(Homework homework)
{
    QPointer<TeacherHomeworkScreen> self(this);
    QString failure;
    try {
        co_await m_container.read(homeworkListProvider(params()).notifier()).deleteHomework(homework.id);
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error);
        co_return;
    }
    // The unfiltered list reads again too, so every view of it drops the homework.
    if (params() != HomeworkListParams {}) {
        m_container.invalidate(homeworkListProvider(HomeworkListParams {}));
    }
    Toast::show(this, QStringLiteral("Homework deleted"), ToastKind::success);
}

QWidget *TeacherHomeworkScreen::openSubmissions(int row)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return nullptr;
    }
    auto *window = new QWidget(this, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Submissions \u2014 ") + m_shown[size_t(row)].title);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TeacherSubmissionsScreen(m_container, m_shown[size_t(row)].id));
    window->resize(900, 560);
    window->show();
    return window;
}

// ---------------------------------------------------------------------------------------------------------

HomeworkFormScreen::HomeworkFormScreen(providers::ProviderContainer &container, HomeworkNavigate go,
                                       std::optional<QString> id, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("homeworkFormScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, id ? QStringLiteral("Edit Homework") : QStringLiteral("New Homework"), frame);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    m_form = new presentation::FormView;
    m_form->setObjectName(QStringLiteral("homeworkForm"));
    m_form->saveButton()->setText(QStringLiteral("Save Homework"));
    const auto required = presentation::requiredField(QStringLiteral("Required"));
    m_form->addTextField(QStringLiteral("title"), QStringLiteral("Title"), required);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("homeworkDescription"));
    m_description->setTabChangesFocus(true);
    m_description->setMinimumHeight(110);
    m_form->addField(QStringLiteral("Description *"), m_description, [this]() -> std::optional<QString> {
        if (m_description->toPlainText().trimmed().isEmpty()) {
            return QStringLiteral("Required");
        }
        return std::nullopt;
    });
    auto *row = m_form->addRow();
    m_subject = hwSubjectBox(false, QStringLiteral("homeworkSubject"));
    m_form->addField(QStringLiteral("Subject"), m_subject, {}, row);
    m_form->addTextField(QStringLiteral("classId"), QStringLiteral("Class ID"), required, row);
    m_form->addTextField(QStringLiteral("sectionId"), QStringLiteral("Section ID"), required, row);
    m_due = new forms::SafeDateField(QStringLiteral("Due Date"), Clock::instance().now().addDays(1));
    m_due->setObjectName(QStringLiteral("homeworkDueDate"));
    m_form->addField(QStringLiteral("Due Date"), m_due, [this]() -> std::optional<QString> {
        if (!m_due->value()) {
            return QStringLiteral("Required");
        }
        if (m_due->value()->date() < Clock::instance().now().date() && !m_editing) {
            return QStringLiteral("Due date must not be in the past");
        }
        return std::nullopt;
    });
    m_form->addSection(QStringLiteral("Attachments"));
    auto *attachments = new QWidget;
    auto *attachLayout = new QVBoxLayout(attachments);
    attachLayout->setContentsMargins(0, 0, 0, 0);
    m_chips = new QWidget;
    new presentation::FlowLayout(m_chips, 8, 8);
    attachLayout->addWidget(m_chips);
    m_addAttachment = new QPushButton(QStringLiteral("Add Attachment"));
    m_addAttachment->setObjectName(QStringLiteral("homeworkAddAttachment"));
    m_addAttachment->setIcon(presentation::KitIcons::icon(presentation::icons::kAdd,
                                                          theme::AppTheme::current().primary));
    connect(m_addAttachment, &QPushButton::clicked, this, [this] { addAttachment(); });
    attachLayout->addWidget(m_addAttachment, 0, Qt::AlignLeft);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_progress->hide();
    attachLayout->addWidget(m_progress);
    m_form->addField(QString(), attachments);
    connect(m_form, &presentation::FormView::saveRequested, this,
            [this] { fireAndForget(save(), QStringLiteral("HomeworkSave")); });
    connect(m_form, &presentation::FormView::cancelRequested, this, [this] {
        if (m_go && m_form->confirmDiscard()) {
            m_go(kHwBase + QStringLiteral("/teacher"));
        }
    });
    holderLayout->addWidget(m_form);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    frame->setBody(scroll);

    if (id && !id->isEmpty()) {
        m_form->setEnabled(false);
        fireAndForget(load(*id), QStringLiteral("HomeworkFormLoad"));
    } else {
        m_ready = true;
        m_form->markClean();
    }
}

HomeworkFormScreen::~HomeworkFormScreen() = default;

QCoro::Task<> HomeworkFormScreen::load(QString id)
{
    QPointer<HomeworkFormScreen> self(this);
    std::optional<Homework> found;
    QString failure;
    // The loaded unfiltered list when there is one, else the list read now.
    const auto current = m_container.read(homeworkListProvider(HomeworkListParams {}));
    try {
        std::vector<Homework> list;
        if (current.isData() && current.hasValue()) {
            list = *current.valueOrPrevious();
        } else {
            auto keep = m_container.listen(homeworkListProvider(HomeworkListParams {}), [](const auto &, const auto &) {});
            const HomeworkListParams all;
            list = co_await m_container.read(homeworkListProvider(all).future());
        }
        for (const Homework &h : list) {
            if (h.id == id) {
                found = h;
                break;
            }
        }
        if (!found) {
            failure = QStringLiteral("Homework not found");
        }
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (found) {
        fill(*found);
        m_form->setEnabled(true);
    } else {
        m_loadError = failure;
        m_form->setFormError(failure);
        m_form->saveButton()->setEnabled(false);
        m_form->setEnabled(true);
        m_form->saveButton()->setEnabled(false);
    }
    m_ready = true;
    emit ready();
}

void HomeworkFormScreen::fill(const Homework &homework)
{
    m_editing = homework;
    m_form->textField(QStringLiteral("title"))->setText(homework.title);
    m_description->setPlainText(homework.description);
    const int subject = m_subject->findText(homework.subject);
    if (subject >= 0) {
        m_subject->setCurrentIndex(subject);
    } else if (!homework.subject.isEmpty()) {
        m_subject->addItem(homework.subject, homework.subject);
        m_subject->setCurrentIndex(m_subject->count() - 1);
    }
    m_form->textField(QStringLiteral("classId"))->setText(homework.classId);
    m_form->textField(QStringLiteral("sectionId"))->setText(homework.sectionId);
    m_due->setValue(homework.dueDate);
    m_attachments = homework.attachments;
    showAttachments();
    m_form->markClean();
}

void HomeworkFormScreen::showAttachments()
{
    auto *flow = static_cast<presentation::FlowLayout *>(m_chips->layout());
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_attachments.size(); ++i) {
        auto *chip = new QPushButton(QStringLiteral("Attachment %1").arg(i + 1));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setObjectName(QStringLiteral("homeworkAttachment:%1").arg(i + 1));
        chip->setToolTip(QStringLiteral("Remove ") + m_attachments[i]);
        chip->setIcon(presentation::KitIcons::icon(presentation::icons::kClose, theme::AppTheme::current().onSurfaceVariant, 14));
        connect(chip, &QPushButton::clicked, this, [this, i] { removeAttachment(i); });
        flow->addWidget(chip);
    }
    emit attachmentsChanged();
}

void HomeworkFormScreen::removeAttachment(int index)
{
    if (index >= 0 && index < m_attachments.size()) {
        m_attachments.removeAt(index);
        m_form->markDirty();
        showAttachments();
    }
}

void HomeworkFormScreen::setUploading(bool uploading)
{
    m_uploading = uploading;
    m_progress->setVisible(uploading);
    m_addAttachment->setEnabled(!uploading);
    m_form->saveButton()->setEnabled(!uploading && m_loadError.isEmpty());
}

void HomeworkFormScreen::addAttachment()
{
    if (m_uploading) {
        return;
    }
    fireAndForget(upload(), QStringLiteral("HomeworkAttachment"));
}

QCoro::Task<> HomeworkFormScreen::upload()
{
    QPointer<HomeworkFormScreen> self(this);
    if (hwUid(m_container).isEmpty()) {
        Toast::show(this, QStringLiteral("Not authenticated"), ToastKind::error, 4000);
        co_return;
    }
    setUploading(true);
    const QString folder = QStringLiteral("homework_attachments/") + hwUserSchool(m_container) + QLatin1Char('/');
    std::optional<QString> url;
    try {
        url = co_await hwPickAndUpload(m_container, folder, QPointer<QWidget>(this));
    } catch (const std::exception &error) {
        if (self) {
            Toast::show(this, hwErrorOf(error), ToastKind::error, 4000);
        }
    }
    if (!self) {
        co_return;
    }
    setUploading(false);
    if (url) {
        m_attachments.append(*url);
        m_form->markDirty();
        showAttachments();
    }
}

QCoro::Task<> HomeworkFormScreen::save()
{
    QPointer<HomeworkFormScreen> self(this);
    if (m_saving || m_uploading || !m_ready || !m_loadError.isEmpty()) {
        co_return;
    }
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        m_form->setFormError(QStringLiteral("Error: Not authenticated"));
        co_return;
    }
    const QDateTime now = Clock::instance().now();
    Homework h;
    h.id = m_editing ? m_editing->id : QString();
    h.schoolId = m_editing ? m_editing->schoolId : user->schoolId.value_or(QString());
    h.classId = m_form->textField(QStringLiteral("classId"))->text().trimmed();
    h.sectionId = m_form->textField(QStringLiteral("sectionId"))->text().trimmed();
    h.subject = m_subject->currentData().toString();
    h.title = m_form->textField(QStringLiteral("title"))->text().trimmed();
    h.description = m_description->toPlainText();
    h.dueDate = *m_due->value();
    h.attachments = m_attachments;
    h.teacherId = m_editing ? m_editing->teacherId : user->uid;
    h.assignedDate = m_editing ? m_editing->assignedDate : now;
    h.status = m_editing ? m_editing->status : QStringLiteral("Active");
    h.createdAt = m_editing ? m_editing->createdAt : now;
    h.updatedAt = now;
    m_saving = true;
    m_form->setSaving(true);
    m_form->setFormError({});
    QString failure;
    try {
        auto &list = m_container.read(homeworkListProvider(HomeworkListParams {}).notifier());
        if (m_editing) {
            co_await list.updateHomework(h);
        } else {
            co_await list.addHomework(h);
        }
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    m_form->setSaving(false);
    if (!failure.isEmpty()) {
        m_form->setFormError(failure);
        Toast::show(this, failure, ToastKind::error, 4000);
        co_return;
    }
    m_form->markClean();
    Toast::show(this, QStringLiteral("Homework saved"), ToastKind::success);
    emit saved();
    if (m_go) {
        m_go(kHwBase + QStringLiteral("/teacher"));
    }
}

// ---------------------------------------------------------------------------------------------------------

TeacherSubmissionsScreen::TeacherSubmissionsScreen(providers::ProviderContainer &container, QString homeworkId,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_homeworkId(std::move(homeworkId))
{
    setObjectName(QStringLiteral("teacherSubmissionsScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Submissions"), frame);
    m_list = new ActionList({{QStringLiteral("Student ID")},
                             {QStringLiteral("Status")},
                             {QStringLiteral("Grade")},
                             {QStringLiteral("Student Remarks")},
                             {QStringLiteral("Teacher Remarks")},
                             {QStringLiteral("Files"), Qt::AlignRight | Qt::AlignVCenter}});
    m_list->setObjectName(QStringLiteral("submissionList"));
    m_list->setEmptyState(presentation::icons::kInbox, QStringLiteral("No submissions yet."),
                          QStringLiteral("Submissions appear here as students hand in their work."));
    m_list->addRowAction(QStringLiteral("View File"), QStringLiteral("submissionViewFile"),
                         [this](int row) { return !m_submissions[size_t(row)].studentAttachments.isEmpty(); },
                         [this](int row) { viewFiles(row); });
    m_list->addRowAction(QStringLiteral("Grade Submission"), QStringLiteral("submissionGrade"), [](int) { return true; },
                         [this](int row) { gradeRow(row); });
    connect(m_list, &ActionList::retryRequested, this,
            [this] { m_container.invalidate(teacherSubmissionsProvider(m_homeworkId)); });
    frame->setBody(m_list);
    frame->setRefreshAction([this] { m_container.invalidate(teacherSubmissionsProvider(m_homeworkId)); });
    QPointer<TeacherSubmissionsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        teacherSubmissionsProvider(m_homeworkId),
        [self](const auto &, const providers::AsyncValue<std::vector<HomeworkSubmission>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + hwErrorOf(next));
                return;
            }
            self->m_submissions = next.valueOrPrevious().value_or(std::vector<HomeworkSubmission> {});
            QList<QVariantList> rows;
            QStringList ids;
            for (const HomeworkSubmission &s : self->m_submissions) {
                rows.append(QVariantList {s.studentId, s.status, s.grade.value_or(QString()),
                                          s.studentRemarks.value_or(QString()), s.teacherRemarks.value_or(QString()),
                                          int(s.studentAttachments.size())});
                ids << s.id;
            }
            self->m_list->setRows(std::move(rows), std::move(ids));
        },
        providers::ListenOptions {true}));
}

TeacherSubmissionsScreen::~TeacherSubmissionsScreen() = default;

void TeacherSubmissionsScreen::viewFiles(int row)
{
    if (row < 0 || row >= int(m_submissions.size())) {
        return;
    }
    const QStringList files = m_submissions[size_t(row)].studentAttachments;
    if (files.size() == 1) {
        hwOpenUrl(m_container, this, files.first());
        return;
    }
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < files.size(); ++i) {
        const QString url = files[i];
        menu->addAction(QStringLiteral("View File %1").arg(i + 1), this, [this, url] { hwOpenUrl(m_container, this, url); });
    }
    menu->popup(QCursor::pos());
}

void TeacherSubmissionsScreen::gradeRow(int row)
{
    if (row < 0 || row >= int(m_submissions.size())) {
        return;
    }
    const QString submissionId = m_submissions[size_t(row)].id;
    auto *dialog = new presentation::FormDialog(QStringLiteral("Grade Submission"), this);
    dialog->setObjectName(QStringLiteral("gradeDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    presentation::FormView *form = dialog->form();
    form->addTextField(QStringLiteral("grade"), QStringLiteral("Grade (e.g., A, B, 90/100)"));
    form->addTextField(QStringLiteral("remarks"), QStringLiteral("Teacher Remarks"));
    form->saveButton()->setText(QStringLiteral("Save"));
    QPointer<presentation::FormDialog> guard(dialog);
    connect(form, &presentation::FormView::saveRequested, dialog, [this, guard, submissionId] {
        if (!guard) {
            return;
        }
        const auto values = guard->form()->values();
        guard->form()->setSaving(true);
        auto grade = [](providers::ProviderContainer &container, QString homeworkId, QString id, QString g, QString r,
                        QPointer<presentation::FormDialog> dialog) -> QCoro::Task<> {
            QString failure;
            try {
                co_await container.read(teacherSubmissionsProvider(homeworkId).notifier())
                    .gradeSubmission(id, std::optional<QString>(g), std::optional<QString>(r));
            } catch (const std::exception &error) {
                failure = hwErrorOf(error);
            }
            if (!dialog) {
                co_return;
            }
            dialog->form()->setSaving(false);
            if (!failure.isEmpty()) {
                dialog->form()->setFormError(failure);
                co_return;
            }
            dialog->form()->markClean();
            dialog->accept();
        };
        fireAndForget(grade(m_container, m_homeworkId, submissionId, values.value(QStringLiteral("grade")),
                            values.value(QStringLiteral("remarks")), guard),
                      QStringLiteral("HomeworkGrade"));
    });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    if (m_hook) {
        m_hook(dialog);
    }
    dialog->open();
}

// ---------------------------------------------------------------------------------------------------------

StudentHomeworkScreen::StudentHomeworkScreen(providers::ProviderContainer &container, std::optional<QString> studentId,
                                             std::optional<QString> classId, std::optional<QString> sectionId,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studentHomeworkScreen"));
    const QString uid = hwUid(m_container);
    m_studentId = studentId.value_or(uid);
    m_self = !uid.isEmpty() && uid == m_studentId;
    m_params.classId = std::move(classId);
    m_params.sectionId = std::move(sectionId);
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    if (uid.isEmpty()) {
        m_message = new QLabel(QStringLiteral("Please sign in to view homework."));
        m_message->setAlignment(Qt::AlignCenter);
        frame->setBody(m_message);
        return;
    }
    auto *subject = hwSubjectBox(true, QStringLiteral("studentHomeworkSubject"));
    connect(subject, &QComboBox::currentIndexChanged, this,
            [this, subject] { setSubject(subject->currentData().toString()); });
    auto *search = new presentation::VeltraTextField(QStringLiteral("Search"));
    search->setObjectName(QStringLiteral("studentHomeworkSearch"));
    connect(search, &presentation::VeltraTextField::textChanged, this, [this](const QString &t) { setSearchText(t); });
    auto *filters = new presentation::ResponsiveFormRow;
    filters->addWidget(subject);
    filters->addWidget(search);
    frame->addFilter(filters);

    auto *splitter = new QSplitter(Qt::Horizontal);
    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Subject")}, hwDueColumn(),
                             {QStringLiteral("Submission")}, {QStringLiteral("Grade")}});
    m_list->setObjectName(QStringLiteral("studentHomeworkList"));
    m_list->list()->setColumnWidth(0, 240);
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homework assigned yet."),
                          QStringLiteral("Homework of the class appears here."));
    connect(m_list, &ActionList::selectionEdited, this, [this] {
        const int row = m_list->currentRow();
        m_selected = row >= 0 ? m_list->idAt(row) : QString();
        showDetail();
    });
    connect(m_list, &ActionList::retryRequested, this, [this] {
        m_container.invalidate(homeworkListProvider(m_params));
        m_container.invalidate(studentSubmissionsProvider(m_studentId));
    });
    splitter->addWidget(m_list);
    auto *detailScroll = new QScrollArea;
    detailScroll->setWidgetResizable(true);
    detailScroll->setFrameShape(QFrame::NoFrame);
    m_detail = new QWidget;
    m_detail->setObjectName(QStringLiteral("homeworkDetail"));
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(16, 12, 16, 12);
    detailScroll->setWidget(m_detail);
    splitter->addWidget(detailScroll);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({640, 420});
    frame->setBody(splitter);
    frame->setRefreshAction([this] {
        m_container.invalidate(homeworkListProvider(m_params));
        m_container.invalidate(studentSubmissionsProvider(m_studentId));
    });

    QPointer<StudentHomeworkScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        homeworkListProvider(m_params),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (self) {
                self->m_homework = next;
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        studentSubmissionsProvider(m_studentId),
        [self](const auto &, const providers::AsyncValue<std::vector<HomeworkSubmission>> &next) {
            if (self) {
                self->m_submissions = next;
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
}

StudentHomeworkScreen::~StudentHomeworkScreen() = default;

void StudentHomeworkScreen::setSubject(const QString &subject)
{
    m_subject = subject;
    refresh();
}

void StudentHomeworkScreen::setSearchText(const QString &text)
{
    m_search = text;
    refresh();
}

QString StudentHomeworkScreen::message() const
{
    return m_message ? m_message->text() : QString();
}

std::optional<HomeworkSubmission> StudentHomeworkScreen::submissionOf(const QString &homeworkId) const
{
    if (!m_submissions || !m_submissions->hasValue()) {
        return std::nullopt;
    }
    for (const HomeworkSubmission &s : *m_submissions->valueOrPrevious()) {
        if (s.homeworkId == homeworkId) {
            return s;
        }
    }
    return std::nullopt;
}

void StudentHomeworkScreen::refresh()
{
    if (!m_list || !m_homework || !m_submissions) {
        return;
    }
    if ((m_homework->isLoading() && !m_homework->hasValue()) ||
        (m_submissions->isLoading() && !m_submissions->hasValue())) {
        m_list->setLoading();
        return;
    }
    if (m_homework->hasError() || m_submissions->hasError()) {
        m_list->setError(QStringLiteral("Error: ") +
                         (m_homework->hasError() ? hwErrorOf(*m_homework) : hwErrorOf(*m_submissions)));
        return;
    }
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    const QString needle = m_search.toLower();
    for (const Homework &h : m_homework->valueOrPrevious().value_or(std::vector<Homework> {})) {
        if (!m_subject.isEmpty() && h.subject.toLower() != m_subject.toLower()) {
            continue;
        }
        if (!needle.isEmpty() && !h.title.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(h);
        const auto submission = submissionOf(h.id);
        rows.append(QVariantList {h.title, h.subject, h.dueDate.toString(QStringLiteral("dd MMM")),
                                  submission ? submission->status : QStringLiteral("not submitted"),
                                  submission ? submission->grade.value_or(QString()) : QString()});
        ids << h.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
    if (m_selected.isEmpty() && !m_shown.empty()) {
        m_selected = m_shown.front().id;
    }
    if (!m_selected.isEmpty()) {
        m_list->selectId(m_selected);
    }
    showDetail();
    emit changed();
}

void StudentHomeworkScreen::selectHomework(const QString &homeworkId)
{
    m_selected = homeworkId;
    if (m_list) {
        m_list->selectId(homeworkId);
    }
    showDetail();
}

QString StudentHomeworkScreen::detailText() const
{
    QStringList texts;
    for (const QLabel *label : m_detail->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

void StudentHomeworkScreen::showDetail()
{
    while (QLayoutItem *item = m_detailLayout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->deleteLater();
            item->widget()->hide();
        }
        delete item;
    }
    m_mode.clear();
    const auto it = std::find_if(m_shown.begin(), m_shown.end(), [this](const Homework &h) { return h.id == m_selected; });
    if (it == m_shown.end()) {
        return;
    }
    const Homework h = *it;
    auto addLabel = [this](const QString &text, bool bold = false, bool muted = false) {
        auto *label = new QLabel(text);
        label->setWordWrap(true);
        if (bold) {
            label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
        }
        if (muted) {
            label->setProperty("kitText", QStringLiteral("muted"));
        }
        m_detailLayout->addWidget(label);
        return label;
    };
    auto addFileButtons = [this](const QString &label, const QStringList &files, const QString &objectPrefix) {
        auto *row = new QWidget;
        auto *flow = new presentation::FlowLayout(row, 8, 8);
        for (int i = 0; i < files.size(); ++i) {
            auto *button = new QPushButton(label);
            button->setObjectName(objectPrefix + QString::number(i + 1));
            const QString url = files[i];
            connect(button, &QPushButton::clicked, this, [this, url] { openFile(url); });
            flow->addWidget(button);
        }
        m_detailLayout->addWidget(row);
    };
    addLabel(h.title, true);
    addLabel(h.subject + QStringLiteral(" \u2022 Due: ") + h.dueDate.toString(QStringLiteral("dd MMM")), false, true);
    addLabel(QStringLiteral("Description:"), true);
    addLabel(h.description);
    if (!h.attachments.isEmpty()) {
        addLabel(QStringLiteral("Teacher Attachments:"), true);
        addFileButtons(QStringLiteral("View File"), h.attachments, QStringLiteral("teacherFile:"));
    }
    const auto submission = submissionOf(h.id);
    if (submission && (submission->status == QLatin1String("completed") || submission->status == QLatin1String("graded"))) {
        m_mode = submission->status;
        addLabel(QStringLiteral("Your Submission"), true);
        if (submission->studentRemarks && !submission->studentRemarks->isEmpty()) {
            addLabel(*submission->studentRemarks);
        }
        addFileButtons(QStringLiteral("Submitted File"), submission->studentAttachments, QStringLiteral("submittedFile:"));
        if (submission->status == QLatin1String("graded")) {
            addLabel(QStringLiteral("Grade: ") + submission->grade.value_or(QStringLiteral("N/A")), true);
            if (submission->teacherRemarks && !submission->teacherRemarks->isEmpty()) {
                addLabel(QStringLiteral("Teacher Note: ") + *submission->teacherRemarks);
            }
        } else if (m_self) {
            auto *undo = new QPushButton(QStringLiteral("Unsubmit"));
            undo->setObjectName(QStringLiteral("homeworkUnsubmit"));
            undo->setEnabled(!m_busy);
            connect(undo, &QPushButton::clicked, this, [this] { unsubmit(); });
            m_detailLayout->addWidget(undo, 0, Qt::AlignLeft);
        }
        m_detailLayout->addStretch(1);
        return;
    }
    if (!m_self) {
        addLabel(QStringLiteral("Not submitted yet."), false, true);
        m_detailLayout->addStretch(1);
        return;
    }
    m_mode = QStringLiteral("submit");
    addLabel(QStringLiteral("Your Submission:"), true);
    auto *remarks = new presentation::VeltraTextField(QString());
    remarks->setObjectName(QStringLiteral("homeworkRemarks"));
    remarks->setHint(QStringLiteral("Add remarks (optional)"));
    remarks->setText(m_remarks.value(h.id));
    const QString id = h.id;
    connect(remarks, &presentation::VeltraTextField::textChanged, this,
            [this, id](const QString &text) { m_remarks[id] = text; });
    m_detailLayout->addWidget(remarks);
    const QStringList uploads = m_uploads.value(id);
    auto *chips = new QWidget;
    auto *flow = new presentation::FlowLayout(chips, 8, 8);
    for (int i = 0; i < uploads.size(); ++i) {
        auto *chip = new QPushButton(QStringLiteral("Attached File"));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setObjectName(QStringLiteral("attachedFile:%1").arg(i + 1));
        chip->setToolTip(QStringLiteral("Remove"));
        connect(chip, &QPushButton::clicked, this, [this, id, i] {
            m_uploads[id].removeAt(i);
            showDetail();
        });
        flow->addWidget(chip);
    }
    m_detailLayout->addWidget(chips);
    auto *buttons = new QWidget;
    auto *buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    auto *attach = new QPushButton(QStringLiteral("Attach File"));
    attach->setObjectName(QStringLiteral("homeworkAttachFile"));
    attach->setEnabled(!m_busy);
    connect(attach, &QPushButton::clicked, this, [this] { attachFile(); });
    auto *submitButton = new presentation::VeltraPrimaryButton(QStringLiteral("Submit Homework"));
    submitButton->setObjectName(QStringLiteral("homeworkSubmit"));
    submitButton->setEnabled(!m_busy);
    connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
    buttonsLayout->addWidget(attach);
    buttonsLayout->addWidget(submitButton);
    buttonsLayout->addStretch(1);
    m_detailLayout->addWidget(buttons);
    m_detailLayout->addStretch(1);
}

void StudentHomeworkScreen::openFile(const QString &url)
{
    hwOpenUrl(m_container, this, url);
}

void StudentHomeworkScreen::attachFile()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    fireAndForget(upload(m_selected), QStringLiteral("HomeworkSubmissionFile"));
}

QCoro::Task<> StudentHomeworkScreen::upload(QString homeworkId)
{
    QPointer<StudentHomeworkScreen> self(this);
    m_busy = true;
    showDetail();
    const QString folder = QStringLiteral("homework_submissions/") + hwUserSchool(m_container) + QLatin1Char('/') +
                           m_studentId + QLatin1Char('/');
    std::optional<QString> url;
    try {
        url = co_await hwPickAndUpload(m_container, folder, QPointer<QWidget>(this));
    } catch (const std::exception &error) {
        if (self) {
            Toast::show(this, hwErrorOf(error), ToastKind::error, 4000);
        }
    }
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (url) {
        m_uploads[homeworkId].append(*url);
    }
    showDetail();
    emit changed();
}

void StudentHomeworkScreen::submit()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    fireAndForget(mark(m_selected, QStringLiteral("completed"), m_uploads.value(m_selected), m_remarks.value(m_selected)),
                  QStringLiteral("HomeworkSubmit"));
}

void StudentHomeworkScreen::unsubmit()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    fireAndForget(mark(m_selected, QStringLiteral("pending"), {}, QString()), QStringLiteral("HomeworkUnsubmit"));
}

QCoro::Task<> StudentHomeworkScreen::mark(QString homeworkId, QString status, QStringList files, QString remarks)
{
    QPointer<StudentHomeworkScreen> self(this);
    m_busy = true;
    showDetail();
    QString failure;
    try {
        co_await m_container.read(studentSubmissionsProvider(m_studentId).notifier())
            .markSubmission(homeworkId, status, files, remarks);
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error, 4000);
    } else {
        Toast::show(this, status == QLatin1String("pending") ? QStringLiteral("Submission withdrawn")
                                                             : QStringLiteral("Homework submitted"),
                    ToastKind::success);
    }
    showDetail();
    emit changed();
}

// ---------------------------------------------------------------------------------------------------------

ParentHomeworkScreen::ParentHomeworkScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("parentHomeworkScreen"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("parentHomeworkMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_message);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("parentHomeworkTabs"));
    m_tabs->hide();
    m_layout->addWidget(m_tabs);
    QPointer<ParentHomeworkScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        parentChildrenProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<students::Student>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_message->setText(QStringLiteral("Loading\u2026"));
                self->m_message->show();
                return;
            }
            if (next.hasError()) {
                self->m_message->setText(QStringLiteral("Error: ") + hwErrorOf(next));
                self->m_message->show();
                return;
            }
            const auto children = next.valueOrPrevious().value_or(std::vector<students::Student> {});
            while (self->m_tabs->count() > 0) {
                QWidget *page = self->m_tabs->widget(0);
                self->m_tabs->removeTab(0);
                page->deleteLater();
            }
            delete self->m_single;
            self->m_single = nullptr;
            if (children.empty()) {
                self->m_message->setText(QStringLiteral("No linked children found."));
                self->m_message->show();
                self->m_tabs->hide();
                return;
            }
            self->m_message->hide();
            if (children.size() == 1) {
                const students::Student &child = children.front();
                self->m_single = new StudentHomeworkScreen(self->m_container, child.id, child.classId, child.sectionId);
                self->m_layout->addWidget(self->m_single);
                self->m_tabs->hide();
                return;
            }
            for (const students::Student &child : children) {
                self->m_tabs->addTab(new StudentHomeworkScreen(self->m_container, child.id, child.classId, child.sectionId),
                                     child.firstName + QLatin1Char(' ') + child.lastName);
            }
            self->m_tabs->show();
        },
        providers::ListenOptions {true}));
}

ParentHomeworkScreen::~ParentHomeworkScreen() = default;

QString ParentHomeworkScreen::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

// ---------------------------------------------------------------------------------------------------------

HomeworkListScreen::HomeworkListScreen(providers::ProviderContainer &container, HomeworkNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("homeworkListScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Due")}, {QStringLiteral("Subject")}});
    m_list->setObjectName(QStringLiteral("homeworkList"));
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homework records found."),
                          QStringLiteral("Homework of the school appears here."));
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("homeworkListEdit"), [](int) { return true; },
                         [this, push](int row) {
                             if (push && row >= 0 && row < int(m_rows.size())) {
                                 push(kHwBase + QStringLiteral("/edit/") + m_rows[size_t(row)].id);
                             }
                         });
    const auto reread = [this] { m_container.invalidate(homeworkListProvider(HomeworkListParams {})); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    frame->setBody(m_list);
    QPointer<HomeworkListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        homeworkListProvider(HomeworkListParams {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + hwErrorOf(next));
                return;
            }
            self->m_rows = next.valueOrPrevious().value_or(std::vector<Homework> {});
            QList<QVariantList> rows;
            QStringList ids;
            for (const Homework &h : self->m_rows) {
                rows.append(QVariantList {h.title, QStringLiteral("Due: ") + h.dueDate.date().toString(Qt::ISODate),
                                          QStringLiteral("Subject: ") + h.subject});
                ids << h.id;
            }
            self->m_list->setRows(std::move(rows), std::move(ids));
        },
        providers::ListenOptions {true}));
}

HomeworkListScreen::~HomeworkListScreen() = default;

// ---------------------------------------------------------------------------------------------------------

HomeworkReportsScreen::HomeworkReportsScreen(HomeworkNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeworkReportsScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework Reports"), frame);
    QVBoxLayout *body = hwScrollBody(frame);
    body->addWidget(hwHeading(QStringLiteral("Generate Reports")));
    const struct
    {
        const char *title;
        const char *subtitle;
        const char *message;
    } reports[] = {
        {"Homework Summary", "View general overview of homework submissions.", "Generating Summary Report..."},
        {"Class-wise Report", "Completion rates by class", "Generating Class-wise Report..."},
        {"Subject-wise Report", "Homework distribution across subjects", "Generating Subject-wise Report..."},
    };
    for (const auto &report : reports) {
        auto *card = new presentation::VeltraCard;
        card->setPadding(16);
        card->setTappable(true);
        card->setObjectName(QStringLiteral("homeworkReport:") + QString::fromUtf8(report.title));
        auto *cardLayout = new QVBoxLayout(card->body());
        cardLayout->setContentsMargins(0, 0, 0, 0);
        auto *title = new QLabel(QString::fromUtf8(report.title));
        title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
        auto *subtitle = new QLabel(QString::fromUtf8(report.subtitle));
        subtitle->setProperty("kitText", QStringLiteral("muted"));
        cardLayout->addWidget(title);
        cardLayout->addWidget(subtitle);
        const QString message = QString::fromUtf8(report.message);
        connect(card, &presentation::VeltraCard::tapped, this, [this, message] { Toast::show(this, message); });
        body->addWidget(card);
    }
    auto *exports = new QWidget;
    auto *flow = new presentation::FlowLayout(exports, 16, 16);
    for (const char *title : {"Export to PDF", "Export to Excel", "Auto PDF Export"}) {
        auto *button = new QPushButton(QString::fromUtf8(title));
        button->setObjectName(QStringLiteral("homeworkExport:") + QString::fromUtf8(title));
        const QString route = presentation::PremiumNavigation::resolveRoute(QString::fromUtf8(title));
        connect(button, &QPushButton::clicked, this, [go, route] {
            if (go) {
                go(route);
            }
        });
        flow->addWidget(button);
    }
    body->addWidget(exports);
    body->addStretch(1);
}

} // namespace veltra::homework
