/*
 * Builds the operator's console for school tenants: platform figures, the tenant list with school
 * and demo provisioning, one tenant's detail with its lifecycle actions, and the dialog that shows
 * credentials. The dashboard and the list listen to providers in the shared container and repaint
 * when a new value arrives, while the detail screen loads one snapshot of a tenant and redraws
 * from it. Changes are sent to services through fireAndForget, and the result lambda reports a
 * failure as a message or refreshes what the change made stale. Moving between screens goes
 * through the callback given at construction, and a school preview is set in the tenant context
 * before the route changes to the school's own dashboard.
 */
#include "features/saas/presentation/saas_console_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "core/session/tenant_context_notifier.h"
#include "core/session/user_role.h"
#include "features/saas/console/saas_console_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/domain/tenant_rules.h"
#include "features/saas/provisioning/school_provision_service.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::saas {

using presentation::ConfirmDialog;
using presentation::DataList;
using presentation::EnterpriseKpiCard;
using presentation::FormDialog;
using presentation::KitTableModel;
using presentation::ProgressDialog;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

// Also the stem of a tenant's detail route: a "/" and the tenant's id are appended to it, both
// from a row of the list and after provisioning.
const QString kTenantsRoute = QStringLiteral("/dashboard/saas/tenants");
const QString kSchoolAdminRoute = QStringLiteral("/dashboard/school-admin");
// The upper bound of the demo's progress. The progress message spells the same number out as "/8",
// so the two have to change together.
constexpr int kDemoSteps = 8;

// Turns one numeric field into text without ever throwing: a non-object, a missing key or a value
// that is not a number gives an em dash, so absent data never reads as zero. Whole numbers print
// plainly and others with one decimal, so 12 gives "12" and 12.34 gives "12.3".
QString figureText(const Json &fields, const char *key)
{
    if (!fields.is_object() || !fields.contains(key) || !fields[key].is_number()) {
        return QStringLiteral("\u2014");
    }
    // The type check above has already run, so get cannot meet a string or a null here. Whole
    // numbers go through qint64 because large totals would not fit an int.
    const Json &value = fields[key];
    return value.is_number_integer() ? QString::number(value.get<qint64>())
                                     : QString::number(value.get<double>(), 'f', 1);
}

// Prefers the message of the typed failure and falls back to the exception's own text when the
// error carries no failure. Without an error it answers an empty string, so callers check hasError
// first if they need to tell the two apart.
template<typename T> QString errorOf(const providers::AsyncValue<T> &value)
{
    if (!value.error()) {
        return {};
    }
    const auto &failure = value.error()->failure();
    return failure ? failure->message() : value.error()->message();
}

// Reads the session at the moment of the call, so an action is recorded under whoever is signed in
// then and not under whoever opened the screen. Without a user it gives nullopt, which is handed
// on to the services as an unknown actor.
std::optional<QString> signedInUid(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const std::optional<auth::AppUser> user = state.user();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

// Gives the frame a scrolling page and hands back the page's layout. The layout belongs to the
// body widget, so callers only add to it and never delete it.
QVBoxLayout *scrollingBody(ScreenFrame *frame)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto *scroll = presentation::scrollArea(body);
    frame->setBody(scroll);
    return layout;
}

// The text can be selected with the mouse because these labels hold addresses and codes that an
// operator wants to copy. The layout hands the label to its widget, so the returned pointer is for
// setting text and not for deleting.
QLabel *cardLabel(QVBoxLayout *layout, const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return label;
}

} // namespace

QString tenantStatusLabel(TenantStatus status)
{
    // There is no default case, so a compiler that checks enum switches can point out a status
    // added later without a label. The return after the switch covers a value outside the
    // enumerators, which reads as "Draft".
    switch (status) {
    case TenantStatus::draft: return QStringLiteral("Draft");
    case TenantStatus::pendingVerification: return QStringLiteral("Pending Verification");
    case TenantStatus::pendingDocuments: return QStringLiteral("Pending Documents");
    case TenantStatus::pendingApproval: return QStringLiteral("Pending Approval");
    case TenantStatus::active: return QStringLiteral("Active");
    case TenantStatus::suspended: return QStringLiteral("Suspended");
    case TenantStatus::rejected: return QStringLiteral("Rejected");
    case TenantStatus::deleted: return QStringLiteral("Deleted");
    }
    return QStringLiteral("Draft");
}

