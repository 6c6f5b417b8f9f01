/*
 * Builds the school form, which serves two routes. Without an id, saveValid() sends the field
 * values to the tenant service as a provisioning request and then shows the new tenant's
 * credentials in a dialog. With an id, load() reads the school, fill() copies it into the fields,
 * and update() sends the loaded and the edited record to the repository. Both saves end in a
 * callback that clears the saving state, reports a failure as a toast, or invalidates the two
 * school lists and moves on through m_go. m_loaded, m_saving and m_dialog carry the state between
 * these steps.
 */
#include "features/structure/presentation/school_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/session/app_user.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/domain/tenant_rules.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::structure {

using presentation::FormView;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

// Cancel, a finished edit and closing the credentials dialog without "Manage tenant" all lead
// here, so the three exits stay in step.
const QString kSchoolFormListRoute = QStringLiteral("/dashboard/schools");

} // namespace

// Joins the result into one plain text, which serves both as the dialog's body and as what its
// Copy button puts on the clipboard. A change of layout here therefore shows in both places.
QString tenantCredentialText(const saas::TenantProvisionResult &result)
{
    QString text = QStringLiteral("Provisioned: ") + result.schoolName + QStringLiteral("\nSchool Code: ")
        + result.schoolCode + QStringLiteral("\nTenant ID: ") + result.tenantId + QStringLiteral("\nSchool ID: ")
        + result.schoolId + QStringLiteral("\n\nAdmin Email: ") + result.adminEmail
        + QStringLiteral("\nTemp Password: ") + result.adminTempPassword;
    // The principal's block needs both the email and the password. With only one of them set, the
    // block is left out and the text goes straight from the admin's password to the closing note.
    if (result.principalEmail && result.principalTempPassword) {
        text += QStringLiteral("\n\nPrincipal Email: ") + *result.principalEmail + QStringLiteral("\nTemp Password: ")
            + *result.principalTempPassword;
    }
    return text + QStringLiteral("\n(Force password change on first login)\n");
}

// The text is kept in m_text as well as in the label, so that Copy works from the whole string
// whatever part of the label is selected.
TenantCredentialsDialog::TenantCredentialsDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("tenantCredentialsDialog"));
    setWindowTitle(QStringLiteral("School tenant created"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("School tenant created"), this);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto *body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("tenantCredentialsText"));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox(this);
    // ActionRole gives the button no accept or reject meaning, so a click on Copy leaves the
    // dialog open and the credentials in view.
    m_copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_manage = buttons->addButton(QStringLiteral("Manage tenant"), QDialogButtonBox::AcceptRole);
    m_copy->setObjectName(QStringLiteral("tenantCredentialsCopy"));
    m_manage->setObjectName(QStringLiteral("tenantCredentialsManage"));
    layout->addWidget(buttons);
    connect(m_copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_text); });
    // The flag is set before accept(), because accept() emits finished() at once and the screen's
    // handler for it reads manageChosen(). In the other order, "Manage tenant" would lead to the
    // school list.
    connect(m_manage, &QPushButton::clicked, this, [this] {
        m_manageChosen = true;
        accept();
    });
}

