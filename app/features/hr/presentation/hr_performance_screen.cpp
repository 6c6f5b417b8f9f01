/*
 * Builds two HR screens: one lists the performance reviews and records new ones through a dialog,
 * the other sums up employees, leave, leads and payslips and copies them as CSV. Both are driven
 * by provider listeners set up in their constructors, which redraw a part of the screen whenever
 * its provider reports a new state. A saved review goes to the repository and is not added to the
 * list by hand; rows come only from the reviews listener. The review dialog and the export read
 * the providers' current values on demand, so they depend on the subscriptions that the
 * constructors store in m_subscriptions.
 */
#include "features/hr/presentation/hr_performance_screen.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::Toast;
using presentation::ToastKind;

namespace {

// The KPI scores a review starts with; the reviewer may change them.
const std::vector<std::pair<QString, double>> &performanceDefaultKpis()
{
    // The order here is the order of the score fields in the dialog and of the scores in the saved
    // review. Each key serves as the stored name, as the end of the field's object name
    // ("kpi_quality") and, with a capital, as its label.
    static const std::vector<std::pair<QString, double>> kpis = {{QStringLiteral("punctuality"), 4.0},
                                                                 {QStringLiteral("quality"), 4.0},
                                                                 {QStringLiteral("teamwork"), 3.5},
                                                                 {QStringLiteral("leadership"), 3.0}};
    return kpis;
}

const std::vector<PerformanceRating> &performanceRatings()
{
    // Ordered from best to worst. The dialog preselects by position, so inserting or moving an
    // entry changes which rating a new review starts with.
    static const std::vector<PerformanceRating> ratings = {PerformanceRating::outstanding, PerformanceRating::exceeds,
                                                           PerformanceRating::meets, PerformanceRating::below,
                                                           PerformanceRating::poor};
    return ratings;
}

template<typename T> std::vector<T> reportsCurrent(providers::ProviderContainer &container,
                                                   const providers::StreamProvider<std::vector<T>> &provider)
{
    // A provider that has no value to give, for example because its first load is still going on,
    // counts as an empty list. Callers cannot tell this from a list that is really empty.
    return container.read(provider).valueOrPrevious().value_or(std::vector<T> {});
}

QLabel *reportsHeading(const QString &text)
{
    auto *heading = new QLabel(text);
    QFont font = heading->font();
    font.setBold(true);
    // The size is relative to the label's own font, so 10 points become 11.5 and the heading
    // follows the application's font.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    return heading;
}

} // namespace

// ---- performance ----

