#include "features/staff/presentation/staff_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/staff/presentation/staff_list_screens.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::staff {

using presentation::FormView;
using presentation::ResponsiveFormRow;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

const QString kStaffFormRequired = QStringLiteral("Required");

QCoro::Task<Result<Staff>> staffFormLoad(std::shared_ptr<StaffRepository> repository, QString id)
{
    co_return co_await repository->getStaffById(id);
}

QCoro::Task<Result<Staff>> staffFormSave(std::shared_ptr<StaffRepository> repository, Staff staff, bool create)
{
    if (create) {
        co_return co_await repository->createStaff(staff);
    }
    co_return co_await repository->updateStaff(staff);
}

} // namespace

const std::vector<StaffFormScreen::DocumentButton> &StaffFormScreen::documentButtons()
{
    static const std::vector<DocumentButton> buttons = [] {
        const std::pair<const char *, const char *> rows[] = {{"Profile Photo", "ProfilePhoto"},
                                                              {"Aadhaar Card", "AadhaarCard"},
                                                              {"Resume", "Resume"},
                                                              {"Qualification Certificates", "QualificationCertificates"},
                                                              {"Experience Certificates", "ExperienceCertificates"},
                                                              {"Police Verification", "PoliceVerification"},
                                                              {"Joining Documents", "JoiningDocuments"}};
        std::vector<DocumentButton> out;
        for (const auto &[label, kind] : rows) {
            const QString k = QString::fromLatin1(kind);
            out.push_back({QString::fromLatin1(label), k,
                           k.contains(QLatin1String("Photo")) ? QStringLiteral("Identity") : QStringLiteral("Joining")});
        }
        return out;
    }();
    return buttons;
}

StaffFormScreen::StaffFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                     std::optional<QString> staffId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_staffId(staffId && !staffId->isEmpty() ? staffId : std::nullopt)
{
    setObjectName(QStringLiteral("staffFormScreen"));
    buildUi();
    if (m_staffId) {
        load(*m_staffId);
    }
}

StaffFormScreen::~StaffFormScreen() = default;

