#include "features/teachers/presentation/teacher_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "features/teachers/presentation/teacher_providers.h"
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

namespace veltra::teachers {

using presentation::FormView;
using presentation::ResponsiveFormRow;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

const QString kTeacherFormRequired = QStringLiteral("Required");

// The fourteen required text fields, in form order.
const char *const kTeacherFormTextLabels[] = {"Employee ID",    "First Name",       "Last Name",       "Department",
                                              "Designation",    "Qualification",    "Experience (Years)", "Mobile",
                                              "Email",          "Emergency Name",   "Emergency Number", "Emergency Relation",
                                              "Address",        "City / Village / Locality"};

QCoro::Task<Result<Teacher>> teacherFormLoad(std::shared_ptr<TeacherRepository> repository, QString id)
{
    co_return co_await repository->getTeacherById(id);
}

QCoro::Task<Result<Teacher>> teacherFormSave(std::shared_ptr<TeacherRepository> repository, Teacher teacher, bool create)
{
    if (create) {
        co_return co_await repository->createTeacher(teacher);
    }
    co_return co_await repository->updateTeacher(teacher);
}

} // namespace

const std::vector<TeacherFormScreen::DocumentButton> &TeacherFormScreen::documentButtons()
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

TeacherFormScreen::TeacherFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                     std::optional<QString> teacherId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_teacherId(teacherId && !teacherId->isEmpty() ? teacherId : std::nullopt)
{
    setObjectName(QStringLiteral("teacherFormScreen"));
    buildUi();
    if (m_teacherId) {
        load(*m_teacherId);
    }
}

TeacherFormScreen::~TeacherFormScreen() = default;