HrPerformanceScreen::HrPerformanceScreen(providers::ProviderContainer &container,
                                         std::function<std::vector<ReviewCandidate>()> otherCandidates, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_otherCandidates(std::move(otherCandidates))
{
    setObjectName(QStringLiteral("hrPerformanceScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Performance"));
    m_review = frame->addAction(QStringLiteral("Review"), [this] { openReviewDialog(); },
                                presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                                QKeySequence(QStringLiteral("Ctrl+N")));
    m_review->setObjectName(QStringLiteral("performanceReview"));
    hrPeripheryGate(m_review, hrPeripheryActor(m_container), auth::AppPermission::hrManage);
    // The colour depends on the cell's text: an empty cell gets none, any other text gets amber.
    // The rows below must therefore leave the cell empty when no promotion is recommended.
    const auto promotionAccent = [](const QVariant &mark) -> std::optional<theme::Accent> {
        if (mark.toString().isEmpty()) {
            return std::nullopt;
        }
        return theme::Accent::amber;
    };
    // The order of these columns has to match the order of the values in each row that the reviews
    // listener builds below.
    m_list = new HrRowList({{QStringLiteral("Employee")},
                            {QStringLiteral("Period")},
                            {QStringLiteral("Rating")},
                            {QStringLiteral("Promotion"), Qt::AlignCenter, {}, promotionAccent},
                            {QStringLiteral("KPIs")},
                            {QStringLiteral("Comments")}},
                           QStringLiteral("No reviews yet"), QStringLiteral("Capture teacher/staff evaluations and KPIs."));
    m_list->setObjectName(QStringLiteral("reviewsList"));
    // Retry only marks the reviews as out of date; the fresh state comes back through the listener
    // below, which redraws the list.
    connect(m_list, &HrRowList::retryRequested, this, [this] { m_container.invalidate(hrReviewsProvider); });
    frame->setBody(m_list);
    // The employee list is read when the dialog opens: keep it alive meanwhile.
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrEmployeesProvider, this, [](const auto &) {}));
    QPointer<HrPerformanceScreen> self(this);
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrReviewsProvider, this, [self](const auto &state) {
        // The order of the tests matters. A failed state without data shows its message, the
        // loading view is used only when there is no value at all, and any state with a value goes
        // on to draw the rows, so a reload need not blank the list.
        if (state.hasError() && !state.isData()) {
            self->m_list->setError(state.error()->message());
            return;
        }
        if (!state.hasValue()) {
            self->m_list->setLoading();
            return;
        }
        QList<QVariantList> rows;
        QStringList ids;
        for (const PerformanceReview &review : *state.valueOrPrevious()) {
            QStringList kpis;
            for (const auto &[key, value] : review.kpis) {
                // The scores share one cell, each written as key, "=" and value, for example
                // "teamwork=3.5", and joined by commas.
                kpis << key + QLatin1Char('=') + doubleToText(value);
            }
            rows.push_back({review.employeeName, review.period, performanceRatingName(review.rating),
                            review.promotionRecommended ? QStringLiteral("★ Recommended") : QString(),
                            kpis.join(QStringLiteral(", ")), review.comments.value_or(QString())});
            // Filled in step with `rows`, so that the id at a given position belongs to the row at
            // the same position.
            ids << review.id;
        }
        self->m_list->setRows(std::move(rows), std::move(ids));
    }));
}

HrPerformanceScreen::~HrPerformanceScreen() = default;

// HR employees come first, marked "HR", followed by the people the callback supplies. Duplicates
// are not removed, so someone found in both sources is offered twice.
std::vector<ReviewCandidate> HrPerformanceScreen::candidates() const
{
    std::vector<ReviewCandidate> all;
    for (const HrEmployee &e : reportsCurrent(m_container, hrEmployeesProvider)) {
        all.push_back({e.id, QStringLiteral("HR"), e.fullName()});
    }
    // The callback is optional, and calling an empty std::function would throw.
    if (m_otherCandidates) {
        for (ReviewCandidate &c : m_otherCandidates()) {
            all.push_back(std::move(c));
        }
    }
    return all;
}

