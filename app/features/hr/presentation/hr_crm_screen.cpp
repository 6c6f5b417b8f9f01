/*
 * Lists admission leads and sends the user's changes to the HR repository. The hrLeadsProvider
 * listener stores the leads, the loaded flag and the error text, then calls rebuild(), where the
 * chips and the search also end; it filters in memory, prunes the ticks and fills the list.
 * Changes go the other way, from a button, row menu or dialog to a repository call whose failure
 * becomes a toast. No action edits m_leads, so a change appears once the provider delivers a new
 * state.
 */
#include "features/hr/presentation/hr_crm_screen.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/hr_periphery.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::Toast;
using presentation::ToastKind;

namespace {

enum CrmBulkKind { crmArchive, crmRestore, crmDelete };

// Works through the ids one by one and returns the first failure. Earlier leads stay changed: if
// the second of three fails, the first is done and the third is not tried. Repository and ids are
// taken by value so that the coroutine keeps them alive across each co_await.
QCoro::Task<Result<void>> crmRunBulk(std::shared_ptr<HrRepository> repo, QStringList ids, int kind)
{
    for (const QString &id : ids) {
        Result<void> done;
        if (kind == crmArchive) {
            done = co_await repo->archiveLead(id);
        } else if (kind == crmRestore) {
            done = co_await repo->restoreLead(id);
        } else {
            // Any kind other than archive or restore lands here, so a new CrmBulkKind needs its
            // own branch above or it would delete leads.
            done = co_await repo->deleteLeadPermanent(id);
        }
        if (!done) {
            co_return done;
        }
    }
    co_return Result<void> {};
}

// Starts the task without waiting for it and turns a failure into an error toast; success is
// silent.
void crmReport(QWidget *screen, QCoro::Task<Result<void>> task)
{
    fireAndForget(std::move(task), QStringLiteral("HrCrm"), screen, [screen](const Result<void> &result) {
        if (!result) {
            Toast::show(screen, result.error().message(), ToastKind::error);
        }
    });
}

} // namespace

