/*
 * Builds the operator console's screens for branches, white-label branding, custom domains and
 * usage, together with the TXT check that verifies a domain. The screens share a base that follows
 * the tenant list and tells the subclass when it changes; each screen adds its own provider
 * subscriptions and fills its widgets from them. Edits go the other way, through the repository as
 * fire-and-forget tasks whose outcome comes back as a toast or a form error. Row and combo box
 * positions serve as indexes into the vectors last received, so widgets and vectors must be filled
 * in the same order.
 */
#include "features/saas/presentation/saas_console_admin_screens.h"

#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "features/saas/console/saas_console_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/domain/saas_branding.h"
#include "features/saas/domain/tenancy_config.h"
#include "veltra/foundation/app_environment_config.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDnsLookup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace veltra::saas {

using presentation::DataList;
using presentation::FormDialog;
using presentation::KitTableModel;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

// Looks up TXT records with the system resolver. Success with an empty list means that no record
// was found, while a failure means that the lookup itself did not work, so callers can tell "not
// there" from "could not ask".
class SystemTxtLookup : public DomainTxtLookup
{
public:
    QCoro::Task<Result<QStringList>> txtRecords(QString hostname) override
    {
        // Owned by the coroutine frame, so the lookup object stays alive while the coroutine is
        // suspended below.
        auto lookup = std::make_unique<QDnsLookup>(QDnsLookup::TXT, hostname);
        // The finished signal arrives through the event loop, so starting the lookup before
        // awaiting the signal does not miss it.
        lookup->lookup();
        co_await qCoro(lookup.get(), &QDnsLookup::finished);
        // NotFoundError is an ordinary answer for a host without such records and falls through to
        // the empty list.
        if (lookup->error() != QDnsLookup::NoError && lookup->error() != QDnsLookup::NotFoundError) {
            co_return std::unexpected(ServerFailure(QStringLiteral("unavailable: ") + lookup->errorString()));
        }
        QStringList records;
        for (const QDnsTextRecord &record : lookup->textRecords()) {
            // One TXT record may be split into several strings, as each holds at most 255 bytes.
            // They are joined as bytes before decoding, so a long value compares as a whole and a
            // UTF-8 character cut at a boundary survives.
            QByteArray joined;
            for (const QByteArray &part : record.values()) {
                joined += part;
            }
            records << QString::fromUtf8(joined);
        }
        co_return records;
    }
};

template<typename T> std::vector<T> valueOf(const providers::AsyncValue<std::vector<T>> &value)
{
    return value.hasValue() ? *value.valueOrPrevious() : std::vector<T> {};
}

// Whole numbers are shown without decimals and others with two: 1500 gives "1500" and 12.5 gives
// "12.50".
QString numberText(double value)
{
    return value == double(qint64(value)) ? QString::number(qint64(value)) : QString::number(value, 'f', 2);
}

} // namespace

std::shared_ptr<DomainTxtLookup> makeSystemTxtLookup()
{
    return std::make_shared<SystemTxtLookup>();
}

// The domain screen takes its lookup from this provider instead of creating one, so a different
// DomainTxtLookup can be put in its place without touching the screen.
const providers::Provider<std::shared_ptr<DomainTxtLookup>> domainTxtLookupProvider {
    "domainTxtLookupProvider", [](providers::Ref &) { return makeSystemTxtLookup(); }};

// Each character outside a-z, 0-9 and "-" is turned into a hyphen, and a hyphen directly after
// another is skipped. "Green  & Valley" becomes "green-valley": the first space writes the hyphen,
// and the second space, the "&" and the last space add nothing.
QString platformSubdomainSlug(const QString &typed)
{
    QString slug;
    for (const QChar c : typed.toLower()) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-');
        const QChar next = kept ? c : QLatin1Char('-');
        if (next == QLatin1Char('-') && slug.endsWith(QLatin1Char('-'))) {
            continue;
        }
        slug += next;
    }
    return slug;
}

// Marks the domain as verifying, looks up its TXT records and marks it verified only on a match.
// An error from any step ends the run and is passed on. The result false means that the lookup
// worked but no record matched; nothing more is written in that case. The parameters are taken by
// value because the coroutine goes on using them after the caller has returned.
QCoro::Task<Result<bool>> verifyDomain(std::shared_ptr<SaasRepository> repository, std::shared_ptr<DomainTxtLookup> lookup,
                                       SaasDomain domain)
{
    auto verifying = co_await repository->markDomainVerifying(domain.id);
    if (!verifying) {
        co_return std::unexpected(verifying.error());
    }
    const QString expected = domain.verificationRecord.value_or(QString());
    auto records = co_await lookup->txtRecords(domain.hostname);
    if (!records) {
        co_return std::unexpected(records.error());
    }
    // A domain without a verification record can never match, whatever the host publishes.
    // Otherwise one TXT record must equal the expected text exactly; a record that merely contains
    // it does not count.
    if (expected.isEmpty() || !records->contains(expected)) {
        co_return false;
    }
    auto verified = co_await repository->markDomainVerified(domain.id);
    if (!verified) {
        co_return std::unexpected(verified.error());
    }
    co_return true;
}