// Collects a review in a dialog and saves it once the dialog is accepted. The method itself
// returns as soon as the dialog is open; the rest happens in the handler connected to `accepted`.
void HrPerformanceScreen::openReviewDialog()
{
    const std::vector<ReviewCandidate> people = candidates();
    if (people.empty()) {
        Toast::show(this, QStringLiteral("Add teachers, staff, or HR employees first"), ToastKind::info);
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("reviewDialog"));
    dialog->setWindowTitle(QStringLiteral("Performance Review"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    auto *person = new QComboBox;
    person->setObjectName(QStringLiteral("reviewPerson"));
    for (std::size_t i = 0; i < people.size(); ++i) {
        // The item carries the person's index in `people`. The handler below captures a copy of
        // that vector, so the index stays right even if the employee list is reloaded while the
        // dialog is open.
        person->addItem(people[i].display(), int(i));
    }
    auto *rating = new QComboBox;
    rating->setObjectName(QStringLiteral("reviewRating"));
    for (const PerformanceRating r : performanceRatings()) {
        // The rating is stored as its integer value and cast back on saving, so the result does
        // not depend on the item's position or its text.
        rating->addItem(performanceRatingName(r), int(r));
    }
    // Position 2 of performanceRatings() is `meets`.
    rating->setCurrentIndex(2);
    form->addRow(QStringLiteral("Teacher / Staff / Employee"), person);
    form->addRow(QStringLiteral("Rating"), rating);
    std::vector<std::pair<QString, QDoubleSpinBox *>> scores;
    for (const auto &[key, value] : performanceDefaultKpis()) {
        auto *score = new QDoubleSpinBox;
        score->setObjectName(QStringLiteral("kpi_") + key);
        // The limits are set before the value, because a spin box forces a value into its current
        // range. A default score outside 0 to 5 would be changed without notice.
        score->setRange(0, 5);
        score->setSingleStep(0.5);
        score->setDecimals(1);
        score->setValue(value);
        form->addRow(key.left(1).toUpper() + key.mid(1), score);
        scores.emplace_back(key, score);
    }
    auto *promotion = new QCheckBox(QStringLiteral("Recommend promotion"));
    promotion->setObjectName(QStringLiteral("reviewPromotion"));
    form->addRow(promotion);
    auto *training = new QLineEdit(QStringLiteral("Pedagogy workshop"));
    training->setObjectName(QStringLiteral("reviewTraining"));
    form->addRow(QStringLiteral("Training need"), training);
    // A recommended promotion and a training need exclude each other. The field is only disabled
    // and keeps its text, so clearing the box brings the entry back; the save handler applies the
    // same rule.
    connect(promotion, &QCheckBox::toggled, training, [training](bool on) { training->setEnabled(!on); });
    auto *comments = new QPlainTextEdit;
    comments->setObjectName(QStringLiteral("reviewComments"));
    // Lets Tab move on to the buttons, where a plain text edit would otherwise insert a tab
    // character.
    comments->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Comments"), comments);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("confirm"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<HrPerformanceScreen> self(this);
    // The fields are captured as plain pointers. They can still be read here because `accepted` is
    // emitted before the dialog's deferred deletion takes place.
    connect(dialog, &QDialog::accepted, this, [self, people, person, rating, scores, promotion, training, comments] {
        const ReviewCandidate &chosen = people[std::size_t(person->currentData().toInt())];
        const auto actor = hrPeripheryActor(self->m_container);
        const QDateTime now = Clock::instance().now();
        PerformanceReview review;
        review.schoolId = hrPeripherySchool(self->m_container);
        review.employeeId = chosen.id;
        review.employeeName = chosen.name;
        // The year is the calendar year of the application's clock, so a review saved on 10 March
        // 2026 gets the period "FY 2026".
        review.period = QStringLiteral("FY ") + QString::number(now.date().year());
        review.rating = PerformanceRating(rating->currentData().toInt());
        for (const auto &[key, score] : scores) {
            review.kpis.emplace_back(key, score->value());
        }
        // Without a signed-in actor the review is still saved, with an empty reviewer id.
        review.reviewerId = actor ? actor->uid : QString();
        review.comments = comments->toPlainText().trimmed();
        review.promotionRecommended = promotion->isChecked();
        const QString need = training->text().trimmed();
        // The field may still hold text from before the promotion box was ticked, so the box is
        // tested here too. A blank entry leaves the list of needs empty.
        if (!review.promotionRecommended && !need.isEmpty()) {
            review.trainingNeeds = {need};
        }
        review.createdAt = now;
        // Only a failure is shown to the user. The dialog has already closed by then, so a failed
        // save cannot be corrected in place and the review has to be entered again.
        fireAndForget(self->m_container.read(hrRepositoryProvider)->saveReview(review), QStringLiteral("HrPerformance"),
                      self.data(), [self](const Result<QString> &done) {
                          if (!done) {
                              Toast::show(self, done.error().message(), ToastKind::error);
                          }
                      });
    });
    dialog->open();
}

// ---- reports ----

HrReportsScreen::HrReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("hrReportsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new presentation::ScreenFrame(QStringLiteral("HR Reports"), this);
    layout->addWidget(frame);
    frame->addAction(QStringLiteral("Export CSV"), [this] { exportCsv(); }, presentation::ScreenFrame::ActionKind::primary,
                     presentation::icons::kNone, QKeySequence(QStringLiteral("Ctrl+E")))
        ->setObjectName(QStringLiteral("reportsExport"));
    frame->setRefreshAction([this] {
        m_container.invalidate(hrEmployeesProvider);
        m_container.invalidate(hrLeavesProvider);
        m_container.invalidate(hrLeadsProvider);
        m_container.invalidate(hrAnalyticsProvider);
    });
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(24, 24, 24, 24);
    columnLayout->setSpacing(theme::tokens::kSpaceM);
    m_figures = new QWidget;
    m_figures->setObjectName(QStringLiteral("reportsFigures"));
    // Creating the layout with the widget as parent installs it there. The listeners and fillRows
    // reach it through host->layout(), so every section needs its layout before the first listener
    // is set up.
    new QVBoxLayout(m_figures);
    columnLayout->addWidget(m_figures);
    columnLayout->addWidget(reportsHeading(QStringLiteral("Department headcount")));
    m_headcount = new QWidget;
    m_headcount->setObjectName(QStringLiteral("reportsHeadcount"));
    new QVBoxLayout(m_headcount);
    columnLayout->addWidget(m_headcount);
    columnLayout->addWidget(reportsHeading(QStringLiteral("Leave mix")));
    m_leaveMix = new QWidget;
    m_leaveMix->setObjectName(QStringLiteral("reportsLeaveMix"));
    new presentation::FlowLayout(m_leaveMix, theme::tokens::kSpaceS, theme::tokens::kSpaceS);
    columnLayout->addWidget(m_leaveMix);
    columnLayout->addWidget(reportsHeading(QStringLiteral("CRM funnel")));
    m_funnel = new QWidget;
    m_funnel->setObjectName(QStringLiteral("reportsFunnel"));
    new presentation::FlowLayout(m_funnel, theme::tokens::kSpaceS, theme::tokens::kSpaceS);
    columnLayout->addWidget(m_funnel);
    auto *footnote = new QLabel(QStringLiteral("Print: open payslip detail from Payroll module. PDF generation can reuse "
                                               "existing pdf/printing packages used in fees."));
    footnote->setWordWrap(true);
    footnote->setProperty("role", QStringLiteral("muted"));
    columnLayout->addWidget(footnote);
    columnLayout->addStretch();
    scroll->setWidget(column);
    frame->setBody(scroll);

    QPointer<HrReportsScreen> self(this);
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrAnalyticsProvider, this, [self](const auto &state) {
        auto *host = self->m_figures;
        // takeAt hands over just the layout item, so the widget and the item are deleted
        // separately. The section is emptied before each state is drawn, or the message of one
        // state would stay beside the figures of the next.
        while (QLayoutItem *item = host->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (state.hasError() && !state.isData()) {
            host->layout()->addWidget(new QLabel(state.error()->message()));
            return;
        }
        if (!state.hasValue()) {
            host->layout()->addWidget(new QLabel(QStringLiteral("Loading…")));
            return;
        }
        // The provider's value is itself optional. When it holds nothing, the tiles show the
        // figures of a default HrAnalytics instead of an error.
        const auto figures = state.valueOrPrevious()->value_or(HrAnalytics {});
        auto *grid = new presentation::ResponsiveCardGrid(12);
        const std::vector<std::tuple<QString, QString, presentation::IconGlyph>> tiles = {
            {QStringLiteral("Employees"), QString::number(figures.employees), presentation::icons::kPerson},
            {QStringLiteral("Active"), QString::number(figures.activeEmployees), presentation::icons::kCheckCircle},
            {QStringLiteral("Pending leave"), QString::number(figures.pendingLeaves), presentation::icons::kChecklist},
            {QStringLiteral("Leads"), QString::number(figures.leads), presentation::icons::kWork},
            {QStringLiteral("Conversion"), toFixedText(figures.conversionRate, 1) + QLatin1Char('%'),
             presentation::icons::kWorkspacePremium}};
        for (const auto &[caption, value, icon] : tiles) {
            auto *card = new presentation::EnterpriseKpiCard(caption, value, icon);
            card->setObjectName(QStringLiteral("figure_") + caption);
            grid->addWidget(card);
        }
        host->layout()->addWidget(grid);
    }));
    // Makes the listener for one counted section: `rowsOf` turns the loaded list into text and
    // count pairs, and `chips` picks how they are drawn. The provider is kept by reference for the
    // retry button, so the object passed in has to outlive the subscription.
    const auto section = [self](QWidget *host, auto rowsOf, bool chips, const auto &provider) {
        return [self, host, rowsOf, chips, &provider](const auto &state) {
            if (state.hasError() && !state.isData()) {
                // Filling with no rows clears the section, so the error takes the place of the old
                // content. Its retry invalidates this section's provider and leaves the others
                // alone.
                self->fillRows(host, {}, chips);
                host->layout()->addWidget(new presentation::ErpAsyncError(
                    state.error()->message(), [self, &provider] { self->m_container.invalidate(provider); }));
                return;
            }
            if (!state.hasValue()) {
                self->fillRows(host, {}, chips);
                host->layout()->addWidget(new QLabel(QStringLiteral("Loading…")));
                return;
            }
            self->fillRows(host, rowsOf(*state.valueOrPrevious()), chips);
        };
    };
    // The headcount is drawn as one row per department; the leave mix and the funnel below pass
    // true and become chips.
    m_subscriptions.push_back(hrPeripheryListen(
        m_container, hrEmployeesProvider, this,
        section(m_headcount, [](const std::vector<HrEmployee> &list) { return departmentHeadcount(list); }, false,
                hrEmployeesProvider)));
    m_subscriptions.push_back(hrPeripheryListen(
        m_container, hrLeavesProvider, this,
        section(m_leaveMix, [](const std::vector<LeaveRequest> &list) { return leaveMix(list); }, true, hrLeavesProvider)));
    m_subscriptions.push_back(hrPeripheryListen(
        m_container, hrLeadsProvider, this,
        section(m_funnel, [](const std::vector<CrmLead> &list) { return crmFunnel(list); }, true, hrLeadsProvider)));
    // The payslips of the month are read at export time: keep them loaded.
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrPayslipsProvider, this, [](const auto &) {}));
}

