#include "features/examinations/presentation/examination_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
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
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace veltra::examinations {

using presentation::ActionList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

template<typename T> QString examErrorOf(const providers::AsyncValue<T> &value)
{
    if (!value.error()) {
        return {};
    }
    const auto &failure = value.error()->failure();
    return failure ? failure->message() : value.error()->message();
}

QString examErrorOf(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const providers::FailureError *>(&error)) {
        return failure->failure().message();
    }
    return QString::fromUtf8(error.what());
}

const auth::AppUser *examUser(const auth::AuthState &state)
{
    return state.userOrNull();
}

bool examHas(providers::ProviderContainer &container, auth::AppPermission permission)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    return user && user->hasPermission(permission);
}

// The effective school, else the user's, else "".
QString examSchool(providers::ProviderContainer &container)
{
    const auto effective = container.read(auth::effectiveSchoolIdProvider);
    if (effective && !effective->isEmpty()) {
        return *effective;
    }
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    return user ? user->schoolId.value_or(QString()) : QString();
}

ScreenFrame *examFrame(QWidget *screen, const QString &title)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

QVBoxLayout *examScrollBody(ScreenFrame *frame, int margin = 24)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(theme::tokens::kSpaceL);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    frame->setBody(scroll);
    return layout;
}

QLabel *examBold(const QString &text, theme::TextStyle style = theme::TextStyle::titleMedium)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(style, QFont::Bold));
    label->setWordWrap(true);
    return label;
}

// A centred message in place of a screen's body ("Permission denied").
QLabel *examDenied(ScreenFrame *frame, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("examDenied"));
    label->setAlignment(Qt::AlignCenter);
    frame->setBody(label);
    return label;
}

// A number of an analytics map in its plain text form: integers as such, other numbers in shortest form.
QString examNumberText(const Json &value)
{
    if (value.is_number_integer()) {
        return QString::number(value.get<long long>());
    }
    if (value.is_number()) {
        return doubleToText(value.get<double>());
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QStringLiteral("0");
}

QString examNames(const Json &list)
{
    QStringList names;
    if (list.is_array()) {
        for (const Json &item : list) {
            names << (item.is_string() ? QString::fromStdString(item.get<std::string>()) : examNumberText(item));
        }
    }
    return names.join(QStringLiteral(", "));
}

const Json &examField(const Json &map, const char *key)
{
    static const Json kNull;
    if (!map.is_object()) {
        return kNull;
    }
    const auto it = map.find(key);
    return it == map.end() ? kNull : *it;
}

presentation::KitColumn examStatusColumn(const QString &title)
{
    return {title, Qt::AlignLeft | Qt::AlignVCenter, {}, {}};
}

void examBadgeColumn(ActionList *list, int column)
{
    list->list()->view()->setItemDelegateForColumn(
        column, new presentation::StatusBadgeDelegate(
                    [](const QString &status) {
                        return status == kReportCardPublished ? presentation::ErpBadgeStatus::success
                                                              : presentation::ErpBadgeStatus::warning;
                    },
                    list));
}

} // namespace

QString examPercentText(double percentage)
{
    return toFixedText(percentage, 1);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationDashboardScreen::ExaminationDashboardScreen(providers::ProviderContainer &container, ExamNavigate go,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("examinationDashboardScreen"));
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    const bool manager = user && user->hasPermission(auth::AppPermission::examManage);
    const bool enterer = user && user->hasPermission(auth::AppPermission::marksEnter);
    ScreenFrame *frame = examFrame(this, QStringLiteral("Examinations"));
    QVBoxLayout *body = examScrollBody(frame);
    m_heading = examBold(manager ? QStringLiteral("Examination & Marks") : QStringLiteral("My Examinations"),
                         theme::TextStyle::titleLarge);
    m_heading->setObjectName(QStringLiteral("examHeading"));
    body->addWidget(m_heading);
    struct Card
    {
        QString title;
        QString route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    };
    std::vector<Card> cards;
    if (manager) {
        cards = {{QStringLiteral("Exam Management"), kExamBase + QStringLiteral("/list"), presentation::icons::kAssignment,
                  theme::Accent::blue},
                 {QStringLiteral("Marks Entry"), kExamBase + QStringLiteral("/marks-entry"), presentation::icons::kEditNote,
                  theme::Accent::violet},
                 {QStringLiteral("Result Engine"), kExamBase + QStringLiteral("/result-engine"),
                  presentation::icons::kQueryStats, theme::Accent::emerald},
                 {QStringLiteral("Student Results"), kExamBase + QStringLiteral("/results"), presentation::icons::kGrading,
                  theme::Accent::orange},
                 // The reports area of the program, not an examination location.
                 {QStringLiteral("Reports"), QStringLiteral("/dashboard/reports"), presentation::icons::kAnalytics,
                  theme::Accent::crimson}};
    } else {
        cards.push_back({QStringLiteral("My Exams"), kExamBase + QStringLiteral("/list"), presentation::icons::kAssignment,
                         theme::Accent::blue});
        if (enterer) {
            cards.push_back({QStringLiteral("Marks Entry"), kExamBase + QStringLiteral("/marks-entry"),
                             presentation::icons::kEditNote, theme::Accent::violet});
        }
        cards.push_back({QStringLiteral("My Results"),
                         kExamBase + QStringLiteral("/student-report-cards/") + (user ? user->uid : QString()),
                         presentation::icons::kGrading, theme::Accent::orange});
    }
    // Tiles of at most 250, flowing onto as many lines as the width needs.
    auto *grid = new QWidget;
    auto *gridFlow = new presentation::FlowLayout(grid, 16, 16);
    for (const Card &card : cards) {
        auto *tile = new presentation::DashboardCard(card.title, card.icon, card.accent);
        tile->setObjectName(QStringLiteral("examCard:") + card.title);
        const QString title = card.title;
        connect(tile, &presentation::DashboardCard::tapped, this, [this, title] { open(title); });
        tile->setFixedSize(232, 150);
        gridFlow->addWidget(tile);
        m_cards.append({card.title, card.route});
    }
    body->addWidget(grid);
    if (manager) {
        m_statistics = true;
        auto *stats = new presentation::ResponsiveStatGrid;
        stats->setObjectName(QStringLiteral("examStatistics"));
        const struct
        {
            const char *title;
            const char *value;
            presentation::IconGlyph icon;
            theme::Accent accent;
        } figures[] = {{"Upcoming Exams", "2", presentation::icons::kEvent, theme::Accent::blue},
                       {"Published Results", "5", presentation::icons::kTaskAlt, theme::Accent::green},
                       {"Pending Marks", "3", presentation::icons::kPendingActions, theme::Accent::orange},
                       {"Class Average", "78%", presentation::icons::kTrendingUp, theme::Accent::violet}};
        for (const auto &f : figures) {
            auto *kpi = new presentation::EnterpriseKpiCard(QString::fromUtf8(f.title), QString::fromUtf8(f.value), f.icon);
            kpi->setAccent(f.accent);
            stats->addWidget(kpi);
        }
        body->addWidget(stats);
    }
    body->addStretch(1);
}

QString ExaminationDashboardScreen::heading() const
{
    return m_heading->text();
}