QString tenantAvatarLetter(const QString &displayName)
{
    // Trimming comes first so that leading blanks do not become the avatar: "  green valley" gives
    // "G". A name that is empty or only blanks gives "?".
    const QString trimmed = displayName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

QString defaultProvisionSession(const QDate &today)
{
    // Asks the provisioning service for the name, so the session suggested in the form has the
    // same format as the one the service itself derives from a date.
    return SchoolProvisionService::sessionNameFor(today);
}

QString blockedUsersText(int userCount)
{
    // From 100 upwards the figure is shown as "100+" and not as an exact count. The singular is
    // used for exactly one: 0 gives "0 users.", 1 gives "1 user." and 250 gives "100+ users.".
    const QString count = userCount >= 100 ? QStringLiteral("100+") : QString::number(userCount);
    return QStringLiteral("Blocks the school's ") + count + (userCount == 1 ? QStringLiteral(" user.") : QStringLiteral(" users."));
}

// ---------------------------------------------------------------------------------------------------------

SaasCredentialsDialog::SaasCredentialsDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("saasCredentialsDialog"));
    setWindowTitle(title);
    // The dialog deletes itself once it is closed, so whoever creates it must not keep the pointer
    // beyond that or place the dialog on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    layout->addWidget(heading);
    m_text = new QPlainTextEdit(text);
    m_text->setObjectName(QStringLiteral("credentialsText"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setMinimumSize(420, 260);
    layout->addWidget(m_text);
    // Copy is the first button in this row, and addButton appends to the same layout, so further
    // buttons stand to its right in the order they were added.
    m_buttons = new QWidget;
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_copy = new QPushButton(QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("copyButton"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Copies what the text box holds at the time of the click. The box is read-only, so that
        // is the text given to the constructor.
        QApplication::clipboard()->setText(m_text->toPlainText());
        Toast::show(this, QStringLiteral("Copied"), ToastKind::success);
    });
    row->addWidget(m_copy);
    layout->addWidget(m_buttons);
}

QPushButton *SaasCredentialsDialog::addButton(const QString &label, std::function<void()> onClick)
{
    // The label doubles as the object name, so a button can be looked up by the words on it, and
    // renaming the label changes the lookup as well.
    auto *button = new QPushButton(label);
    button->setObjectName(label);
    connect(button, &QPushButton::clicked, this, [this, onClick = std::move(onClick)] {
        // The dialog closes before the action runs, so an action that navigates does not leave it
        // standing over the new screen. WA_DeleteOnClose defers the deletion to the event loop, so
        // this lambda and its captures are still alive when onClick is called. An empty function
        // makes a button that only closes.
        accept();
        if (onClick) {
            onClick();
        }
    });
    m_buttons->layout()->addWidget(button);
    return button;
}

QString SaasCredentialsDialog::text() const
{
    return m_text->toPlainText();
}

// ---------------------------------------------------------------------------------------------------------

SaasDashboardScreen::SaasDashboardScreen(providers::ProviderContainer &container, SaasNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("saasDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("SaaS Operations"));
    outer->addWidget(frame);
    // Refreshing only marks the provider's value as stale. The figures are redrawn by the listener
    // at the end of this constructor, so nothing has to be read here.
    frame->setRefreshAction([this] { m_container.invalidate(saasPlatformAnalyticsProvider); });
    QVBoxLayout *layout = scrollingBody(frame);

    auto *chips = new QWidget;
    auto *flow = new presentation::FlowLayout(chips, 8, 8);
    const QList<QPair<QString, QString>> links {
        {QStringLiteral("Tenants / Schools"), kTenantsRoute},
        {QStringLiteral("Branches"), QStringLiteral("/dashboard/saas/branches")},
        {QStringLiteral("White Label"), QStringLiteral("/dashboard/saas/branding")},
        {QStringLiteral("Custom Domains"), QStringLiteral("/dashboard/saas/domains")},
        {QStringLiteral("Usage Analytics"), QStringLiteral("/dashboard/saas/usage")},
    };
    for (const auto &[label, route] : links) {
        auto *chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("chip:") + label);
        chip->setProperty("chip", true);
        connect(chip, &QPushButton::clicked, this, [go, route] { go(route); });
        flow->addWidget(chip);
    }
    layout->addWidget(chips);

    auto *grid = new presentation::ResponsiveStatGrid;
    // A card starts with an em dash and keeps it until the first figures arrive. It is also
    // appended to m_cards, which is how the listener and the lookup by title reach it.
    auto addCard = [&](const QString &title, presentation::IconGlyph icon, theme::Accent accent) {
        auto *card = new EnterpriseKpiCard(title, QStringLiteral("\u2014"), icon);
        card->setAccent(accent);
        grid->addWidget(card);
        m_cards << card;
        return card;
    };
    // The order of these three calls is fixed by the listener, which writes tenants to index 0,
    // branches to 1 and storage to 2. Inserting a card between them would put figures under the
    // wrong title.
    addCard(QStringLiteral("Tenants (Schools)"), presentation::icons::kSchool, theme::Accent::blue)->setHighlighted(true);
    addCard(QStringLiteral("Branches"), presentation::icons::kSchool, theme::Accent::emerald);
    addCard(QStringLiteral("Storage"), presentation::icons::kCloudQueue, theme::Accent::amber);
    layout->addWidget(grid);

    auto *empty = new presentation::ErpEmptyState(presentation::icons::kSchool, QStringLiteral("No tenants yet"),
                                                  QStringLiteral("Create your first school tenant from Tenants / Schools."));
    empty->setObjectName(QStringLiteral("noTenantsCard"));
    empty->setAction(QStringLiteral("Open tenants"), [go] { go(kTenantsRoute); });
    // Hidden until the figures prove that there are no tenants, so the invitation to create one
    // does not flash up while the data is still loading.
    empty->hide();
    m_emptyCard = empty;
    layout->addWidget(empty);
    layout->addStretch(1);

    // The listener checks this pointer before it touches anything. The frame is captured as a
    // plain pointer, but it is a child of the screen and lives no longer than the screen does, so
    // the same check covers it.
    QPointer<SaasDashboardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasPlatformAnalyticsProvider,
        [self, frame](const auto &, const providers::AsyncValue<SaasMap> &next) {
            if (!self) {
                return;
            }
            // An error does not end the update: the message goes to the status line, and the code
            // below still shows the figures of an earlier load if the value has them.
            if (next.hasError()) {
                frame->setStatus(errorOf(next));
            }
            // Without a value the fields are a null Json, for which figureText gives em dashes, so
            // all three cards fall back to "no figure" without a separate branch.
            const Json fields = next.hasValue() ? next.valueOrPrevious()->fields : Json();
            self->m_cards[0]->setValue(figureText(fields, "activeTenants"));
            // With 15 tenants in total and 2 suspended this reads "15 total · 2 suspended",
            // beneath the large figure of active tenants.
            self->m_cards[0]->setSubtitle(figureText(fields, "totalTenants") + QStringLiteral(" total \u00b7 ")
                                          + figureText(fields, "suspendedTenants") + QStringLiteral(" suspended"));
            self->m_cards[1]->setValue(figureText(fields, "totalBranches"));
            self->m_cards[2]->setValue(figureText(fields, "storageUsedMb") + QStringLiteral(" MB"));
            // The count must be present and equal to zero. A missing count, as while loading or
            // after a failed first load, does not pass for "no tenants".
            const bool none = fields.is_object() && fields.contains("totalTenants") && fields["totalTenants"] == 0;
            self->m_emptyCard->setVisible(none);
        },
        providers::ListenOptions {true}));
}

SaasDashboardScreen::~SaasDashboardScreen() = default;

