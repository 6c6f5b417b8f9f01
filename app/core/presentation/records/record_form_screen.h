#pragma once

// The add/edit page of the record screens (teachers, parents, staff): a centred column of at most
// kMaxFormWidth with labelled sections, the address block (PIN code, locality, state, district, country),
// the document buttons and the save button. A screen builds its own fields between beginForm() and
// finishForm() and keeps its record type; this class keeps the page, the busy states and the flow:
//
//     beginForm();
//     form()->addSection("Personal Info");
//     addText("First Name", "FirstName", "First Name", true);      // looked up by its first argument
//     addChoice("Gender", {"Male", "Female"}, "Male", "teacherGender");
//     addAddress(...);
//     finishForm();                                                  // documents, save button, tab order
//
// Tab walks the fields in the order they were added, with the PIN code before the locality and the state,
// district and country after it, then the document buttons and the save button. save() validates every
// field and the address widgets, then calls submit(); the screen reports back through finishSave().

#include "core/presentation/records/record_navigation.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace veltra {
class Failure;
}

namespace veltra::forms {
class AppDropdownField;
class PinCodeField;
class SearchableDropdown;
} // namespace veltra::forms

namespace veltra::presentation {

class FormView;
class ResponsiveFormRow;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;

class RecordFormScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxFormWidth = 800;

    // A document button: label, kind and category of the upload page.
    struct DocumentButton
    {
        QString label;
        QString kind;
        QString category;
    };

    ~RecordFormScreen() override;

    FormView *form() const { return m_form; }
    // A text field by the name it was added under.
    VeltraTextField *field(const QString &name) const { return m_fields.value(name); }
    forms::PinCodeField *pinCodeField() const { return m_pin; }
    VeltraTextField *stateField() const;
    VeltraTextField *districtField() const;
    VeltraTextField *countryField() const;
    VeltraPrimaryButton *saveButton() const { return m_saveButton; }
    QPushButton *documentButton(const QString &label) const { return m_documentButtons.value(label); }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }

    // The upload page of a document button: with the record's id as owner when it has one, none for a new
    // record.
    QString documentRoute(const DocumentButton &button) const;
    // Validates and, when every field passes, saves.
    void save();

protected:
    struct Setup
    {
        // The start of every object name ("teacher": "teacherFormScroll", "teacherSave", ...).
        QString prefix;
        QString title;
        QString saveLabel;
        // Where back goes when the screen is not inside the main frame.
        QString listRoute;
        std::vector<DocumentButton> documents;
    };
    // Document buttons of `rows` (label and kind): the photo under "Identity", the others under `category`.
    static std::vector<DocumentButton> documentButtonsOf(std::initializer_list<std::pair<const char *, const char *>> rows,
                                                         const QString &category);

    RecordFormScreen(RecordNavigation navigation, Setup setup, QWidget *parent);

    const QString &prefix() const { return m_setup.prefix; }
    void beginForm();
    // A text field under `key` in the form, looked up as `name`; a required one refuses only an empty value
    // (spaces pass) with "Required".
    VeltraTextField *addText(const QString &name, const QString &key, const QString &label, bool required,
                             ResponsiveFormRow *row = nullptr);
    // A text field of the screen's own kind (a date field, ...) on its own row, in the tab order, validated
    // with the others on save.
    void addOwnField(VeltraTextField *field);
    // A drop-down of `values` (label = value) on its own row.
    forms::AppDropdownField *addChoice(const QString &label, const QStringList &values, const QString &initial,
                                       const QString &objectName);
    // The address block after the address line: PIN code, locality (`city`), state, district and country
    // ("India" to start with). The PIN code fills the others.
    void addAddress(const QString &cityName, const QString &cityKey);
    void finishForm();

    void setText(const QString &name, const QString &value);
    QString text(const QString &name) const;
    // State and country, then the PIN last: its look-up fills the address fields from the code, as typing it
    // would.
    void fillAddress(const QString &state, const QString &country, const QString &pincode);
    QString stateText() const;
    QString countryText() const;
    QString pinCode() const;

    // The id documents are filed under; empty while the record is new.
    virtual QString ownerId() const = 0;
    // Saves the record of the fields (valid by then); ends with finishSave().
    virtual void submit() = 0;

    void beginLoad();
    // Ends the load; false (after showing the failure) when it failed.
    bool finishLoad(const Failure *failure);
    // Ends the save; false (after showing the failure) when it failed, else the form counts as clean.
    bool finishSave(const Failure *failure);
    // Back to the previous page, or the list.
    void returnToList();

    RecordNavigation m_navigation;

private:
    void chainTabOrder();

    Setup m_setup;
    ScreenFrame *m_frame = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QWidget *m_page = nullptr;
    FormView *m_form = nullptr;
    QMap<QString, VeltraTextField *> m_fields;
    QList<QWidget *> m_tabOrder;
    QList<VeltraTextField *> m_ownFields;
    QWidget *m_city = nullptr;
    forms::PinCodeField *m_pin = nullptr;
    forms::SearchableDropdown *m_state = nullptr;
    forms::SearchableDropdown *m_district = nullptr;
    forms::SearchableDropdown *m_country = nullptr;
    VeltraPrimaryButton *m_saveButton = nullptr;
    QMap<QString, QPushButton *> m_documentButtons;
    bool m_loading = false;
    // The edited record could not be read: the form stays read-only.
    bool m_unreadable = false;
    bool m_saving = false;
};

} // namespace veltra::presentation
