/*
 * Builds the form that creates or edits one student, and saves what was typed. The constructor
 * builds the widgets, listens to the class, section and session lists, and reads the record when a
 * student id was given; fillFrom() then puts that record into the fields and keeps it as the base
 * for the save. The chosen class, section and session live in members, and their dropdowns are
 * rebuilt from these on every refresh. save() checks the fields, assembles a Student and hands
 * copies to formRunSave(), whose outcome either keeps the form open with a message or leaves the
 * screen.
 */
#include "features/students/presentation/student_form_screen.h"

#include "core/desktop/import/entity_custom_field_service.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/desktop/import/master_data_resolver.h"
#include "core/forms/form_fields.h"
#include "core/master_data/master_data_providers.h"
#include "core/forms/validation_engine.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_master_normalizer.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_custom_fields.h"
#include "features/students/domain/student_class_key.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <nlohmann/json.hpp>

#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace veltra::students {

using forms::ValidationEngine;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

// The single entry of a dropdown that has nothing to offer; rebuildSlot() pairs it with an empty
// id.
const QString kFormDash = QStringLiteral("—");

// Percent-encodes a value for a query string, so a mark with a meaning of its own there stays part
// of the value: "A&B" becomes "A%26B" and does not start a new parameter.
QString formEncoded(const QString &value)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(value));
}