void ExaminationDashboardScreen::open(const QString &title)
{
    for (const auto &card : std::as_const(m_cards)) {
        if (card.first == title && m_go) {
            m_go(card.second);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------

ExaminationListScreen::ExaminationListScreen(providers::ProviderContainer &container, ExamNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("examinationListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Examinations"));
    QLineEdit *search = frame->enableSearch(QStringLiteral("Search Exams"));
    search->setObjectName(QStringLiteral("examSearch"));
    connect(frame, &ScreenFrame::searchChanged, this, [this](const QString &text) { setSearchText(text); });
    const bool manager = examHas(m_container, auth::AppPermission::examManage);
    if (manager) {
        frame->addAction(QStringLiteral("New Exam"), [push] {
            if (push) {
                push(kExamBase + QStringLiteral("/new"));
            }
        }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    }
    m_list = new ActionList({{QStringLiteral("Name")}, {QStringLiteral("Term")}, {QStringLiteral("Class")},
                             {QStringLiteral("Start")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("examList"));
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No exams found."),
                          QStringLiteral("Examinations of the school appear here."));
    m_list->list()->view()->setItemDelegateForColumn(
        4, new presentation::StatusBadgeDelegate(
               [](const QString &) { return presentation::ErpBadgeStatus::info; }, m_list));
    m_list->addRowAction(manager ? QStringLiteral("Edit") : QStringLiteral("Open"), QStringLiteral("examEdit"),
                         [](int) { return true; }, [this, push](int row) {
                             if (push && row >= 0 && row < int(m_shown.size())) {
                                 push(kExamBase + QLatin1Char('/') + m_shown[size_t(row)].id);
                             }
                         });
    if (manager) {
        m_delete = m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("examDelete"), [](int) { return true; },
                                        [this](int row) { deleteRow(row); });
        m_delete->setProperty("variant", QStringLiteral("danger"));
    }
    const auto reread = [this] { m_container.invalidate(examinationListProvider(ExaminationListArgs {})); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    frame->setBody(m_list);
    m_confirm = [this](const QString &name) {
        return presentation::ConfirmDialog::ask(this, QStringLiteral("Delete examination?"),
                                                QStringLiteral("\"") + name +
                                                    QStringLiteral("\" is removed with its place in the lists."),
                                                QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    QPointer<ExaminationListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (self) {
                self->show(next);
            }
        },
        providers::ListenOptions {true}));
}

ExaminationListScreen::~ExaminationListScreen() = default;

void ExaminationListScreen::setSearchText(const QString &text)
{
    m_search = text;
    show(m_container.read(examinationListProvider(ExaminationListArgs {})));
}

void ExaminationListScreen::show(const providers::AsyncValue<std::vector<Examination>> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        m_list->setLoading();
        return;
    }
    if (value.hasError()) {
        m_list->setError(QStringLiteral("Error: ") + examErrorOf(value));
        return;
    }
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    const QString needle = m_search.toLower();
    for (const Examination &e : value.valueOrPrevious().value_or(std::vector<Examination> {})) {
        if (!needle.isEmpty() && !e.name.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(e);
        rows.append(QVariantList {e.name, e.term, e.classId, e.startDate.toString(QStringLiteral("dd MMM yyyy")), e.status});
        ids << e.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

void ExaminationListScreen::deleteRow(int row)
{
    if (!m_delete || row < 0 || row >= int(m_shown.size())) {
        return;
    }
    const Examination examination = m_shown[size_t(row)];
    if (m_confirm && !m_confirm(examination.name)) {
        return;
    }
    fireAndForget(remove(examination), QStringLiteral("ExamDelete"));
}

QCoro::Task<> ExaminationListScreen::remove(Examination examination)
{
    QPointer<ExaminationListScreen> self(this);
    QString failure;
    try {
        const ExaminationListArgs all;
        co_await m_container.read(examinationListProvider(all).notifier()).deleteExamination(examination.id);
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error);
        co_return;
    }
    show(m_container.read(examinationListProvider(ExaminationListArgs {})));
    Toast::show(this, QStringLiteral("Examination deleted"), ToastKind::success);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationFormScreen::ExaminationFormScreen(providers::ProviderContainer &container, ExamNavigate go,
                                             std::optional<QString> id, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("examinationFormScreen"));
    ScreenFrame *frame = examFrame(this, id ? QStringLiteral("Edit Exam") : QStringLiteral("New Exam"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    m_form = new presentation::FormView;
    m_form->setObjectName(QStringLiteral("examForm"));
    m_form->saveButton()->setText(QStringLiteral("Save Exam"));
    m_form->addTextField(QStringLiteral("name"), QStringLiteral("Exam Name"),
                         presentation::requiredField(QStringLiteral("Required")));
    auto *row = m_form->addRow();
    m_term = new QComboBox;
    m_term->setObjectName(QStringLiteral("examTerm"));
    m_term->addItems({QStringLiteral("Term 1"), QStringLiteral("Term 2"), QStringLiteral("Final")});
    m_form->addField(QStringLiteral("Term"), m_term, {}, row);
    m_year = new QComboBox;
    m_year->setObjectName(QStringLiteral("examYear"));
    m_form->addField(QStringLiteral("Academic Year *"), m_year, [this]() -> std::optional<QString> {
        return m_year->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose an academic year")) : std::nullopt;
    }, row);
    auto *row2 = m_form->addRow();
    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("examClass"));
    m_form->addField(QStringLiteral("Class *"), m_class, [this]() -> std::optional<QString> {
        return m_class->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose a class")) : std::nullopt;
    }, row2);
    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("examSection"));
    m_form->addField(QStringLiteral("Section *"), m_section, [this]() -> std::optional<QString> {
        return m_section->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose a section")) : std::nullopt;
    }, row2);
    connect(m_class, &QComboBox::currentIndexChanged, this, [this] {
        fireAndForget(loadSections(m_class->currentData().toString(), m_section->currentData().toString()),
                      QStringLiteral("ExamFormSections"));
    });
    m_subjects = new QWidget;
    m_subjects->setObjectName(QStringLiteral("examSubjects"));
    auto *subjectsFlow = new presentation::FlowLayout(m_subjects, 12, 6);
    (void)subjectsFlow;
    m_form->addField(QStringLiteral("Subjects *"), m_subjects, [this]() -> std::optional<QString> {
        return subjects().isEmpty() ? std::optional<QString>(QStringLiteral("Choose at least one subject")) : std::nullopt;
    });
    auto *marksRow = m_form->addRow();
    const auto wholeNumber = [](const QString &value) -> std::optional<QString> {
        bool ok = false;
        const int number = value.trimmed().toInt(&ok);
        if (value.trimmed().isEmpty()) {
            return QStringLiteral("Required");
        }
        if (!ok || number < 0) {
            return QStringLiteral("Enter a whole number");
        }
        return std::nullopt;
    };
    m_form->addTextField(QStringLiteral("maxMarks"), QStringLiteral("Max Marks"), wholeNumber, marksRow);
    m_form->addTextField(QStringLiteral("passingMarks"), QStringLiteral("Passing Marks"),
                         [this, wholeNumber](const QString &value) -> std::optional<QString> {
                             if (auto error = wholeNumber(value)) {
                                 return error;
                             }
                             const int max = m_form->textField(QStringLiteral("maxMarks"))->text().trimmed().toInt();
                             if (value.trimmed().toInt() > max) {
                                 return QStringLiteral("Passing marks cannot exceed max marks");
                             }
                             return std::nullopt;
                         },
                         marksRow);
    m_form->textField(QStringLiteral("maxMarks"))->setText(QStringLiteral("100"));
    m_form->textField(QStringLiteral("passingMarks"))->setText(QStringLiteral("40"));
    auto *datesRow = m_form->addRow();
    const QDateTime now = Clock::instance().now();
    m_start = new forms::SafeDateField(QStringLiteral("Start Date"), now);
    m_start->setObjectName(QStringLiteral("examStart"));
    m_end = new forms::SafeDateField(QStringLiteral("End Date"), now.addDays(7));
    m_end->setObjectName(QStringLiteral("examEnd"));
    m_form->addField(QString(), m_start, [this]() -> std::optional<QString> {
        return m_start->value() ? std::nullopt : std::optional<QString>(QStringLiteral("Required"));
    }, datesRow);
    m_form->addField(QString(), m_end, [this]() -> std::optional<QString> {
        if (!m_end->value()) {
            return QStringLiteral("Required");
        }
        if (m_start->value() && m_end->value()->date() < m_start->value()->date()) {
            return QStringLiteral("End date must not be before start date");
        }
        return std::nullopt;
    }, datesRow);
    connect(m_form, &presentation::FormView::saveRequested, this,
            [this] { fireAndForget(save(), QStringLiteral("ExamSave")); });
    connect(m_form, &presentation::FormView::cancelRequested, this, [this] {
        if (m_go && m_form->confirmDiscard()) {
            m_go(kExamBase + QStringLiteral("/list"));
        }
    });
    holderLayout->addWidget(m_form);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    frame->setBody(scroll);
    m_form->setEnabled(false);
    fireAndForget(load(std::move(id)), QStringLiteral("ExamFormLoad"));
}

ExaminationFormScreen::~ExaminationFormScreen() = default;

void ExaminationFormScreen::setSubjects(const QStringList &names)
{
    for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
        box->setChecked(names.contains(box->text()));
    }
}

QStringList ExaminationFormScreen::subjects() const
{
    QStringList names;
    for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
        if (box->isChecked()) {
            names << box->text();
        }
    }
    return names;
}

QCoro::Task<> ExaminationFormScreen::load(std::optional<QString> id)
{
    QPointer<ExaminationFormScreen> self(this);
    const QString school = examSchool(m_container);
    structure::StructureQueryParams bySchool;
    bySchool.parentId = school;
    auto years = co_await m_container.read(structure::academicYearRepositoryProvider)->getAcademicYears(bySchool);
    if (!self) {
        co_return;
    }
    auto classes = co_await m_container.read(structure::classRepositoryProvider)->getClasses(bySchool);
    if (!self) {
        co_return;
    }
    auto subjects = co_await m_container.read(structure::subjectRepositoryProvider)->getSubjects(bySchool);
    if (!self) {
        co_return;
    }
    QStringList problems;
    if (years) {
        for (const structure::AcademicYear &y : *years) {
            m_year->addItem(y.name, y.name);
            if (y.active && m_year->currentIndex() != m_year->count() - 1) {
                m_year->setCurrentIndex(m_year->count() - 1);
            }
        }
    } else {
        problems << years.error().message();
    }
    if (classes) {
        std::sort(classes->begin(), classes->end(),
                  [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });
        const QSignalBlocker block(m_class);
        for (const structure::ClassEntity &c : *classes) {
            m_class->addItem(c.name, c.id);
        }
        m_class->setCurrentIndex(-1);
    } else {
        problems << classes.error().message();
    }
    if (subjects) {
        for (const structure::Subject &s : *subjects) {
            auto *box = new QCheckBox(s.name);
            box->setObjectName(QStringLiteral("examSubject:") + s.name);
            m_form->watch(box);
            m_subjects->layout()->addWidget(box);
        }
    } else {
        problems << subjects.error().message();
    }
    // The active year is the default of a new examination; the first one when none is active.
    if (m_year->currentIndex() < 0 && m_year->count() > 0) {
        m_year->setCurrentIndex(0);
    }
    std::optional<Examination> found;
    if (id && !id->isEmpty()) {
        try {
            const auto current = m_container.read(examinationListProvider(ExaminationListArgs {}));
            std::vector<Examination> list;
            if (current.isData() && current.hasValue()) {
                list = *current.valueOrPrevious();
            } else {
                auto keep = m_container.listen(examinationListProvider(ExaminationListArgs {}), [](const auto &, const auto &) {});
                const ExaminationListArgs all;
                list = co_await m_container.read(examinationListProvider(all).future());
            }
            for (const Examination &e : list) {
                if (e.id == *id) {
                    found = e;
                }
            }
            if (!found) {
                m_loadError = kExaminationNotFound;
            }
        } catch (const std::exception &error) {
            m_loadError = examErrorOf(error);
        }
        if (!self) {
            co_return;
        }
    }
    m_form->setEnabled(true);
    if (found) {
        fill(*found);
    }
    if (!m_loadError.isEmpty()) {
        m_form->setFormError(m_loadError);
        m_form->saveButton()->setEnabled(false);
    } else if (!problems.isEmpty()) {
        m_form->setFormError(QStringLiteral("Failed to load the school structure: ") + problems.join(QStringLiteral("; ")));
    }
    if (!examHas(m_container, auth::AppPermission::examManage)) {
        m_form->saveButton()->setEnabled(false);
        m_form->saveButton()->setToolTip(QStringLiteral("Permission denied"));
    }
    m_form->markClean();
    m_ready = true;
    emit ready();
}

QCoro::Task<> ExaminationFormScreen::loadSections(QString classId, QString keep)
{
    QPointer<ExaminationFormScreen> self(this);
    {
        const QSignalBlocker block(m_section);
        m_section->clear();
    }
    if (classId.isEmpty()) {
        co_return;
    }
    structure::StructureQueryParams byClass;
    byClass.parentId = classId;
    const auto sections = co_await m_container.read(structure::sectionRepositoryProvider)->getSections(byClass);
    if (!self || m_class->currentData().toString() != classId) {
        co_return;
    }
    if (!sections) {
        m_form->setFormError(sections.error().message());
        co_return;
    }
    const QSignalBlocker block(m_section);
    for (const structure::Section &s : *sections) {
        m_section->addItem(s.name, s.id);
    }
    // An examination's own section stays choosable when the structure does not list it.
    if (!keep.isEmpty() && m_section->findData(keep) < 0) {
        m_section->addItem(keep, keep);
    }
    const int kept = m_section->findData(keep);
    m_section->setCurrentIndex(kept >= 0 ? kept : (m_section->count() > 0 ? 0 : -1));
}

void ExaminationFormScreen::fill(const Examination &examination)
{
    m_editing = examination;
    m_form->textField(QStringLiteral("name"))->setText(examination.name);
    if (m_term->findText(examination.term) < 0 && !examination.term.isEmpty()) {
        m_term->addItem(examination.term);
    }
    m_term->setCurrentText(examination.term.isEmpty() ? QStringLiteral("Term 1") : examination.term);
    if (m_year->findData(examination.academicYear) < 0 && !examination.academicYear.isEmpty()) {
        m_year->addItem(examination.academicYear, examination.academicYear);
    }
    m_year->setCurrentIndex(m_year->findData(examination.academicYear));
    if (m_class->findData(examination.classId) < 0 && !examination.classId.isEmpty()) {
        m_class->addItem(examination.classId, examination.classId);
    }
    {
        const QSignalBlocker block(m_class);
        m_class->setCurrentIndex(m_class->findData(examination.classId));
    }
    {
        const QSignalBlocker block(m_section);
        m_section->clear();
        if (!examination.sectionId.isEmpty()) {
            m_section->addItem(examination.sectionId, examination.sectionId);
            m_section->setCurrentIndex(0);
        }
    }
    fireAndForget(loadSections(examination.classId, examination.sectionId), QStringLiteral("ExamFormSections"));
    for (const QString &subject : examination.subjects) {
        bool known = false;
        for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
            known = known || box->text() == subject;
        }
        if (!known) {
            auto *box = new QCheckBox(subject);
            box->setObjectName(QStringLiteral("examSubject:") + subject);
            m_form->watch(box);
            m_subjects->layout()->addWidget(box);
        }
    }
    setSubjects(examination.subjects);
    m_form->textField(QStringLiteral("maxMarks"))->setText(QString::number(examination.maxMarks));
    m_form->textField(QStringLiteral("passingMarks"))->setText(QString::number(examination.passingMarks));
    m_start->setValue(examination.startDate);
    m_end->setValue(examination.endDate);
}

QCoro::Task<> ExaminationFormScreen::save()
{
    QPointer<ExaminationFormScreen> self(this);
    if (m_saving || !m_ready || !m_loadError.isEmpty()) {
        co_return;
    }
    const QDateTime now = Clock::instance().now();
    Examination e = m_editing.value_or(Examination {});
    if (!m_editing) {
        e.type = ExamType::unitTest;
        e.status = QStringLiteral("Draft");
        e.createdAt = now;
    }
    e.name = m_form->textField(QStringLiteral("name"))->text().trimmed();
    e.term = m_term->currentText();
    e.academicYear = m_year->currentData().toString();
    e.classId = m_class->currentData().toString();
    e.sectionId = m_section->currentData().toString();
    e.subjects = subjects();
    e.startDate = *m_start->value();
    e.endDate = *m_end->value();
    e.maxMarks = m_form->textField(QStringLiteral("maxMarks"))->text().trimmed().toInt();
    e.passingMarks = m_form->textField(QStringLiteral("passingMarks"))->text().trimmed().toInt();
    e.updatedAt = now;
    if (!m_editing) {
        e.schoolId = examSchool(m_container);
    }
    m_saving = true;
    m_form->setSaving(true);
    m_form->setFormError({});
    QString failure;
    try {
        auto &list = m_container.read(examinationListProvider(ExaminationListArgs {}).notifier());
        if (m_editing) {
            co_await list.updateExamination(e);
        } else {
            co_await list.createExamination(e);
        }
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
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
    Toast::show(this, QStringLiteral("Exam saved"), ToastKind::success);
    emit saved();
    if (m_go) {
        m_go(kExamBase + QStringLiteral("/list"));
    }
}

// ---------------------------------------------------------------------------------------------------------

ExamScheduleScreen::ExamScheduleScreen(providers::ProviderContainer &container, QString examinationId, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("examScheduleScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Exam Schedule"));
    m_list = new ActionList({{QStringLiteral("Subject")}, {QStringLiteral("Date")}, {QStringLiteral("Time")}});
    m_list->setObjectName(QStringLiteral("scheduleList"));
    m_list->setEmptyState(presentation::icons::kSchedule, QStringLiteral("No schedule found."),
                          QStringLiteral("The timetable of the examination appears here."));
    frame->setBody(m_list);
    QPointer<ExamScheduleScreen> self(this);
    m_subscriptions.push_back(container.listen(
        examScheduleListProvider(examinationId),
        [self](const auto &, const providers::AsyncValue<std::vector<ExamSchedule>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + examErrorOf(next));
                return;
            }
            QList<QVariantList> rows;
            QStringList ids;
            for (const ExamSchedule &s : next.valueOrPrevious().value_or(std::vector<ExamSchedule> {})) {
                rows.append(QVariantList {QStringLiteral("Subject: ") + s.subject,
                                          QStringLiteral("Date: ") + s.date.toString(QStringLiteral("yyyy-MM-dd")),
                                          QStringLiteral("Time: ") + s.startTime + QStringLiteral(" - ") + s.endTime});
                ids << s.id;
            }
            self->m_list->setRows(std::move(rows), std::move(ids));
        },
        providers::ListenOptions {true}));
}