// Builds the widgets first and subscribes last, because the listener's rebuild() uses the chips,
// search field, list and selection bar. The permission gates all work from the one actor read
// here.
HrCrmScreen::HrCrmScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("hrCrmScreen"));
    // Both runBulk() and deleteLead() go on only when this returns true. One lead has its own
    // wording; a count of 3 gives "3 leads are removed for good."
    m_confirmDelete = [this](int count) {
        return presentation::ConfirmDialog::ask(
            this, QStringLiteral("Delete permanently?"),
            count == 1 ? QStringLiteral("This lead is removed for good.")
                       : QString::number(count) + QStringLiteral(" leads are removed for good."),
            QStringLiteral("Permanent delete"), QStringLiteral("Cancel"), true);
    };
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Admission CRM"));
    auto *add = frame->addAction(QStringLiteral("Lead"), [this] { openNewLead(); },
                                 presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                                 QKeySequence(QStringLiteral("Ctrl+N")));
    add->setObjectName(QStringLiteral("crmAddLead"));
    const auto actor = hrPeripheryActor(m_container);
    hrPeripheryGate(add, actor, auth::AppPermission::hrManage);

    m_search = frame->enableSearch(QStringLiteral("Search parent / student / phone"));
    m_search->setObjectName(QStringLiteral("crmSearch"));
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });

    // rebuild() relies on this order: chip 0 is the pipeline, chip i stands for leadStatuses()[i -
    // 1], so chip 3 is leadStatuses()[2], and the last chip is the archive.
    QStringList labels {QStringLiteral("Pipeline")};
    for (const LeadStatus status : leadStatuses()) {
        labels << leadStatusLabel(status);
    }
    labels << QStringLiteral("Archived");
    auto *chips = new QWidget;
    auto *chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new QPushButton(labels[i]);
        chip->setObjectName(QStringLiteral("crmChip_") + labels[i]);
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("chip"));
        connect(chip, &QPushButton::clicked, this, [this, i, count = int(labels.size())] {
            if (i == 0) {
                m_status.reset();
                m_archivedView = false;
            } else if (i == count - 1) {
                // Archived is a toggle. A second click returns to the whole pipeline, since
                // entering the archive has already cleared the stage filter.
                m_archivedView = !m_archivedView;
                if (m_archivedView) {
                    m_status.reset();
                }
            } else {
                m_status = leadStatuses()[std::size_t(i - 1)];
                m_archivedView = false;
            }
            // A checkable button flips itself when clicked; rebuild() sets each chip again from
            // the filter state, so clicking the active stage leaves it checked.
            rebuild();
        });
        chipLayout->addWidget(chip);
        m_chips.push_back(chip);
    }
    chipLayout->addStretch();
    frame->addFilter(chips);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_selectionBar = new QWidget;
    m_selectionBar->setObjectName(QStringLiteral("crmSelectionBar"));
    auto *barLayout = new QHBoxLayout(m_selectionBar);
    m_selectionLabel = new QLabel;
    barLayout->addWidget(m_selectionLabel);
    barLayout->addStretch();
    m_archiveSelected = new QPushButton(QStringLiteral("Archive"));
    m_restoreSelected = new QPushButton(QStringLiteral("Restore"));
    m_deleteSelected = new QPushButton(QStringLiteral("Permanent delete"));
    m_archiveSelected->setObjectName(QStringLiteral("crmArchiveSelected"));
    m_restoreSelected->setObjectName(QStringLiteral("crmRestoreSelected"));
    m_deleteSelected->setObjectName(QStringLiteral("crmDeleteSelected"));
    for (QPushButton *button : {m_archiveSelected, m_restoreSelected, m_deleteSelected}) {
        hrPeripheryGate(button, actor, auth::AppPermission::hrManage);
        barLayout->addWidget(button);
    }
    connect(m_archiveSelected, &QPushButton::clicked, this, &HrCrmScreen::archiveSelected);
    connect(m_restoreSelected, &QPushButton::clicked, this, &HrCrmScreen::restoreSelected);
    connect(m_deleteSelected, &QPushButton::clicked, this, &HrCrmScreen::deleteSelected);
    bodyLayout->addWidget(m_selectionBar);
    // The six headers follow the order of the cells that rebuild() puts in each row, so change
    // both together.
    m_list = new HrRowList({{QStringLiteral("Parent · Student")},
                            {QStringLiteral("Source")},
                            {QStringLiteral("Stage")},
                            {QStringLiteral("Phone")},
                            {QStringLiteral("Class")},
                            {QStringLiteral("Follow-up")}},
                           QStringLiteral("No leads"), QStringLiteral("Capture walk-in, web, phone or WhatsApp enquiries."));
    m_list->setObjectName(QStringLiteral("leadsList"));
    m_list->setMultiSelection(true);
    const bool canManage = actor && actor->can(auth::AppPermission::hrManage);
    QPushButton *move = m_list->addRowAction(
        QStringLiteral("Move to…"), QStringLiteral("crmRowMenu"), {},
        [this](int row) {
            // The id is taken before the menu opens, because the menu runs its own event loop and
            // a provider update may change the rows meanwhile.
            const QString id = m_list->idAt(row);
            // The lead moves on from the status this list shows: another desk's move since is kept and said.
            std::optional<LeadStatus> shown;
            for (const CrmLead &lead : m_leads) {
                if (lead.id == id) {
                    shown = lead.status;
                }
            }
            QMenu menu(this);
            for (const LeadStatus status : leadStatuses()) {
                menu.addAction(leadStatusLabel(status), this, [this, id, status, shown] { moveLead(id, status, shown); });
            }
            menu.exec(QCursor::pos());
        },
        canManage ? QString() : hrPeripheryDeniedReason(auth::AppPermission::hrManage));
    Q_UNUSED(move);
    // The ticks already stand in the list here, so they are copied whole into m_selection and only
    // the bar is redrawn, without refilling the rows.
    connect(m_list, &HrRowList::selectionEdited, this, [this] {
        const QStringList ids = m_list->selectedIds();
        m_selection = QSet<QString>(ids.begin(), ids.end());
        showSelection();
    });
    connect(m_list, &HrRowList::retryRequested, this, [this] { m_container.invalidate(hrLeadsProvider); });
    bodyLayout->addWidget(m_list, 1);
    frame->setBody(body);

    QPointer<HrCrmScreen> self(this);
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrLeadsProvider, this, [self](const auto &state) {
        self->m_error.clear();
        // The text is set only for an error state that is not data; rebuild() then shows it in
        // place of any leads still held.
        if (state.hasError() && !state.isData()) {
            self->m_error = state.error()->message();
        }
        self->m_loaded = state.hasValue();
        self->m_leads = state.valueOrPrevious().value_or(std::vector<CrmLead> {});
        self->rebuild();
    }));
}