// The switch has no default branch, so a compiler that checks enum switches can point out a metric
// added without a label. The empty string at the end is reached only by a value outside the
// enumerators.
QString usageMetricLabel(UsageMetricType metric)
{
    switch (metric) {
    case UsageMetricType::storageBytes: return QStringLiteral("Storage");
    case UsageMetricType::bandwidthBytes: return QStringLiteral("Bandwidth");
    case UsageMetricType::firebaseReads: return QStringLiteral("Firebase Reads");
    case UsageMetricType::firebaseWrites: return QStringLiteral("Firebase Writes");
    case UsageMetricType::aiRequests: return QStringLiteral("AI Requests");
    case UsageMetricType::aiTokens: return QStringLiteral("AI Tokens");
    case UsageMetricType::smsCount: return QStringLiteral("SMS");
    case UsageMetricType::emailCount: return QStringLiteral("Email");
    case UsageMetricType::whatsappCount: return QStringLiteral("WhatsApp");
    case UsageMetricType::pushCount: return QStringLiteral("Push");
    case UsageMetricType::activeUsers: return QStringLiteral("Active Users");
    case UsageMetricType::students: return QStringLiteral("Students");
    case UsageMetricType::teachers: return QStringLiteral("Teachers");
    case UsageMetricType::devices: return QStringLiteral("Devices");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------

SaasAdminListScreen::SaasAdminListScreen(providers::ProviderContainer &container, const QString &objectName,
                                         const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(objectName);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(title);
    outer->addWidget(m_frame);
    m_list = new DataList;
    m_list->setObjectName(objectName + QStringLiteral("List"));
    // The listener holds a guarded pointer, which turns null once the screen is destroyed, so a
    // late update does nothing. The other listeners in these screens do the same.
    QPointer<SaasAdminListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasTenantsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<SaasTenant>> &next) {
            // Updates without a value, such as loading or an error, leave the tenants received
            // before in place. The vector is replaced before tenantsChanged runs, because the
            // subclasses read m_tenants there.
            if (self && next.hasValue()) {
                self->m_tenants = *next.valueOrPrevious();
                self->tenantsChanged();
            }
        },
        providers::ListenOptions {true}));
}

// Makes a new combo box for a dialog form, without a parent until the form takes it. The items
// follow the order of m_tenants, and the dialogs depend on that when they use the current index to
// pick the tenant. A tenant without a display name is listed by its school code.
QComboBox *SaasAdminListScreen::tenantCombo() const
{
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("tenantCombo"));
    for (const SaasTenant &tenant : m_tenants) {
        combo->addItem(tenant.displayName.isEmpty() ? tenant.schoolCode : tenant.displayName, tenant.id);
    }
    return combo;
}

// With a hook set, the dialog is handed over instead of being opened. Otherwise open() shows it
// and returns at once, so callers must create the dialog on the heap and may not expect a result
// after this call.
void SaasAdminListScreen::showDialog(QDialog *dialog)
{
    if (m_dialogHook) {
        m_dialogHook(dialog);
    } else {
        dialog->open();
    }
}

// ---------------------------------------------------------------------------------------------------------

SaasBranchesScreen::SaasBranchesScreen(providers::ProviderContainer &container, QWidget *parent)
    : SaasAdminListScreen(container, QStringLiteral("saasBranchesScreen"), QStringLiteral("Branches"), parent)
{
    m_frame->addAction(QStringLiteral("Activate / Deactivate"), [this] {
        // The view's selection is given as source rows, which are positions in m_branches. Only
        // the first selected branch is toggled.
        const QList<int> rows = m_list->selectedSourceRows();
        if (!rows.isEmpty()) {
            setBranchActive(rows.first(), !m_branches[size_t(rows.first())].active);
        }
    })->setObjectName(QStringLiteral("toggleBranchButton"));
    m_frame->addAction(QStringLiteral("Add branch"), [this] { openAddBranch(); }, ScreenFrame::ActionKind::primary,
                       presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("addBranchButton"));
    m_model = new KitTableModel({{QStringLiteral("Branch")},
                                 {QStringLiteral("Code")},
                                 {QStringLiteral("School")},
                                 {QStringLiteral("Students"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("Teachers"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("Session")},
                                 {QStringLiteral("Active")}},
                                this);
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kSchool, QStringLiteral("No branches"),
                          QStringLiteral("Branches isolate attendance, inventory, transport, fees & analytics under one school."));
    m_list->setLoading();
    m_frame->setBody(m_list);
    connect(m_list, &DataList::rowActivated, this,
            [this](int row) { setBranchActive(row, !m_branches[size_t(row)].active); });
    QPointer<SaasBranchesScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasAllBranchesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<SaasBranch>> &next) {
            if (!self || !next.hasValue()) {
                return;
            }
            // Stored together with the table rows and in the same order, since a row number is
            // later used as an index into this vector.
            self->m_branches = *next.valueOrPrevious();
            QList<QVariantList> rows;
            for (const SaasBranch &b : self->m_branches) {
                // The headquarters branch is marked with a star before its name; only the
                // displayed text changes, not the stored name.
                rows.append({(b.isHeadquarters ? QStringLiteral("\u2605 ") : QString()) + b.name, b.code, b.schoolId,
                             b.studentCount, b.teacherCount, b.academicSession.value_or(QString()),
                             b.active ? QStringLiteral("Active") : QStringLiteral("Inactive")});
            }
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
            self->m_frame->setStatus(countText(qint64(self->m_branches.size()), QStringLiteral("branch"), QStringLiteral("branches")));
        },
        providers::ListenOptions {true}));
}