// Turns field text into an optional: "  " gives no value, " 42 " gives "42". Optional fields of a
// student are thus stored as absent, not as blank text.
std::optional<QString> formOptional(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

QLabel *formSectionTitle(const QString &title, QWidget *parent)
{
    auto *label = new QLabel(title, parent);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    label->setContentsMargins(0, 12, 0, 0);
    return label;
}

// Empties a slot's layout before rebuildSlot() fills it again. It handles widget items only, which
// is all the slots hold.
void formClearLayout(QLayout *layout)
{
    // takeAt() hands the item over to the caller, and deleting an item does not delete its widget,
    // so both are released here separately. The widget is hidden at once because deleteLater()
    // only acts when control is back in the event loop, and until then it would still show beside
    // its replacement.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Prefers the message of the failure carried by the error and falls back to the error's own text
// when it carries none.
QString formErrorText(const providers::AsyncError &error)
{
    return error.failure() ? error.failure()->message() : error.message();
}

// What a save ended with: the stored student, or the message that stopped it.
struct StudentFormOutcome
{
    // Empty whenever the save did not go through; message then holds the reason, also when removed
    // is set.
    std::optional<Student> stored;
    QString message;
    bool removed = false; // the edited student no longer exists
};

// Every student of the school, archived or not; nothing when the lookup fails.
QCoro::Task<std::optional<std::vector<Student>>> formSchoolStudents(std::shared_ptr<StudentRepository> repository,
                                                                    QString school)
{
    std::vector<Student> all;
    // The query's archived flag selects one kind at a time, so the first pass reads the current
    // students and the second the archived ones.
    for (int pass = 0; pass < 2; ++pass) {
        const bool archived = pass == 1;
        StudentQueryParams query;
        query.schoolId = school;
        query.archived = archived;
        query.offset = 0;
        // 1073741823, in effect everyone on one page; at half the int range, adding an offset to
        // the limit still leaves room before an overflow.
        query.limit = std::numeric_limits<int>::max() / 2;
        auto page = co_await repository->getStudents(query);
        // A failure in either pass drops what was already read, so a caller gets the full school
        // or nothing, never half of it.
        if (!page) {
            co_return std::nullopt;
        }
        all.insert(all.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    }
    co_return all;
}

// Runs one save from the duplicate check to the repository write. The parameters are taken by
// value because a coroutine keeps its own copies of them across each co_await, while references
// could outlive what they point to once the form is closed. An empty opened means a new student,
// otherwise opened is the record as the form read it.
QCoro::Task<StudentFormOutcome> formRunSave(std::shared_ptr<StudentRepository> repository, Student student,
                                            std::optional<Student> opened, Json openedCustom, QString editedId,
                                            bool hasCustomFields, desktop::EntityExtrasStore::Values customValues)
{
    StudentFormOutcome outcome;
    // Identifiers are unique in the whole school: every student, archived or not, is compared.
    if (!student.schoolId.trimmed().isEmpty()) {
        const auto everyone = co_await formSchoolStudents(repository, student.schoolId.trimmed());
        if (everyone) {
            if (auto duplicate = StudentFormScreen::duplicateMessage(*everyone, student, editedId)) {
                outcome.message = *duplicate;
                co_return outcome;
            }
        }
    }
    const QString school = student.schoolId.trimmed();
    // "school_1" counts as no school at all; save() likewise ignores it in a stored record and
    // takes the current school instead.
    if (school.isEmpty() || school == QLatin1String("school_1")) {
        outcome.message = QStringLiteral("Cannot save student: no school selected (schoolId required).");
        co_return outcome;
    }
    // By the time the record is written the extras store already holds the new custom values. The
    // values from before the edit therefore have to come in through openedCustom and cannot be
    // read from the store here.
    if (hasCustomFields) {
        StudentExtrasStore::put(student.id, std::move(customValues));
    }
    // A Result needs a value or an error from the start; one of the two branches below replaces
    // this one.
    Result<Student> stored = fail(ServerFailure(QStringLiteral("Student not saved")));
    if (opened) {
        // Written as a change of the record as the form opened it: a field another desk changed meanwhile is
        // told, never overwritten.
        stored = co_await repository->updateStudentFromForm(*opened, openedCustom, student);
    } else {
        stored = co_await repository->createStudent(student);
    }
    if (!stored) {
        outcome.message = stored.error().message();
        // Reads the student again to tell a refused change from a deleted record. Only the
        // not-found message sets removed; if this second read fails for another reason, the first
        // error is simply shown and the form stays open.
        if (opened) {
            const auto still = co_await repository->getStudentById(opened->id);
            outcome.removed = !still && still.error().message() == kStudentNotFound;
        }
        co_return outcome;
    }
    outcome.stored = *stored;
    co_return outcome;
}

// Loads the school's custom field definitions. The service is a local of this coroutine, so it
// stays alive in the coroutine's frame until the awaited list is there; handing back the service's
// task directly would destroy the service first.
QCoro::Task<std::vector<desktop::EntityCustomFieldDef>> formLoadDefinitions(std::shared_ptr<platform::DocumentStore> documents,
                                                                           QString school)
{
    StudentCustomFieldService service(std::move(documents));
    co_return co_await service.listForSchool(school);
}

} // namespace

// Compares the candidate with the given students and returns the message for the first clash, or
// nothing. The admission number goes first, then PEN, school register and NIC numbers in that
// order, so a candidate with several clashes is told about one at a time. The function only looks
// at its arguments, which lets formRunSave() call it without a form.
std::optional<QString> StudentFormScreen::duplicateMessage(const std::vector<Student> &others, const Student &candidate,
                                                           const QString &editedId)
{
    // An edited student is in the list too and would clash with itself, so its id is skipped. With
    // an empty editedId, as for a new student, nobody is skipped.
    const auto mine = [&](const Student &other) { return !editedId.isEmpty() && other.id == editedId; };
    const QString admission = candidate.admissionNumber.trimmed();
    for (const Student &other : others) {
        // Admission numbers are compared without regard to case or outer spaces: "adm-001" clashes
        // with "ADM-001 ". The identifiers further down must match exactly once trimmed.
        if (!mine(other) && other.admissionNumber.trimmed().compare(admission, Qt::CaseInsensitive) == 0) {
            return QStringLiteral("Admission Number already exists for another student");
        }
    }
    // Label and member pointer side by side, so one loop checks each identifier. A further unique
    // optional text field needs only a new row here.
    const std::pair<const char *, std::optional<QString> Student::*> identifiers[] = {
        {"PEN Number", &Student::penNumber},
        {"School Register Number", &Student::schoolRegisterNumber},
        {"NIC Number", &Student::nicNumber}};
    for (const auto &[label, member] : identifiers) {
        const QString value = (candidate.*member).value_or(QString()).trimmed();
        // These identifiers are optional: without this test, two students who both lack a PEN
        // number would count as duplicates.
        if (value.isEmpty()) {
            continue;
        }
        for (const Student &other : others) {
            if (!mine(other) && (other.*member).value_or(QString()).trimmed() == value) {
                const QString name = QString::fromLatin1(label);
                return ValidationEngine::duplicate(name, name);
            }
        }
    }
    return std::nullopt;
}

// The order matters: buildUi() creates the slots that refreshDropdowns() fills, and the explicit
// refresh is needed because listenToStructure() does not ask for the current values at once.
// Whatever finishes later reaches the form through a QPointer, since the screen may be closed by
// then.
StudentFormScreen::StudentFormScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                     QString studentId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_studentId(studentId.trimmed())
{
    setObjectName(QStringLiteral("studentFormScreen"));
    buildUi();
    listenToStructure();
    refreshDropdowns();

    QPointer<StudentFormScreen> self(this);
    // The school's custom fields, merged into the grid's column catalogue too.
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        // Without a school there are no definitions to ask for, and the custom field section stays
        // hidden.
        const auto school = self->m_container.read(studentSchoolIdProvider);
        if (!school || school->isEmpty()) {
            return;
        }
        std::shared_ptr<platform::DocumentStore> documents;
        // Reading the provider can throw; the form then goes on without custom fields.
        try {
            documents = self->m_container.read(saas::firebaseFirestoreInstanceProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[StudentForm] custom fields unavailable: ") + QString::fromUtf8(error.what());
            return;
        }
        fireAndForget(formLoadDefinitions(documents, *school), QStringLiteral("StudentForm"), self.data(),
                      [self](std::vector<desktop::EntityCustomFieldDef> definitions) {
                          // The column catalogue does not belong to this form, so the merge stands
                          // outside the check whether the form still exists.
                          StudentColumnRegistry::mergeCustomFieldDefs(definitions);
                          if (self) {
                              self->applyCustomFields(std::move(definitions));
                          }
                      });
    });

    // A new student has no record to wait for, so the form can be saved from the start.
    if (m_studentId.isEmpty()) {
        m_ready = true;
        return;
    }
    // Nothing can be typed until the record is read: its arrival would overwrite what was typed.
    m_body->setEnabled(false);
    m_saveButton->setLoading(true);
    auto repository = m_container.read(studentRepositoryProvider);
    fireAndForget(repository->getStudentById(m_studentId), QStringLiteral("StudentForm"), this,
                  [self](const Result<Student> &student) {
                      if (!self) {
                          return;
                      }
                      self->m_saveButton->setLoading(false);
                      if (student) {
                          self->fillFrom(*student);
                          self->m_body->setEnabled(true);
                      } else {
                          self->showMessage(student.error().message());
                      }
                      // Set after a failed read as well. The body then stays disabled, and save()
                      // tests that too, so a form that never got its record cannot be stored.
                      self->m_ready = true;
                      if (!student && student.error().message() == kStudentNotFound) {
                          self->leaveRemovedStudent();
                      }
                  });
}

StudentFormScreen::~StudentFormScreen() = default;

// Creates all the fixed widgets. Text fields are registered in m_fields under a key, and
// fillFrom(), validateFields() and save() find them by that key, so a renamed key has to be
// changed there too.
void StudentFormScreen::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(isEditing() ? QStringLiteral("Edit Student") : QStringLiteral("Create Student"),
                                            this);
    outer->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setObjectName(QStringLiteral("studentFormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    m_body = page;
    auto *centre = new QHBoxLayout(page);
    centre->addStretch(1);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretches 1:100:1 give the column nearly the whole width until kMaxWidth stops it; what
    // is left over then goes to both sides equally and centres the column.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    scroll->setWidget(page);
    auto *form = new QVBoxLayout(column);
    form->setSpacing(10);

    // Registers a field under its key, derives the object name from it ("city" gives
    // "studentField_city") and lets the field's submit signal start a save. The guard loop at the
    // end of buildUi() finds the field through m_fields.
    const auto addText = [this, column](const QString &key, VeltraTextField *field) {
        field->setParent(column);
        field->setObjectName(QStringLiteral("studentField_") + key);
        field->setTextInputAction(presentation::TextInputAction::done);
        connect(field, &VeltraTextField::submitted, this, &StudentFormScreen::save);
        m_fields[key] = field;
        return field;
    };
    const auto plain = [&](const QString &key, const QString &label, presentation::FieldValidator validator = {}) {
        auto *field = new VeltraTextField(label, column);
        field->setValidator(std::move(validator));
        return addText(key, field);
    };
    // Returns a validator that holds its own copy of the label, because the validator is called
    // long after buildUi() has returned.
    const auto required = [](const QString &label) {
        return [label](const QString &value) { return ValidationEngine::required(value, label); };
    };
    // The label stands on the field and the name goes into its error message; they differ where
    // the label is long, as with "City / Village / Locality" and "City".
    const auto requiredPlain = [&](const QString &key, const QString &label, const QString &name) {
        VeltraTextField *field = plain(key, label, required(name));
        field->setRequired(true);
        return field;
    };
    // Puts two widgets in one row at equal width, aligned at the top so that one growing taller
    // does not move the other. With no right widget a stretch takes its place, and the left one
    // keeps half the row.
    const auto pair = [column](QWidget *left, QWidget *right) {
        auto *row = new QWidget(column);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(left, 1, Qt::AlignTop);
        if (right) {
            layout->addWidget(right, 1, Qt::AlignTop);
        } else {
            layout->addStretch(1);
        }
        return row;
    };

    // Academic placement.
    form->addWidget(formSectionTitle(QStringLiteral("Academic"), column));
    // The slot widgets last as long as the form, while their contents are thrown away and made
    // anew by rebuildSlot(). That function writes into the slot's layout, so each slot must have
    // one before the first refresh.
    for (QWidget **slot : {&m_classSlot, &m_sectionSlot, &m_sessionSlot}) {
        *slot = new QWidget(column);
        auto *layout = new QVBoxLayout(*slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
    }
    m_classSlot->setObjectName(QStringLiteral("studentClassSlot"));
    m_sectionSlot->setObjectName(QStringLiteral("studentSectionSlot"));
    m_sessionSlot->setObjectName(QStringLiteral("studentSessionSlot"));
    form->addWidget(pair(m_classSlot, m_sectionSlot));
    form->addWidget(pair(m_sessionSlot, nullptr));

    form->addWidget(formSectionTitle(QStringLiteral("Personal Info"), column));
    // The school's own numbering, kept as typed ("ADM-001", "2026/17"): letters and marks are part of it.
    auto *admission = requiredPlain(QStringLiteral("admissionNumber"), QStringLiteral("Admission Number"),
                                    QStringLiteral("Admission Number"));
    auto *roll = addText(QStringLiteral("rollNumber"),
                         new forms::NumericField(QStringLiteral("Roll Number"), false, std::nullopt, [](const QString &v) {
                             return ValidationEngine::optionalNumericId(v, QStringLiteral("Roll Number"));
                         }));
    form->addWidget(pair(admission, roll));
    // Built one after the other (the order of a call's arguments is not the order of the page), so Tab goes
    // from the first name to the last name.
    auto *firstName = requiredPlain(QStringLiteral("firstName"), QStringLiteral("First Name"), QStringLiteral("First Name"));
    auto *lastName = requiredPlain(QStringLiteral("lastName"), QStringLiteral("Last Name"), QStringLiteral("Last Name"));
    form->addWidget(pair(firstName, lastName));
    auto *genderBox = new QWidget(column);
    auto *genderLayout = new QVBoxLayout(genderBox);
    genderLayout->setContentsMargins(0, 0, 0, 0);
    genderLayout->setSpacing(4);
    auto *genderLabel = new QLabel(QStringLiteral("Gender"), genderBox);
    genderLabel->setProperty("kitText", QStringLiteral("muted"));
    genderLabel->setFont(theme::AppTheme::font(theme::TextStyle::labelLarge, QFont::DemiBold));
    m_gender = new QComboBox(genderBox);
    m_gender->setObjectName(QStringLiteral("studentGender"));
    m_gender->addItems({QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Other")});
    genderLabel->setBuddy(m_gender);
    genderLayout->addWidget(genderLabel);
    genderLayout->addWidget(m_gender);
    m_dateOfBirth = new forms::SafeDateField(QStringLiteral("Date of Birth"), std::nullopt, column);
    m_dateOfBirth->setObjectName(QStringLiteral("studentDateOfBirth"));
    m_dateOfBirth->setBirthDate(true);
    // A new student needs a date of birth; an edited one keeps what it has.
    m_dateOfBirth->setRequired(!isEditing());
    form->addWidget(pair(genderBox, m_dateOfBirth));
    // Starts at the present day for a new student; for an edited one fillFrom() replaces it with
    // the stored date or empties it.
    m_admissionDate = new forms::SafeDateField(QStringLiteral("Admission Date"), Clock::instance().now(), column);
    m_admissionDate->setObjectName(QStringLiteral("studentAdmissionDate"));
    form->addWidget(pair(m_admissionDate, nullptr));

    form->addWidget(formSectionTitle(QStringLiteral("Government / School IDs"), column));
    auto *pen = addText(QStringLiteral("penNumber"), new forms::NumericField(QStringLiteral("PEN Number"), false));
    auto *sr = addText(QStringLiteral("schoolRegisterNumber"),
                       new forms::NumericField(QStringLiteral("School Register Number (SR)"), false));
    form->addWidget(pair(pen, sr));
    auto *nic = addText(QStringLiteral("nicNumber"), new forms::NumericField(QStringLiteral("NIC Number"), false));
    auto *aadhaar = addText(QStringLiteral("aadhaarNumber"),
                            new forms::NumericField(QStringLiteral("Aadhaar"), false, 12,
                                                    [](const QString &v) { return ValidationEngine::aadhaar12(v); }));
    form->addWidget(pair(nic, aadhaar));

    form->addWidget(formSectionTitle(QStringLiteral("Parents / Contact"), column));
    auto *fatherName = requiredPlain(QStringLiteral("fatherName"), QStringLiteral("Father Name"), QStringLiteral("Father Name"));
    auto *motherName = requiredPlain(QStringLiteral("motherName"), QStringLiteral("Mother Name"), QStringLiteral("Mother Name"));
    form->addWidget(pair(fatherName, motherName));
    auto *mobile = addText(QStringLiteral("mobile"), new forms::PhoneField(QStringLiteral("Mobile")));
    auto *email = plain(QStringLiteral("email"), QStringLiteral("Email"),
                        [](const QString &v) { return ValidationEngine::email(v, false); });
    // Checks the address as it changes, so the message comes and goes while typing and does not
    // wait for a save. The field is its own receiver, so the connection ends with it.
    connect(email, &VeltraTextField::textChanged, email, [email] { email->validate(); });
    form->addWidget(pair(mobile, email));

    form->addWidget(formSectionTitle(QStringLiteral("Address (offline master data)"), column));
    form->addWidget(requiredPlain(QStringLiteral("address"), QStringLiteral("Address"), QStringLiteral("Address")));
    auto *city = requiredPlain(QStringLiteral("city"), QStringLiteral("City / Village / Locality"), QStringLiteral("City"));
    auto *state = addText(QStringLiteral("state"), forms::createStateField(column));
    auto *district = addText(QStringLiteral("district"), forms::createDistrictField(state, column));
    auto *country = addText(QStringLiteral("country"), forms::createCountryField(column));
    // A default for new students; fillFrom() replaces it with the stored country.
    country->setText(QStringLiteral("India"));
    // The PIN field is given the line edits of state, district, city and country, so these must
    // exist before it, although it stands above most of them on the page. That build order is also
    // why the Tab order is set by hand below.
    m_pin = new forms::PinCodeField(state->lineEdit(), district->lineEdit(), city->lineEdit(), country->lineEdit(), false,
                                    master_data::MasterDataService::instance(), column);
    m_pin->setObjectName(QStringLiteral("studentPinCode"));
    // Registered directly, so textField() and the leave guard find it like the others. Its check
    // runs through m_pin->validate(), and the key is therefore not in the list in
    // validateFields().
    m_fields[QStringLiteral("pincode")] = m_pin->pinField();
    form->addWidget(pair(m_pin, city));
    form->addWidget(pair(state, district));
    form->addWidget(pair(country, nullptr));
    // Tab follows the page: the address, then the PIN code beside the city, then state, district and country.
    QWidget::setTabOrder(m_fields.at(QStringLiteral("address"))->lineEdit(), m_pin->pinField()->lineEdit());
    QWidget::setTabOrder(m_pin->pinField()->lineEdit(), city->lineEdit());
    QWidget::setTabOrder(city->lineEdit(), state->lineEdit());
    QWidget::setTabOrder(state->lineEdit(), district->lineEdit());
    QWidget::setTabOrder(district->lineEdit(), country->lineEdit());
    waitForMasterData({m_pin, state, district, country});

    m_customBox = new QWidget(column);
    m_customBox->setObjectName(QStringLiteral("studentCustomFields"));
    auto *customOuter = new QVBoxLayout(m_customBox);
    customOuter->setContentsMargins(0, 0, 0, 0);
    customOuter->addWidget(formSectionTitle(QStringLiteral("Custom Fields"), m_customBox));
    auto *note = new QLabel(QStringLiteral("Auto-created from Excel import columns"), m_customBox);
    note->setProperty("kitText", QStringLiteral("muted"));
    customOuter->addWidget(note);
    m_customLayout = new QVBoxLayout;
    m_customLayout->setSpacing(10);
    customOuter->addLayout(m_customLayout);
    // Hidden until applyCustomFields() brings at least one definition, so a school without custom
    // fields sees no empty section.
    m_customBox->hide();
    form->addWidget(m_customBox);

    form->addWidget(formSectionTitle(QStringLiteral("Documents & Media"), column));
    auto *documents = new QHBoxLayout;
    // The first text is the button's caption, the second the kind that goes into the object name
    // and the upload route: "Aadhaar Card" gives "studentUploadAadhaar" and kind=Aadhaar.
    const std::pair<const char *, const char *> uploads[] = {
        {"Profile Photo", "ProfilePhoto"}, {"Aadhaar Card", "Aadhaar"}, {"Birth Certificate", "BirthCertificate"}};
    for (const auto &[label, kind] : uploads) {
        auto *button = new QPushButton(QString::fromLatin1(label), column);
        button->setObjectName(QStringLiteral("studentUpload") + QString::fromLatin1(kind));
        const QString k = QString::fromLatin1(kind);
        connect(button, &QPushButton::clicked, this, [this, k] {
            // The navigation callbacks may be unset, and calling an empty std::function throws.
            if (m_navigation.push) {
                m_navigation.push(uploadRoute(k));
            }
        });
        documents->addWidget(button);
    }
    documents->addStretch(1);
    form->addLayout(documents);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_saveButton = new presentation::VeltraPrimaryButton(QStringLiteral("Save Student"), column);
    m_saveButton->setObjectName(QStringLiteral("studentSave"));
    m_saveButton->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(m_saveButton, &QPushButton::clicked, this, &StudentFormScreen::save);
    actions->addWidget(m_saveButton);
    form->addSpacing(8);
    form->addLayout(actions);
    form->addStretch(1);
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    // Ctrl+S acts only while the focus is inside this form, so another screen in the same window
    // does not set off its save.
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, &StudentFormScreen::save);

    m_frame->setBody(scroll);

    // Typed input asks before it is left; loading a record and saving it leave the form clean.
    m_guard = new presentation::LeaveGuard(this);
    // The class, section and session dropdowns are not watched here because each refresh replaces
    // them; their callbacks in refreshDropdowns() call markDirty() instead. Custom fields arrive
    // later and are added to the guard in applyCustomFields().
    for (const auto &[key, field] : m_fields) {
        m_guard->watch(field);
    }
    for (QWidget *editor : std::initializer_list<QWidget *> {m_gender, m_dateOfBirth, m_admissionDate}) {
        m_guard->watch(editor);
    }
}

// Looks among the fixed fields first and the custom ones second, so a custom field whose key
// equals a fixed one is not returned here. An unknown key gives nullptr, which callers must test.
VeltraTextField *StudentFormScreen::textField(const QString &key) const
{
    const auto it = m_fields.find(key);
    if (it != m_fields.end()) {
        return it->second;
    }
    const auto custom = m_customFields.find(key);
    return custom == m_customFields.end() ? nullptr : custom->second;
}

// Builds the upload screen's route. For kind "ProfilePhoto" and student "S1" the query ends in
// kind=ProfilePhoto&lock=1&studentId=S1&ownerId=S1; a new student has no id before it is saved, so
// both id parameters are left out.
QString StudentFormScreen::uploadRoute(const QString &kind) const
{
    QString route = QStringLiteral("/dashboard/documents/upload?category=Student&kind=") + formEncoded(kind)
        + QStringLiteral("&lock=1");
    if (!m_studentId.isEmpty()) {
        route += QStringLiteral("&studentId=") + formEncoded(m_studentId) + QStringLiteral("&ownerId=")
            + formEncoded(m_studentId);
    }
    return route;
}

// Keeps the given fields disabled while the master data loads and enables them when loading ends,
// whether it succeeded or failed. While an edited record is still being read, m_body is disabled,
// and Qt keeps children of a disabled parent disabled even if they are enabled here.
void StudentFormScreen::waitForMasterData(std::vector<QWidget *> addressFields)
{
    // The PIN, state, district and country fields offer the address master data once it is in memory.
    std::vector<QPointer<QWidget>> fields(addressFields.begin(), addressFields.end());
    const auto apply = [fields](const auto &, const providers::AsyncValue<bool> &ready) {
        for (const QPointer<QWidget> &field : fields) {
            if (field) {
                field->setEnabled(!ready.isLoading());
            }
        }
    };
    // Applies the present state at once; otherwise the fields would stay enabled until the first
    // change, or miss a load that had already finished.
    providers::ListenOptions now;
    now.fireImmediately = true;
    m_subscriptions.push_back(m_container.listen(master_data::masterDataReadyProvider, apply, now));
}

// Any change or error in one of the three lists leads to the same full refresh, which reads all of
// them again. The listeners therefore ignore the values they are handed.
void StudentFormScreen::listenToStructure()
{
    QPointer<StudentFormScreen> self(this);
    const auto refresh = [self](const auto &, const auto &) {
        if (self) {
            self->refreshDropdowns();
        }
    };
    const auto onError = [self](std::exception_ptr) {
        if (self) {
            self->refreshDropdowns();
        }
    };
    m_subscriptions.push_back(m_container.listen(studentModuleClassesProvider, refresh, {}, onError));
    m_subscriptions.push_back(m_container.listen(studentModuleSectionsProvider, refresh, {}, onError));
    m_subscriptions.push_back(m_container.listen(structure::academicYearListProvider, refresh, {}, onError));
}

// Shows one of four states in a slot, tested in this order: loading, error, nothing to choose
// from, and a live dropdown. The first two return without any dropdown. A choice leaves only
// through onChosen, which stores it in the form; save() tests the stored ids and not the
// validators set here, since the widgets are replaced at each refresh.
void StudentFormScreen::rebuildSlot(QWidget *slot, const QString &label, const QString &hint,
                                    const std::vector<std::pair<QString, QString>> &items,
                                    const std::optional<QString> &value, bool loading, const QString &error,
                                    const QString &emptyError, bool enabled, const QString &emptyHint,
                                    const QString &objectName, std::function<void(QString)> onChosen)
{
    QLayout *layout = slot->layout();
    formClearLayout(layout);
    const auto &theme = theme::AppTheme::current();
    if (loading) {
        auto *caption = new QLabel(label, slot);
        caption->setProperty("kitText", QStringLiteral("muted"));
        layout->addWidget(caption);
        auto *bar = new QProgressBar(slot);
        bar->setObjectName(objectName + QStringLiteral("Loading"));
        // An empty range makes the bar a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        layout->addWidget(bar);
        return;
    }
    if (!error.isEmpty()) {
        auto *text = new QLabel(error, slot);
        text->setObjectName(objectName + QStringLiteral("Error"));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AppTheme::css(theme.error)));
        layout->addWidget(text);
        return;
    }
    // Takes the required mark off: "Class *" becomes "Class", as used in "Class is required" and
    // on a dropdown that is disabled.
    const QString bare = label.endsWith(QStringLiteral(" *")) ? label.chopped(2) : label;
    // Both cases show a disabled dropdown with a dash but explain themselves differently. A slot
    // that waits for another choice gets the neutral hint; one that is open but has no items gets
    // emptyError as a field error.
    if (!enabled || items.empty()) {
        auto *field = new forms::AppDropdownField(bare, {{kFormDash, QVariant(QString())}}, QVariant(QString()), slot);
        field->setObjectName(objectName);
        field->setEnabled(false);
        layout->addWidget(field);
        if (!enabled) {
            auto *note = new QLabel(emptyHint, slot);
            note->setObjectName(objectName + QStringLiteral("Hint"));
            note->setProperty("kitText", QStringLiteral("muted"));
            layout->addWidget(note);
        } else {
            const QString message = emptyError;
            // The validator fails whatever is chosen, and validate() runs at once, so the missing
            // master data is visible before anyone tries to save.
            field->setValidator([message](const std::optional<QVariant> &) { return std::optional<QString>(message); });
            field->validate();
        }
        return;
    }
    std::vector<forms::AppDropdownField::Item> entries;
    for (const auto &[id, name] : items) {
        // The items come as id and name, the dropdown wants the shown text first and the value
        // second.
        entries.push_back({name, QVariant(id)});
    }
    // Without a value the dropdown gets a null QVariant, so nothing is chosen and the placeholder
    // shows the hint.
    auto *field = new forms::AppDropdownField(label, std::move(entries), value ? QVariant(*value) : QVariant(), slot);
    field->setObjectName(objectName);
    field->comboBox()->setPlaceholderText(hint);
    field->setValidator([bare](const std::optional<QVariant> &chosen) -> std::optional<QString> {
        if (!chosen || chosen->toString().isEmpty()) {
            return bare + QStringLiteral(" is required");
        }
        return std::nullopt;
    });
    // Connected only after the value was passed to the constructor. Rebuilding a slot with its
    // present choice therefore does not call onChosen, which would mark the form as changed
    // without any input.
    connect(field, &forms::AppDropdownField::valueChanged, this,
            [onChosen](const QVariant &chosen) { onChosen(chosen.toString()); });
    layout->addWidget(field);
}

// Reads the three lists and rebuilds the three slots from m_classId, m_sectionId and m_sessionId.
// Nothing is kept in the dropdowns themselves, so this may run at any time without losing a
// choice.
void StudentFormScreen::refreshDropdowns()
{
    using structure::StructureMasterNormalizer;
    const auto classes = m_container.read(studentModuleClassesProvider);
    const auto sections = m_container.read(studentModuleSectionsProvider);
    const auto years = m_container.read(structure::academicYearListProvider);
    // Works out what a slot shows from one list. The loading bar and the error appear only while
    // there is no value: when a list that was already read is fetched again, or that fetch fails,
    // the earlier items stay and the dropdown does not flicker away.
    const auto stateOf = [](const auto &value, auto items, const QString &prefix, bool &loading, QString &error) {
        loading = value.isLoading() && !value.hasValue() && !value.hasError();
        if (!loading && value.error() && !value.hasValue()) {
            error = prefix + formErrorText(*value.error());
        }
        return value.hasValue() ? items(*value.valueOrPrevious()) : std::vector<structure::StructureDropdownItem> {};
    };
    QPointer<StudentFormScreen> self(this);

    bool classLoading = false;
    QString classError;
    const auto classItems = stateOf(classes, [](const auto &list) { return StructureMasterNormalizer::classDropdownItems(list); },
                                    QStringLiteral("Class Master error: "), classLoading, classError);
    rebuildSlot(m_classSlot, QStringLiteral("Class *"), QStringLiteral("Select a class"), classItems, m_classId,
                classLoading, classError, QStringLiteral("No classes in Class Master — add classes first"), true, {},
                QStringLiteral("studentClass"), [self](const QString &id) {
                    if (self) {
                        self->m_guard->markDirty();
                        self->selectClass(id);
                    }
                });

    bool sectionLoading = false;
    QString sectionError;
    // Sections are filtered by the chosen class; with no class the list is empty.
    const std::optional<QString> classId = m_classId;
    const auto sectionItems = stateOf(
        sections,
        [classId](const auto &list) {
            return classId ? StructureMasterNormalizer::sectionDropdownItems(list, classId)
                           : std::vector<structure::StructureDropdownItem> {};
        },
        QStringLiteral("Section error: "), sectionLoading, sectionError);
    // With no class chosen, a loading bar or an error about sections would only distract, so both
    // are suppressed and the slot shows "Select a class first".
    rebuildSlot(m_sectionSlot, QStringLiteral("Section *"), QStringLiteral("Select section"), sectionItems, m_sectionId,
                sectionLoading && m_classId.has_value(), m_classId ? sectionError : QString(),
                QStringLiteral("No sections for selected class"), m_classId.has_value(),
                QStringLiteral("Select a class first"), QStringLiteral("studentSection"), [self](const QString &id) {
                    if (self) {
                        self->m_guard->markDirty();
                        self->selectSection(id);
                    }
                });

    // A new student starts in the school's current session (the one whose dates hold today), once; the
    // office may still choose another.
    if (!isEditing() && !m_sessionDefaulted && years.hasValue()) {
        // Set before the search, so the default is tried once even if no session covers today.
        // Later refreshes then leave alone whatever the user has chosen since. The condition waits
        // for the list to have a value, so a refresh during loading does not use up this one try.
        m_sessionDefaulted = true;
        if (!m_sessionId) {
            const auto offered = StructureMasterNormalizer::uniqueSessions(*years.valueOrPrevious());
            if (const auto current = structure::currentAcademicYear(offered, Clock::instance().now().date())) {
                m_sessionId = current->id;
            }
        }
    }
    bool sessionLoading = false;
    QString sessionError;
    const auto sessionItems = stateOf(years, [](const auto &list) { return StructureMasterNormalizer::sessionDropdownItems(list); },
                                      QStringLiteral("Academic session error: "), sessionLoading, sessionError);
    rebuildSlot(m_sessionSlot, QStringLiteral("Academic Session *"), QStringLiteral("Select session"), sessionItems,
                m_sessionId, sessionLoading, sessionError, QStringLiteral("Add academic sessions in Class Master"), true,
                {}, QStringLiteral("studentSession"), [self](const QString &id) {
                    if (self) {
                        self->m_guard->markDirty();
                        self->selectSession(id);
                    }
                });
}

// Takes over a chosen class. Choosing the same class again keeps the section, because only a
// different id resets it.
void StudentFormScreen::selectClass(const QString &classId)
{
    const bool changed = m_classId != classId;
    m_classId = classId.isEmpty() ? std::nullopt : std::optional<QString>(classId);
    if (changed) {
        // Sections belong to a class: another class starts without one.
        m_sectionId.reset();
    }
    // The call comes out of the dropdown's own signal, and a refresh replaces that very dropdown.
    // Waiting for the next turn of the event loop lets the signal finish first.
    QTimer::singleShot(0, this, &StudentFormScreen::refreshDropdowns);
}

void StudentFormScreen::selectSection(const QString &sectionId)
{
    // No refresh is needed, as no other slot depends on the section; the same holds for the
    // session.
    m_sectionId = sectionId.isEmpty() ? std::nullopt : std::optional<QString>(sectionId);
}

void StudentFormScreen::selectSession(const QString &sessionId)
{
    m_sessionId = sessionId.isEmpty() ? std::nullopt : std::optional<QString>(sessionId);
}

// Puts a read record into the form. It also keeps the record and its custom values as they were
// opened; save() passes both on so that the repository can tell the user's changes from those made
// elsewhere.
void StudentFormScreen::fillFrom(const Student &student)
{
    m_stored = student;
    m_storedCustom = Json::object();
    // Copied now because formRunSave() writes the new values into the same store before the record
    // is updated.
    for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(student.id)) {
        m_storedCustom[key.toStdString()] = value;
    }
    const auto set = [this](const char *key, const QString &value) {
        if (VeltraTextField *field = textField(QString::fromLatin1(key))) {
            field->setText(value);
        }
    };
    set("admissionNumber", student.admissionNumber);
    set("rollNumber", student.rollNumber.value_or(QString()));
    set("firstName", student.firstName);
    set("lastName", student.lastName);
    set("penNumber", student.penNumber.value_or(QString()));
    set("schoolRegisterNumber", student.schoolRegisterNumber.value_or(QString()));
    set("nicNumber", student.nicNumber.value_or(QString()));
    set("aadhaarNumber", student.aadhaarNumber.value_or(QString()));
    set("fatherName", student.fatherName);
    set("motherName", student.motherName);
    set("mobile", student.mobile);
    set("email", student.email.value_or(QString()));
    set("address", student.address);
    set("city", student.city);
    set("state", student.state);
    set("country", student.country);
    set("pincode", student.pincode);
    const int gender = m_gender->findText(student.gender);
    if (gender >= 0) {
        m_gender->setCurrentIndex(gender);
    }
    // An unknown or invalid date appears as an empty field and not as a made-up day. save() leaves
    // the stored date untouched while the field stays empty. The admission date works the same
    // way.
    m_dateOfBirth->setValue(isUnknownStudentDate(student.dateOfBirth) || !student.dateOfBirth.isValid()
                                ? std::nullopt
                                : std::optional<QDateTime>(student.dateOfBirth));
    m_admissionDate->setValue(isUnknownStudentDate(student.admissionDate) || !student.admissionDate.isValid()
                                  ? std::nullopt
                                  : std::optional<QDateTime>(student.admissionDate));
    // An empty id becomes no choice, which is what refreshDropdowns() and the checks in save()
    // look for.
    m_classId = student.classId.isEmpty() ? std::nullopt : std::optional<QString>(student.classId);
    m_sectionId = student.sectionId.isEmpty() ? std::nullopt : std::optional<QString>(student.sectionId);
    m_sessionId = student.academicYearId.isEmpty() ? std::nullopt : std::optional<QString>(student.academicYearId);
    // The definitions and the record are read independently, in either order. Fields that exist
    // already are filled here; those made later take their value in applyCustomFields().
    for (const auto &[key, field] : m_customFields) {
        field->setText(desktop::EntityExtrasStore::instance().get(student.id, key));
    }
    refreshDropdowns();
    // Must come last: filling the watched fields above would otherwise count as typing, and
    // leaving an untouched form would ask for confirmation.
    m_guard->markClean();
}

// Adds a text field for each definition whose key has none yet, so a repeated key or a second call
// creates no twin. A field that exists already keeps its text.
void StudentFormScreen::applyCustomFields(std::vector<desktop::EntityCustomFieldDef> definitions)
{
    m_customDefs = std::move(definitions);
    for (const auto &definition : m_customDefs) {
        if (m_customFields.count(definition.fieldKey)) {
            continue;
        }
        auto *field = new VeltraTextField(definition.label, m_customBox);
        field->setObjectName(QStringLiteral("studentCustom_") + definition.fieldKey);
        field->setTextInputAction(presentation::TextInputAction::done);
        connect(field, &VeltraTextField::submitted, this, &StudentFormScreen::save);
        if (!m_studentId.isEmpty()) {
            field->setText(desktop::EntityExtrasStore::instance().get(m_studentId, definition.fieldKey));
        }
        m_customLayout->addWidget(field);
        m_customFields[definition.fieldKey] = field;
        // Watched only after the stored value was set, so that the value is not taken for typing.
        m_guard->watch(field);
    }
    m_customBox->setVisible(!m_customDefs.empty());
}

// Shows a toast and remembers its text in m_lastMessage, which a successful save clears.
void StudentFormScreen::showMessage(const QString &message, bool error)
{
    m_lastMessage = message;
    Toast::show(this, message, error ? ToastKind::error : ToastKind::success, 4000);
}

// Checks every listed field without stopping at the first error, so all of them are marked in one
// go. The focus goes to the first one found; dates are checked after the text fields, so a wrong
// email gets it before a wrong date of birth. Class, section and session are left to save().
bool StudentFormScreen::validateFields()
{
    bool valid = true;
    VeltraTextField *first = nullptr;
    for (const char *key : {"admissionNumber", "rollNumber", "firstName", "lastName", "penNumber", "schoolRegisterNumber",
                            "nicNumber", "aadhaarNumber", "fatherName", "motherName", "mobile", "email", "address",
                            "city", "state", "country"}) {
        VeltraTextField *field = textField(QString::fromLatin1(key));
        if (field && !field->validate()) {
            valid = false;
            first = first ? first : field;
        }
    }
    if (!m_pin->validate()) {
        valid = false;
    }
    // A date typed wrong is mended first; a new student needs a real date of birth; an edited one keeps what
    // it has when the field is empty.
    if (!m_dateOfBirth->checkEntry()) {
        valid = false;
        first = first ? first : m_dateOfBirth;
    } else if (!isEditing() && !m_dateOfBirth->value()) {
        m_dateOfBirth->setErrorText(QStringLiteral("Date of Birth is required"));
        valid = false;
        first = first ? first : m_dateOfBirth;
    } else {
        // Clears "Date of Birth is required" left by an earlier attempt once the date is in order.
        m_dateOfBirth->setErrorText({});
    }
    if (!m_admissionDate->checkEntry()) {
        valid = false;
        first = first ? first : m_admissionDate;
    }
    if (first) {
        first->lineEdit()->setFocus();
    }
    return valid;
}

// Sets the flag that blocks a second save along with the button's display, so the two cannot
// disagree.
void StudentFormScreen::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setLoading(saving, QStringLiteral("Saving…"));
}