void StaffFormScreen::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(m_staffId ? QStringLiteral("Edit Staff") : QStringLiteral("Add Staff"), this);
    layout->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setObjectName(QStringLiteral("staffFormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kMaxFormWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);

    m_form = new FormView(column);
    m_form->saveButton()->hide();
    m_form->cancelButton()->hide();
    connect(m_form, &FormView::saveRequested, this, &StaffFormScreen::save);
    columnLayout->addWidget(m_form);

    const auto required = [](const QString &value) -> std::optional<QString> {
        return value.isEmpty() ? std::optional<QString>(kStaffFormRequired) : std::nullopt;
    };
    const auto text = [this, required](const char *label, ResponsiveFormRow *row = nullptr) {
        const QString l = QString::fromLatin1(label);
        QString key = l;
        key.remove(QLatin1Char(' ')).remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char('/'));
        VeltraTextField *field = m_form->addTextField(key, l, required, row);
        m_fields.insert(l, field);
        return field;
    };

    m_form->addSection(QStringLiteral("Personal Info"));
    text("Employee ID");
    auto *names = m_form->addRow();
    text("First Name", names);
    text("Last Name", names);
    m_gender = new forms::AppDropdownField(QStringLiteral("Gender"),
                                           {{QStringLiteral("Male"), QStringLiteral("Male")},
                                            {QStringLiteral("Female"), QStringLiteral("Female")}},
                                           QStringLiteral("Male"));
    m_gender->setObjectName(QStringLiteral("staffGender"));
    m_form->addRow()->addWidget(m_gender);

    m_form->addSection(QStringLiteral("Professional Details"));
    std::vector<forms::AppDropdownField::Item> roles;
    for (const char *role : {"Office Staff", "Accountant", "Receptionist", "Librarian", "Driver", "Peon", "Cleaner",
                             "Security Guard"}) {
        roles.push_back({QString::fromLatin1(role), QString::fromLatin1(role)});
    }
    m_role = new forms::AppDropdownField(QStringLiteral("Role"), roles, QStringLiteral("Office Staff"));
    m_role->setObjectName(QStringLiteral("staffRole"));
    m_form->addRow()->addWidget(m_role);
    auto *qualification = m_form->addRow();
    text("Qualification", qualification);
    VeltraTextField *experience = text("Experience (Years)", qualification);
    experience->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_status = new forms::AppDropdownField(QStringLiteral("Employment Status"),
                                           {{QStringLiteral("Full-Time"), QStringLiteral("Full-Time")},
                                            {QStringLiteral("Part-Time"), QStringLiteral("Part-Time")},
                                            {QStringLiteral("Contract"), QStringLiteral("Contract")}},
                                           QStringLiteral("Full-Time"));
    m_status->setObjectName(QStringLiteral("staffEmploymentStatus"));
    m_form->addRow()->addWidget(m_status);

    m_form->addSection(QStringLiteral("Contact & Emergency"));
    auto *contact = m_form->addRow();
    text("Mobile", contact)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    text("Email", contact)->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    auto *emergency = m_form->addRow();
    text("Emergency Name", emergency);
    text("Emergency Number", emergency)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    text("Emergency Relation");

    m_form->addSection(QStringLiteral("Address"));
    text("Address");
    // The PIN code fills the locality, district, state and country; those fields are made first so that
    // it can write into them, and placed after it.
    auto *pinRow = m_form->addRow();
    auto *localityRow = m_form->addRow();
    VeltraTextField *city = text("City / Village / Locality", localityRow);
    m_state = forms::createStateField();
    m_state->setObjectName(QStringLiteral("staffState"));
    localityRow->addWidget(m_state);
    auto *regionRow = m_form->addRow();
    m_district = forms::createDistrictField(m_state);
    m_district->setObjectName(QStringLiteral("staffDistrict"));
    regionRow->addWidget(m_district);
    m_country = forms::createCountryField();
    m_country->setObjectName(QStringLiteral("staffCountry"));
    m_country->setText(QStringLiteral("India"));
    regionRow->addWidget(m_country);
    m_pin = new forms::PinCodeField(m_state->lineEdit(), m_district->lineEdit(), city->lineEdit(), m_country->lineEdit(), true);
    m_pin->setObjectName(QStringLiteral("staffPinCode"));
    pinRow->addWidget(m_pin);
    for (VeltraTextField *extra : {static_cast<VeltraTextField *>(m_state), static_cast<VeltraTextField *>(m_district),
                                   static_cast<VeltraTextField *>(m_country),
                                   static_cast<VeltraTextField *>(m_pin->pinField())}) {
        extra->setTextInputAction(presentation::TextInputAction::done);
        connect(extra, &VeltraTextField::submitted, this, &StaffFormScreen::save);
        connect(extra, &VeltraTextField::textChanged, m_form, &FormView::markDirty);
    }

    m_form->addSection(QStringLiteral("Documents & Media"));
    auto *documents = new QWidget;
    auto *flow = new presentation::FlowLayout(documents, 8, 8);
    for (const DocumentButton &button : documentButtons()) {
        auto *b = new QPushButton(button.label, documents);
        b->setObjectName(QStringLiteral("staffDocument") + button.kind);
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(presentation::KitIcons::icon(presentation::icons::kDescription,
                                                theme::AppTheme::current().onSurfaceVariant, 18));
        const DocumentButton copy = button;
        connect(b, &QPushButton::clicked, this, [this, copy] { m_navigation.openOnTop(documentRoute(copy)); });
        flow->addWidget(b);
        m_documentButtons.insert(button.label, b);
    }
    m_form->addRow()->addWidget(documents);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_saveButton = new presentation::VeltraPrimaryButton(QStringLiteral("Save Staff"), column);
    m_saveButton->setObjectName(QStringLiteral("staffSave"));
    m_saveButton->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(m_saveButton, &QPushButton::clicked, this, &StaffFormScreen::save);
    actions->addWidget(m_saveButton);
    columnLayout->addLayout(actions);
    columnLayout->addStretch();

    scroll->setWidget(page);
    m_frame->setBody(scroll);
    chainTabOrder();
}