// Sends the wanted state to the repository and reports only a failure. The table is not changed
// here: its rows are rebuilt solely by the branch listener when a new list arrives. A row outside
// the current list is ignored.
void SaasBranchesScreen::setBranchActive(int row, bool active)
{
    if (row < 0 || row >= int(m_branches.size())) {
        return;
    }
    fireAndForget(m_container.read(saasRepositoryProvider)->setBranchActive(m_branches[size_t(row)].id, active),
                  QStringLiteral("SaasBranchActive"), this, [this](const Result<void> &result) {
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                      }
                  });
}

void SaasBranchesScreen::openAddBranch()
{
    // A branch must belong to a tenant, and the save handler below picks one by index, so the
    // dialog is not opened for an empty list.
    if (m_tenants.empty()) {
        Toast::show(this, QStringLiteral("Create a tenant first"));
        return;
    }
    auto *dialog = new FormDialog(QStringLiteral("New branch"), this);
    dialog->setObjectName(QStringLiteral("newBranchDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *form = dialog->form();
    QComboBox *tenant = tenantCombo();
    form->addField(QStringLiteral("Tenant"), tenant);
    form->addTextField(QStringLiteral("name"), QStringLiteral("Branch name"), presentation::requiredField(QStringLiteral("Branch name is required")));
    form->addTextField(QStringLiteral("code"), QStringLiteral("Branch code"), presentation::requiredField(QStringLiteral("Branch code is required")));
    form->addTextField(QStringLiteral("city"), QStringLiteral("City"));
    // The dialog is the connection's context object, so the handler is gone once the dialog is
    // destroyed, and the captured form and combo box are used only while they exist.
    connect(form, &presentation::FormView::saveRequested, dialog, [this, dialog, form, tenant] {
        const auto values = form->values();
        // A combo box without a selection reports -1, which is raised to 0 and so means the first
        // tenant.
        const SaasTenant &chosen = m_tenants[size_t(std::max(0, tenant->currentIndex()))];
        SaasBranch branch;
        branch.tenantId = chosen.id;
        branch.schoolId = chosen.schoolId;
        branch.name = values.value(QStringLiteral("name")).trimmed();
        branch.code = values.value(QStringLiteral("code")).trimmed();
        const QString city = values.value(QStringLiteral("city")).trimmed();
        // An empty city stays absent in the branch instead of being stored as an empty text.
        if (!city.isEmpty()) {
            branch.city = city;
        }
        branch.active = true;
        branch.isHeadquarters = false;
        // The form's values have been read by now, since the dialog deletes itself after closing.
        // The save outlives it, so its result is shown on the screen and not in the dialog.
        dialog->accept();
        fireAndForget(m_container.read(saasRepositoryProvider)->saveBranch(branch), QStringLiteral("SaasBranchSave"), this,
                      [this](const Result<QString> &result) {
                          Toast::show(this, result ? QStringLiteral("Branch saved") : result.error().message(),
                                      result ? ToastKind::success : ToastKind::error);
                      });
    });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Ties a form field to a branding value. The key names the text field, finds the value through
// brandingSlot and appears in the map of values on saving; the label is what the operator sees.
struct BrandingField
{
    const char *key;
    const char *label;
};
// The order is the order on the form. A key ending in "Color" gets the hex check and a place in
// the shared colour row. A new text field needs an entry here and a line in brandingSlot; without
// the latter it would be shown empty and left out when saving.
const BrandingField kBrandingFields[] = {
    {"logoUrl", "Logo URL"},
    {"appIconUrl", "App icon URL"},
    {"splashScreenUrl", "Splash screen URL"},
    {"primaryColor", "Primary color"},
    {"accentColor", "Accent color"},
    {"emailFromName", "Email from name"},
    {"emailFooterHtml", "Email footer HTML"},
    {"whatsappHeaderText", "WhatsApp header"},
    {"invoiceHeaderText", "Invoice header"},
    {"invoiceFooterText", "Invoice footer"},
    {"certificateHeaderText", "Certificate header"},
};

// Returns a pointer into the given branding, valid only as long as that object lives. The two
// colours give nullptr because they are plain strings without an "absent" state; loading and
// saving handle them before asking for a slot.
std::optional<QString> *brandingSlot(SaasBranding &b, const QString &key)
{
    if (key == QLatin1String("logoUrl")) return &b.logoUrl;
    if (key == QLatin1String("appIconUrl")) return &b.appIconUrl;
    if (key == QLatin1String("splashScreenUrl")) return &b.splashScreenUrl;
    if (key == QLatin1String("emailFromName")) return &b.emailFromName;
    if (key == QLatin1String("emailFooterHtml")) return &b.emailFooterHtml;
    if (key == QLatin1String("whatsappHeaderText")) return &b.whatsappHeaderText;
    if (key == QLatin1String("invoiceHeaderText")) return &b.invoiceHeaderText;
    if (key == QLatin1String("invoiceFooterText")) return &b.invoiceFooterText;
    if (key == QLatin1String("certificateHeaderText")) return &b.certificateHeaderText;
    return nullptr;
}

// Accepts "#" and exactly six hex digits in either case, with blanks around them ignored:
// "#c9a227" passes, "#FFF" does not.
bool isHexColour(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return hex.match(text.trimmed()).hasMatch();
}

} // namespace

// Stacks two alternatives in the body: the list, which only serves to show the "No tenants"
// message, and the scrolling form. tenantsChanged shows one and hides the other. The form's fields
// are generated from kBrandingFields, with both colours in one row and their pick buttons in a row
// below.
SaasBrandingScreen::SaasBrandingScreen(providers::ProviderContainer &container, QWidget *parent)
    : SaasAdminListScreen(container, QStringLiteral("saasBrandingScreen"), QStringLiteral("White Label"), parent)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tenantBox = new QComboBox;
    m_tenantBox->setObjectName(QStringLiteral("brandingTenant"));
    auto *tenantRow = new QHBoxLayout;
    tenantRow->addWidget(new QLabel(QStringLiteral("Tenant")));
    tenantRow->addWidget(m_tenantBox, 1);
    layout->addLayout(tenantRow);
    m_form = new presentation::FormView;
    presentation::ResponsiveFormRow *colours = nullptr;
    QList<QPair<QString, presentation::VeltraTextField *>> colourFields;
    for (const BrandingField &field : kBrandingFields) {
        const QString key = QString::fromLatin1(field.key);
        presentation::FieldValidator validator;
        const bool colour = key.endsWith(QLatin1String("Color"));
        if (colour) {
            validator = [](const QString &text) -> std::optional<QString> {
                // An empty colour is valid here because save() then keeps the value the branding
                // already has.
                return text.trimmed().isEmpty() || isHexColour(text) ? std::nullopt
                                                                     : std::optional<QString>(QStringLiteral("Use #RRGGBB"));
            };
            // The row is created at the first colour field and reused for the second, which puts
            // both side by side.
            if (!colours) {
                colours = m_form->addRow();
            }
        }
        auto *text = m_form->addTextField(key, QString::fromLatin1(field.label), validator, colour ? colours : nullptr);
        if (colour) {
            colourFields.append({key, text});
        }
        // Holds once only, right after the second colour field has been added; the fields after it
        // are not colours. Both fields exist by then, so each button can be tied to its own.
        if (colour && colourFields.size() == 2) {
            // The colour dialog beside hex entry, one button per colour.
            auto *picks = m_form->addRow();
            for (const auto &[pickKey, pickField] : colourFields) {
                auto *pick = new QPushButton(pickKey == QLatin1String("primaryColor") ? QStringLiteral("Pick primary color…")
                                                                                      : QStringLiteral("Pick accent color…"));
                pick->setObjectName(pickKey + QStringLiteral("Pick"));
                // A structured binding is copied into a plain variable so that the click handler
                // captures the field pointer itself.
                presentation::VeltraTextField *target = pickField;
                connect(pick, &QPushButton::clicked, this, [this, target] {
                    const QColor chosen = QColorDialog::getColor(QColor(target->text()), this);
                    // Cancelling the colour dialog returns an invalid colour, and the field then
                    // keeps its text.
                    if (chosen.isValid()) {
                        // QColor::name() gives "#rrggbb" in lower case, so upper-casing yields the
                        // same form that save() stores. The form is then marked as changed
                        // explicitly, because the text was set by code.
                        target->setText(chosen.name().toUpper());
                        m_form->markDirty();
                    }
                });
                m_form->addField(QString(), pick, {}, picks);
            }
        }
    }
    m_form->saveButton()->setText(QStringLiteral("Save branding"));
    m_form->cancelButton()->hide();
    connect(m_form, &presentation::FormView::saveRequested, this, [this] { save(); });
    layout->addWidget(m_form);
    layout->addStretch(1);
    auto *scroll = presentation::scrollArea(body);
    m_formHost = scroll;
    m_list->setEmptyState(presentation::icons::kSchool, QStringLiteral("No tenants"),
                          QStringLiteral("Create a tenant to configure white-label branding."));
    // A model with one blank column and no rows, followed by setReady, puts the list into its
    // empty state.
    m_list->setModel(new KitTableModel({{QString()}}, this));
    m_list->setReady();
    auto *stack = new QWidget;
    auto *stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->addWidget(m_list);
    stackLayout->addWidget(m_formHost);
    m_frame->setBody(stack);
    connect(m_tenantBox, &QComboBox::currentIndexChanged, this, [this] { watchTenant(); });
    // The base class may have received the tenants before the combo box existed, and a virtual
    // call made during base construction does not reach this class. This call fills the box with
    // whatever has arrived so far.
    tenantsChanged();
}

// Rebuilds the tenant box while keeping the chosen tenant where possible. Selection is compared by
// tenant id and not by position: if "t2" is chosen and a new list still contains it, the form and
// its subscription stay untouched. If "t2" is gone, the first tenant is selected and its branding
// is watched.
void SaasBrandingScreen::tenantsChanged()
{
    // Does nothing until the constructor has created the box; the constructor calls this again at
    // its end.
    if (!m_tenantBox) {
        return;
    }
    const QString current = m_tenantBox->currentData().toString();
    // Clearing and refilling the box changes its current index, which would start watchTenant for
    // selections that are only passing. The signals stay blocked to the end of this method, so the
    // direct call below is what reacts to a real change.
    QSignalBlocker block(m_tenantBox);
    m_tenantBox->clear();
    for (const SaasTenant &tenant : m_tenants) {
        m_tenantBox->addItem(tenant.displayName.isEmpty() ? tenant.schoolCode : tenant.displayName, tenant.id);
    }
    const int again = m_tenantBox->findData(current);
    m_tenantBox->setCurrentIndex(again >= 0 ? again : (m_tenants.empty() ? -1 : 0));
    m_list->setVisible(m_tenants.empty());
    m_formHost->setVisible(!m_tenants.empty());
    if (m_tenantBox->currentData().toString() != current) {
        watchTenant();
    }
}

// Points the form at the chosen tenant's branding. The old subscription and m_opened are cleared
// first, so that the former tenant's branding cannot serve as the base for saving this one. With
// no tenant chosen, nothing is watched.
void SaasBrandingScreen::watchTenant()
{
    const QString tenantId = m_tenantBox->currentData().toString();
    m_branding = {};
    m_opened.reset();
    if (tenantId.isEmpty()) {
        return;
    }
    QPointer<SaasBrandingScreen> self(this);
    m_branding = m_container.listen(
        saasBrandingProvider(tenantId),
        [self](const auto &, const providers::AsyncValue<std::optional<SaasBranding>> &next) {
            // While the form has unsaved edits, an incoming update is skipped so that it does not
            // overwrite what is being typed. Updates are taken again once the form is clean.
            if (!self || !next.hasValue() || self->m_form->isDirty()) {
                return;
            }
            // A tenant without stored branding is shown with the defaults of SaasBranding.
            SaasBranding branding = next.valueOrPrevious()->value_or(SaasBranding {});
            for (const BrandingField &field : kBrandingFields) {
                const QString key = QString::fromLatin1(field.key);
                QString text;
                if (key == QLatin1String("primaryColor")) {
                    text = branding.primaryColor;
                } else if (key == QLatin1String("accentColor")) {
                    text = branding.accentColor;
                } else if (auto *slot = brandingSlot(branding, key)) {
                    text = slot->value_or(QString());
                }
                self->m_form->textField(key)->setText(text);
            }
            // Remembers exactly what the form was filled from, as save() lays the form's values
            // over it. The form is marked clean only after the last setText, so that filling it
            // does not count as an edit.
            self->m_opened = branding;
            self->m_form->markClean();
        },
        providers::ListenOptions {true});
}

void SaasBrandingScreen::save()
{
    // The box is filled in the order of m_tenants, so its index also finds the tenant there. An
    // index of -1, for no selection, ends the save.
    const int index = m_tenantBox->currentIndex();
    if (index < 0 || index >= int(m_tenants.size())) {
        return;
    }
    const SaasTenant &tenant = m_tenants[size_t(index)];
    // The form's values laid over the branding it was filled from: a field emptied here is cleared, a colour
    // left empty keeps its value.
    SaasBranding branding = m_opened.value_or(SaasBranding {});
    // m_opened is empty until a branding has been loaded or saved for this tenant; a branding
    // started from scratch gets its theme mode here, as the form has no field for it.
    if (!m_opened) {
        branding.themeMode = QStringLiteral("system");
    }
    // The branding takes the tenant's id as its own, so saving again addresses the same branding
    // and does not add another.
    branding.id = tenant.id;
    branding.tenantId = tenant.id;
    branding.schoolId = tenant.schoolId;
    const auto values = m_form->values();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString value = it.value().trimmed();
        if (it.key() == QLatin1String("primaryColor")) {
            if (!value.isEmpty()) {
                // Colours are stored in upper case, so "#c9a227" and "#C9A227" end up as the same
                // value.
                branding.primaryColor = value.toUpper();
            }
        } else if (it.key() == QLatin1String("accentColor")) {
            if (!value.isEmpty()) {
                branding.accentColor = value.toUpper();
            }
        } else if (auto *slot = brandingSlot(branding, it.key())) {
            *slot = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        }
    }
    m_form->setSaving(true);
    auto saving = m_container.read(saasRepositoryProvider)->saveBranding(branding, m_opened);
    // The callback keeps its own copy of the branding that was sent. m_opened takes it over only
    // on success, so after a failure the form stays changed, the error is shown in it, and the
    // next attempt starts from the same base. Saving mode ends on both paths; otherwise the form
    // would stay in it after an error.
    fireAndForget(std::move(saving), QStringLiteral("SaasBrandingSave"), this,
                  [this, branding](const Result<void> &result) {
                      m_form->setSaving(false);
                      if (!result) {
                          m_form->setFormError(result.error().message());
                          return;
                      }
                      m_opened = branding;
                      m_form->markClean();
                      Toast::show(this, QStringLiteral("Branding saved"), ToastKind::success);
                  });
}