ExamScheduleScreen::~ExamScheduleScreen() = default;

// ---------------------------------------------------------------------------------------------------------

MarksEntryModel::MarksEntryModel(QObject *parent)
    : presentation::KitTableModel({{QStringLiteral("Student")},
                                   {QStringLiteral("ID")},
                                   {QStringLiteral("Marks"), Qt::AlignRight | Qt::AlignVCenter},
                                   {QStringLiteral("Absent"), Qt::AlignCenter}},
                                  parent)
{
}

void MarksEntryModel::setEntries(std::vector<students::Student> students, std::vector<StudentMark> marks, int maxMarks,
                                 bool locked)
{
    m_students = std::move(students);
    m_marks = std::move(marks);
    m_max = maxMarks;
    m_locked = locked;
    m_typed.clear();
    QList<QVariantList> rows;
    for (size_t i = 0; i < m_students.size(); ++i) {
        m_typed << QString::number(m_marks[i].marksObtained);
        rows.append(QVariantList {m_students[i].fullName(), QStringLiteral("ID: ") + m_students[i].admissionNumber,
                                  QVariant(), QVariant()});
    }
    setRows(std::move(rows));
    emit problemsChanged();
}

void MarksEntryModel::setLocked(bool locked)
{
    m_locked = locked;
    if (!m_students.empty()) {
        emit dataChanged(index(0, kMarksColumn), index(int(m_students.size()) - 1, kAbsentColumn));
    }
}