void StaffFormScreen::chainTabOrder()
{
    QList<QWidget *> order;
    const auto edit = [this](const char *label) -> QWidget * { return m_fields.value(QString::fromLatin1(label))->lineEdit(); };
    order << edit("Employee ID") << edit("First Name") << edit("Last Name") << m_gender->comboBox() << m_role->comboBox()
          << edit("Qualification") << edit("Experience (Years)") << m_status->comboBox()
          << edit("Mobile") << edit("Email") << edit("Emergency Name") << edit("Emergency Number")
          << edit("Emergency Relation") << edit("Address") << m_pin->pinField()->lineEdit()
          << edit("City / Village / Locality") << m_state->lineEdit() << m_district->lineEdit() << m_country->lineEdit();
    for (const DocumentButton &button : documentButtons()) {
        order << m_documentButtons.value(button.label);
    }
    order << m_saveButton;
    for (int i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

presentation::VeltraTextField *StaffFormScreen::stateField() const
{
    return m_state;
}

presentation::VeltraTextField *StaffFormScreen::districtField() const
{
    return m_district;
}

presentation::VeltraTextField *StaffFormScreen::countryField() const
{
    return m_country;
}

QPushButton *StaffFormScreen::documentButton(const QString &label) const
{
    return m_documentButtons.value(label);
}

QString StaffFormScreen::documentRoute(const DocumentButton &button) const
{
    QString route = QStringLiteral("/dashboard/documents/upload?category=") + button.category + QStringLiteral("&kind=")
        + button.kind;
    // Documents are filed under the staff member they belong to; one not saved yet has no id to file under.
    const QString owner = m_loaded ? m_loaded->id : QString();
    if (!owner.isEmpty()) {
        route += QStringLiteral("&ownerId=") + QString::fromUtf8(QUrl::toPercentEncoding(owner));
    }
    return route;
}

void StaffFormScreen::load(QString id)
{
    m_loading = true;
    m_form->setEnabled(false);
    m_saveButton->setLoading(true);
    QPointer<StaffFormScreen> self(this);
    fireAndForget(staffFormLoad(m_container.read(staffRepositoryProvider), id), QStringLiteral("StaffForm"), this,
                  [self](const Result<Staff> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_loading = false;
                      self->m_form->setEnabled(true);
                      self->m_saveButton->setLoading(false);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                          return;
                      }
                      self->m_loaded = *outcome;
                      self->fill(*outcome);
                      self->m_form->markClean();
                  });
}

void StaffFormScreen::fill(const Staff &t)
{
    const auto set = [this](const char *label, const QString &value) { m_fields.value(QString::fromLatin1(label))->setText(value); };
    set("Employee ID", t.employeeId);
    set("First Name", t.firstName);
    set("Last Name", t.lastName);
    set("Qualification", t.qualification);
    set("Experience (Years)", QString::number(t.experienceYears));
    set("Mobile", t.mobile);
    set("Email", t.email);
    set("Emergency Name", t.emergencyContactName);
    set("Emergency Number", t.emergencyContactNumber);
    set("Emergency Relation", t.emergencyContactRelation);
    set("Address", t.address);
    set("City / Village / Locality", t.city);
    m_state->setText(t.state);
    m_country->setText(t.country);
    m_gender->setValue(t.gender);
    m_status->setValue(t.employmentStatus);
    m_role->setValue(t.role);
    // The PIN last: its look-up fills the address fields from the code, as typing it would.
    m_pin->pinField()->setText(t.pincode);
}

Staff StaffFormScreen::staffFromFields() const
{
    const auto value = [this](const char *label) { return m_fields.value(QString::fromLatin1(label))->text(); };
    Staff t;
    if (m_loaded) {
        // Fields the form does not show stay as loaded.
        t = *m_loaded;
    } else {
        t.id = IdGenerator::instance().uuidV4();
        t.dateOfBirth = QDateTime(QDate(1990, 1, 1), QTime(0, 0));
        t.joiningDate = Clock::instance().now();
        t.active = true;
        t.archived = false;
    }
    t.employeeId = value("Employee ID");
    t.firstName = value("First Name");
    t.lastName = value("Last Name");
    if (const auto gender = m_gender->value()) {
        t.gender = gender->toString();
    } else if (!m_loaded) {
        t.gender = QStringLiteral("Male");
    }
    if (const auto role = m_role->value()) {
        t.role = role->toString();
    } else if (!m_loaded) {
        t.role = QStringLiteral("Office Staff");
    }
    t.qualification = value("Qualification");
    bool ok = false;
    const int years = value("Experience (Years)").trimmed().toInt(&ok);
    t.experienceYears = ok ? years : 0;
    if (const auto status = m_status->value()) {
        t.employmentStatus = status->toString();
    } else if (!m_loaded) {
        t.employmentStatus = QStringLiteral("Full-Time");
    }
    t.mobile = value("Mobile");
    t.email = value("Email");
    t.emergencyContactName = value("Emergency Name");
    t.emergencyContactNumber = value("Emergency Number");
    t.emergencyContactRelation = value("Emergency Relation");
    t.address = value("Address");
    t.city = value("City / Village / Locality");
    t.state = m_state->text();
    t.country = m_country->text();
    t.pincode = m_pin->pin();
    return t;
}

void StaffFormScreen::save()
{
    if (m_saving || m_loading) {
        return;
    }
    bool valid = m_form->validate();
    // The address widgets keep their own rules and messages.
    valid = m_pin->validate() && valid;
    valid = m_state->validate() && valid;
    valid = m_country->validate() && valid;
    if (!valid) {
        return;
    }
    const Staff staff = staffFromFields();
    const bool create = !m_loaded;
    m_saving = true;
    m_saveButton->setLoading(true);
    QPointer<StaffFormScreen> self(this);
    fireAndForget(staffFormSave(m_container.read(staffRepositoryProvider), staff, create), QStringLiteral("StaffForm"),
                  this, [self](const Result<Staff> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_saving = false;
                      self->m_saveButton->setLoading(false);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                          return;
                      }
                      self->m_form->markClean();
                      self->m_container.invalidate(staffListProvider);
                      self->m_navigation.back(self, staffroutes::kList);
                  });
}

} // namespace veltra::staff