// ---------------------------------------------------------------------------------------------------------

SaasDomainsScreen::SaasDomainsScreen(providers::ProviderContainer &container, QWidget *parent)
    : SaasAdminListScreen(container, QStringLiteral("saasDomainsScreen"), QStringLiteral("Custom Domains"), parent)
{
    // Gives -1 when nothing is selected, which both row actions answer with a request to choose a
    // domain. The actions capture this lambda by copy, since the local variable is gone when the
    // constructor ends.
    auto selected = [this] {
        const QList<int> rows = m_list->selectedSourceRows();
        return rows.isEmpty() ? -1 : rows.first();
    };
    m_frame->addAction(QStringLiteral("Run verification"), [this, selected] { runVerification(selected()); })
        ->setObjectName(QStringLiteral("verifyDomainButton"));
    m_frame->addAction(QStringLiteral("Activate SSL placeholder"), [this, selected] { activateSsl(selected()); })
        ->setObjectName(QStringLiteral("sslDomainButton"));
    m_frame->addAction(QStringLiteral("Add domain"), [this] { openAddDomain(); }, ScreenFrame::ActionKind::primary,
                       presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("addDomainButton"));
    m_model = new KitTableModel({{QStringLiteral("Hostname")},
                                 {QStringLiteral("Status")},
                                 {QStringLiteral("SSL")},
                                 {QStringLiteral("CNAME \u2192")},
                                 {QStringLiteral("TXT verify")}},
                                this);
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kSchool, QStringLiteral("No domains"),
                          QStringLiteral("Platform subdomains are reserved on tenant create. Add custom CNAMEs here."));
    m_list->setLoading();
    m_frame->setBody(m_list);
    m_frame->setStatus(QStringLiteral("SSL is a placeholder: no certificate is issued."));
    QPointer<SaasDomainsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasDomainsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<SaasDomain>> &next) {
            if (!self || !next.hasValue()) {
                return;
            }
            // The verification and SSL actions look up the domain by row number in this vector, so
            // it is replaced together with the rows and in the same order.
            self->m_domains = *next.valueOrPrevious();
            QList<QVariantList> rows;
            for (const SaasDomain &d : self->m_domains) {
                rows.append({d.hostname, DomainStatusX::label(d.status), d.sslStatus, d.cnameTarget,
                             d.verificationRecord.value_or(QStringLiteral("\u2014"))});
            }
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
        },
        providers::ListenOptions {true}));
}