EnterpriseKpiCard *SaasDashboardScreen::card(const QString &title) const
{
    // Titles are compared exactly, and an unknown title gives nullptr, so the caller has to check
    // the result.
    for (EnterpriseKpiCard *card : m_cards) {
        if (card->title() == title) {
            return card;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------

SaasTenantsScreen::SaasTenantsScreen(providers::ProviderContainer &container, SaasNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("saasTenantsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(QStringLiteral("Tenants / Schools"));
    outer->addWidget(m_frame);
    m_demoButton = m_frame->addAction(QStringLiteral("Demo tenants"), [this] { startDemo(); });
    m_demoButton->setObjectName(QStringLiteral("demoTenantsButton"));
    m_frame->addAction(QStringLiteral("Cleanup demo"), [this] { cleanupDemo(); })
        ->setObjectName(QStringLiteral("cleanupDemoButton"));
    m_frame->addAction(QStringLiteral("Provision school"), [this] { openProvisionDialog(); },
                       ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("provisionSchoolButton"));
    QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search tenants\u2026"));
    Q_UNUSED(search);

    // The columns here, the widths below and the cells appended by the listener share one order:
    // avatar letter, school, code, status, school id. A new column has to be added in each of the
    // three places.
    m_model = new KitTableModel({{QString(), Qt::AlignCenter},
                                 {QStringLiteral("School")},
                                 {QStringLiteral("Code")},
                                 {QStringLiteral("Status")},
                                 {QStringLiteral("School ID")}},
                                this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("tenantList"));
    m_list->setModel(m_model);
    m_list->setColumnWidth(0, 44);
    m_list->setColumnWidth(1, 320);
    m_list->setColumnWidth(2, 120);
    m_list->setColumnWidth(3, 180);
    m_list->setEmptyState(presentation::icons::kSchool, QStringLiteral("No tenants"),
                          QStringLiteral("Provision a school to create tenant, admin, roles, and isolation."));
    m_list->emptyState()->setAction(QStringLiteral("Provision school"), [this] { openProvisionDialog(); });
    // The list shows its loading state before the listener is registered, so an empty model is not
    // mistaken for "No tenants".
    m_list->setLoading();
    m_frame->setBody(m_list);
    connect(m_frame, &ScreenFrame::searchChanged, m_list, &DataList::setFilterText);
    connect(m_list, &DataList::rowActivated, this, [this](int row) {
        // The row is used as an index into m_tenants, which works because the listener fills the
        // vector and the model from the same sequence. The range check guards against a row that
        // no longer exists after the list has shrunk.
        if (row >= 0 && row < int(m_tenants.size())) {
            m_go(kTenantsRoute + QLatin1Char('/') + m_tenants[size_t(row)].id);
        }
    });
    connect(m_list, &DataList::retryRequested, this, [this] { m_container.invalidate(saasTenantsProvider); });

    QPointer<SaasTenantsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasTenantsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<SaasTenant>> &next) {
            if (!self) {
                return;
            }
            // Only an error without any value replaces the list. If a refresh fails while earlier
            // tenants are still held, those stay visible and usable.
            if (next.hasError() && !next.hasValue()) {
                self->m_list->setError(errorOf(next));
                return;
            }
            // No error and no value means that the first load is still running.
            if (!next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            // The vector is replaced together with the rows below, so a row number and m_tenants
            // keep referring to the same tenant.
            self->m_tenants = *next.valueOrPrevious();
            QList<QVariantList> rows;
            for (const SaasTenant &tenant : self->m_tenants) {
                rows.append({tenantAvatarLetter(tenant.displayName), tenant.displayName, tenant.schoolCode,
                             tenantStatusLabel(tenant.status), tenant.schoolId});
            }
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
            self->m_frame->setStatus(countText(qint64(self->m_tenants.size()), QStringLiteral("tenant")));
        },
        providers::ListenOptions {true}));
}

SaasTenantsScreen::~SaasTenantsScreen() = default;

void SaasTenantsScreen::showDialog(QDialog *dialog)
{
    // A hook takes the dialog over completely: it is not opened here, and showing or closing it is
    // then up to the hook.
    if (m_dialogHook) {
        m_dialogHook(dialog);
        return;
    }
    // Opening is window modal and returns at once. Callers must not expect an answer on the next
    // line; it arrives through the dialog's signals.
    dialog->open();
}

bool SaasTenantsScreen::confirm(const QString &title, const QString &text)
{
    // A confirmer set on the screen answers in place of the real question, so no modal dialog
    // appears. The button text below is fixed, which suits this screen because its one question is
    // about deleting the demo data.
    if (m_confirmer) {
        return m_confirmer(title, text);
    }
    return ConfirmDialog::ask(this, title, text, QStringLiteral("Delete permanently"), QStringLiteral("Cancel"), true);
}

void SaasTenantsScreen::openProvisionDialog()
{
    auto *dialog = new FormDialog(QStringLiteral("Provision school tenant"), this);
    dialog->setObjectName(QStringLiteral("provisionDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *form = dialog->form();
    form->addTextField(QStringLiteral("name"), QStringLiteral("School name"),
                       presentation::requiredField(QStringLiteral("School name is required")));
    auto *code = form->addTextField(QStringLiteral("code"), QStringLiteral("School code"),
                                    presentation::requiredField(QStringLiteral("School code is required")));
    code->setHint(QStringLiteral("Unique \u00b7 used for login + isolation"));
    form->addTextField(QStringLiteral("board"), QStringLiteral("Board"))->setText(QStringLiteral("CBSE"));
    form->addTextField(QStringLiteral("city"), QStringLiteral("City"));
    form->addTextField(QStringLiteral("principal"), QStringLiteral("Principal name"));
    // The session is prefilled from the application's clock and not from the system date directly,
    // so the suggestion follows whatever time that clock is set to.
    form->addTextField(QStringLiteral("session"), QStringLiteral("Academic session"))
        ->setText(defaultProvisionSession(Clock::instance().now().date()));
    form->saveButton()->setText(QStringLiteral("Provision"));
    // Comes after the board and session have been filled in, so these suggestions belong to the
    // form's unchanged state.
    form->markClean();
    // Saving does not close the dialog. It stays open while the request runs, so that a failure
    // can be shown beside the values already typed.
    connect(form, &presentation::FormView::saveRequested, dialog, [this, dialog, form] { provision(form->values(), dialog); });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

void SaasTenantsScreen::provision(const QMap<QString, QString> &values, QDialog *dialog)
{
    TenantProvisionRequest request;
    request.schoolName = values.value(QStringLiteral("name")).trimmed();
    request.schoolCode = values.value(QStringLiteral("code")).trimmed();
    request.board = values.value(QStringLiteral("board")).trimmed();
    // An emptied board falls back to the form's own suggestion. An emptied session is treated
    // differently further down: the field is left untouched, so the request keeps whatever its
    // type starts with.
    if (request.board.isEmpty()) {
        request.board = QStringLiteral("CBSE");
    }
    request.city = values.value(QStringLiteral("city")).trimmed();
    request.principalName = values.value(QStringLiteral("principal")).trimmed();
    const QString session = values.value(QStringLiteral("session")).trimmed();
    if (!session.isEmpty()) {
        request.academicSession = session;
    }
    request.createPrincipal = true;
    request.createdBy = signedInUid(m_container);

    // The dialog has to be a FormDialog, since the result of the cast is used without a check.
    auto *form = qobject_cast<FormDialog *>(dialog)->form();
    form->setSaving(true);
    auto service = m_container.read(tenantLifecycleServiceProvider);
    // The dialog deletes itself when closed and may be cancelled while the request is still
    // running. The guarded pointer turns null in that case, and the result is still handled, so
    // the new credentials are shown even without the form.
    QPointer<QDialog> guardDialog(dialog);
    fireAndForget(service->provisionSchool(request), QStringLiteral("SaasProvision"), this,
                  [this, guardDialog](const Result<TenantProvisionResult> &result) {
                      // The saving state is lifted on both outcomes. On failure the form stays
                      // open with the message and can be sent again, and on success it closes
                      // before the credentials dialog opens.
                      if (guardDialog) {
                          auto *formDialog = qobject_cast<FormDialog *>(guardDialog.data());
                          formDialog->form()->setSaving(false);
                          if (!result) {
                              formDialog->form()->setFormError(result.error().message());
                          } else {
                              formDialog->accept();
                          }
                      }
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                          return;
                      }
                      const TenantProvisionResult &r = *result;
                      QString text = QStringLiteral("School: ") + r.schoolName + QStringLiteral("\nSchool Code: ")
                          + r.schoolCode + QStringLiteral("\nTenant ID: ") + r.tenantId + QStringLiteral("\nSchool ID: ")
                          + r.schoolId + QStringLiteral("\n\nSchool Admin Email: ") + r.adminEmail
                          + QStringLiteral("\nTemp Password: ") + r.adminTempPassword
                          + QStringLiteral("\nForce password change: YES\n\n");
                      // The principal's account is optional in the result even though the request
                      // asked for one, so its lines are written only when there is an address. A
                      // missing password leaves the text after "Temp:" empty.
                      if (r.principalEmail) {
                          text += QStringLiteral("Principal: ") + *r.principalEmail + QStringLiteral("\nTemp: ")
                              + r.principalTempPassword.value_or(QString()) + QStringLiteral("\n");
                      }
                      if (!r.warnings.isEmpty()) {
                          text += QStringLiteral("Warnings:\n");
                          for (const QString &warning : r.warnings) {
                              text += QStringLiteral("\u2022 ") + warning + QLatin1Char('\n');
                          }
                      }
                      text += QStringLiteral("Auth users created: ")
                          + (r.authUsersCreated ? QStringLiteral("true") : QStringLiteral("false"));
                      auto *shown = new SaasCredentialsDialog(QStringLiteral("Tenant provisioned"), text, this);
                      // The result is only a reference inside this callback, while the button is
                      // pressed later, so the route is built now and captured by value.
                      const QString route = kTenantsRoute + QLatin1Char('/') + r.tenantId;
                      shown->addButton(QStringLiteral("Open tenant"), [this, route] { m_go(route); });
                      showDialog(shown);
                  });
}

void SaasTenantsScreen::startDemo()
{
    auto service = m_container.read(demoProvisionServiceProvider);
    // The flag covers a run started from this screen and isRunning one that the service already
    // has under way, so a second click cannot start a parallel run. Without a service nothing is
    // started either.
    if (m_demoPending || !service || service->isRunning()) {
        Toast::show(this, QStringLiteral("Provision already running."));
        return;
    }
    // Set before the request is sent, and cleared in the result callback on success and failure
    // alike. The button is switched over at the same two points, so flag and button always agree.
    m_demoPending = true;
    m_demoButton->setText(QStringLiteral("Provisioning\u2026"));
    m_demoButton->setEnabled(false);
    m_progress = new ProgressDialog(QStringLiteral("Demo tenants"), this);
    m_progress->setObjectName(QStringLiteral("demoProgress"));
    m_progress->setTotal(kDemoSteps);
    m_progress->setMessage(QStringLiteral("Starting"));
    QPointer<ProgressDialog> progress(m_progress);
    // The subscription is held through a shared pointer because it has to outlive this method and
    // yet be released by the result callback, which captures the same pointer.
    auto subscription = std::make_shared<std::optional<providers::ProviderSubscription>>();
    *subscription = m_container.listen(
        demoProvisionProgressProvider,
        [progress](const auto &, const providers::AsyncValue<DemoProvisionProgress> &next) {
            // The guarded pointer covers a progress dialog that has gone in the meantime. The idle
            // state is skipped below because it would overwrite "Starting" before any step has
            // begun.
            if (!progress || !next.hasValue()) {
                return;
            }
            const DemoProvisionProgress &p = *next.valueOrPrevious();
            if (p.status == DemoProvisionStatus::idle) {
                return;
            }
            // "Finished" comes after the eighth step: the count stays at 8.
            const int step = std::clamp(p.stepIndex, 0, kDemoSteps);
            progress->setValue(step);
            progress->setMessage(QStringLiteral("Step ") + QString::number(step) + QStringLiteral("/8 \u00b7 ") + p.stepLabel);
            // Keeps the sequence of displayed steps as a property on the dialog. An entry is added
            // per update and not per distinct step, so two updates within step 3 leave "3" twice.
            progress->setProperty("stepsSeen", progress->property("stepsSeen").toStringList() << QString::number(step));
        },
        providers::ListenOptions {true});
    // With a hook set, the progress dialog is created and keeps receiving its steps but is not
    // opened.
    if (!m_dialogHook) {
        m_progress->open();
    }
    // Shared with the callback, since the measured time runs until the result arrives, long after
    // this method has returned.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    fireAndForget(service->provisionDemo(), QStringLiteral("DemoProvision"), this,
                  [this, subscription, timer](const Result<DemoProvisionResult> &result) {
                      // Listening ends first, so no late progress update reaches the dialog while
                      // it is being finished and removed below.
                      subscription->reset();
                      m_demoPending = false;
                      m_demoButton->setText(QStringLiteral("Demo tenants"));
                      m_demoButton->setEnabled(true);
                      // Measured once, so the log lines and the text shown to the operator give
                      // the same duration.
                      const qint64 ms = timer->elapsed();
                      // The progress dialog goes before the result is looked at, so it is out of
                      // the way for the failure dialog as well as for the credentials.
                      if (m_progress) {
                          m_progress->finish();
                          m_progress->deleteLater();
                          m_progress = nullptr;
                      }
                      qInfo().noquote() << QStringLiteral("[DEMO_PROVISION] LOADING_CLEARED finalMs=") + QString::number(ms);
                      m_container.invalidate(saasPlatformAnalyticsProvider);
                      qInfo().noquote() << QStringLiteral("[DEMO_PROVISION] Providers refreshed: saasTenants, saasBranches, platformAnalytics");
                      if (!result) {
                          // Reuses the credentials dialog for a plain message: Copy is hidden, and
                          // the empty function makes OK do nothing but close.
                          auto *failed = new SaasCredentialsDialog(QStringLiteral("Demo provision failed"),
                                                                   result.error().message(), this);
                          failed->copyButton()->hide();
                          failed->addButton(QStringLiteral("OK"), {});
                          showDialog(failed);
                          return;
                      }
                      const DemoProvisionResult &r = *result;
                      // The password is shown once below and is never part of a log line.
                      qInfo().noquote() << QStringLiteral("[DEMO_PROVISION] Final provisioning time: ") + QString::number(ms)
                              + QStringLiteral("ms school=") + r.schoolId + QStringLiteral(" tenant=") + r.tenantId;
                      const QString text = QStringLiteral("Demo school provisioned (single tenant)\n\nSchool: ") + r.schoolName
                          + QStringLiteral("\nCode: ") + r.schoolCode + QStringLiteral("\nTenant: ") + r.tenantId
                          + QStringLiteral("\nSchool ID: ") + r.schoolId + QStringLiteral("\n\nAdmin Email: ") + r.adminEmail
                          + QStringLiteral("\nTemp Password: ") + r.adminPassword + QStringLiteral("\n\nDocuments written: ")
                          + QString::number(r.docsWritten) + QStringLiteral("\nBatch: ") + r.demoBatchId
                          + QStringLiteral("\nTime: ") + QString::number(ms) + QStringLiteral("ms\n");
                      auto *shown = new SaasCredentialsDialog(QStringLiteral("Demo school ready"), text, this);
                      // Copied out of the result, which is gone by the time the operator presses
                      // the button.
                      const QString schoolId = r.schoolId;
                      const QString tenantId = r.tenantId;
                      // The preview is set before the route changes, so the school dashboard
                      // already finds its school and tenant in the context when it opens.
                      shown->addButton(QStringLiteral("Open School"), [this, schoolId, tenantId] {
                          m_container.read(auth::tenantContextProvider.notifier())
                              .openSchoolPreview(schoolId, tenantId, QStringLiteral("DEMO"), QStringLiteral("Veltra Demo School"));
                          m_go(kSchoolAdminRoute);
                      });
                      showDialog(shown);
                  });
}

void SaasTenantsScreen::cleanupDemo()
{
    const QString operatorEmail = DemoSettings::fromEnvironment().operatorEmail;
    QString text = QStringLiteral("Permanently deletes the demo school only (code DEMO): its tenant, branches, "
                                  "module data and accounts. Other schools are not touched.\n");
    // This sentence appears only when the demo settings name an operator address. The address is
    // used for the wording alone and is not passed to the cleanup.
    if (!operatorEmail.isEmpty()) {
        text += QStringLiteral("Keeps ") + operatorEmail + QStringLiteral(" only.\n");
    }
    text += QStringLiteral("\nThis is a hard delete \u2014 not archive.");
    // Nothing has been touched up to this point, so declining leaves the data and the preview as
    // they were.
    if (!confirm(QStringLiteral("Cleanup all demo data?"), text)) {
        return;
    }
    auto service = m_container.read(demoProvisionServiceProvider);
    fireAndForget(service->hardCleanupDemo(), QStringLiteral("DemoCleanup"), this, [this](const Result<SaasMap> &result) {
        if (!result) {
            Toast::show(this, QStringLiteral("Cleanup failed: ") + result.error().message(), ToastKind::error);
            return;
        }
        m_container.invalidate(saasPlatformAnalyticsProvider);
        // A preview may still point at the demo school that was just deleted, so it is dropped
        // once the cleanup has succeeded. After a failure it stays.
        m_container.read(auth::tenantContextProvider.notifier()).clearPreview();
        const Json &f = result->fields;
        // A count missing from the answer shows as an em dash through figureText, so the message
        // can always be put together.
        Toast::show(this, QStringLiteral("Demo cleanup done. schools=") + figureText(f, "schoolsDeleted")
                              + QStringLiteral(" docs=") + figureText(f, "docsDeleted") + QStringLiteral(" auth\u2248")
                              + figureText(f, "authDeleted"),
                    ToastKind::success);
    });
}

// ---------------------------------------------------------------------------------------------------------

struct TenantDetailData
{
    // Without a value the whole snapshot is empty, and the screen shows "Tenant not found" with no
    // actions.
    std::optional<SaasTenant> tenant;
    // Stays a null Json when the bootstrap could not be read. The screen then looks for the
    // administrator's address among the users.
    Json bootstrap;
    std::vector<Json> users;
    std::vector<SaasBranch> branches;
};

namespace {

// The services and the id are taken by value, because a coroutine can outlive its caller: copies
// stay in its frame across each co_await, whereas references might dangle. The steps run one after
// another, as the school id needed for users and branches is known only from the tenant.
QCoro::Task<TenantDetailData> loadTenantDetail(std::shared_ptr<SaasRepository> repository,
                                               std::shared_ptr<TenantLifecycleService> lifecycle, QString tenantId)
{
    TenantDetailData data;
    auto tenant = co_await repository->getTenant(tenantId);
    // Two layers are checked: whether the read succeeded, and whether it found a tenant. Either
    // one failing returns the empty snapshot.
    if (!tenant || !*tenant) {
        co_return data;
    }
    data.tenant = **tenant;
    // The bootstrap is optional. If reading it fails, the rest of the snapshot is still loaded.
    auto bootstrap = co_await lifecycle->getBootstrap(tenantId);
    if (bootstrap) {
        data.bootstrap = bootstrap->fields;
    }
    const QString schoolId = data.tenant->schoolId;
    // Users and branches are looked up by school id and not by tenant id, so a tenant without a
    // school keeps both lists empty and makes no requests for them.
    if (!schoolId.isEmpty()) {
        auto users = co_await lifecycle->listTenantUsers(schoolId);
        auto branches = co_await lifecycle->listTenantBranches(schoolId);
        // The two lists are taken over together or not at all: if one read fails, both stay empty.
        if (users && branches) {
            data.users = *users;
            data.branches = *branches;
        }
    }
    co_return data;
}

// Gives an empty string when the value is not an object, the key is missing or the field is not
// text. The null bootstrap can therefore be passed in without a check.
QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return QString::fromStdString(object[key].get<std::string>());
}

} // namespace

SaasTenantDetailScreen::SaasTenantDetailScreen(providers::ProviderContainer &container, QString tenantId,
                                               SaasNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_tenantId(std::move(tenantId))
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("saasTenantDetailScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(QStringLiteral("Tenant"));
    outer->addWidget(m_frame);
    m_frame->setRefreshAction([this] { reload(); });
    QVBoxLayout *layout = scrollingBody(m_frame);

    // Returns the layout inside the new card and not the card, so callers can add to it directly.
    // An empty title leaves the heading out, as for the first card.
    auto addCard = [&](const QString &title) {
        auto *card = new presentation::VeltraCard;
        auto *cardLayout = new QVBoxLayout(card->body());
        cardLayout->setContentsMargins(0, 0, 0, 0);
        if (!title.isEmpty()) {
            auto *heading = new QLabel(title);
            QFont font = heading->font();
            font.setBold(true);
            heading->setFont(font);
            cardLayout->addWidget(heading);
        }
        layout->addWidget(card);
        return cardLayout;
    };
    m_meta = cardLabel(addCard(QString()), QStringLiteral("tenantMeta"));
    QVBoxLayout *credentials = addCard(QStringLiteral("School Admin credentials"));
    m_credentials = cardLabel(credentials, QStringLiteral("tenantCredentials"));
    QVBoxLayout *actions = addCard(QStringLiteral("Tenant actions"));
    m_actions = new QWidget;
    // The pointer is not kept because the layout installs itself on m_actions. rebuildActions
    // reaches it again through m_actions->layout().
    new presentation::FlowLayout(m_actions, 8, 8);
    actions->addWidget(m_actions);

    m_usersTitle = new QLabel;
    m_usersTitle->setObjectName(QStringLiteral("usersTitle"));
    layout->addWidget(m_usersTitle);
    m_usersModel = new KitTableModel({{QStringLiteral("User")}, {QStringLiteral("Role · branch · school")}}, this);
    m_usersList = new DataList;
    m_usersList->setObjectName(QStringLiteral("tenantUsers"));
    m_usersList->setModel(m_usersModel);
    m_usersList->setEmptyState(presentation::icons::kSchool, QStringLiteral("No users"), QString());
    m_usersList->setMinimumHeight(200);
    m_usersList->setColumnWidth(0, 300);
    layout->addWidget(m_usersList);

    m_branchesTitle = new QLabel;
    m_branchesTitle->setObjectName(QStringLiteral("branchesTitle"));
    layout->addWidget(m_branchesTitle);
    m_branchesModel = new KitTableModel({{QStringLiteral("Branch")}, {QStringLiteral("Code")}, {QStringLiteral("Active")}}, this);
    m_branchesList = new DataList;
    m_branchesList->setObjectName(QStringLiteral("tenantBranches"));
    m_branchesList->setModel(m_branchesModel);
    m_branchesList->setEmptyState(presentation::icons::kSchool, QStringLiteral("No branches"), QString());
    m_branchesList->setMinimumHeight(200);
    m_branchesList->setColumnWidth(0, 300);
    layout->addWidget(m_branchesList);
    connect(m_branchesList, &DataList::rowActivated, this, [this](int row) { switchToBranch(row); });
    layout->addStretch(1);
    // Has to stay the last step: it puts both lists into their loading state and its result writes
    // to the labels, so all of these must exist by now.
    reload();
}

SaasTenantDetailScreen::~SaasTenantDetailScreen() = default;

std::optional<QString> SaasTenantDetailScreen::actorUid() const
{
    return signedInUid(m_container);
}

void SaasTenantDetailScreen::reload()
{
    // Stays true until apply has finished drawing, so the flag covers the request and the redraw.
    // Both lists switch to loading together, as they are filled from one snapshot.
    m_loading = true;
    m_usersList->setLoading();
    m_branchesList->setLoading();
    fireAndForget(loadTenantDetail(m_container.read(saasRepositoryProvider), m_container.read(tenantLifecycleServiceProvider),
                                   m_tenantId),
                  QStringLiteral("SaasTenantDetail"), this, [this](const TenantDetailData &data) { apply(data); });
}

void SaasTenantDetailScreen::apply(const TenantDetailData &data)
{
    // The tenant and branches are replaced as a whole, also by empty values, so nothing from an
    // earlier load remains. m_branches keeps the order of the rows built below, which
    // switchToBranch relies on when it uses a row as an index.
    m_tenant = data.tenant;
    m_branches = data.branches;
    m_users.clear();
    QList<QVariantList> userRows;
    // The school's administrator as the accounts name them: the bootstrap's address, else the first account
    // with the school administrator's role.
    QString adminEmail = jsonText(data.bootstrap, "adminEmail");
    for (const Json &user : data.users) {
        QString email = jsonText(user, "email");
        // An account without an address is listed by its id, so the row is never blank as long as
        // one of the two is there.
        if (email.isEmpty()) {
            email = jsonText(user, "id");
        }
        const QString role = jsonText(user, "role");
        // Only the first match is taken, and only while the bootstrap has given no address. The
        // "@" matters because email may hold the id by now, and an id must not be presented as the
        // login address.
        if (adminEmail.isEmpty() && role.compare(QStringLiteral("schooladmin"), Qt::CaseInsensitive) == 0
            && email.contains(QLatin1Char('@'))) {
            adminEmail = email;
        }
        // The role and the branch by the names the office knows (the school is this tenant's).
        const auto known = auth::UserRoleX::tryFromString(role);
        // A role the application does not know is shown as it was stored, so the row still says
        // something.
        QString shown = known ? auth::UserRoleX::label(*known) : role;
        const QString branchId = jsonText(user, "branchId");
        if (!branchId.isEmpty()) {
            QString branchName;
            for (const SaasBranch &branch : data.branches) {
                if (branch.id == branchId) {
                    branchName = branch.name;
                }
            }
            // A branch id that matches no loaded branch adds nothing, so the raw id does not show
            // up in the list.
            if (!branchName.isEmpty()) {
                shown += QStringLiteral(" \u00b7 ") + branchName;
            }
        }
        m_users.push_back(email);
        userRows.append({email, shown});
    }
    m_usersModel->setRows(std::move(userRows));
    QList<QVariantList> branchRows;
    for (const SaasBranch &branch : m_branches) {
        // A star in front of the name marks the headquarters. The prefix is only for display, and
        // m_branches keeps the bare name used in messages.
        branchRows.append({(branch.isHeadquarters ? QStringLiteral("\u2605 ") : QString()) + branch.name, branch.code,
                           branch.active ? QStringLiteral("true") : QStringLiteral("false")});
    }
    m_branchesModel->setRows(std::move(branchRows));
    m_usersTitle->setText(QStringLiteral("Users (") + QString::number(m_users.size()) + QLatin1Char(')'));
    m_branchesTitle->setText(QStringLiteral("Branches (") + QString::number(m_branches.size()) + QLatin1Char(')'));
    m_usersList->setReady();
    m_branchesList->setReady();

    // The tenant may be missing although an earlier load had it. Title, meta and credentials are
    // therefore reset here and do not keep the old tenant's data.
    if (!m_tenant) {
        m_frame->setTitle(QStringLiteral("Tenant"));
        m_meta->setText(QStringLiteral("Tenant not found"));
        m_credentials->clear();
    } else {
        const SaasTenant &t = *m_tenant;
        m_frame->setTitle(t.displayName.isEmpty() ? QStringLiteral("Tenant") : t.displayName);
        m_meta->setText(QStringLiteral("Status: ") + tenantStatusLabel(t.status) + QStringLiteral("\nStorage: ")
                        + QString::number(t.storageUsedMb, 'f', 1) + QStringLiteral(" MB\nSession: ")
                        + t.currentAcademicSession.value_or(QStringLiteral("\u2014")) + QStringLiteral("\nTimezone: ")
                        + t.timezone);
        // The bootstrap names the accounts; a password is never read from it nor shown here.
        const QString &email = adminEmail;
        m_credentials->setText(QStringLiteral("Email: ") + (email.isEmpty() ? QStringLiteral("\u2014") : email)
                               + QStringLiteral("\nSchool Code: ") + t.schoolCode
                               + QStringLiteral("\nForce password change is enabled on first login. A new temporary "
                                                "password is shown once by \u201cReset Password\u201d."));
    }
    // Comes after m_tenant has been set, because the choice of buttons depends on its status.
    rebuildActions();
    m_loading = false;
}

void SaasTenantDetailScreen::rebuildActions()
{
    // The old buttons are destroyed at once and the list is cleared straight after, since its
    // pointers are no longer valid. A pointer obtained from actionButton therefore lasts only
    // until the next load.
    qDeleteAll(m_actionButtons);
    m_actionButtons.clear();
    // Without a tenant the row stays empty, so no action can run against one that was not found.
    if (!m_tenant) {
        return;
    }
    const TenantStatus status = m_tenant->status;
    // The label serves as the button's text, as part of its object name and as the key for
    // actionButton, so rewording an action changes how it is found.
    auto add = [this](const QString &label, std::function<void()> onClick) {
        auto *button = new QPushButton(label);
        button->setObjectName(QStringLiteral("action:") + label);
        connect(button, &QPushButton::clicked, this, std::move(onClick));
        m_actions->layout()->addWidget(button);
        m_actionButtons << button;
    };
    add(QStringLiteral("Open School"), [this] { openPreview(); });
    add(QStringLiteral("Login as School Admin"), [this] { openPreview(); });
    add(QStringLiteral("Reset Password"), [this] { resetPassword(); });
    // From here on the status decides what is offered. An active tenant gets Suspend, a suspended,
    // rejected or draft one gets Reactivate, and a deleted one gets neither and no Archive. The
    // buttons after that do not depend on the status.
    if (TenantStatusX::isPendingApproval(status)) {
        add(QStringLiteral("Verify Documents"), [this] {
            runLifecycle(QStringLiteral("Verify Documents"), TenantStatus::pendingDocuments, QStringLiteral("verify_documents"));
        });
        add(QStringLiteral("Approve School"), [this] {
            runLifecycle(QStringLiteral("Approve School"), TenantStatus::active, QStringLiteral("approve_school"));
        });
        add(QStringLiteral("Reject School"), [this] {
            const auto reason = confirm(QStringLiteral("Reject school?"), blockedUsersText(userCount()),
                                        QStringLiteral("Reject"), true);
            // Tests whether there is an answer and not whether it has text: confirming with an
            // empty reason still rejects the school, with an empty string as the reason.
            if (!reason) {
                return;
            }
            fireAndForget(m_container.read(tenantLifecycleServiceProvider)->rejectSchool(m_tenantId, actorUid(), reason->trimmed()),
                          QStringLiteral("SaasReject"), this, [this](const Result<void> &result) {
                              if (!result) {
                                  Toast::show(this, result.error().message(), ToastKind::error);
                                  return;
                              }
                              afterLifecycle(QStringLiteral("School rejected"), false);
                          });
        });
    }
    if (status == TenantStatus::active) {
        add(QStringLiteral("Suspend"), [this] {
            // confirm returns an optional, and a plain yes is a present but empty string. Testing
            // the text for emptiness here would turn every yes into a no.
            if (!confirm(QStringLiteral("Suspend school?"), blockedUsersText(userCount()), QStringLiteral("Suspend"))) {
                return;
            }
            fireAndForget(m_container.read(tenantLifecycleServiceProvider)
                              ->setTenantLifecycle(m_tenantId, TenantStatus::suspended, actorUid(),
                                                   QStringLiteral("suspend_school"), QStringLiteral("Suspended by SuperAdmin")),
                          QStringLiteral("SaasSuspend"), this, [this](const Result<void> &result) {
                              if (!result) {
                                  Toast::show(this, result.error().message(), ToastKind::error);
                                  return;
                              }
                              afterLifecycle(QStringLiteral("Tenant suspended"), false);
                          });
        });
    }
    if (status == TenantStatus::suspended || status == TenantStatus::rejected || status == TenantStatus::draft) {
        add(QStringLiteral("Reactivate / Activate"), [this] {
            fireAndForget(m_container.read(tenantLifecycleServiceProvider)->reactivateTenant(m_tenantId, actorUid()),
                          QStringLiteral("SaasReactivate"), this, [this](const Result<void> &result) {
                              if (!result) {
                                  Toast::show(this, result.error().message(), ToastKind::error);
                                  return;
                              }
                              afterLifecycle(QStringLiteral("Tenant activated"), false);
                          });
        });
    }
    if (status != TenantStatus::deleted) {
        add(QStringLiteral("Archive / Soft Delete"), [this] {
            if (!confirm(QStringLiteral("Soft-delete tenant?"),
                         QStringLiteral("This archives the tenant. Data is retained. No hard delete.\n")
                             + blockedUsersText(userCount()),
                         QStringLiteral("Archive"))) {
                return;
            }
            fireAndForget(m_container.read(tenantLifecycleServiceProvider)->softDeleteTenant(m_tenantId, actorUid()),
                          QStringLiteral("SaasArchive"), this, [this](const Result<void> &result) {
                              if (!result) {
                                  Toast::show(this, result.error().message(), ToastKind::error);
                                  return;
                              }
                              // Returns to the list and does not reload this page, unlike the
                              // other lifecycle actions.
                              afterLifecycle(QStringLiteral("Tenant archived"), true);
                          });
        });
    }
    add(QStringLiteral("White Label"), [this] { m_go(QStringLiteral("/dashboard/saas/branding")); });
    add(QStringLiteral("AI / Comm / Storage Usage"), [this] { m_go(QStringLiteral("/dashboard/saas/usage")); });
    add(QStringLiteral("Create Branch"), [this] {
        auto *dialog = new FormDialog(QStringLiteral("Create branch"), this);
        dialog->setObjectName(QStringLiteral("createBranchDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *form = dialog->form();
        form->addTextField(QStringLiteral("code"), QStringLiteral("Code"), presentation::requiredField(QStringLiteral("Code is required")));
        form->addTextField(QStringLiteral("name"), QStringLiteral("Name"), presentation::requiredField(QStringLiteral("Name is required")));
        form->saveButton()->setText(QStringLiteral("Create"));
        connect(form, &presentation::FormView::saveRequested, dialog, [this, dialog, form] {
            // The values are read before the dialog closes, since closing it also disposes of the
            // form. The dialog does not wait for the request, so a failure is reported as a toast
            // on the screen.
            const auto values = form->values();
            createBranch(values.value(QStringLiteral("code")), values.value(QStringLiteral("name")));
            dialog->accept();
        });
        connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
        if (m_dialogHook) {
            m_dialogHook(dialog);
        } else {
            dialog->open();
        }
    });
}

QStringList SaasTenantDetailScreen::actionLabels() const
{
    QStringList labels;
    for (QPushButton *button : m_actionButtons) {
        labels << button->text();
    }
    return labels;
}

QPushButton *SaasTenantDetailScreen::actionButton(const QString &label) const
{
    // Only the buttons of the latest rebuild are searched. An action that the current status does
    // not offer gives nullptr, so callers have to check.
    for (QPushButton *button : m_actionButtons) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

QString SaasTenantDetailScreen::metaText() const
{
    return m_meta->text();
}

QString SaasTenantDetailScreen::credentialsText() const
{
    return m_credentials->text();
}

// Asks before an action and returns nullopt when the operator backs out. Otherwise it returns the
// typed reason, or an empty string when no reason was asked for.
std::optional<QString> SaasTenantDetailScreen::confirm(const QString &title, const QString &text,
                                                       const QString &confirmLabel, bool withReason)
{
    if (m_confirmer) {
        return m_confirmer(title, text);
    }
    if (!withReason) {
        return ConfirmDialog::ask(this, title, text, confirmLabel, QStringLiteral("Cancel"), true)
            ? std::optional<QString>(QString())
            : std::nullopt;
    }
    // Lives on the stack and is run with exec, which waits for the answer. It must therefore not
    // get WA_DeleteOnClose, unlike the dialogs that are opened without waiting.
    FormDialog dialog(title, this);
    auto *note = new QLabel(text);
    note->setWordWrap(true);
    dialog.form()->addField(QString(), note);
    dialog.form()->addTextField(QStringLiteral("reason"), QStringLiteral("Reason"));
    dialog.form()->saveButton()->setText(confirmLabel);
    connect(dialog.form(), &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(dialog.form(), &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // Read after exec has returned, while the dialog still exists. The text is untrimmed; the
    // caller trims it.
    return dialog.form()->values().value(QStringLiteral("reason"));
}

void SaasTenantDetailScreen::runLifecycle(const QString &label, TenantStatus target, const QString &action)
{
    // Shared by the actions that only move the tenant to another status. The action name goes to
    // the service along with the target, and the label is used for the message alone: approving
    // ends in "Approve School — Active".
    fireAndForget(m_container.read(tenantLifecycleServiceProvider)->setTenantLifecycle(m_tenantId, target, actorUid(), action),
                  QStringLiteral("SaasLifecycle"), this, [this, label, target](const Result<void> &result) {
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                          return;
                      }
                      afterLifecycle(label + QStringLiteral(" \u2014 ") + tenantStatusLabel(target), false);
                  });
}

void SaasTenantDetailScreen::afterLifecycle(const QString &message, bool backToList)
{
    // A changed status alters the active and suspended counts, so the dashboard's figures are
    // marked stale before anything else.
    m_container.invalidate(saasPlatformAnalyticsProvider);
    Toast::show(this, message, ToastKind::success);
    if (backToList) {
        m_go(kTenantsRoute);
        return;
    }
    // Loads the tenant again and does not patch the status locally, so the buttons are rebuilt
    // from what is stored.
    reload();
}

void SaasTenantDetailScreen::resetPassword()
{
    fireAndForget(m_container.read(tenantLifecycleServiceProvider)->resetAdminPassword(m_tenantId),
                  QStringLiteral("SaasResetPassword"), this, [this](const Result<QString> &result) {
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                          return;
                      }
                      // The new password exists only in this result and in the dialog's text; the
                      // screen keeps no copy. Once the dialog is closed it cannot be shown again
                      // here, and another reset is needed.
                      auto *dialog = new SaasCredentialsDialog(QStringLiteral("Password reset"),
                                                               QStringLiteral("New temporary password:\n") + *result, this);
                      dialog->addButton(QStringLiteral("Close"), {});
                      if (m_dialogHook) {
                          m_dialogHook(dialog);
                      } else {
                          dialog->open();
                      }
                  });
}

void SaasTenantDetailScreen::openPreview()
{
    // A preview needs a school id. The tenant is also missing before the first load has finished,
    // and the same message covers that case.
    if (!m_tenant || m_tenant->schoolId.isEmpty()) {
        Toast::show(this, QStringLiteral("This tenant has no school yet"), ToastKind::error);
        return;
    }
    // The operator stays signed in: the school opens as a preview, no stored password is used.
    m_container.read(auth::tenantContextProvider.notifier())
        .openSchoolPreview(m_tenant->schoolId, m_tenant->id, m_tenant->schoolCode, m_tenant->displayName);
    // Comes after the preview has been set, so the school's dashboard starts in the right context.
    m_go(kSchoolAdminRoute);
}

void SaasTenantDetailScreen::switchToBranch(int row)
{
    // The row must lie within m_branches, and the tenant is needed for its school id in the lines
    // below. Anything else is ignored without a message.
    if (row < 0 || row >= int(m_branches.size()) || !m_tenant) {
        return;
    }
    const SaasBranch &branch = m_branches[size_t(row)];
    auto &context = m_container.read(auth::tenantContextProvider.notifier());
    // Changing only the branch is enough when a preview of this very school is already open. With
    // no preview, or one of another school, switching would apply the branch to the wrong context,
    // so a full preview is opened with the branch included.
    if (!context.state().isPreview || context.state().schoolId != m_tenant->schoolId) {
        context.openSchoolPreview(m_tenant->schoolId, m_tenant->id, m_tenant->schoolCode, m_tenant->displayName, branch.id);
    } else {
        context.switchBranch(branch.id);
    }
    // The screen does not change here: the branch is set in the context, and the operator stays on
    // the tenant's page.
    Toast::show(this, QStringLiteral("Branch context: ") + branch.name);
}

void SaasTenantDetailScreen::createBranch(const QString &code, const QString &name)
{
    // The school id and the session come from the loaded tenant, so without one there is nothing
    // to attach the branch to.
    if (!m_tenant) {
        return;
    }
    TenantLifecycleService::BranchRequest request;
    request.tenantId = m_tenantId;
    request.schoolId = m_tenant->schoolId;
    request.code = code.trimmed();
    request.name = name.trimmed();
    // The branch takes over the tenant's current session. If the tenant has none, an empty string
    // is sent.
    request.academicSession = m_tenant->currentAcademicSession.value_or(QString());
    fireAndForget(m_container.read(tenantLifecycleServiceProvider)->createBranch(request), QStringLiteral("SaasCreateBranch"),
                  this, [this](const Result<QString> &result) {
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                          return;
                      }
                      Toast::show(this, QStringLiteral("Branch created"), ToastKind::success);
                      // Loads the page again so that the new branch and the count in the heading
                      // come from the stored data. After a failure the page stays as it is.
                      reload();
                  });
}

} // namespace veltra::saas