void TeacherFormScreen::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(m_teacherId ? QStringLiteral("Edit Teacher") : QStringLiteral("Add Teacher"), this);
    layout->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setObjectName(QStringLiteral("teacherFormScroll"));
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
    connect(m_form, &FormView::saveRequested, this, &TeacherFormScreen::save);
    columnLayout->addWidget(m_form);

    const auto required = [](const QString &value) -> std::optional<QString> {
        return value.isEmpty() ? std::optional<QString>(kTeacherFormRequired) : std::nullopt;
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
    m_gender->setObjectName(QStringLiteral("teacherGender"));
    m_form->addRow()->addWidget(m_gender);

    m_form->addSection(QStringLiteral("Professional Details"));
    auto *work = m_form->addRow();
    text("Department", work);
    text("Designation", work);
    auto *qualification = m_form->addRow();
    text("Qualification", qualification);
    VeltraTextField *experience = text("Experience (Years)", qualification);
    experience->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_status = new forms::AppDropdownField(QStringLiteral("Employment Status"),
                                           {{QStringLiteral("Full-Time"), QStringLiteral("Full-Time")},
                                            {QStringLiteral("Part-Time"), QStringLiteral("Part-Time")},
                                            {QStringLiteral("Contract"), QStringLiteral("Contract")}},
                                           QStringLiteral("Full-Time"));
    m_status->setObjectName(QStringLiteral("teacherEmploymentStatus"));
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
    m_state->setObjectName(QStringLiteral("teacherState"));
    localityRow->addWidget(m_state);
    auto *regionRow = m_form->addRow();
    m_district = forms::createDistrictField(m_state);
    m_district->setObjectName(QStringLiteral("teacherDistrict"));
    regionRow->addWidget(m_district);
    m_country = forms::createCountryField();
    m_country->setObjectName(QStringLiteral("teacherCountry"));
    m_country->setText(QStringLiteral("India"));
    regionRow->addWidget(m_country);
    m_pin = new forms::PinCodeField(m_state->lineEdit(), m_district->lineEdit(), city->lineEdit(), m_country->lineEdit(), true);
    m_pin->setObjectName(QStringLiteral("teacherPinCode"));
    pinRow->addWidget(m_pin);
    for (VeltraTextField *extra : {static_cast<VeltraTextField *>(m_state), static_cast<VeltraTextField *>(m_district),
                                   static_cast<VeltraTextField *>(m_country),
                                   static_cast<VeltraTextField *>(m_pin->pinField())}) {
        extra->setTextInputAction(presentation::TextInputAction::done);
        connect(extra, &VeltraTextField::submitted, this, &TeacherFormScreen::save);
        connect(extra, &VeltraTextField::textChanged, m_form, &FormView::markDirty);
    }

    m_form->addSection(QStringLiteral("Documents & Media"));
    auto *documents = new QWidget;
    auto *flow = new presentation::FlowLayout(documents, 8, 8);
    for (const DocumentButton &button : documentButtons()) {
        auto *b = new QPushButton(button.label, documents);
        b->setObjectName(QStringLiteral("teacherDocument") + button.kind);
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
    m_saveButton = new presentation::VeltraPrimaryButton(QStringLiteral("Save Teacher"), column);
    m_saveButton->setObjectName(QStringLiteral("teacherSave"));
    m_saveButton->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(m_saveButton, &QPushButton::clicked, this, &TeacherFormScreen::save);
    actions->addWidget(m_saveButton);
    columnLayout->addLayout(actions);
    columnLayout->addStretch();

    scroll->setWidget(page);
    m_frame->setBody(scroll);
    chainTabOrder();
}

void TeacherFormScreen::chainTabOrder()
{
    QList<QWidget *> order;
    const auto edit = [this](const char *label) -> QWidget * { return m_fields.value(QString::fromLatin1(label))->lineEdit(); };
    order << edit("Employee ID") << edit("First Name") << edit("Last Name") << m_gender->comboBox() << edit("Department")
          << edit("Designation") << edit("Qualification") << edit("Experience (Years)") << m_status->comboBox()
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

presentation::VeltraTextField *TeacherFormScreen::stateField() const
{
    return m_state;
}

presentation::VeltraTextField *TeacherFormScreen::districtField() const
{
    return m_district;
}

presentation::VeltraTextField *TeacherFormScreen::countryField() const
{
    return m_country;
}

QPushButton *TeacherFormScreen::documentButton(const QString &label) const
{
    return m_documentButtons.value(label);
}

QString TeacherFormScreen::documentRoute(const DocumentButton &button) const
{
    QString route = QStringLiteral("/dashboard/documents/upload?category=") + button.category + QStringLiteral("&kind=")
        + button.kind;
    // Documents are filed under the teacher they belong to; a teacher not saved yet has no id to file under.
    const QString owner = m_loaded ? m_loaded->id : QString();
    if (!owner.isEmpty()) {
        route += QStringLiteral("&ownerId=") + QString::fromUtf8(QUrl::toPercentEncoding(owner));
    }
    return route;
}

void TeacherFormScreen::load(QString id)
{
    m_loading = true;
    m_form->setEnabled(false);
    m_saveButton->setLoading(true);
    QPointer<TeacherFormScreen> self(this);
    fireAndForget(teacherFormLoad(m_container.read(teacherRepositoryProvider), id), QStringLiteral("TeacherForm"), this,
                  [self](const Result<Teacher> &outcome) {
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

void TeacherFormScreen::fill(const Teacher &t)
{
    const auto set = [this](const char *label, const QString &value) { m_fields.value(QString::fromLatin1(label))->setText(value); };
    set("Employee ID", t.employeeId);
    set("First Name", t.firstName);
    set("Last Name", t.lastName);
    set("Department", t.department);
    set("Designation", t.designation);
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
    // The PIN last: its look-up fills the address fields from the code, as typing it would.
    m_pin->pinField()->setText(t.pincode);
}

Teacher TeacherFormScreen::teacherFromFields() const
{
    const auto value = [this](const char *label) { return m_fields.value(QString::fromLatin1(label))->text(); };
    Teacher t;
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
    t.department = value("Department");
    t.designation = value("Designation");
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

void TeacherFormScreen::save()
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
    const Teacher teacher = teacherFromFields();
    const bool create = !m_loaded;
    m_saving = true;
    m_saveButton->setLoading(true);
    QPointer<TeacherFormScreen> self(this);
    fireAndForget(teacherFormSave(m_container.read(teacherRepositoryProvider), teacher, create), QStringLiteral("TeacherForm"),
                  this, [self](const Result<Teacher> &outcome) {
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
                      self->m_container.invalidate(teacherListProvider);
                      self->m_navigation.back(self, teacherroutes::kList);
                  });
}

} // namespace veltra::teachers