// Defined here because the header only declares CrmLead, and destroying the m_leads vector needs
// the full type.
HrCrmScreen::~HrCrmScreen() = default;

QPushButton *HrCrmScreen::chip(const QString &label) const
{
    for (QPushButton *chip : m_chips) {
        if (chip->text() == label) {
            return chip;
        }
    }
    return nullptr;
}

// Changes the set and lets rebuild() carry it to the list, the reverse of the selectionEdited
// path. A tick on a lead that the current filter hides is dropped there again.
void HrCrmScreen::setTicked(const QString &leadId, bool ticked)
{
    if (ticked) {
        m_selection.insert(leadId);
    } else {
        m_selection.remove(leadId);
    }
    rebuild();
}

// Redraws the screen from the filter fields, the ticks and the last provider state. Ticks are
// pruned before the error and loading exits, so the bar is up to date on each path.
void HrCrmScreen::rebuild()
{
    m_chips.front()->setChecked(!m_status && !m_archivedView);
    for (std::size_t i = 0; i < leadStatuses().size(); ++i) {
        m_chips[i + 1]->setChecked(m_status && *m_status == leadStatuses()[i] && !m_archivedView);
    }
    m_chips.back()->setChecked(m_archivedView);

    const std::vector<CrmLead> shown = filterCrmLeads(m_leads, m_status, m_archivedView, m_search->text());
    // A bulk action acts only on the ticked leads still shown.
    m_selection = visibleCrmSelection(m_selection, shown);

    if (!m_error.isEmpty()) {
        m_list->setError(m_error);
        showSelection();
        return;
    }
    if (!m_loaded) {
        m_list->setLoading();
        showSelection();
        return;
    }
    QList<QVariantList> rows;
    QStringList ids;
    for (const CrmLead &lead : shown) {
        // A missing or empty student or class, or a missing follow-up, shows as a dash. Follow-ups
        // are converted to local time before the day is taken: 23:30 UTC is the next day two hours
        // further east.
        rows.push_back({lead.parentName + QStringLiteral(" · ")
                            + (lead.studentName && !lead.studentName->isEmpty() ? *lead.studentName : QStringLiteral("—")),
                        leadSourceLabel(lead.source),
                        leadStatusLabel(lead.status) + (lead.archived ? QStringLiteral(" · ARCHIVED") : QString()),
                        lead.phone,
                        lead.classInterested && !lead.classInterested->isEmpty() ? *lead.classInterested
                                                                                   : QStringLiteral("—"),
                        lead.nextFollowUp ? SafeDate::shownDate(lead.nextFollowUp->toLocalTime().date())
                                          : QStringLiteral("—")});
        ids << lead.id;
    }
    // Rows and ids run in parallel, which lets idAt(row) find the lead. The ticks are set after
    // the rows because they refer to the ids just given.
    m_list->setRows(std::move(rows), std::move(ids));
    m_list->setSelectedIds(QStringList(m_selection.begin(), m_selection.end()));
    showSelection();
}

// Archived leads can be restored or deleted and the others archived, so the bar swaps its buttons
// with the view. With nothing ticked it is hidden.
void HrCrmScreen::showSelection()
{
    m_selectionBar->setVisible(!m_selection.isEmpty());
    m_selectionLabel->setText(QString::number(m_selection.size()) + QStringLiteral(" selected"));
    m_archiveSelected->setVisible(!m_archivedView);
    m_restoreSelected->setVisible(m_archivedView);
    m_deleteSelected->setVisible(m_archivedView);
}

// Shared path of the three bulk buttons. The ids are copied first because the selection is cleared
// before the work starts, which hides the bar while the task runs. Declining the delete question
// keeps the ticks; a failure midway does not bring them back.
void HrCrmScreen::runBulk(int kind)
{
    const QStringList ids(m_selection.begin(), m_selection.end());
    if (ids.isEmpty()) {
        return;
    }
    if (kind == crmDelete && !m_confirmDelete(int(ids.size()))) {
        return;
    }
    m_selection.clear();
    rebuild();
    crmReport(this, crmRunBulk(m_container.read(hrRepositoryProvider), ids, kind));
}

