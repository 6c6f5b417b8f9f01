#pragma once

// The add/edit page of an employee record (teachers, staff): "Personal Info" (employee code, names,
// gender), "Professional Details" (the screen's own rows, qualification, experience, employment status),
// "Contact & Emergency", "Address" with the address block, and the document buttons. Every text field is
// required and looked up by its label; a new record needs its date of birth. A new record gets a fresh id,
// now as joining date, and is active.

#include "core/presentation/records/record_form_screen.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace veltra::forms {
class SafeDateField;
}

namespace veltra::presentation {

class EmployeeFormScreen : public RecordFormScreen
{
    Q_OBJECT
public:
    ~EmployeeFormScreen() override;

    // The seven document buttons of an employee.
    static const std::vector<DocumentButton> &documentButtons();

    forms::AppDropdownField *genderField() const { return m_gender; }
    forms::AppDropdownField *employmentStatusField() const { return m_status; }
    forms::SafeDateField *dateOfBirthField() const { return m_dateOfBirth; }

protected:
    using RecordFormScreen::RecordFormScreen;

    // `professional` adds the rows that open the professional section.
    void buildEmployeeForm(const std::function<void()> &professional);
    // A required text field looked up by its label.
    VeltraTextField *addLabelled(const QString &label, ResponsiveFormRow *row = nullptr);

    // Writes the shared fields of `e` into the form, the PIN code last; the screen's own fields go first.
    template<typename E> void fillEmployee(const E &e)
    {
        setText(QStringLiteral("Employee ID"), e.employeeId);
        setText(QStringLiteral("First Name"), e.firstName);
        setText(QStringLiteral("Last Name"), e.lastName);
        setText(QStringLiteral("Qualification"), e.qualification);
        setText(QStringLiteral("Experience (Years)"), QString::number(e.experienceYears));
        setText(QStringLiteral("Mobile"), e.mobile);
        setText(QStringLiteral("Email"), e.email);
        setText(QStringLiteral("Emergency Name"), e.emergencyContactName);
        setText(QStringLiteral("Emergency Number"), e.emergencyContactNumber);
        setText(QStringLiteral("Emergency Relation"), e.emergencyContactRelation);
        setText(QStringLiteral("Address"), e.address);
        setText(QStringLiteral("City / Village / Locality"), e.city);
        setChoices(e.gender, e.employmentStatus);
        setDateOfBirth(e.dateOfBirth);
        fillAddress(e.state, e.country, e.pincode);
    }

    // The shared fields of the form into `e`: the loaded record when editing (fields the form does not show
    // stay as loaded), else a new one.
    template<typename E> void readEmployee(E &e, bool editing) const
    {
        if (!editing) {
            newEmployee(e.id, e.joiningDate);
            e.active = true;
            e.archived = false;
        }
        if (const auto born = dateOfBirth()) {
            e.dateOfBirth = *born;
        }
        e.employeeId = text(QStringLiteral("Employee ID"));
        e.firstName = text(QStringLiteral("First Name"));
        e.lastName = text(QStringLiteral("Last Name"));
        e.gender = choiceOr(m_gender, e.gender, QStringLiteral("Male"), editing);
        e.qualification = text(QStringLiteral("Qualification"));
        e.experienceYears = wholeNumber(text(QStringLiteral("Experience (Years)")));
        e.employmentStatus = choiceOr(m_status, e.employmentStatus, QStringLiteral("Full-Time"), editing);
        e.mobile = text(QStringLiteral("Mobile"));
        e.email = text(QStringLiteral("Email"));
        e.emergencyContactName = text(QStringLiteral("Emergency Name"));
        e.emergencyContactNumber = text(QStringLiteral("Emergency Number"));
        e.emergencyContactRelation = text(QStringLiteral("Emergency Relation"));
        e.address = text(QStringLiteral("Address"));
        e.city = text(QStringLiteral("City / Village / Locality"));
        e.state = stateText();
        e.country = countryText();
        e.pincode = pinCode();
    }

    // The chosen value of `choice`; with none, `fallback` for a new record and `current` when editing.
    static QString choiceOr(const forms::AppDropdownField *choice, const QString &current, const QString &fallback,
                            bool editing);

private:
    static void newEmployee(QString &id, QDateTime &joiningDate);
    void setDateOfBirth(const QDateTime &date);
    std::optional<QDateTime> dateOfBirth() const;
    // The trimmed text as a whole number, else 0.
    static int wholeNumber(const QString &text);
    void setChoices(const QString &gender, const QString &employmentStatus);

    forms::AppDropdownField *m_gender = nullptr;
    forms::AppDropdownField *m_status = nullptr;
    forms::SafeDateField *m_dateOfBirth = nullptr;
};

} // namespace veltra::presentation