QString MarksEntryModel::problemAt(int row) const
{
    if (row < 0 || row >= m_typed.size()) {
        return {};
    }
    bool ok = false;
    const int value = m_typed[row].trimmed().toInt(&ok);
    if (!ok || value < 0 || value > m_max) {
        return QStringLiteral("Marks must be between 0 and %1").arg(m_max);
    }
    return {};
}

QList<int> MarksEntryModel::invalidRows() const
{
    QList<int> rows;
    for (int i = 0; i < m_typed.size(); ++i) {
        if (!problemAt(i).isEmpty()) {
            rows << i;
        }
    }
    return rows;
}

QVariant MarksEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_marks.size())) {
        return KitTableModel::data(index, role);
    }
    const int row = index.row();
    if (index.column() == kMarksColumn) {
        const QString problem = problemAt(row);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return m_typed[row];
        case presentation::kSortRole:
            return m_marks[size_t(row)].marksObtained;
        case Qt::ForegroundRole:
            if (!problem.isEmpty()) {
                return theme::AppTheme::current().error;
            }
            return m_locked ? theme::AppTheme::current().onSurfaceVariant : QVariant();
        case Qt::ToolTipRole:
            return problem.isEmpty() ? QVariant() : QVariant(problem);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    if (index.column() == kAbsentColumn) {
        if (role == Qt::CheckStateRole) {
            return m_marks[size_t(row)].isAbsent ? Qt::Checked : Qt::Unchecked;
        }
        if (role == presentation::kSortRole) {
            return m_marks[size_t(row)].isAbsent ? 1 : 0;
        }
        return {};
    }
    return KitTableModel::data(index, role);
}

Qt::ItemFlags MarksEntryModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = KitTableModel::flags(index);
    if (!index.isValid() || m_locked) {
        return f;
    }
    if (index.column() == kMarksColumn) {
        f |= Qt::ItemIsEditable;
    } else if (index.column() == kAbsentColumn) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool MarksEntryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= int(m_marks.size()) || m_locked) {
        return false;
    }
    const int row = index.row();
    if (index.column() == kMarksColumn && role == Qt::EditRole) {
        m_typed[row] = value.toString().trimmed();
        bool ok = false;
        const int marks = m_typed[row].toInt(&ok);
        m_marks[size_t(row)].marksObtained = ok ? marks : 0;
        emit dataChanged(index, index);
        emit problemsChanged();
        return true;
    }
    if (index.column() == kAbsentColumn && role == Qt::CheckStateRole) {
        m_marks[size_t(row)].isAbsent = value.toInt() == Qt::Checked;
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

MarksEntryScreen::MarksEntryScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("marksEntryScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Marks Entry"));
    if (!examHas(m_container, auth::AppPermission::marksEnter) && !examHas(m_container, auth::AppPermission::examManage)) {
        m_denied = examDenied(frame, QStringLiteral("Permission denied"));
        return;
    }
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(theme::tokens::kSpaceM);
    auto *row = new presentation::ResponsiveFormRow;
    auto labelled = [](const QString &label, QWidget *editor) {
        auto *box = new QWidget;
        auto *l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        auto *caption = new QLabel(label);
        caption->setProperty("kitText", QStringLiteral("muted"));
        l->addWidget(caption);
        l->addWidget(editor);
        return box;
    };
    m_exam = new QComboBox;
    m_exam->setObjectName(QStringLiteral("marksExam"));
    m_exam->setPlaceholderText(QStringLiteral("Select Exam"));
    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("marksClass"));
    m_class->setEditable(true);
    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("marksSection"));
    m_section->setEditable(true);
    m_subject = new QComboBox;
    m_subject->setObjectName(QStringLiteral("marksSubject"));
    row->addWidget(labelled(QStringLiteral("Select Exam"), m_exam));
    row->addWidget(labelled(QStringLiteral("Class ID"), m_class));
    row->addWidget(labelled(QStringLiteral("Section ID"), m_section));
    row->addWidget(labelled(QStringLiteral("Subject"), m_subject));
    layout->addWidget(row);
    auto *actions = new QHBoxLayout;
    m_load = new QPushButton(QStringLiteral("Load Students"));
    m_load->setObjectName(QStringLiteral("marksLoad"));
    connect(m_load, &QPushButton::clicked, this, [this] { loadStudents(); });
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save Marks"));
    m_save->setObjectName(QStringLiteral("marksSave"));
    m_save->setIcon(presentation::KitIcons::icon(presentation::icons::kCheckCircle, theme::AppTheme::current().onPrimary));
    m_save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, [this] { saveMarks(); });
    m_lock = new QLabel;
    m_lock->setObjectName(QStringLiteral("marksLock"));
    m_lock->setProperty("kitAccent", theme::accentName(theme::Accent::red));
    m_lock->hide();
    actions->addWidget(m_load);
    actions->addWidget(m_lock, 1);
    actions->addWidget(m_save);
    layout->addLayout(actions);
    m_model = new MarksEntryModel(this);
    m_table = new presentation::DataList;
    m_table->setObjectName(QStringLiteral("marksTable"));
    m_table->setModel(m_model);
    m_table->setEmptyState(presentation::icons::kEditNote, QStringLiteral("No students loaded."),
                           QStringLiteral("Select criteria and press Load."));
    m_table->view()->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->setColumnWidth(0, 280);
    m_table->setColumnWidth(1, 180);
    m_table->setColumnWidth(2, 100);
    m_table->view()->horizontalHeader()->setStretchLastSection(true);
    connect(m_model, &MarksEntryModel::problemsChanged, this, [this] { refreshSaveState(); });
    layout->addWidget(m_table, 1);
    frame->setBody(body);
    connect(m_exam, &QComboBox::currentIndexChanged, this, [this] { examChanged(); });
    connect(m_subject, &QComboBox::currentIndexChanged, this, [this] {
        if (m_model->rowCount() > 0 && m_subject->currentText() != m_loadedSubject) {
            m_lock->setText(QStringLiteral("Press Load Students for the marks of ") + m_subject->currentText());
            m_lock->show();
            m_save->setEnabled(false);
        } else {
            refreshSaveState();
        }
    });
    QPointer<MarksEntryScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (self) {
                self->showExams(next);
            }
        },
        providers::ListenOptions {true}));
}

MarksEntryScreen::~MarksEntryScreen() = default;

QString MarksEntryScreen::lockText() const
{
    return m_lock && !m_lock->isHidden() ? m_lock->text() : QString();
}

QString MarksEntryScreen::deniedText() const
{
    return m_denied ? m_denied->text() : QString();
}

void MarksEntryScreen::showExams(const providers::AsyncValue<std::vector<Examination>> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        m_exam->setPlaceholderText(QStringLiteral("Loading\u2026"));
        return;
    }
    if (value.hasError()) {
        m_exam->setPlaceholderText(QStringLiteral("Error loading exams: ") + examErrorOf(value));
        return;
    }
    const QString keep = m_exam->currentData().toString();
    m_exams = value.valueOrPrevious().value_or(std::vector<Examination> {});
    const QSignalBlocker block(m_exam);
    m_exam->clear();
    m_exam->setPlaceholderText(QStringLiteral("Select Exam"));
    for (const Examination &e : m_exams) {
        m_exam->addItem(e.name, e.id);
    }
    m_exam->setCurrentIndex(m_exam->findData(keep));
}

std::optional<Examination> MarksEntryScreen::selectedExamination() const
{
    if (!m_exam) {
        return std::nullopt;
    }
    const QString id = m_exam->currentData().toString();
    for (const Examination &e : m_exams) {
        if (e.id == id && !id.isEmpty()) {
            return e;
        }
    }
    return std::nullopt;
}

void MarksEntryScreen::selectExamination(const QString &id)
{
    m_exam->setCurrentIndex(m_exam->findData(id));
}

void MarksEntryScreen::examChanged()
{
    const auto exam = selectedExamination();
    const QSignalBlocker blockSubject(m_subject);
    m_subject->clear();
    if (!exam) {
        return;
    }
    // The selected examination's subjects, its class and section as the roster to load.
    m_subject->addItems(exam->subjects);
    m_subject->setCurrentIndex(exam->subjects.isEmpty() ? -1 : 0);
    m_class->setCurrentText(exam->classId);
    m_section->setCurrentText(exam->sectionId);
}