void HrCrmScreen::archiveSelected()
{
    runBulk(crmArchive);
}

void HrCrmScreen::restoreSelected()
{
    runBulk(crmRestore);
}

void HrCrmScreen::deleteSelected()
{
    runBulk(crmDelete);
}

// The note is built from the target stage and the current time. A caller that leaves out shown
// hands the repository no starting stage.
void HrCrmScreen::moveLead(const QString &leadId, LeadStatus status, std::optional<LeadStatus> shown)
{
    crmReport(this, m_container.read(hrRepositoryProvider)->updateLeadStatus(
                        leadId, status, crmStatusNote(status, Clock::instance().now()), shown));
}

void HrCrmScreen::archiveLead(const QString &leadId)
{
    crmReport(this, m_container.read(hrRepositoryProvider)->archiveLead(leadId));
}

void HrCrmScreen::restoreLead(const QString &leadId)
{
    crmReport(this, m_container.read(hrRepositoryProvider)->restoreLead(leadId));
}

void HrCrmScreen::deleteLead(const QString &leadId)
{
    if (!m_confirmDelete(1)) {
        return;
    }
    crmReport(this, m_container.read(hrRepositoryProvider)->deleteLeadPermanent(leadId));
}

// Opens the dialog without blocking, so the lead is built in the accepted handler; Cancel saves
// nothing.
void HrCrmScreen::openNewLead()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newLeadDialog"));
    dialog->setWindowTitle(QStringLiteral("New Admission Lead"));
    // Deletion on close is deferred to the event loop, so the accepted handler can still read the
    // fields.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumWidth(400);
    auto *layout = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    auto *parentName = new QLineEdit;
    parentName->setObjectName(QStringLiteral("leadParent"));
    auto *phone = new QLineEdit;
    phone->setObjectName(QStringLiteral("leadPhone"));
    auto *student = new QLineEdit;
    student->setObjectName(QStringLiteral("leadStudent"));
    auto *classInterested = new QLineEdit(QStringLiteral("Grade 1"));
    classInterested->setObjectName(QStringLiteral("leadClass"));
    auto *source = new QComboBox;
    source->setObjectName(QStringLiteral("leadSource"));
    for (const LeadSource s : leadSources()) {
        // The enum value travels as item data, which gives the accepted handler the source back
        // without parsing the label.
        source->addItem(leadSourceLabel(s), int(s));
    }
    form->addRow(QStringLiteral("Parent name"), parentName);
    form->addRow(QStringLiteral("Phone"), phone);
    form->addRow(QStringLiteral("Student name"), student);
    form->addRow(QStringLiteral("Class interested"), classInterested);
    form->addRow(QStringLiteral("Source"), source);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("confirm"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<HrCrmScreen> self(this);
    connect(dialog, &QDialog::accepted, this, [self, parentName, phone, student, classInterested, source] {
        // One clock reading serves both createdAt and the follow-up, keeping them exactly 48 hours
        // apart: created Monday 09:00, due Wednesday 09:00.
        const QDateTime now = Clock::instance().now();
        CrmLead lead;
        lead.schoolId = hrPeripherySchool(self->m_container);
        lead.parentName = parentName->text().trimmed();
        lead.phone = phone->text().trimmed();
        lead.studentName = student->text().trimmed();
        lead.classInterested = classInterested->text().trimmed();
        lead.source = LeadSource(source->currentData().toInt());
        lead.status = LeadStatus::newLead;
        const auto actor = hrPeripheryActor(self->m_container);
        if (actor && !actor->uid.isEmpty()) {
            lead.assignedTo = actor->uid;
        }
        lead.nextFollowUp = now.addSecs(48 * 3600);
        lead.notes = {QStringLiteral("Lead created")};
        lead.createdAt = now;
        auto repo = self->m_container.read(hrRepositoryProvider);
        // Does not go through crmReport(), because saveLead() answers a Result<QString> and
        // crmReport() takes a task of Result<void>.
        fireAndForget(repo->saveLead(lead), QStringLiteral("HrCrm"), self.data(), [self](const Result<QString> &saved) {
            if (!saved) {
                Toast::show(self, saved.error().message(), ToastKind::error);
            }
        });
    });
    dialog->open();
}

} // namespace veltra::hr
