#pragma once

#include "core/master_data/master_data_service.h"
#include "core/presentation/veltra_text_field.h"

#include <QDateTime>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <expected>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStringListModel;
class QAction;

namespace veltra::forms {

// The shared input widgets of the record forms. Each draws the kit's labelled field; the owning form reads
// the values from the fields (or from the line edits it hands in) when it saves.

// A labelled drop-down. It shows `value` only when one of the items carries it; a stale value leaves it
// with nothing selected.
class AppDropdownField : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString label;
        QVariant value;
    };
    AppDropdownField(const QString &label, std::vector<Item> items, const QVariant &value, QWidget *parent = nullptr);
    std::optional<QVariant> value() const;
    void setValue(const QVariant &value);
    QComboBox *comboBox() const { return m_combo; }
    // The validator sees the chosen value (none when nothing is chosen).
    void setValidator(std::function<std::optional<QString>(const std::optional<QVariant> &)> validator);
    bool validate();

signals:
    void valueChanged(const QVariant &value);

private:
    QComboBox *m_combo;
    QLabel *m_error;
    std::vector<Item> m_items;
    std::function<std::optional<QString>(const std::optional<QVariant> &)> m_validator;
};

// A type-ahead text field: every edit asks `search` for names and offers them below the field; choosing
// one writes it into the field; free typing stays too.
class SearchableDropdown : public presentation::VeltraTextField
{
    Q_OBJECT
public:
    using Search = std::function<QCoro::Task<QStringList>(QString text)>;
    SearchableDropdown(const QString &label, Search search, QWidget *parent = nullptr);
    // The names last offered.
    QStringList suggestions() const;

private:
    QCoro::Task<> runSearch(QString text);

    Search m_search;
    QStringListModel *m_model;
    int m_generation = 0;
};

// "Country *", "State *" and "District" over the address master data (none when it is not installed).
SearchableDropdown *createCountryField(QWidget *parent = nullptr);
SearchableDropdown *createStateField(QWidget *parent = nullptr);
// The district search passes the state typed in `stateField` at that moment.
SearchableDropdown *createDistrictField(presentation::VeltraTextField *stateField, QWidget *parent = nullptr);

// Digits only (at most `maxLength`), label + " *" when required; validator: the given one, else the
// numeric-id rule.
class NumericField : public presentation::VeltraTextField
{
    Q_OBJECT
public:
    NumericField(const QString &label, bool required, std::optional<int> maxLength = std::nullopt,
                 presentation::FieldValidator validator = {}, QWidget *parent = nullptr);
};

// label + " *", "Exactly 10 digits" under it, at most 10 digits, checked on every edit.
class PhoneField : public presentation::VeltraTextField
{
    Q_OBJECT
public:
    explicit PhoneField(const QString &label, QWidget *parent = nullptr);
};

// The PIN code with the address it names: a six-digit PIN looks up its post offices and fills the state,
// district, country and locality fields the form hands in; several localities are offered in a chooser.
class PinCodeField : public QWidget
{
    Q_OBJECT
public:
    PinCodeField(QLineEdit *state, QLineEdit *district, QLineEdit *locality, QLineEdit *country, bool required,
                 std::shared_ptr<master_data::MasterDataService> masterData = master_data::MasterDataService::instance(),
                 QWidget *parent = nullptr);

    NumericField *pinField() const { return m_pin; }
    QString pin() const;
    QStringList localityLabels() const { return m_labels; }
    std::optional<QString> selectedLocality() const { return m_selected; }
    bool isLoading() const { return m_loading; }
    void applyLocality(const QString &label);
    bool validate();

private:
    void onPinEdited(const QString &text);
    void applyPin(const QString &pin);
    QCoro::Task<> lookUp(QString pin);
    void clearLookup();
    void refreshChooser();

    NumericField *m_pin;
    QProgressBar *m_progress;
    QWidget *m_chooserBox;
    QComboBox *m_chooser;
    QLabel *m_chooserError;
    QLabel *m_single;
    QLineEdit *m_state;
    QLineEdit *m_district;
    QLineEdit *m_locality;
    QLineEdit *m_country;
    bool m_required;
    std::shared_ptr<master_data::MasterDataService> m_masterData;
    std::vector<master_data::PincodeRecord> m_records;
    QStringList m_labels;
    std::optional<QString> m_selected;
    bool m_loading = false;
    QString m_running;
    QString m_lastApplied;
};

// A date typed day first or picked from a calendar; it reads any form SafeDate reads and rewrites it as
// "dd/MM/yyyy".
class SafeDateField : public presentation::VeltraTextField
{
    Q_OBJECT
public:
    SafeDateField(const QString &label, std::optional<QDateTime> value, QWidget *parent = nullptr);
    std::optional<QDateTime> value() const { return m_value; }
    // A new value from the owner; the text follows when it differs from what is shown.
    void setValue(std::optional<QDateTime> value);
    // Opens the calendar (earliest 1 January 1950, latest 1 January of next year plus four; a date of birth:
    // 120 years back to today).
    void openCalendar();
    // A date of birth: not in the future, nor more than 120 years back.
    void setBirthDate(bool birthDate);
    // What is wrong with the text typed (an unreadable or impossible date, a date of birth out of bounds);
    // nothing for a good date or an empty field.
    std::optional<QString> entryProblem() const;
    // Reads the text typed as leaving the field does: shows its problem or takes the date. True for a good
    // date or an empty field. A form saves nothing while it answers false: the value is then still the last
    // date read.
    bool checkEntry();

signals:
    // The date read, or none when the text was cleared.
    void dateChanged(std::optional<QDateTime> date);

private:
    // `quiet`: while typing, a text that is not a date yet shows no error.
    void readEntry(bool quiet = false);
    void accept(const QDateTime &date);
    std::expected<QDateTime, QString> read(const QString &entry) const;

    std::optional<QDateTime> m_value;
    QAction *m_calendar;
    bool m_birthDate = false;
};

} // namespace veltra::forms