void MarksEntryScreen::setLoading(bool loading)
{
    m_loading = loading;
    m_load->setEnabled(!loading);
    if (loading) {
        m_table->setLoading();
    }
    refreshSaveState();
}

void MarksEntryScreen::refreshSaveState()
{
    if (!m_save) {
        return;
    }
    const QList<int> invalid = m_model->invalidRows();
    if (m_locked) {
        m_lock->setText(marksLockedMessage(m_loadedSubject));
        m_lock->show();
    } else if (!invalid.isEmpty()) {
        m_lock->setText(m_model->problemAt(invalid.first()) + QStringLiteral(" (%1 to correct)").arg(invalid.size()));
        m_lock->show();
    } else {
        m_lock->hide();
    }
    m_save->setEnabled(!m_loading && !m_locked && m_model->rowCount() > 0 && invalid.isEmpty() &&
                       m_subject->currentText() == m_loadedSubject);
}

void MarksEntryScreen::loadStudents()
{
    if (!m_exam || m_loading) {
        return;
    }
    if (!selectedExamination() || m_class->currentText().trimmed().isEmpty() ||
        m_section->currentText().trimmed().isEmpty() || m_subject->currentText().isEmpty()) {
        Toast::show(this, QStringLiteral("Please fill all fields"), ToastKind::error, 4000);
        return;
    }
    fireAndForget(load(), QStringLiteral("MarksLoad"));
}

QCoro::Task<> MarksEntryScreen::load()
{
    QPointer<MarksEntryScreen> self(this);
    const Examination exam = *selectedExamination();
    const QString subject = m_subject->currentText();
    const QString classId = m_class->currentText().trimmed();
    const QString sectionId = m_section->currentText().trimmed();
    const QString school = examSchool(m_container);
    setLoading(true);
    QString failure;
    std::vector<students::Student> roster;
    std::vector<StudentMark> saved;
    bool locked = false;
    try {
        // The whole section, page by page.
        auto repository = m_container.read(students::studentRepositoryProvider);
        constexpr int kPage = 500;
        for (int offset = 0;; offset += kPage) {
            students::StudentQueryParams params;
            params.schoolId = school;
            params.classId = classId;
            params.sectionId = sectionId;
            params.archived = false;
            params.offset = offset;
            params.limit = kPage;
            params.sortAscending = true;
            const auto page = co_await repository->getStudents(params);
            if (!self) {
                co_return;
            }
            if (!page) {
                failure = page.error().message();
                break;
            }
            roster.insert(roster.end(), page->begin(), page->end());
            if (int(page->size()) < kPage) {
                break;
            }
        }
        if (failure.isEmpty()) {
            // Named: a braced temporary inside a co_await expression is destroyed twice by this compiler.
            const ExamMarksArgs args {exam.id, subject};
            auto keep = m_container.listen(examMarksProvider(args), [](const auto &, const auto &) {});
            m_container.invalidate(examMarksProvider(args));
            saved = co_await m_container.read(examMarksProvider(args).future());
            if (!self) {
                co_return;
            }
            const auto lock = co_await m_container.read(examinationResultServiceProvider)->isMarksLocked(exam.id, school, subject);
            if (!self) {
                co_return;
            }
            locked = lock && *lock;
        }
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error, 4000);
        m_table->setReady();
        setLoading(false);
        co_return;
    }
    std::vector<StudentMark> marks;
    marks.reserve(roster.size());
    for (const students::Student &s : roster) {
        const auto it = std::find_if(saved.begin(), saved.end(), [&](const StudentMark &m) { return m.studentId == s.id; });
        if (it != saved.end()) {
            marks.push_back(*it);
        } else {
            StudentMark m;
            m.schoolId = school;
            m.examId = exam.id;
            m.studentId = s.id;
            m.subject = subject;
            marks.push_back(m);
        }
    }
    m_locked = locked;
    m_loadedExamId = exam.id;
    m_loadedSubject = subject;
    m_model->setEntries(std::move(roster), std::move(marks), exam.maxMarks, locked);
    m_table->setReady();
    setLoading(false);
    emit loaded();
}

void MarksEntryScreen::saveMarks()
{
    if (!m_save || !m_save->isEnabled() || m_loading || m_loadedExamId.isEmpty()) {
        return;
    }
    fireAndForget(save(), QStringLiteral("MarksSave"));
}

QCoro::Task<> MarksEntryScreen::save()
{
    QPointer<MarksEntryScreen> self(this);
    const std::vector<StudentMark> marks = m_model->marks();
    const ExamMarksArgs args {m_loadedExamId, m_loadedSubject};
    setLoading(true);
    m_table->setReady();
    QString failure;
    try {
        auto keep = m_container.listen(examMarksProvider(args), [](const auto &, const auto &) {});
        co_await m_container.read(examMarksProvider(args).notifier()).saveMarks(marks);
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    setLoading(false);
    m_table->setReady();
    if (!failure.isEmpty()) {
        if (failure.startsWith(QStringLiteral("Marks are locked for "))) {
            m_locked = true;
            m_model->setLocked(true);
            refreshSaveState();
        }
        Toast::show(this, failure, ToastKind::error, 4000);
        emit savedMarks(false);
        co_return;
    }
    Toast::show(this, QStringLiteral("Marks saved successfully"), ToastKind::success);
    emit savedMarks(true);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationResultHubScreen::ExaminationResultHubScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("examinationResultHubScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Result Processing Engine"));
    if (!examHas(m_container, auth::AppPermission::examManage)) {
        m_denied = examDenied(frame, QStringLiteral("Permission denied"));
        return;
    }
    QVBoxLayout *body = examScrollBody(frame, 16);
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("resultHubBanner"));
    m_banner->setProperty("kitRole", QStringLiteral("surface"));
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(12, 8, 8, 8);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("resultHubMessage"));
    m_message->setWordWrap(true);
    bannerLayout->addWidget(m_message, 1);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setProperty("variant", QStringLiteral("text"));
    connect(ok, &QPushButton::clicked, this, [this] { setMessage({}); });
    bannerLayout->addWidget(ok);
    m_banner->hide();
    body->addWidget(m_banner);
    auto *examCaption = new QLabel(QStringLiteral("Examination"));
    examCaption->setProperty("kitText", QStringLiteral("muted"));
    body->addWidget(examCaption);
    m_exam = new QComboBox;
    m_exam->setObjectName(QStringLiteral("resultHubExam"));
    m_exam->setPlaceholderText(QStringLiteral("Examination"));
    body->addWidget(m_exam);
    auto *row = new presentation::ResponsiveFormRow;
    m_classField = new presentation::VeltraTextField(QStringLiteral("Class ID"));
    m_classField->setObjectName(QStringLiteral("resultHubClass"));
    m_sectionField = new presentation::VeltraTextField(QStringLiteral("Section ID"));
    m_sectionField->setObjectName(QStringLiteral("resultHubSection"));
    m_subjectField = new presentation::VeltraTextField(QStringLiteral("Subject (for lock)"));
    m_subjectField->setObjectName(QStringLiteral("resultHubSubject"));
    m_subjectField->setText(QStringLiteral("Math"));
    row->addWidget(m_classField);
    row->addWidget(m_sectionField);
    row->addWidget(m_subjectField);
    body->addWidget(row);
    connect(m_exam, &QComboBox::currentIndexChanged, this, [this] {
        if (const auto e = selected()) {
            m_classField->setText(e->classId);
            m_sectionField->setText(e->sectionId);
            if (!e->subjects.isEmpty()) {
                m_subjectField->setText(e->subjects.first());
            }
        }
    });
    auto *buttons = new QWidget;
    auto *flow = new presentation::FlowLayout(buttons, 8, 8);
    const struct
    {
        const char *label;
        const char *object;
        bool filled;
    } specs[] = {{"Process results && ranks", "resultHubProcess", true},
                 {"Lock marks", "resultHubLock", false},
                 {"Unlock marks", "resultHubUnlock", false},
                 {"Load analytics", "resultHubAnalytics", false}};
    for (const auto &spec : specs) {
        auto *button = new QPushButton(QString::fromUtf8(spec.label));
        button->setObjectName(QString::fromLatin1(spec.object));
        if (spec.filled) {
            button->setProperty("variant", QStringLiteral("filled"));
        }
        flow->addWidget(button);
        m_buttons << button;
    }
    connect(m_buttons[0], &QPushButton::clicked, this, [this] { process(); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this] { setLock(true); });
    connect(m_buttons[2], &QPushButton::clicked, this, [this] { setLock(false); });
    connect(m_buttons[3], &QPushButton::clicked, this, [this] { loadAnalytics(); });
    body->addWidget(buttons);
    m_analytics = new QWidget;
    m_analytics->setObjectName(QStringLiteral("resultHubAnalytics"));
    m_analyticsLayout = new QVBoxLayout(m_analytics);
    m_analyticsLayout->setContentsMargins(0, 0, 0, 0);
    m_analytics->hide();
    body->addWidget(m_analytics);
    body->addStretch(1);
    auto *note = new QLabel(QStringLiteral("Reuses ExaminationRepository, StudentRepository, report_cards collection, "
                                           "Reporting Engine offline result cache. No CBT / AI evaluation."));
    note->setWordWrap(true);
    note->setProperty("kitText", QStringLiteral("muted"));
    note->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
    body->addWidget(note);
    QPointer<ExaminationResultHubScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_exam->setPlaceholderText(QStringLiteral("Loading\u2026"));
                return;
            }
            if (next.hasError()) {
                self->m_exam->setPlaceholderText(examErrorOf(next));
                return;
            }
            const QString keep = self->m_exam->currentData().toString();
            self->m_exams = next.valueOrPrevious().value_or(std::vector<Examination> {});
            const QSignalBlocker block(self->m_exam);
            self->m_exam->clear();
            self->m_exam->setPlaceholderText(QStringLiteral("Examination"));
            for (const Examination &e : self->m_exams) {
                self->m_exam->addItem(e.name + QStringLiteral(" (") + examTypeName(e.type) + QLatin1Char(')'), e.id);
            }
            self->m_exam->setCurrentIndex(self->m_exam->findData(keep));
        },
        providers::ListenOptions {true}));
}

