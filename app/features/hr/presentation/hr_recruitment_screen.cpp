/*
 * Shows a school's recruitment in three tabs, for openings, applications and a count per stage,
 * with dialogs that add and move entries. The constructor starts two repository streams that fill
 * the row lists; the applications stream also keeps the records the stage dialog looks up and the
 * counts showPipeline draws. The dialogs write through the repository and leave the lists alone,
 * so a change appears when the streams deliver it. Hiring an applicant also touches the HR
 * repository and then invalidates the shared employee list.
 */
#include "features/hr/presentation/hr_recruitment_screen.h"

#include "core/presentation/erp_empty_state.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "features/hr/data/hr_recruitment_repository.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/async_utils.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::Toast;
using presentation::ToastKind;

namespace {

} // namespace

// The repository is read once and not watched, so the screen keeps this instance for as long as it
// lives.
HrRecruitmentScreen::HrRecruitmentScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_repository(container.read(hrRecruitmentRepositoryProvider))
{
    setObjectName(QStringLiteral("hrRecruitmentScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The school is also fixed here. Both streams and the hiring step use this value, so showing
    // another school takes a new screen.
    m_school = hrPeripherySchool(m_container);
    // Without a school nothing below is built: no tabs, no streams and none of the buttons that
    // open the dialogs. Code added to this class must not assume that those members are set in
    // this state.
    if (m_school.isEmpty()) {
        layout->addWidget(new presentation::ErpEmptyState(presentation::icons::kWork, QStringLiteral("No school selected"),
                                                          QStringLiteral("Open a school context to manage recruitment.")));
        return;
    }
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Recruitment"), this);
    layout->addWidget(frame);
    // The lambda reads m_tabs when the action is triggered, by which time the constructor has set
    // it. Tab 0 adds an opening; tabs 1 and 2 both add an application, which is the rule the
    // button text follows further down.
    m_add = frame->addAction(QStringLiteral("Job"), [this] {
        if (m_tabs->currentIndex() == 0) {
            openNewOpening();
        } else {
            openNewApplication();
        }
    }, presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    m_add->setObjectName(QStringLiteral("recruitmentAdd"));
    // The actor is taken once, at construction, and handed to the gate together with the
    // permission that adding needs.
    hrPeripheryGate(m_add, hrPeripheryActor(m_container), auth::AppPermission::hrManage);

    m_tabs = new QTabWidget;
    m_openings = new HrRowList({{QStringLiteral("Position")}, {QStringLiteral("Department")},
                                {QStringLiteral("Openings"), Qt::AlignRight | Qt::AlignVCenter}, {QStringLiteral("Status")}},
                               QStringLiteral("No open positions"), QStringLiteral("Create a job opening to start recruitment."));
    m_openings->setObjectName(QStringLiteral("openingsList"));
    m_applications = new HrRowList({{QStringLiteral("Candidate")}, {QStringLiteral("Position")}, {QStringLiteral("Phone")},
                                    {QStringLiteral("Stage")}},
                                   QStringLiteral("No applications"),
                                   QStringLiteral("Add applicants and move them through the pipeline."));
    m_applications->setObjectName(QStringLiteral("applicationsList"));
    // The row number is turned into an id at the moment of the click, because each delivery
    // replaces the rows and the same number may then mean another applicant.
    m_applications->addRowAction(QStringLiteral("Move stage…"), QStringLiteral("applicationOpen"), {},
                                 [this](int row) { openStageDialog(m_applications->idAt(row)); });
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // This host stays for the life of the screen; showPipeline empties and refills its layout.
    m_pipelineHost = new QWidget;
    m_pipelineLayout = new QVBoxLayout(m_pipelineHost);
    scroll->setWidget(m_pipelineHost);
    // The order of the tabs matters: the add action and its label both take index 0 to be the
    // openings.
    m_tabs->addTab(m_openings, QStringLiteral("Open positions"));
    m_tabs->addTab(m_applications, QStringLiteral("Applications"));
    m_tabs->addTab(scroll, QStringLiteral("Pipeline"));
    frame->setBody(m_tabs);
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { m_add->setText(index == 0 ? QStringLiteral("Job") : QStringLiteral("Applicant")); });

    // The callbacks hold a QPointer rather than `this`, so one that runs after the screen is
    // destroyed finds null and does nothing.
    QPointer<HrRecruitmentScreen> self(this);
    auto openings = m_repository->watchOpenings(m_school);
    // The loading state is set before listening, or a stream that delivers at once would have its
    // rows covered by it.
    m_openings->setLoading();
    // Kept in m_streams so that the subscription outlives the constructor.
    m_streams.push_back(openings.listen(
        [self](const std::vector<JobOpening> &list) {
            if (!self) {
                return;
            }
            // Rows and ids are filled in step, so ids[i] names rows[i]. The values in a row follow
            // the column order given when the list was made.
            QList<QVariantList> rows;
            QStringList ids;
            for (const JobOpening &o : list) {
                rows.push_back({o.title, o.department, o.openings, o.status});
                ids << o.id;
            }
            self->m_openings->setRows(std::move(rows), std::move(ids));
        },
        [self](const providers::AsyncError &error) {
            if (self) {
                self->m_openings->setError(error.message());
            }
        }));
    auto applications = m_repository->watchApplications(m_school);
    m_applications->setLoading();
    m_streams.push_back(applications.listen(
        [self](const std::vector<JobApplication> &list) {
            if (!self) {
                return;
            }
            // The records are stored before the rows are shown, because a click on a row looks its
            // id up in them.
            self->m_applicationRecords = list;
            QList<QVariantList> rows;
            QStringList ids;
            for (const JobApplication &a : list) {
                // An application without a name is still listed, under the placeholder
                // "Candidate".
                rows.push_back({a.candidateName.value_or(QStringLiteral("Candidate")), a.position, a.phone, a.stage});
                ids << a.id;
            }
            self->m_applications->setRows(std::move(rows), std::move(ids));
            // The counts are worked out from the whole list on each delivery, not adjusted by the
            // difference, so an applicant who moved stage cannot be counted twice.
            self->m_pipeline = recruitmentPipeline(list);
            self->showPipeline();
        },
        [self](const providers::AsyncError &error) {
            if (self) {
                self->m_applications->setError(error.message());
            }
        }));
    // Draws the tab for the time before the first delivery, when m_pipeline is empty and the
    // heading has just the loading line below it. If a delivery has already come, this repeats the
    // same cards.
    showPipeline();
}

HrRecruitmentScreen::~HrRecruitmentScreen() = default;

// Rebuilds the tab from m_pipeline instead of updating it, so it can be called at any time after
// m_pipelineLayout exists. Set m_pipeline first, as the applications stream does.
void HrRecruitmentScreen::showPipeline()
{
    // takeAt hands over the layout item but does not delete its widget, so each has to be
    // released. With five stages there are seven items to take: the heading, five cards and the
    // stretch, which has no widget.
    while (QLayoutItem *item = m_pipelineLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deferred deletion lets events already queued for the old card finish before it goes.
            w->deleteLater();
        }
        delete item;
    }
    auto *heading = new QLabel(QStringLiteral("Recruitment dashboard"));
    QFont heavy = heading->font();
    heavy.setWeight(QFont::Black);
    heading->setFont(heavy);
    m_pipelineLayout->addWidget(heading);
    if (m_pipeline.empty()) {
        m_pipelineLayout->addWidget(new QLabel(QStringLiteral("Loading…")));
    }
    for (const auto &[stage, count] : m_pipeline) {
        auto *card = new presentation::VeltraCard;
        // The object name uses the stage as it is stored; upper case is applied to the visible
        // label alone.
        card->setObjectName(QStringLiteral("stage_") + stage);
        auto *row = new QHBoxLayout(card->body());
        row->addWidget(new QLabel(stage.toUpper()));
        row->addStretch();
        auto *number = new QLabel(QString::number(count));
        QFont bold = number->font();
        bold.setBold(true);
        number->setFont(bold);
        row->addWidget(number);
        m_pipelineLayout->addWidget(card);
    }
    // Takes up the spare height so that the cards stay at the top.
    m_pipelineLayout->addStretch();
}

// Collects the fields and writes them once the dialog is accepted. The call returns as soon as the
// dialog is open, so everything after that happens in the connected lambda.
void HrRecruitmentScreen::openNewOpening()
{
    QFormLayout *form = nullptr;
    QDialog *dialog = hrPeripheryDialog(this, QStringLiteral("New Job Opening"), QStringLiteral("newOpeningDialog"), form,
                                        QStringLiteral("Create"));
    auto *title = hrLineEdit(QStringLiteral("openingTitle"), QStringLiteral("Teacher — Mathematics"));
    auto *department = hrLineEdit(QStringLiteral("openingDepartment"), QStringLiteral("Academics"));
    auto *openings = hrLineEdit(QStringLiteral("openingCount"), QStringLiteral("2"));
    // This is a hint for on-screen keyboards and does not stop other characters from being typed,
    // so the text still goes through jobOpeningsFromText.
    openings->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addRow(QStringLiteral("Title *"), title);
    form->addRow(QStringLiteral("Department"), department);
    form->addRow(QStringLiteral("Openings"), openings);
    QPointer<HrRecruitmentScreen> self(this);
    // The field pointers belong to the dialog's form and are read while `accepted` is being
    // emitted, when the dialog still exists. The later result callback must not use them, and it
    // captures just `self`.
    connect(dialog, &QDialog::accepted, this, [self, title, department, openings] {
        JobOpening opening;
        opening.title = title->text();
        opening.department = department->text();
        opening.openings = jobOpeningsFromText(openings->text());
        // The write goes on after the dialog has closed, so its outcome is told in a toast: a
        // fixed text on success, the error's own message on failure.
        fireAndForget(self->m_repository->createOpening(opening), QStringLiteral("Recruitment"), self.data(),
                      [self](const Result<QString> &done) {
                          Toast::show(self, done ? QStringLiteral("Job opening created") : done.error().message(),
                                      done ? ToastKind::success : ToastKind::error);
                      });
    });
    dialog->open();
}

void HrRecruitmentScreen::openNewApplication()
{
    QFormLayout *form = nullptr;
    QDialog *dialog = hrPeripheryDialog(this, QStringLiteral("New Application"), QStringLiteral("newApplicationDialog"),
                                        form, QStringLiteral("Save"));
    auto *name = hrLineEdit(QStringLiteral("applicationName"));
    auto *phone = hrLineEdit(QStringLiteral("applicationPhone"));
    auto *email = hrLineEdit(QStringLiteral("applicationEmail"));
    auto *position = hrLineEdit(QStringLiteral("applicationPosition"), QStringLiteral("Teacher"));
    auto *stage = new QComboBox;
    stage->setObjectName(QStringLiteral("applicationStage"));
    for (const auto &s : recruitmentStages()) {
        // The label is what the user sees, while the name travels as item data and is what gets
        // saved.
        stage->addItem(QString::fromUtf8(s.label), QString::fromLatin1(s.name));
    }
    form->addRow(QStringLiteral("Candidate name *"), name);
    form->addRow(QStringLiteral("Phone"), phone);
    form->addRow(QStringLiteral("Email"), email);
    form->addRow(QStringLiteral("Position"), position);
    form->addRow(QStringLiteral("Stage"), stage);
    QPointer<HrRecruitmentScreen> self(this);
    connect(dialog, &QDialog::accepted, this, [self, name, phone, email, position, stage] {
        // A name that is empty or all spaces, such as "  ", writes nothing.
        if (name->text().trimmed().isEmpty()) {
            return;
        }
        JobApplication application;
        application.candidateName = name->text();
        application.phone = phone->text();
        application.email = email->text();
        application.position = position->text();
        // Reads the item data, not the visible text, so rewording a label does not change what is
        // stored.
        application.stage = stage->currentData().toString();
        // Just a failure is reported here; on success there is no toast.
        fireAndForget(self->m_repository->createApplication(application), QStringLiteral("Recruitment"), self.data(),
                      [self](const Result<QString> &done) {
                          if (!done) {
                              Toast::show(self, done.error().message(), ToastKind::error);
                          }
                      });
    });
    dialog->open();
}

// Works from the records of the latest delivery and fetches nothing itself.
void HrRecruitmentScreen::openStageDialog(const QString &applicationId)
{
    const auto it = std::find_if(m_applicationRecords.begin(), m_applicationRecords.end(),
                                 [&applicationId](const JobApplication &a) { return a.id == applicationId; });
    // The applicant may have left the records since the row was drawn; then no dialog opens.
    if (it == m_applicationRecords.end()) {
        return;
    }
    // A copy, so that nothing below depends on m_applicationRecords, which each delivery replaces.
    const JobApplication application = *it;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("stageDialog"));
    dialog->setWindowTitle(application.candidateName.value_or(QStringLiteral("Application")));
    // open() does not block and no member keeps the dialog, so it has to delete itself once it is
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle());
    heading->setProperty("role", QStringLiteral("title"));
    layout->addWidget(heading);
    auto *stage = new QComboBox;
    stage->setObjectName(QStringLiteral("stageChoice"));
    for (const auto &s : recruitmentStages()) {
        // Here the items show the stored names themselves, unlike the new-application form, so
        // currentText() can be saved as it is.
        stage->addItem(QString::fromLatin1(s.name));
    }
    // If the stored stage is not among the items, the selection stays on the first one.
    stage->setCurrentText(application.stage);
    layout->addWidget(stage);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    const auto actor = hrPeripheryActor(m_container);
    QPushButton *hire = nullptr;
    // Decided by the stage the application had when the dialog opened; choosing another one in the
    // box neither adds nor removes the button.
    if (recruitmentStageCanHire(application.stage)) {
        // The action role makes the button box emit neither accepted nor rejected, so the button
        // does nothing beyond its own clicked handler.
        hire = buttons->addButton(QStringLiteral("Create employee"), QDialogButtonBox::ActionRole);
        hire->setObjectName(QStringLiteral("createEmployee"));
        hrPeripheryGate(hire, actor, auth::AppPermission::hrManage);
    }
    auto *update = buttons->addButton(QStringLiteral("Update stage"), QDialogButtonBox::AcceptRole);
    update->setObjectName(QStringLiteral("updateStage"));
    hrPeripheryGate(update, actor, auth::AppPermission::hrManage);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<HrRecruitmentScreen> self(this);
    // A stage moves on from the one this dialog shows: another desk's move since is kept and said.
    const QString shown = application.stage;
    connect(update, &QPushButton::clicked, dialog, [self, dialog, stage, applicationId, shown] {
        // The choice is read before accept(), because closing sets off the deletion of the dialog
        // and its box.
        const QString chosen = stage->currentText();
        dialog->accept();
        fireAndForget(self->m_repository->setStage(applicationId, chosen, shown), QStringLiteral("Recruitment"), self.data(),
                      [self](const Result<void> &done) {
                          if (!done) {
                              Toast::show(self, done.error().message(), ToastKind::error);
                          }
                      });
    });
    if (hire) {
        connect(hire, &QPushButton::clicked, dialog, [self, dialog, stage, applicationId, shown] {
            const QString chosen = stage->currentText();
            dialog->accept();
            // Read at the moment of the click, because hrRepositoryProvider builds a new
            // repository, with a new actor, when the session changes.
            auto hr = self->m_container.read(hrRepositoryProvider);
            fireAndForget(hireApplicant(self->m_repository, hr, applicationId, chosen, self->m_school, shown),
                          QStringLiteral("Recruitment"), self.data(), [self](const Result<QString> &done) {
                              if (!done) {
                                  Toast::show(self, done.error().message(), ToastKind::error);
                                  return;
                              }
                              Toast::show(self, QStringLiteral("Employee created from recruitment"), ToastKind::success);
                              // Reached on success alone. It makes the employee list load again,
                              // so that other screens watching it pick up the new employee.
                              self->m_container.invalidate(hrEmployeesProvider);
                          });
        });
    }
    dialog->open();
}

} // namespace veltra::hr