HrReportsScreen::~HrReportsScreen() = default;

// A name that matches none of those tested gives the funnel, so a misspelt name does not return
// null.
QWidget *HrReportsScreen::section(const QString &name) const
{
    if (name == QLatin1String("figures")) {
        return m_figures;
    }
    if (name == QLatin1String("headcount")) {
        return m_headcount;
    }
    return name == QLatin1String("leaveMix") ? m_leaveMix : m_funnel;
}

// Replaces the whole content of `host`, which must already have a layout. An empty `rows` simply
// clears it, and the error and loading states rely on that before they add their own widget.
void HrReportsScreen::fillRows(QWidget *host, const HrCountRows &rows, bool chips)
{
    while (QLayoutItem *item = host->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &[text, count] : rows) {
        if (chips) {
            // A chip holds the text and count in one label, such as "Sick: 3".
            auto *chip = new QLabel(text + QStringLiteral(": ") + QString::number(count));
            chip->setProperty("variant", QStringLiteral("chip"));
            host->layout()->addWidget(chip);
        } else {
            auto *number = new QLabel(QString::number(count));
            QFont heavy = number->font();
            heavy.setBold(true);
            number->setFont(heavy);
            // The "headcount_" prefix is fixed here because the headcount is the one section that
            // is drawn without chips. Another section drawn as rows would need a prefix of its
            // own.
            host->layout()->addWidget(hrPeripheryRow(QStringLiteral("headcount_") + text, text, QString(), {number}));
        }
    }
}

// Takes the four lists as they stand at this moment and does not wait for a load. A list that has
// not arrived yet goes into the CSV as an empty one.
QString HrReportsScreen::exportText()
{
    return hrReportsCsv(reportsCurrent(m_container, hrEmployeesProvider), reportsCurrent(m_container, hrLeavesProvider),
                        reportsCurrent(m_container, hrLeadsProvider), reportsCurrent(m_container, hrPayslipsProvider));
}

void HrReportsScreen::exportCsv()
{
    // The CSV goes to the clipboard and replaces what was there; no file is written.
    QApplication::clipboard()->setText(exportText());
    Toast::show(this, QStringLiteral("CSV copied to clipboard"), ToastKind::success);
}

} // namespace veltra::hr