ExaminationResultHubScreen::~ExaminationResultHubScreen() = default;

QString ExaminationResultHubScreen::schoolId() const
{
    return examSchool(m_container);
}

std::optional<Examination> ExaminationResultHubScreen::selected() const
{
    const QString id = m_exam ? m_exam->currentData().toString() : QString();
    for (const Examination &e : m_exams) {
        if (!id.isEmpty() && e.id == id) {
            return e;
        }
    }
    return std::nullopt;
}

QString ExaminationResultHubScreen::message() const
{
    return m_banner && !m_banner->isHidden() ? m_message->text() : QString();
}

QString ExaminationResultHubScreen::deniedText() const
{
    return m_denied ? m_denied->text() : QString();
}

void ExaminationResultHubScreen::setMessage(const QString &message)
{
    m_message->setText(message);
    m_banner->setVisible(!message.isEmpty());
}

void ExaminationResultHubScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *button : std::as_const(m_buttons)) {
        button->setEnabled(!busy);
    }
}

void ExaminationResultHubScreen::process()
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        setMessage(QStringLiteral("Select an examination"));
        return;
    }
    const QString classId = m_classField->text().trimmed();
    const QString sectionId = m_sectionField->text().trimmed();
    if (classId.isEmpty() || sectionId.isEmpty()) {
        (classId.isEmpty() ? m_classField : m_sectionField)->setErrorText(QStringLiteral("Required"));
        return;
    }
    m_classField->setErrorText({});
    m_sectionField->setErrorText({});
    fireAndForget(runProcess(exam->id, classId, sectionId), QStringLiteral("ResultProcess"));
}

QCoro::Task<> ExaminationResultHubScreen::runProcess(QString examId, QString classId, QString sectionId)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    setMessage({});
    const auto result =
        co_await m_container.read(examinationResultServiceProvider)->processAndWriteResults(schoolId(), examId, classId, sectionId);
    if (!self) {
        co_return;
    }
    setBusy(false);
    setMessage(result ? QStringLiteral("Generated %1 report cards with ranks").arg(*result) : result.error().message());
    emit finished();
}

void ExaminationResultHubScreen::setLock(bool locked)
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        return;
    }
    fireAndForget(runLock(exam->id, locked, m_subjectField->text().trimmed()), QStringLiteral("ResultLock"));
}

QCoro::Task<> ExaminationResultHubScreen::runLock(QString examId, bool locked, QString subject)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    const auto result = co_await m_container.read(examinationResultServiceProvider)->setMarksLock(examId, locked, schoolId(), subject);
    if (!self) {
        co_return;
    }
    setBusy(false);
    setMessage(result ? (locked ? QStringLiteral("Marks locked for subject") : QStringLiteral("Marks unlocked for subject"))
                      : result.error().message());
    emit finished();
}

void ExaminationResultHubScreen::loadAnalytics()
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        return;
    }
    fireAndForget(runAnalytics(exam->id), QStringLiteral("ResultAnalytics"));
}

QCoro::Task<> ExaminationResultHubScreen::runAnalytics(QString examId)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    const auto result = co_await m_container.read(examinationResultServiceProvider)->analyticsFromCards(examId, schoolId());
    if (!self) {
        co_return;
    }
    setBusy(false);
    if (!result) {
        setMessage(result.error().message());
    } else {
        showAnalytics(result->map);
        setMessage(QStringLiteral("Analytics refreshed"));
    }
    emit finished();
}