// Checks the input, builds the Student and starts formRunSave(). It returns before the student is
// stored; the result arrives in the callback at the end.
void StudentFormScreen::save()
{
    // Ctrl+S and submitting a field bypass the button, so its loading state alone would not stop a
    // second save. The other two tests hold back a form whose record is still being read or could
    // not be read.
    if (m_saving || !m_ready || !m_body->isEnabled()) {
        return;
    }
    if (!validateFields()) {
        // Only remembered and not shown as a toast, because the fields themselves carry the
        // errors.
        m_lastMessage = QStringLiteral("Please correct the highlighted fields.");
        return;
    }
    // The three choices are tested after the fields, one message at a time. The tests also protect
    // the code below, which dereferences all three optionals.
    if (!m_classId) {
        showMessage(QStringLiteral("Select a class from Class Master"));
        return;
    }
    if (!m_sessionId) {
        showMessage(QStringLiteral("Select an academic session"));
        return;
    }
    if (!m_sectionId) {
        showMessage(QStringLiteral("Select a section"));
        return;
    }

    const auto text = [this](const char *key) {
        VeltraTextField *field = textField(QString::fromLatin1(key));
        return field ? field->text().trimmed() : QString();
    };
    // Editing starts from the stored record, so fields the form does not show keep their values.
    Student s = m_stored.value_or(Student {});
    // A new student gets its id here and not from the repository, since formRunSave() needs it to
    // file the custom values before the record is created.
    if (!m_stored) {
        s.id = IdGenerator::instance().uuidV4();
        s.middleName.reset();
        s.photoUrl.reset();
        s.houseId.reset();
        s.createdAt.reset();
        s.transportEnabled = false;
        s.hostelEnabled = false;
        s.archived = false;
        s.active = true;
    }
    s.admissionNumber = text("admissionNumber");
    s.rollNumber = formOptional(text("rollNumber"));
    s.firstName = text("firstName");
    s.lastName = text("lastName");
    s.gender = m_gender->currentText();
    const QDateTime now = Clock::instance().now();
    // An empty date field means something different in each case: an edited student keeps the
    // stored date, while a new one gets a substitute, the unknown date here and the present moment
    // for the admission date.
    if (const auto born = m_dateOfBirth->value()) {
        s.dateOfBirth = *born;
    } else if (!m_stored) {
        s.dateOfBirth = unknownStudentDate();
    }
    if (const auto admitted = m_admissionDate->value()) {
        s.admissionDate = *admitted;
    } else if (!m_stored) {
        s.admissionDate = now;
    }
    s.aadhaarNumber = formOptional(text("aadhaarNumber"));
    s.penNumber = formOptional(text("penNumber"));
    s.schoolRegisterNumber = formOptional(text("schoolRegisterNumber"));
    s.nicNumber = formOptional(text("nicNumber"));
    s.email = formOptional(text("email"));
    s.fatherName = text("fatherName");
    s.motherName = text("motherName");
    s.mobile = text("mobile");
    s.address = text("address");
    s.city = text("city");
    s.state = text("state");
    s.country = text("country");
    s.pincode = text("pincode");
    s.academicYearId = *m_sessionId;
    // Class and section document ids are kept as they are; only names take their normal form.
    QSet<QString> classIds;
    // If the class list has no value yet the set stays empty, and storedForm() has no document ids
    // to recognise.
    if (const auto classes = m_container.read(studentModuleClassesProvider); classes.hasValue()) {
        for (const auto &c : *classes.valueOrPrevious()) {
            classIds.insert(c.id);
        }
    }
    s.classId = StudentClassKey::storedForm(*m_classId, classIds);
    bool sectionDocument = false;
    if (const auto sections = m_container.read(studentModuleSectionsProvider); sections.hasValue()) {
        for (const auto &section : *sections.valueOrPrevious()) {
            sectionDocument = sectionDocument || section.id == *m_sectionId;
        }
    }
    // A section id found in the list is stored unchanged; anything else is taken for a section
    // name and normalised.
    s.sectionId = sectionDocument ? *m_sectionId : desktop::MasterDataResolver::normalizeSection(*m_sectionId);
    s.updatedAt = now;

    QString school;
    // An edited student stays in the school it was stored under, even if another one is selected
    // now. Otherwise the selected school is used, and an empty result is turned down in
    // formRunSave().
    if (m_stored && !m_stored->schoolId.trimmed().isEmpty() && m_stored->schoolId.trimmed() != QLatin1String("school_1")) {
        school = m_stored->schoolId.trimmed();
    } else {
        school = m_container.read(studentSchoolIdProvider).value_or(QString());
    }
    s.schoolId = school;

    desktop::EntityExtrasStore::Values custom;
    // Fields left blank are included as empty text, so clearing a custom value is passed on as a
    // change.
    for (const auto &definition : m_customDefs) {
        const auto it = m_customFields.find(definition.fieldKey);
        if (it != m_customFields.end()) {
            custom.emplace_back(definition.fieldKey, Json(it->second->text().trimmed().toStdString()));
        }
    }

    setSaving(true);
    auto repository = m_container.read(studentRepositoryProvider);
    QPointer<StudentFormScreen> self(this);
    // The task gets copies of the student, the opened record and the custom values, so it does not
    // depend on the form while it runs. An empty m_stored makes it create a record, otherwise it
    // updates one.
    fireAndForget(formRunSave(repository, s, m_stored, m_storedCustom, m_stored ? m_stored->id : QString(),
                              !m_customDefs.empty(), std::move(custom)),
                  QStringLiteral("StudentForm"), this, [self](const StudentFormOutcome &outcome) {
                      if (!self) {
                          return;
                      }
                      // Done before the outcome is looked at, so that after a refused save the
                      // form can be corrected and saved again.
                      self->setSaving(false);
                      if (outcome.removed) {
                          self->leaveRemovedStudent();
                          return;
                      }
                      if (!outcome.stored) {
                          self->showMessage(outcome.message);
                          return;
                      }
                      // The order matters: the form is marked clean so that leaving it raises no
                      // question, and the student reads are invalidated before the navigation so
                      // that the next screen does not show old data. Going back is preferred, with
                      // the student list as the fallback.
                      self->m_lastMessage.clear();
                      self->m_guard->markClean();
                      invalidateStudentReads(self->m_container);
                      emit self->saved(outcome.stored->id);
                      if (self->m_navigation.back) {
                          self->m_navigation.back();
                      } else if (self->m_navigation.go) {
                          self->m_navigation.go(QStringLiteral("/dashboard/students/list"));
                      }
                  });
}

// Leaves the form when its student no longer exists, whether that came out while reading or while
// saving. It is marked clean first, because there is no record left to save the typed text to, and
// the reads are invalidated so that the list drops the student.
void StudentFormScreen::leaveRemovedStudent()
{
    m_guard->markClean();
    invalidateStudentReads(m_container);
    Toast::show(this, QStringLiteral("This student was removed elsewhere."), ToastKind::info, 4000);
    if (m_navigation.go) {
        m_navigation.go(QStringLiteral("/dashboard/students/list"));
    }
}

} // namespace veltra::students
