/*
 * Builds the form shared by employee records and converts its widgets to and from the values that
 * fillEmployee and readEmployee exchange with a record. A derived screen has to call
 * buildEmployeeForm first, because it creates the date and choice fields that the other methods
 * use without a null check. Text fields are looked up by label, so the labels here must match the
 * strings in those two templates exactly.
 */
#include "core/presentation/records/employee_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"

#include <QDateTime>
#include <QLineEdit>

namespace veltra::presentation {

EmployeeFormScreen::~EmployeeFormScreen() = default;

const std::vector<RecordFormScreen::DocumentButton> &EmployeeFormScreen::documentButtons()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const std::vector<DocumentButton> buttons =
        documentButtonsOf({{"Profile Photo", "ProfilePhoto"},
                           {"Aadhaar Card", "AadhaarCard"},
                           {"Resume", "Resume"},
                           {"Qualification Certificates", "QualificationCertificates"},
                           {"Experience Certificates", "ExperienceCertificates"},
                           {"Police Verification", "PoliceVerification"},
                           {"Joining Documents", "JoiningDocuments"}},
                          QStringLiteral("Joining"));
    return buttons;
}

VeltraTextField *EmployeeFormScreen::addLabelled(const QString &label, ResponsiveFormRow *row)
{
    // The key is the label without spaces, brackets and slashes: "Experience (Years)" gives
    // "ExperienceYears".
    QString key = label;
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char('/'));
    return addText(label, key, label, true, row);
}

// Fields appear in the order of these calls, all between beginForm and finishForm. `professional`
// runs right after its section is opened, so the screen's own rows stand above Qualification.
void EmployeeFormScreen::buildEmployeeForm(const std::function<void()> &professional)
{
    const QString prefix = this->prefix();
    beginForm();
    form()->addSection(QStringLiteral("Personal Info"));
    addLabelled(QStringLiteral("Employee ID"));
    auto *names = form()->addRow();
    addLabelled(QStringLiteral("First Name"), names);
    addLabelled(QStringLiteral("Last Name"), names);
    // A new employee is saved with the date of birth the office types, never a made-up one; an edited
    // record keeps what it has when the field is left empty.
    m_dateOfBirth = new forms::SafeDateField(QStringLiteral("Date of Birth"), std::nullopt);
    m_dateOfBirth->setObjectName(prefix + QStringLiteral("DateOfBirth"));
    m_dateOfBirth->setRequired(true);
    m_dateOfBirth->setBirthDate(true);
    // A problem with the typed entry is reported for new and existing records alike. A missing
    // date is refused here only while ownerId() is empty; otherwise readEmployee leaves the stored
    // date alone.
    m_dateOfBirth->setValidator([this](const QString &) -> std::optional<QString> {
        if (auto problem = m_dateOfBirth->entryProblem()) {
            return problem;
        }
        if (!m_dateOfBirth->value() && ownerId().isEmpty()) {
            return QStringLiteral("Date of Birth is required");
        }
        return std::nullopt;
    });
    addOwnField(m_dateOfBirth);
    m_gender = addChoice(QStringLiteral("Gender"), {QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Other")},
                         QStringLiteral("Male"), prefix + QStringLiteral("Gender"));

    form()->addSection(QStringLiteral("Professional Details"));
    professional();
    auto *qualification = form()->addRow();
    addLabelled(QStringLiteral("Qualification"), qualification);
    // The hint steers on-screen keyboards but does not filter what is typed, so wholeNumber still
    // has to cope with other text.
    addLabelled(QStringLiteral("Experience (Years)"), qualification)->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_status = addChoice(QStringLiteral("Employment Status"),
                         {QStringLiteral("Full-Time"), QStringLiteral("Part-Time"), QStringLiteral("Contract")},
                         QStringLiteral("Full-Time"), prefix + QStringLiteral("EmploymentStatus"));

    form()->addSection(QStringLiteral("Contact & Emergency"));
    auto *contact = form()->addRow();
    addLabelled(QStringLiteral("Mobile"), contact)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    addLabelled(QStringLiteral("Email"), contact)->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    auto *emergency = form()->addRow();
    addLabelled(QStringLiteral("Emergency Name"), emergency);
    addLabelled(QStringLiteral("Emergency Number"), emergency)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    addLabelled(QStringLiteral("Emergency Relation"));

    form()->addSection(QStringLiteral("Address"));
    addLabelled(QStringLiteral("Address"));
    // The second argument is the same key that addLabelled would derive from this label.
    addAddress(QStringLiteral("City / Village / Locality"), QStringLiteral("CityVillageLocality"));
    finishForm();
}

void EmployeeFormScreen::setChoices(const QString &gender, const QString &employmentStatus)
{
    m_gender->setValue(gender);
    m_status->setValue(employmentStatus);
}

// With nothing chosen, an edited "Contract" record stays "Contract", while a new record gets
// "Full-Time". Using the fallback for both would overwrite stored values on save.
QString EmployeeFormScreen::choiceOr(const forms::AppDropdownField *choice, const QString &current,
                                     const QString &fallback, bool editing)
{
    if (const auto value = choice->value()) {
        return value->toString();
    }
    return editing ? current : fallback;
}

// readEmployee calls this for new records only; on an edited one it would replace the id and the
// joining date.
void EmployeeFormScreen::newEmployee(QString &id, QDateTime &joiningDate)
{
    id = IdGenerator::instance().uuidV4();
    joiningDate = Clock::instance().now();
}

void EmployeeFormScreen::setDateOfBirth(const QDateTime &date)
{
    // An invalid date empties the field instead of showing a wrong day, and readEmployee then
    // skips the field, so the record keeps what it had.
    m_dateOfBirth->setValue(date.isValid() ? std::optional<QDateTime>(date) : std::nullopt);
}

std::optional<QDateTime> EmployeeFormScreen::dateOfBirth() const
{
    return m_dateOfBirth->value();
}

int EmployeeFormScreen::wholeNumber(const QString &text)
{
    // " 12 " gives 12; empty text, "3.5" and numbers too large for an int all fail to convert and
    // give 0.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace veltra::presentation