void ExaminationResultHubScreen::showAnalytics(const Json &analytics)
{
    while (QLayoutItem *item = m_analyticsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_analyticsLayout->addWidget(examBold(QStringLiteral("Analytics")));
    // Tiles whose values wrap: the subject lists and unrounded figures are longer than a figure card holds.
    auto *grid = new QWidget;
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(theme::tokens::kSpaceM);
    const struct
    {
        QString title;
        QString value;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } tiles[] = {
        {QStringLiteral("Pass / Fail %"),
         QStringLiteral("Pass ") + examNumberText(examField(analytics, "passPercentage")) + QStringLiteral("% \u00b7 Fail ") +
             examNumberText(examField(analytics, "failPercentage")) + QLatin1Char('%'),
         presentation::icons::kTaskAlt, theme::Accent::green},
        {QStringLiteral("High / Low / Avg"),
         examNumberText(examField(analytics, "highestMarks")) + QStringLiteral(" / ") +
             examNumberText(examField(analytics, "lowestMarks")) + QStringLiteral(" / ") +
             examNumberText(examField(analytics, "averageMarks")),
         presentation::icons::kBarChart, theme::Accent::blue},
        {QStringLiteral("Strong subjects"), examNames(examField(analytics, "strongSubjects")),
         presentation::icons::kTrendingUp, theme::Accent::emerald},
        {QStringLiteral("Weak subjects"), examNames(examField(analytics, "weakSubjects")),
         presentation::icons::kTrendingDown, theme::Accent::orange},
    };
    int index = 0;
    for (const auto &tile : tiles) {
        auto *card = new presentation::VeltraCard;
        card->setPadding(16);
        card->setObjectName(QStringLiteral("analytics:") + tile.title);
        auto *row = new QHBoxLayout(card->body());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(presentation::KitIcons::label(tile.icon, 28, tile.accent), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *caption = new QLabel(tile.title);
        caption->setProperty("kitText", QStringLiteral("muted"));
        auto *value = new QLabel(tile.value);
        value->setObjectName(QStringLiteral("analyticsValue"));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
        texts->addWidget(caption);
        texts->addWidget(value);
        row->addLayout(texts, 1);
        gridLayout->addWidget(card, index / 2, index % 2);
        ++index;
    }
    m_analyticsLayout->addWidget(grid);
    m_analytics->show();
}

QString ExaminationResultHubScreen::analyticsText() const
{
    if (!m_analytics || m_analytics->isHidden()) {
        return {};
    }
    QStringList texts;
    for (const auto *card : m_analytics->findChildren<presentation::VeltraCard *>()) {
        const auto labels = card->findChildren<QLabel *>();
        QStringList parts;
        for (const QLabel *label : labels) {
            if (!label->text().isEmpty()) {
                parts << label->text();
            }
        }
        texts << parts.join(QStringLiteral(": "));
    }
    return texts.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------------------

ReportCardListScreen::ReportCardListScreen(providers::ProviderContainer &container, QString examinationId,
                                           ExamNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_examinationId(std::move(examinationId))
{
    setObjectName(QStringLiteral("reportCardListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Report Cards"));
    const bool manager = examHas(m_container, auth::AppPermission::examManage);
    const bool publisher = manager || examHas(m_container, auth::AppPermission::marksPublish);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("reportCardTotal"));
    m_total->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    headerLayout->addWidget(m_total);
    headerLayout->addStretch(1);
    m_publish = new presentation::VeltraPrimaryButton(QStringLiteral("Publish All"));
    m_publish->setObjectName(QStringLiteral("reportCardPublish"));
    m_publish->setVisible(publisher);
    connect(m_publish, &QPushButton::clicked, this, [this] { publish(); });
    headerLayout->addWidget(m_publish);
    layout->addWidget(header);
    m_list = new ActionList({{QStringLiteral("Student ID")}, {QStringLiteral("Grade")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("reportCardList"));
    m_list->setEmptyState(presentation::icons::kGrading, QStringLiteral("No report cards yet"),
                          QStringLiteral("Generate the cards of this examination."));
    m_generate = new QPushButton(QStringLiteral("Generate Report Cards"));
    m_generate->setObjectName(QStringLiteral("reportCardGenerate"));
    m_generate->setIcon(presentation::KitIcons::icon(presentation::icons::kAutoAwesome, theme::AppTheme::current().primary));
    m_generate->setVisible(manager);
    connect(m_generate, &QPushButton::clicked, this, [this] { generate(); });
    m_list->list()->emptyState()->setActionWidget(m_generate);
    examBadgeColumn(m_list, 2);
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("reportCardOpen"), [](int) { return true; },
                         [this, push](int row) {
                             if (push && row >= 0 && row < int(m_cards.size())) {
                                 push(kExamBase + QStringLiteral("/report-cards/detail/") + m_cards[size_t(row)].id);
                             }
                         });
    const auto reread = [this] { m_container.invalidate(reportCardListProvider(m_examinationId)); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    layout->addWidget(m_list, 1);
    frame->setBody(body);
    m_confirm = [this](const QString &question) {
        return presentation::ConfirmDialog::ask(this, question,
                                                QStringLiteral("Families see published cards. This cannot be undone "
                                                               "from here."),
                                                QStringLiteral("Confirm"));
    };
    QPointer<ReportCardListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        reportCardListProvider(m_examinationId),
        [self](const auto &, const providers::AsyncValue<std::vector<ReportCard>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading()) {
                self->m_list->setLoading();
                self->m_total->clear();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + examErrorOf(next));
                self->m_total->clear();
                return;
            }
            self->m_cards = next.valueOrPrevious().value_or(std::vector<ReportCard> {});
            QList<QVariantList> rows;
            QStringList ids;
            for (const ReportCard &c : self->m_cards) {
                rows.append(QVariantList {QStringLiteral("Student ID: ") + c.studentId,
                                          QStringLiteral("Grade: ") + c.finalGrade + QStringLiteral(" - ") +
                                              examPercentText(c.percentage) + QLatin1Char('%'),
                                          c.status});
                ids << c.id;
            }
            self->m_total->setText(self->m_cards.empty() ? QString()
                                                         : QStringLiteral("Total: %1").arg(self->m_cards.size()));
            self->m_publish->setEnabled(!self->m_cards.empty());
            self->m_list->setRows(std::move(rows), std::move(ids));
        },
        providers::ListenOptions {true}));
}

ReportCardListScreen::~ReportCardListScreen() = default;

QString ReportCardListScreen::totalText() const
{
    return m_total->text();
}

void ReportCardListScreen::generate()
{
    if (m_confirm && !m_confirm(QStringLiteral("Generate report cards?"))) {
        return;
    }
    fireAndForget(m_container.read(reportCardListProvider(m_examinationId).notifier()).generateReportCards(),
                  QStringLiteral("ReportCardsGenerate"));
}

void ReportCardListScreen::publish()
{
    if (m_cards.empty() || (m_confirm && !m_confirm(QStringLiteral("Publish all report cards?")))) {
        return;
    }
    fireAndForget(m_container.read(reportCardListProvider(m_examinationId).notifier()).publishReportCards(),
                  QStringLiteral("ReportCardsPublish"));
}

// ---------------------------------------------------------------------------------------------------------

ReportCardDetailScreen::ReportCardDetailScreen(providers::ProviderContainer &container, QString reportCardId,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_reportCardId(std::move(reportCardId))
{
    setObjectName(QStringLiteral("reportCardDetailScreen"));
    m_canEdit = examHas(m_container, auth::AppPermission::examManage);
    ScreenFrame *frame = examFrame(this, QStringLiteral("Report Card"));
    QVBoxLayout *body = examScrollBody(frame, 16);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("reportCardError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    body->addWidget(m_error);
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(theme::tokens::kSpaceM);
    body->addWidget(m_content);
    body->addWidget(examBold(QStringLiteral("Remarks")));
    m_teacher = new QPlainTextEdit;
    m_teacher->setObjectName(QStringLiteral("teacherRemarks"));
    m_teacher->setPlaceholderText(QStringLiteral("Teacher Remarks"));
    m_teacher->setTabChangesFocus(true);
    m_teacher->setMaximumHeight(96);
    m_principal = new QPlainTextEdit;
    m_principal->setObjectName(QStringLiteral("principalRemarks"));
    m_principal->setPlaceholderText(QStringLiteral("Principal Remarks"));
    m_principal->setTabChangesFocus(true);
    m_principal->setMaximumHeight(96);
    for (auto pair : {std::pair {QStringLiteral("Teacher Remarks"), m_teacher},
                      std::pair {QStringLiteral("Principal Remarks"), m_principal}}) {
        auto *caption = new QLabel(pair.first);
        caption->setProperty("kitText", QStringLiteral("muted"));
        body->addWidget(caption);
        pair.second->setReadOnly(!m_canEdit);
        body->addWidget(pair.second);
    }
    m_saveRemarks = new presentation::VeltraPrimaryButton(QStringLiteral("Save Remarks"));
    m_saveRemarks->setObjectName(QStringLiteral("saveRemarks"));
    m_saveRemarks->setVisible(m_canEdit);
    m_saveRemarks->setEnabled(false);
    connect(m_saveRemarks, &QPushButton::clicked, this, [this] { saveRemarks(); });
    body->addWidget(m_saveRemarks, 0, Qt::AlignLeft);
    if (!m_canEdit) {
        auto *note = new QLabel(QStringLiteral("Remarks are read-only: saving them needs the examination manager's right."));
        note->setProperty("kitText", QStringLiteral("muted"));
        body->addWidget(note);
    }
    auto *insights = new presentation::VeltraCard;
    insights->setPadding(16);
    insights->setTappable(true);
    insights->setObjectName(QStringLiteral("reportCardInsights"));
    auto *insightsLayout = new QVBoxLayout(insights->body());
    insightsLayout->setContentsMargins(0, 0, 0, 0);
    insightsLayout->addWidget(examBold(QStringLiteral("AI Insights")));
    auto *insightsText = new QLabel(QStringLiteral("Performance Analysis & Improvement Suggestions"));
    insightsText->setProperty("kitText", QStringLiteral("muted"));
    insightsLayout->addWidget(insightsText);
    connect(insights, &presentation::VeltraCard::tapped, this,
            [this] { Toast::show(this, QStringLiteral("AI insights are not available yet")); });
    body->addWidget(insights);
    body->addStretch(1);
    QPointer<ReportCardDetailScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        reportCardDetailProvider(m_reportCardId),
        [self](const auto &, const providers::AsyncValue<ReportCard> &next) {
            if (!self) {
                return;
            }
            if (next.hasError()) {
                self->m_error->setText(QStringLiteral("Error: ") + examErrorOf(next));
                self->m_error->show();
                self->m_content->hide();
                self->m_saveRemarks->setEnabled(false);
                return;
            }
            if (next.isData() && next.hasValue()) {
                self->m_error->hide();
                self->m_content->show();
                self->show(*next.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
}

ReportCardDetailScreen::~ReportCardDetailScreen() = default;

void ReportCardDetailScreen::show(const ReportCard &card)
{
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto *statusCard = new presentation::VeltraCard;
    statusCard->setPadding(16);
    auto *statusLayout = new QVBoxLayout(statusCard->body());
    statusLayout->setContentsMargins(0, 0, 0, 0);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(examBold(QStringLiteral("Status: ") + card.status));
    statusRow->addStretch(1);
    auto *qr = new QPushButton(QStringLiteral("QR Verification"));
    qr->setProperty("variant", QStringLiteral("text"));
    connect(qr, &QPushButton::clicked, this, [this] { Toast::show(this, QStringLiteral("QR verification is not available yet")); });
    statusRow->addWidget(qr);
    statusLayout->addLayout(statusRow);
    auto *divider = new QFrame;
    divider->setProperty("kitRole", QStringLiteral("divider"));
    statusLayout->addWidget(divider);
    auto *signRow = new QHBoxLayout;
    signRow->addWidget(new QLabel(QStringLiteral("Digital Signature:")));
    signRow->addStretch(1);
    auto *sign = new QPushButton(QStringLiteral("Sign"));
    sign->setProperty("variant", QStringLiteral("text"));
    connect(sign, &QPushButton::clicked, this, [this] { Toast::show(this, QStringLiteral("Digital signing is not available yet")); });
    signRow->addWidget(sign);
    statusLayout->addLayout(signRow);
    m_contentLayout->addWidget(statusCard);

    auto *totals = new presentation::VeltraCard;
    totals->setPadding(16);
    auto *totalsLayout = new QVBoxLayout(totals->body());
    totalsLayout->setContentsMargins(0, 0, 0, 0);
    totalsLayout->addWidget(examBold(QStringLiteral("Total: %1 / %2 (").arg(card.totalMarksObtained).arg(card.totalMaxMarks) +
                                         examPercentText(card.percentage) + QStringLiteral("%)"),
                                     theme::TextStyle::headlineSmall));
    totalsLayout->addWidget(new QLabel(QStringLiteral("Grade: ") + card.finalGrade + QStringLiteral(" | ") + card.passFailStatus));
    m_contentLayout->addWidget(totals);

    m_contentLayout->addWidget(examBold(QStringLiteral("Subjects")));
    auto *subjects = new presentation::VeltraCard;
    subjects->setPadding(12);
    auto *subjectsLayout = new QVBoxLayout(subjects->body());
    subjectsLayout->setContentsMargins(0, 0, 0, 0);
    for (const SubjectMark &m : card.subjectMarks) {
        auto *line = new QHBoxLayout;
        line->addWidget(new QLabel(m.subject));
        line->addStretch(1);
        line->addWidget(new QLabel(QStringLiteral("%1/%2 - ").arg(m.marksObtained).arg(m.maxMarks) + m.grade));
        subjectsLayout->addLayout(line);
    }
    m_contentLayout->addWidget(subjects);
    // The stored remarks fill the fields once; a later reload never overwrites what is being typed.
    if (!m_filled) {
        m_teacher->setPlainText(card.teacherRemarks);
        m_principal->setPlainText(card.principalRemarks);
        m_filled = true;
    }
    m_saveRemarks->setEnabled(m_canEdit);
}

QString ReportCardDetailScreen::contentText() const
{
    QStringList texts;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

QString ReportCardDetailScreen::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void ReportCardDetailScreen::saveRemarks()
{
    if (!m_canEdit || !m_saveRemarks->isEnabled()) {
        return;
    }
    fireAndForget(runSave(m_teacher->toPlainText(), m_principal->toPlainText()), QStringLiteral("ReportCardRemarks"));
}

QCoro::Task<> ReportCardDetailScreen::runSave(QString teacher, QString principal)
{
    QPointer<ReportCardDetailScreen> self(this);
    m_saveRemarks->setEnabled(false);
    const auto result = co_await m_container.read(reportCardRepositoryProvider)->saveRemarks(m_reportCardId, teacher, principal);
    if (!self) {
        co_return;
    }
    m_saveRemarks->setEnabled(true);
    if (!result) {
        Toast::show(this, result.error().message(), ToastKind::error, 6000);
        emit remarksSaved(false);
        co_return;
    }
    Toast::show(this, QStringLiteral("Remarks saved"), ToastKind::success);
    emit remarksSaved(true);
}

// ---------------------------------------------------------------------------------------------------------

ResultAnalyticsScreen::ResultAnalyticsScreen(providers::ProviderContainer &container, QString examinationId,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("resultAnalyticsScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Class Analytics"));
    QVBoxLayout *body = examScrollBody(frame, 16);
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(theme::tokens::kSpaceM);
    body->addWidget(m_content);
    body->addStretch(1);
    QPointer<ResultAnalyticsScreen> self(this);
    m_subscriptions.push_back(container.listen(
        resultAnalyticsProvider(examinationId),
        [self](const auto &, const providers::AsyncValue<Json> &next) {
            if (!self) {
                return;
            }
            QVBoxLayout *layout = self->m_contentLayout;
            while (QLayoutItem *item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            if (next.isLoading() && !next.hasValue()) {
                layout->addWidget(new QLabel(QStringLiteral("Loading\u2026")));
                return;
            }
            if (next.hasError()) {
                auto *error = new QLabel(QStringLiteral("Error: ") + examErrorOf(next));
                error->setAlignment(Qt::AlignCenter);
                layout->addWidget(error);
                return;
            }
            const Json map = next.valueOrPrevious().value_or(Json::object());
            auto card = [layout](const QString &title, const QString &line) {
                auto *c = new presentation::VeltraCard;
                c->setPadding(16);
                auto *l = new QVBoxLayout(c->body());
                l->setContentsMargins(0, 0, 0, 0);
                l->addWidget(examBold(title));
                if (!line.isNull()) {
                    l->addWidget(new QLabel(line));
                }
                layout->addWidget(c);
                return l;
            };
            card(QStringLiteral("Class Result Summary"),
                 QStringLiteral("Pass: ") + examNumberText(examField(map, "passPercentage")) + QStringLiteral("%, Fail: ") +
                     examNumberText(examField(map, "failPercentage")) + QLatin1Char('%'));
            card(QStringLiteral("Score Metrics"),
                 QStringLiteral("Highest: ") + examNumberText(examField(map, "highestMarks")) + QStringLiteral(", Lowest: ") +
                     examNumberText(examField(map, "lowestMarks")) + QStringLiteral(", Avg: ") +
                     examNumberText(examField(map, "averageMarks")));
            QVBoxLayout *grades = card(QStringLiteral("Grade Distribution"), QString());
            const Json &distribution = examField(map, "gradeDistribution");
            if (distribution.is_object()) {
                for (auto it = distribution.begin(); it != distribution.end(); ++it) {
                    auto *line = new QHBoxLayout;
                    line->addWidget(new QLabel(QStringLiteral("Grade ") + QString::fromStdString(it.key())));
                    line->addStretch(1);
                    line->addWidget(new QLabel(examNumberText(it.value()) + QStringLiteral(" students")));
                    grades->addLayout(line);
                }
            }
            QVBoxLayout *subjects = card(QStringLiteral("Subject Analysis"), QString());
            subjects->addWidget(new QLabel(QStringLiteral("Strong Subjects: ") + examNames(examField(map, "strongSubjects"))));
            subjects->addWidget(new QLabel(QStringLiteral("Weak Subjects: ") + examNames(examField(map, "weakSubjects"))));
            auto *trend = new presentation::VeltraCard;
            trend->setPadding(16);
            trend->setTappable(true);
            trend->setObjectName(QStringLiteral("analyticsTrend"));
            auto *trendLayout = new QVBoxLayout(trend->body());
            trendLayout->setContentsMargins(0, 0, 0, 0);
            trendLayout->addWidget(examBold(QStringLiteral("AI Student Progress Trend")));
            auto *subtitle = new QLabel(QStringLiteral("Advanced predictive analytics over time"));
            subtitle->setProperty("kitText", QStringLiteral("muted"));
            trendLayout->addWidget(subtitle);
            QObject::connect(trend, &presentation::VeltraCard::tapped, self, [screen = self.data()] {
                Toast::show(screen, QStringLiteral("Progress trends are not available yet"));
            });
            layout->addWidget(trend);
        },
        providers::ListenOptions {true}));
}

ResultAnalyticsScreen::~ResultAnalyticsScreen() = default;

QString ResultAnalyticsScreen::contentText() const
{
    QStringList texts;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------------------

ResultListScreen::ResultListScreen(ExamNavigate push, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("resultListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Student Results"));
    auto *empty = new presentation::ErpEmptyState(presentation::icons::kGrading,
                                                  QStringLiteral("Student Subject-wise Result List"), QString());
    auto *button = new QPushButton(QStringLiteral("PDF Marksheet Export"));
    button->setObjectName(QStringLiteral("pdfMarksheetExport"));
    const QString route = presentation::PremiumNavigation::resolveRoute(QStringLiteral("PDF Marksheet"));
    connect(button, &QPushButton::clicked, this, [push, route] {
        if (push) {
            push(route);
        }
    });
    empty->setActionWidget(button);
    frame->setBody(empty);
}

// ---------------------------------------------------------------------------------------------------------

StudentReportCardsScreen::StudentReportCardsScreen(providers::ProviderContainer &container, QString studentId,
                                                   ExamNavigate push, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("studentReportCardsScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("My Results"));
    m_list = new ActionList({{QStringLiteral("Examination")}, {QStringLiteral("Result")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("studentReportCards"));
    m_list->setEmptyState(presentation::icons::kGrading, QStringLiteral("No report cards available."),
                          QStringLiteral("Published report cards appear here."));
    examBadgeColumn(m_list, 2);
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("studentReportCardOpen"), [](int) { return true; },
                         [this, push](int row) {
                             if (push && row >= 0 && row < int(m_cards.size())) {
                                 push(kExamBase + QStringLiteral("/report-cards/detail/") + m_cards[size_t(row)].id);
                             }
                         });
    frame->setBody(m_list);
    QPointer<StudentReportCardsScreen> self(this);
    m_subscriptions.push_back(container.listen(
        studentReportCardsProvider(studentId),
        [self](const auto &, const providers::AsyncValue<std::vector<ReportCard>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + examErrorOf(next));
                return;
            }
            self->m_cards = next.valueOrPrevious().value_or(std::vector<ReportCard> {});
            QList<QVariantList> rows;
            QStringList ids;
            for (const ReportCard &c : self->m_cards) {
                rows.append(QVariantList {c.academicYear + QStringLiteral(" - Term ") + c.term,
                                          QStringLiteral("Grade: ") + c.finalGrade + QStringLiteral(" | ") +
                                              examPercentText(c.percentage) + QLatin1Char('%'),
                                          c.status});
                ids << c.id;
            }
            self->m_list->setRows(std::move(rows), std::move(ids));
        },
        providers::ListenOptions {true}));
}

StudentReportCardsScreen::~StudentReportCardsScreen() = default;

} // namespace veltra::examinations