SchoolFormScreen::SchoolFormScreen(providers::ProviderContainer &container, StructureNavigate go,
                                   std::optional<QString> id, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
    , m_id(id && !id->isEmpty() ? id : std::nullopt)
{
    // From here on m_id alone tells the two modes apart. An empty id was already turned into none
    // by the initializer, so a route with a blank id opens the form for a new school.
    setObjectName(QStringLiteral("schoolFormScreen"));
    auto *frame = presentation::ScreenFrame::fill(
        this, m_id ? QStringLiteral("Edit School") : QStringLiteral("New School"));

    m_form = new FormView;
    m_form->setMaximumWidth(600);
    // Looks at the trimmed value, so a name of three spaces is refused just like an empty one.
    const auto required = [](const QString &value) -> std::optional<QString> {
        return value.trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
    };
    // The key serves both as the form's key, by which field() finds the editor, and as the
    // widget's object name.
    const auto add = [this](const char *key, const char *label, presentation::FieldValidator validator = {}) {
        VeltraTextField *text = m_form->addTextField(QString::fromLatin1(key), QString::fromLatin1(label), validator);
        text->setObjectName(QString::fromLatin1(key));
        return text;
    };
    add("schoolName", "School Name", required);
    add("schoolCode", "School Code", required);
    // Only a starting value: fill() replaces it with the stored board when a school is edited.
    add("board", "Board")->setText(QStringLiteral("CBSE"));
    add("address", "Address");
    // The PIN lookup fills city, state, district and country: they are made first and placed after it.
    const auto make = [this](const char *key, const char *label) {
        auto *text = new VeltraTextField(QString::fromLatin1(label));
        text->setObjectName(QString::fromLatin1(key));
        // These editors are created outside addTextField(), so the form has no key for them. The
        // map is what lets field() find them under "city", "state", "district" and "country".
        m_lookupFields.insert(QString::fromLatin1(key), text);
        return text;
    };
    auto *city = make("city", "City");
    auto *state = make("state", "State");
    auto *district = make("district", "District");
    auto *country = make("country", "Country");
    country->setText(QStringLiteral("India"));
    // The line edits are passed in the order state, district, city, country, which differs from
    // the order in which they stand on the page. All four are plain line edits, so a swapped pair
    // would compile and fill the wrong fields.
    auto *pin = new forms::PinCodeField(state->lineEdit(), district->lineEdit(), city->lineEdit(), country->lineEdit(),
                                        false);
    pin->setObjectName(QStringLiteral("pincode"));
    // A failed check answers an empty string, not nullopt: the optional is still set, which marks
    // the field as invalid, but it adds no message text here.
    m_form->addField(QString(), pin, [pin]() -> std::optional<QString> {
        return pin->validate() ? std::nullopt : std::optional<QString>(QString());
    });
    for (VeltraTextField *text : {city, state, district, country}) {
        m_form->addField(QString(), text);
    }
    // The fields above carry their own labels: the form's empty captions take no room.
    for (QWidget *editor : std::initializer_list<QWidget *> {pin, city, state, district, country}) {
        // Runs after addField(), since it looks among the labels that share the editor's parent. A
        // label is hidden only if it is empty and its buddy is this very editor, which leaves the
        // captions of the other fields alone.
        for (QLabel *caption : editor->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
            if (caption->text().isEmpty() && caption->buddy() == editor) {
                caption->hide();
            }
        }
    }
    add("phone", "Phone");
    add("email", "Email");
    add("principalName", "Principal Name");
    // Only the edit form has the switch. For a new school m_active stays null, so code that uses
    // it must check first.
    if (m_id) {
        m_active = new QCheckBox(QStringLiteral("Active"));
        m_active->setChecked(true);
        m_form->addField(QString(), m_active);
    }
    m_form->saveButton()->setText(buttonLabel());

    structureFormPage(
        this, frame, m_form, [this] { return m_saving; }, [this] { saveValid(); },
        [this] {
            if (m_go) {
                m_go(kSchoolFormListRoute);
            }
        });
    // Comes last because fill() writes to every field made above, the Active switch included.
    load();
}

SchoolFormScreen::~SchoolFormScreen() = default;

// Looks in the form first and then among the lookup fields. An unknown key gives null, and the
// callers here use the result unchecked, so the keys they pass must match those used in the
// constructor.
VeltraTextField *SchoolFormScreen::field(const QString &key) const
{
    VeltraTextField *text = m_form->textField(key);
    return text ? text : m_lookupFields.value(key);
}

QString SchoolFormScreen::buttonLabel() const
{
    if (m_saving) {
        return QStringLiteral("Saving…");
    }
    return m_id ? QStringLiteral("Save changes") : QStringLiteral("Provision school tenant");
}

// Goes through the form's submit() instead of calling saveValid() directly, so a save started from
// code takes the same path as the form's own.
void SchoolFormScreen::save()
{
    m_form->submit();
}

void SchoolFormScreen::setSaving(bool saving)
{
    // Set before the label is read, because buttonLabel() answers according to m_saving.
    m_saving = saving;
    m_form->saveButton()->setLoading(saving, QStringLiteral("Saving…"));
    m_form->saveButton()->setText(buttonLabel());
}

void SchoolFormScreen::showMessage(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

// Does nothing for a new school. For an edit the read runs in the background, and until it answers
// m_loaded stays empty, which makes update() refuse to save.
void SchoolFormScreen::load()
{
    if (!m_id) {
        return;
    }
    // The screen may be closed while the read is pending. The QPointer then turns null, and the
    // callback returns without touching the destroyed widget. The other callbacks of this screen
    // use the same guard.
    QPointer<SchoolFormScreen> self(this);
    fireAndForget(m_container.read(schoolRepositoryProvider)->getSchoolById(*m_id), QStringLiteral("SchoolForm"), this,
                  [self](const Result<School> &loaded) {
                      if (!self) {
                          return;
                      }
                      if (loaded) {
                          self->fill(*loaded);
                      } else {
                          // Lets update() tell a school that could not be read from one that is
                          // still on its way, as m_loaded is empty in both cases.
                          self->m_loadFailed = true;
                          self->showMessage(loaded.error().message());
                      }
                  });
}

void SchoolFormScreen::fill(const School &school)
{
    // This copy is the "opened" record that update() passes along, so it must hold the values as
    // read, not as later edited.
    m_loaded = school;
    field(QStringLiteral("schoolName"))->setText(school.schoolName);
    field(QStringLiteral("schoolCode"))->setText(school.schoolCode);
    field(QStringLiteral("board"))->setText(school.board);
    field(QStringLiteral("address"))->setText(school.address);
    // The PIN is written first and the stored city, state and country after it, so that the
    // school's own values are the last ones set here.
    if (auto *pin = findChild<forms::PinCodeField *>(QStringLiteral("pincode"))) {
        pin->pinField()->setText(school.pincode);
    }
    field(QStringLiteral("city"))->setText(school.city);
    field(QStringLiteral("state"))->setText(school.state);
    // A School record has no district, so the field is emptied and nothing typed there reaches the
    // saved school.
    field(QStringLiteral("district"))->setText(QString());
    field(QStringLiteral("country"))->setText(school.country);
    field(QStringLiteral("phone"))->setText(school.phone);
    field(QStringLiteral("email"))->setText(school.email);
    field(QStringLiteral("principalName"))->setText(school.principalName);
    if (m_active) {
        m_active->setChecked(school.active);
    }
    // Must follow the last setText() and setChecked(), so that the loaded values count as the
    // unedited state and not as changes by the user.
    m_form->markClean();
}

// Reads the fields and changes nothing, so it can be called at any time. Text is trimmed: " ABC "
// becomes "ABC". The creator is set only when a user with a non-empty uid is signed in.
saas::TenantProvisionRequest SchoolFormScreen::provisionRequest() const
{
    const auto value = [this](const char *key) { return field(QString::fromLatin1(key))->text().trimmed(); };
    saas::TenantProvisionRequest request;
    request.schoolName = value("schoolName");
    request.schoolCode = value("schoolCode");
    request.board = value("board");
    request.address = value("address");
    request.city = value("city");
    request.state = value("state");
    request.country = value("country");
    if (auto *pin = findChild<forms::PinCodeField *>(QStringLiteral("pincode"))) {
        request.pincode = pin->pin().trimmed();
    }
    request.phone = value("phone");
    request.email = value("email");
    request.principalName = value("principalName");
    request.primaryColor = QStringLiteral("#C9A227");
    request.accentColor = QStringLiteral("#1A1A2E");
    const auto user = m_container.read(structureSignedInUserProvider);
    if (user && !user->uid.isEmpty()) {
        request.createdBy = user->uid;
    }
    return request;
}

void SchoolFormScreen::saveValid()
{
    if (m_id) {
        update();
    } else {
        provision();
    }
}

// The request is taken from the fields before the saving state is set. On failure the form keeps
// its values and can be submitted again. On success the lists are invalidated before the dialog
// opens, so they are out of date-free whichever way the user leaves it.
void SchoolFormScreen::provision()
{
    const saas::TenantProvisionRequest request = provisionRequest();
    const auto service = m_container.read(saas::tenantLifecycleServiceProvider);
    setSaving(true);
    QPointer<SchoolFormScreen> self(this);
    fireAndForget(service->provisionSchool(request), QStringLiteral("SchoolForm"), this,
                  [self](const Result<saas::TenantProvisionResult> &result) {
                      if (!self) {
                          return;
                      }
                      self->setSaving(false);
                      if (!result) {
                          self->showMessage(result.error().message());
                          return;
                      }
                      self->m_container.invalidate(schoolListProvider);
                      self->m_container.invalidate(visibleSchoolListProvider);
                      self->showCredentials(*result);
                  });
}

void SchoolFormScreen::showCredentials(const saas::TenantProvisionResult &result)
{
    m_dialog = new TenantCredentialsDialog(tenantCredentialText(result), this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Built now and captured by value, because the result is only a reference that may be gone by
    // the time the dialog closes.
    const QString tenantRoute = QStringLiteral("/dashboard/saas/tenants/") + result.tenantId;
    QPointer<SchoolFormScreen> self(this);
    // finished() comes for every way of ending the dialog, whether by the button, Escape or the
    // window's close box, so navigation has this single place.
    connect(m_dialog, &QDialog::finished, this, [self, tenantRoute](int) {
        if (!self || !self->m_dialog) {
            return;
        }
        // The choice is read before the pointer is cleared. The dialog deletes itself after
        // closing, so m_dialog must not keep pointing to it.
        const bool manage = self->m_dialog->manageChosen();
        self->m_dialog = nullptr;
        // The school exists by now, so the form is marked clean before leaving and its values no
        // longer count as unsaved.
        self->m_form->markClean();
        if (self->m_go) {
            // "Manage tenant" ends on the tenant page; any other close returns to the schools.
            self->m_go(manage ? tenantRoute : kSchoolFormListRoute);
        }
    });
    // open() returns at once, unlike exec(); what follows the dialog belongs in the finished()
    // handler above.
    m_dialog->open();
}

void SchoolFormScreen::update()
{
    // Only a school this form loaded is saved: an edit route never creates one.
    if (!m_loaded) {
        showMessage(m_loadFailed ? QStringLiteral("School not found")
                                 : QStringLiteral("The school is still loading; try again in a moment."));
        return;
    }
    // Values are taken as typed, without the trimming of provisionRequest(). An untouched field
    // thus equals its loaded value and does not count as a change when the two records are
    // compared.
    const auto text = [this](const char *key) { return field(QString::fromLatin1(key))->text(); };
    // Starting from the loaded record keeps its id, which the form does not show.
    School school = *m_loaded;
    school.schoolName = text("schoolName");
    school.schoolCode = text("schoolCode");
    school.board = text("board");
    school.address = text("address");
    school.city = text("city");
    school.state = text("state");
    school.country = text("country");
    if (auto *pin = findChild<forms::PinCodeField *>(QStringLiteral("pincode"))) {
        school.pincode = pin->pin();
    }
    school.phone = text("phone");
    school.email = text("email");
    school.principalName = text("principalName");
    school.logoUrl = m_loaded->logoUrl;
    school.active = m_active ? m_active->isChecked() : true;
    const auto repository = m_container.read(schoolRepositoryProvider);
    setSaving(true);
    QPointer<SchoolFormScreen> self(this);
    // The loaded record goes first and the edited one second. If only the phone was changed, the
    // two differ in that field alone, and that is the one the repository writes.
    fireAndForget(repository->updateSchool(*m_loaded, school), QStringLiteral("SchoolForm"), this,
                  [self](const Result<School> &saved) {
                      if (!self) {
                          return;
                      }
                      self->setSaving(false);
                      if (!saved) {
                          self->showMessage(saved.error().message());
                          return;
                      }
                      self->m_container.invalidate(schoolListProvider);
                      self->m_container.invalidate(visibleSchoolListProvider);
                      // Marked clean only after a successful save and before navigating. A failed
                      // save returns earlier, so the edits stay in the form and still count as
                      // unsaved.
                      self->m_form->markClean();
                      if (self->m_go) {
                          self->m_go(kSchoolFormListRoute);
                      }
                  });
}

} // namespace veltra::structure