// Collects a tenant and a host name and adds the domain as pending; verifying it is a separate
// action on the list. The checkbox decides how the typed text is read: as a name under the
// platform's domain or as the school's complete host name.
void SaasDomainsScreen::openAddDomain()
{
    if (m_tenants.empty()) {
        Toast::show(this, QStringLiteral("Create a tenant first"));
        return;
    }
    auto *dialog = new FormDialog(QStringLiteral("Add custom domain"), this);
    dialog->setObjectName(QStringLiteral("addDomainDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *form = dialog->form();
    QComboBox *tenant = tenantCombo();
    form->addField(QStringLiteral("Tenant"), tenant);
    form->addTextField(QStringLiteral("hostname"), QStringLiteral("Hostname"),
                       presentation::requiredField(QStringLiteral("Hostname is required")))
        ->setHint(QStringLiteral("erp.greenvalley.edu.in"));
    auto *platform = new QCheckBox(QStringLiteral("Platform subdomain"));
    platform->setObjectName(QStringLiteral("platformSubdomain"));
    form->addField(QString(), platform);
    form->saveButton()->setText(QStringLiteral("Add"));
    connect(form, &presentation::FormView::saveRequested, dialog, [this, dialog, form, tenant, platform] {
        const SaasTenant &chosen = m_tenants[size_t(std::max(0, tenant->currentIndex()))];
        const QString typed = form->values().value(QStringLiteral("hostname"));
        SaasDomain domain;
        domain.tenantId = chosen.id;
        domain.schoolId = chosen.schoolId;
        domain.isSubdomain = platform->isChecked();
        if (platform->isChecked()) {
            // Typing "Green Valley" gives the slug "green-valley", from which the full host name
            // is built. A custom host name is only trimmed and otherwise kept as typed.
            const QString slug = platformSubdomainSlug(typed);
            domain.subdomainSlug = slug;
            domain.hostname = SaasDomain::platformSubdomain(slug);
        } else {
            domain.hostname = typed.trimmed();
        }
        domain.status = DomainStatus::pending;
        // The target is copied into the domain when it is added, so changing the deployment
        // setting later does not alter domains that exist already.
        domain.cnameTarget = TenancyConfig::current().cnameTarget;
        domain.sslStatus = QStringLiteral("pending");
        domain.sslProvider = QStringLiteral("managed_placeholder");
        dialog->accept();
        fireAndForget(m_container.read(saasRepositoryProvider)->addDomain(domain), QStringLiteral("SaasDomainAdd"), this,
                      [this](const Result<QString> &result) {
                          Toast::show(this, result ? QStringLiteral("Domain added") : result.error().message(),
                                      result ? ToastKind::success : ToastKind::error);
                      });
    });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

void SaasDomainsScreen::runVerification(int row)
{
    if (row < 0 || row >= int(m_domains.size())) {
        Toast::show(this, QStringLiteral("Choose a domain first"));
        return;
    }
    // The domain is copied into the coroutine. Marking it as verifying can bring a new list that
    // replaces m_domains during the lookup, and a reference or row number could then mean another
    // entry.
    fireAndForget(verifyDomain(m_container.read(saasRepositoryProvider), m_container.read(domainTxtLookupProvider),
                               m_domains[size_t(row)]),
                  QStringLiteral("SaasDomainVerify"), this, [this](const Result<bool> &result) {
                      // There are three outcomes: an error from the repository or the lookup, a
                      // match, and a lookup that worked without finding the record.
                      if (!result) {
                          Toast::show(this, result.error().message(), ToastKind::error);
                      } else {
                          Toast::show(this, *result ? QStringLiteral("Domain verified") : QStringLiteral("TXT record not found"),
                                      *result ? ToastKind::success : ToastKind::error);
                      }
                  });
}

void SaasDomainsScreen::activateSsl(int row)
{
    if (row < 0 || row >= int(m_domains.size())) {
        Toast::show(this, QStringLiteral("Choose a domain first"));
        return;
    }
    fireAndForget(m_container.read(saasRepositoryProvider)->activateDomainSslPlaceholder(m_domains[size_t(row)].id),
                  QStringLiteral("SaasDomainSsl"), this, [this](const Result<void> &result) {
                      // Success is shown as plain information and its text says that no
                      // certificate exists, so that the placeholder state is not taken for working
                      // SSL.
                      Toast::show(this,
                                  result ? QStringLiteral("SSL placeholder active: no certificate is issued")
                                         : result.error().message(),
                                  result ? ToastKind::info : ToastKind::error);
                  });
}

// ---------------------------------------------------------------------------------------------------------

SaasUsageScreen::SaasUsageScreen(providers::ProviderContainer &container, QWidget *parent)
    : SaasAdminListScreen(container, QStringLiteral("saasUsageScreen"), QStringLiteral("Usage Analytics"), parent)
{
    // The button that writes sample events exists only in a development environment. Elsewhere
    // m_sample is never assigned here, so code using it must allow for that.
    if (AppEnvironmentConfig::current() == AppEnvironment::development) {
        m_sample = m_frame->addAction(QStringLiteral("Sample usage"), [this] { recordSampleUsage(); });
        m_sample->setObjectName(QStringLiteral("sampleUsageButton"));
    }
    m_school = new QComboBox;
    m_school->setObjectName(QStringLiteral("usageSchoolFilter"));
    m_school->setToolTip(QStringLiteral("Filter by school (optional)"));
    m_frame->addFilter(new QLabel(QStringLiteral("Filter by school (optional)")));
    m_frame->addFilter(m_school);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chips = new QLabel;
    m_chips->setObjectName(QStringLiteral("usageChips"));
    layout->addWidget(m_chips);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("usageSummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);
    layout->addWidget(new QLabel(QStringLiteral("Recent usage events")));
    m_model = new KitTableModel({{QStringLiteral("Metric")},
                                 {QStringLiteral("Value"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("School")},
                                 {QStringLiteral("Branch")},
                                 {QStringLiteral("User")}},
                                this);
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kSchool, QStringLiteral("No usage events"), QString());
    layout->addWidget(m_list, 1);
    m_frame->setBody(body);
    QPointer<SaasUsageScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        saasPlatformAnalyticsProvider,
        [self](const auto &, const providers::AsyncValue<SaasMap> &next) {
            if (!self) {
                return;
            }
            // Unlike the other listeners, this one also handles an update without a value: the
            // fields are then a null Json and both figures turn into dashes.
            const Json f = next.hasValue() ? next.valueOrPrevious()->fields : Json();
            // A figure that is missing or not a number is shown as a dash instead of zero, so
            // unknown is not mistaken for none.
            auto figure = [&](const char *key) {
                return f.is_object() && f.contains(key) && f[key].is_number() ? numberText(f[key].get<double>())
                                                                               : QStringLiteral("\u2014");
            };
            self->m_chips->setText(QStringLiteral("Active tenants: ") + figure("activeTenants") + QStringLiteral("    Storage: ")
                                   + figure("storageUsedMb") + QStringLiteral(" MB"));
        },
        providers::ListenOptions {true}));
    connect(m_school, &QComboBox::currentIndexChanged, this, [this] { watchSchool(); });
    // Fills the school filter from the tenants received so far and, through watchSchool, starts
    // the first event subscription.
    tenantsChanged();
}

// Rebuilds the school filter and then subscribes again in any case, even if the same school stays
// selected. Tenants without a school id are left out, because the filter works on that id and an
// empty one already stands for all schools.
void SaasUsageScreen::tenantsChanged()
{
    if (!m_school) {
        return;
    }
    const QString current = m_school->currentData().toString();
    {
        // Blocked only within this inner scope, so the rebuild itself does not trigger
        // watchSchool; the single call after the scope does the work.
        QSignalBlocker block(m_school);
        m_school->clear();
        m_school->addItem(QStringLiteral("All schools"), QString());
        for (const SaasTenant &tenant : m_tenants) {
            if (!tenant.schoolId.isEmpty()) {
                m_school->addItem(tenant.displayName.isEmpty() ? tenant.schoolId : tenant.displayName, tenant.schoolId);
            }
        }
        // findData returns -1 when the chosen school is no longer listed, and the filter then goes
        // back to "All schools" at index 0.
        m_school->setCurrentIndex(std::max(0, m_school->findData(current)));
    }
    watchSchool();
}

// Follows the recent events for the chosen school, or for all schools when the id is empty, and
// shows a summary only for a single school. The former summary text and subscription are cleared
// before the early return, so switching to "All schools" does not leave the last school's figures
// on display.
void SaasUsageScreen::watchSchool()
{
    const QString schoolId = m_school->currentData().toString();
    QPointer<SaasUsageScreen> self(this);
    m_events = m_container.listen(
        saasUsageProvider(schoolId),
        [self](const auto &, const providers::AsyncValue<std::vector<SaasUsageEvent>> &next) {
            if (!self || !next.hasValue()) {
                return;
            }
            QList<QVariantList> rows;
            for (const SaasUsageEvent &e : *next.valueOrPrevious()) {
                rows.append({usageMetricLabel(e.metric), e.value, e.schoolId, e.branchId.value_or(QString()),
                             e.userId.value_or(QString())});
            }
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
        },
        providers::ListenOptions {true});
    m_summary->clear();
    m_summarySubscription = {};
    if (schoolId.isEmpty()) {
        return;
    }
    // Invalidated before listening, so that choosing a school asks for a newly computed summary
    // and not one kept from an earlier visit.
    m_container.invalidate(saasSchoolUsageProvider(schoolId));
    m_summarySubscription = m_container.listen(
        saasSchoolUsageProvider(schoolId),
        [self](const auto &, const providers::AsyncValue<SaasMap> &next) {
            if (!self || !next.hasValue()) {
                return;
            }
            const Json f = next.valueOrPrevious()->fields;
            QString text = QStringLiteral("School summary (") + QString::number(f.value("eventCount", qint64(0)))
                + QStringLiteral(" events)");
            // Adds one titled block to the text and skips it when the key is absent, is not an
            // object or has no entries, so no title stands alone. With metric set, the names are
            // turned into labels: totals of {"smsCount": 40} add the title "By metric" and the
            // indented line "SMS: 40".
            auto section = [&](const char *key, const QString &title, bool metric) {
                if (!f.contains(key) || !f[key].is_object() || f[key].empty()) {
                    return;
                }
                text += QStringLiteral("\n") + title;
                for (const auto &[name, value] : f[key].items()) {
                    QString label = QString::fromStdString(name);
                    if (metric) {
                        label = usageMetricLabel(UsageMetricTypeX::from(label));
                    }
                    text += QStringLiteral("\n  ") + label + QStringLiteral(": ") + numberText(value.template get<double>());
                }
            };
            section("totals", QStringLiteral("By metric"), true);
            section("byBranch", QStringLiteral("By branch"), false);
            section("byUser", QStringLiteral("By user"), false);
            self->m_summary->setText(text);
        },
        providers::ListenOptions {true});
}

// Gives the text on display, which is empty while all schools are shown and until a summary has
// arrived.
QString SaasUsageScreen::summaryText() const
{
    return m_summary->text();
}

// Writes four sample events for the first tenant in the list, whatever school the filter shows.
// They are sent one after another, and the first failure ends the run, leaving the events already
// written in place.
void SaasUsageScreen::recordSampleUsage()
{
    if (m_tenants.empty()) {
        Toast::show(this, QStringLiteral("No tenants to attribute usage"));
        return;
    }
    // A copy, since m_tenants may be replaced while the events are being written.
    const SaasTenant tenant = m_tenants.front();
    auto repository = m_container.read(saasRepositoryProvider);
    // The lambda captures nothing on purpose: a coroutine does not keep its lambda object alive,
    // and this one is destroyed when the method returns. Parameters passed by value are stored in
    // the coroutine frame and stay valid across each co_await.
    auto record = [](std::shared_ptr<SaasRepository> repo, SaasTenant t) -> QCoro::Task<Result<void>> {
        // Storage is counted in bytes, so this value is 50 × 1024 × 1024, or 50 MiB; the other
        // values are plain counts.
        const std::pair<UsageMetricType, double> samples[] = {{UsageMetricType::storageBytes, 52428800},
                                                              {UsageMetricType::aiRequests, 12},
                                                              {UsageMetricType::smsCount, 40},
                                                              {UsageMetricType::firebaseReads, 1500}};
        for (const auto &[metric, value] : samples) {
            SaasUsageEvent event;
            event.tenantId = t.id;
            event.schoolId = t.schoolId;
            event.metric = metric;
            event.value = value;
            event.userId = QStringLiteral("superadmin");
            event.period = QStringLiteral("daily");
            // This mark in the metadata distinguishes the sample events from measured usage.
            event.metadata = Json {{"sample", true}};
            auto written = co_await repo->recordUsage(event);
            if (!written) {
                co_return std::unexpected(written.error());
            }
        }
        co_return Result<void> {};
    };
    fireAndForget(record(repository, tenant), QStringLiteral("SaasSampleUsage"), this, [this](const Result<void> &result) {
        Toast::show(this, result ? QStringLiteral("Sample usage recorded") : result.error().message(),
                    result ? ToastKind::success : ToastKind::error);
    });
}

} // namespace veltra::saas
