/*
 * Builds the shared form inputs on Qt widgets and runs their lookups and checks. Edits lead to a
 * validator or to an asynchronous lookup, whose coroutine holds a QPointer because the field can
 * be deleted while it waits; a counter or a comparison with the current text drops late answers.
 * The PIN field stores the records of its last lookup before applying a locality, since the choice
 * is matched against them. The date field keeps text and value apart: text that cannot be read
 * leaves the value as it was.
 */
#include "core/forms/form_fields.h"

#include "core/forms/input_formatter_service.h"
#include "core/forms/validation_engine.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/wheel_guard.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/safe_date.h"
#include "core/presentation/kit_theme_icon.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QProgressBar>
#include <QSet>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::forms {

using theme::AppTheme;
using theme::TextStyle;

namespace {

QLabel *formFieldsHelper(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("kitText", QStringLiteral("muted"));
    label->setFont(AppTheme::font(TextStyle::bodySmall));
    label->setWordWrap(true);
    return label;
}

// A search over the master data: waits for it to load, then asks it; none installed gives nothing.
SearchableDropdown::Search formFieldsMasterSearch(std::function<QStringList(master_data::MasterDataService &, const QString &)> ask)
{
    return [ask](QString text) -> QCoro::Task<QStringList> {
        // Looked up at each search rather than when the field is built, so a service installed
        // later is still found. The local pointer is held across the wait.
        const auto service = master_data::MasterDataService::instance();
        if (!service) {
            co_return QStringList {};
        }
        co_await service->ensureLoaded();
        // Runs after the wait, so a callback that reads another field, as the district search
        // does, sees that field's text as it stands now and not as it stood when the key was
        // pressed.
        co_return ask(*service, text);
    };
}

// Enter while the suggestions are open takes the highlighted suggestion (the first when none is
// highlighted) and ends there: the key never reaches the field, so it does not submit the form with the
// half-typed text.
class SuggestionEnterFilter : public QObject
{
public:
    // The completer is the parent, so the filter is deleted with it and the plain completer
    // pointer stays valid. The line edit has another owner, hence the QPointer.
    SuggestionEnterFilter(QCompleter *completer, QLineEdit *edit)
        : QObject(completer)
        , m_completer(completer)
        , m_edit(edit)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event type is checked before the cast below: only a KeyPress may be treated as a
        // QKeyEvent. Returning false lets the event go on as usual.
        if (event->type() != QEvent::KeyPress || watched != m_completer->popup()) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        QAbstractItemView *popup = m_completer->popup();
        if (!popup->isVisible()) {
            return false;
        }
        // The popup has no current row until the user moves to one, so Enter right after typing
        // falls back to row 0. With no rows the index stays invalid and the text is left alone.
        QModelIndex chosen = popup->currentIndex();
        if (!chosen.isValid() && popup->model() && popup->model()->rowCount() > 0) {
            chosen = popup->model()->index(0, 0);
        }
        popup->hide();
        if (chosen.isValid() && m_edit) {
            m_edit->setText(chosen.data(Qt::DisplayRole).toString());
            // QLineEdit::setText() does not emit textEdited, so it is emitted by hand to make a
            // taken suggestion count as an edit. It also starts a new search that may replace the
            // model's rows, which is why the chosen text is read from the index first.
            emit m_edit->textEdited(m_edit->text());
        }
        // The key is consumed even when there was no row to take.
        return true;
    }

private:
    QCompleter *m_completer;
    QPointer<QLineEdit> m_edit;
};

} // namespace

AppDropdownField::AppDropdownField(const QString &label, std::vector<Item> items, const QVariant &value, QWidget *parent)
    : QWidget(parent)
    , m_combo(new QComboBox(this))
    , m_error(new QLabel(this))
    , m_items(std::move(items))
{
    presentation::WheelGuard::install();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    caption->setProperty("kitText", QStringLiteral("muted"));
    caption->setFont(AppTheme::font(TextStyle::labelLarge, QFont::DemiBold));
    caption->setBuddy(m_combo);
    layout->addWidget(caption);
    for (const Item &item : m_items) {
        m_combo->addItem(item.label, item.value);
    }
    layout->addWidget(m_combo);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_error->hide();
    layout->addWidget(m_error);
    // Set before the signal is connected and after the rows exist, because the selection is found
    // by row number.
    setValue(value);
    // QComboBox emits activated only for a choice by the user, so setValue() does not cause
    // valueChanged. The old error is hidden without running the validator again; that waits for
    // validate().
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        m_error->hide();
        emit valueChanged(m_combo->itemData(index));
    });
}

std::optional<QVariant> AppDropdownField::value() const
{
    // Tells "nothing chosen" apart from a chosen item whose own value is an invalid QVariant.
    if (m_combo->currentIndex() < 0) {
        return std::nullopt;
    }
    return m_combo->currentData();
}

void AppDropdownField::setValue(const QVariant &value)
{
    // The position in m_items doubles as the combo row, as the constructor adds them in the same
    // order. With duplicates the first one wins. For items valued 1 and 2, a value of 3 leaves -1,
    // which clears the selection, as does an invalid QVariant.
    int found = -1;
    for (int i = 0; i < int(m_items.size()); ++i) {
        if (value.isValid() && m_items[std::size_t(i)].value == value) {
            found = i;
            break;
        }
    }
    m_combo->setCurrentIndex(found);
}

void AppDropdownField::setValidator(std::function<std::optional<QString>(const std::optional<QVariant> &)> validator)
{
    m_validator = std::move(validator);
}

bool AppDropdownField::validate()
{
    // Without a validator there is no message, so the field passes and an error shown earlier is
    // hidden.
    const auto message = m_validator ? m_validator(value()) : std::nullopt;
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    return !message;
}

SearchableDropdown::SearchableDropdown(const QString &label, Search search, QWidget *parent)
    : presentation::VeltraTextField(label, parent)
    , m_search(std::move(search))
    , m_model(new QStringListModel(this))
{
    auto *completer = new QCompleter(m_model, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The search has already picked the names. Filtering them again by prefix would drop, for
    // instance, "Mahārāshtra" for a typed "Mahar", whose plain letters differ from the accented
    // ones.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setMaxVisibleItems(8);
    lineEdit()->setCompleter(completer);
    // Installed after the completer's own filter, so it sees the key first.
    completer->popup()->installEventFilter(new SuggestionEnterFilter(completer, lineEdit()));
    // textEdited comes from typing and from SuggestionEnterFilter, not from setText(), so filling
    // the field from code starts no search.
    connect(lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString &text) { fireAndForget(runSearch(text), QStringLiteral("Forms"), this, [] {}); });
}

QStringList SearchableDropdown::suggestions() const
{
    return m_model->stringList();
}

QCoro::Task<> SearchableDropdown::runSearch(QString text)
{
    QPointer<SearchableDropdown> self(this);
    // Numbers the searches. If "Ma" takes 1 and "Mah" takes 2, a late answer to "Ma" finds
    // m_generation at 2 and is dropped below.
    const int generation = ++m_generation;
    // A lambda coroutine reads its captures from the function object, not from its own frame. This
    // copy keeps that object alive through the wait even if the field, and m_search with it, is
    // destroyed.
    const Search search = m_search;
    QStringList names;
    if (search) {
        names = co_await search(text);
    }
    // Only the answer to the latest text is offered.
    if (!self || generation != self->m_generation) {
        co_return;
    }
    // An empty answer clears the names offered before, and so does a field without a search
    // function.
    self->m_model->setStringList(names);
    // Nothing to offer once the text is the one suggestion (a suggestion just taken).
    const bool taken = names.size() == 1 && names.front().compare(self->text().trimmed(), Qt::CaseInsensitive) == 0;
    // The answer may come after the user has moved on, so the popup opens only while the field
    // still has the focus.
    if (self->lineEdit()->hasFocus() && !names.isEmpty() && !taken) {
        self->lineEdit()->completer()->complete();
    }
}

SearchableDropdown *createCountryField(QWidget *parent)
{
    auto *field = new SearchableDropdown(
        QStringLiteral("Country *"),
        formFieldsMasterSearch([](master_data::MasterDataService &s, const QString &t) { return s.searchCountries(t); }),
        parent);
    // The country is checked by required() alone; unlike the state, it is not compared with the
    // list.
    field->setValidator([](const QString &value) { return ValidationEngine::required(value, QStringLiteral("Country")); });
    return field;
}

SearchableDropdown *createStateField(QWidget *parent)
{
    auto *field = new SearchableDropdown(
        QStringLiteral("State *"),
        formFieldsMasterSearch([](master_data::MasterDataService &s, const QString &t) { return s.searchStates(t); }),
        parent);
    // A state is one of the list (once the list is loaded): free text such as "Mahar" is refused.
    field->setValidator([](const QString &value) -> std::optional<QString> {
        // The missing-value message comes first, so an empty field is not told to choose from the
        // list.
        if (auto missing = ValidationEngine::required(value, QStringLiteral("State"))) {
            return missing;
        }
        const auto service = master_data::MasterDataService::instance();
        // Without a loaded list there is nothing to compare with, so the text passes rather than
        // blocking the form.
        if (!service || !service->isLoaded()) {
            return std::nullopt;
        }
        // The search only narrows the candidates; the comparison below needs the whole name.
        // "Mahar" may well find a state, but "mahar" is not equal to "maharashtra".
        const QStringList states = service->searchStates(value.trimmed());
        // "Maharashtra" is the list's "Mahārāshtra": letters compare without their accents.
        const auto folded = [](const QString &name) {
            QString plain;
            // The KD form splits an accented letter into its base and a combining mark, and the
            // marks are skipped: "ā" becomes "a" plus a macron, and only "a" is kept. Both sides
            // go through this, so "Mahārāshtra" and "MAHARASHTRA" both become "maharashtra".
            for (const QChar c : name.normalized(QString::NormalizationForm_KD)) {
                if (c.category() != QChar::Mark_NonSpacing) {
                    plain += c;
                }
            }
            return plain.toCaseFolded();
        };
        const QString typed = folded(value.trimmed());
        const bool listed = std::any_of(states.begin(), states.end(),
                                        [&](const QString &state) { return folded(state) == typed; });
        // When even the blank search finds no state, the loaded list has none to offer, and
        // refusing here would make the form impossible to save.
        if (listed || service->searchStates(QString()).isEmpty()) {
            return std::nullopt;
        }
        return QStringLiteral("Choose a state from the list");
    });
    return field;
}

SearchableDropdown *createDistrictField(presentation::VeltraTextField *stateField, QWidget *parent)
{
    // The callback can run after the state field is deleted; the QPointer is then null and the
    // search gets an empty state.
    QPointer<presentation::VeltraTextField> state(stateField);
    return new SearchableDropdown(QStringLiteral("District"),
                                  formFieldsMasterSearch([state](master_data::MasterDataService &s, const QString &t) {
                                      return s.searchDistricts(t, state ? state->text() : QString());
                                  }),
                                  parent);
}

NumericField::NumericField(const QString &label, bool required, std::optional<int> maxLength,
                           presentation::FieldValidator validator, QWidget *parent)
    : presentation::VeltraTextField(required ? label + QStringLiteral(" *") : label, parent)
{
    InputFormatterService::install(lineEdit(), InputFormatterService::numeric(maxLength));
    lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // A given validator replaces both numeric rules, the required one included; `required` then
    // affects only the star in the label. PinCodeField depends on this and passes a validator for
    // either case.
    if (validator) {
        setValidator(std::move(validator));
    } else if (required) {
        // Captures the label as handed in, so the rule gets the name without the " *" shown on
        // screen.
        setValidator([label](const QString &value) { return ValidationEngine::requiredNumericId(value, label); });
    } else {
        setValidator([label](const QString &value) { return ValidationEngine::optionalNumericId(value, label); });
    }
}

PhoneField::PhoneField(const QString &label, QWidget *parent)
    : presentation::VeltraTextField(label + QStringLiteral(" *"), parent)
{
    InputFormatterService::install(lineEdit(), InputFormatterService::phone());
    lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    setValidator([](const QString &value) { return ValidationEngine::mobile10(value); });
    auto *helper = formFieldsHelper(QStringLiteral("Exactly 10 digits"), this);
    helper->setObjectName(QStringLiteral("phoneHelper"));
    layout()->addWidget(helper);
    // textEdited reports typing only, so a number filled in by code is not checked until
    // validate() is called.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { validate(); });
}

// The four line edits are borrowed from the form and have to outlive this field, because lookUp()
// writes to them after its wait.
PinCodeField::PinCodeField(QLineEdit *state, QLineEdit *district, QLineEdit *locality, QLineEdit *country, bool required,
                           std::shared_ptr<master_data::MasterDataService> masterData, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_district(district)
    , m_locality(locality)
    , m_country(country)
    , m_required(required)
    , m_masterData(std::move(masterData))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_pin = new NumericField(QStringLiteral("PIN Code"), required, 6,
                             required ? presentation::FieldValidator([](const QString &v) { return ValidationEngine::pincode6(v); })
                                      : presentation::FieldValidator([](const QString &v) -> std::optional<QString> {
                                            return v.trimmed().isEmpty() ? std::nullopt : ValidationEngine::pin(v);
                                        }),
                             this);
    m_pin->lineEdit()->setObjectName(QStringLiteral("pinCodeInput"));
    layout->addWidget(m_pin);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pinCodeProgress"));
    // A range of 0 to 0 makes QProgressBar show a busy animation, as a lookup has no measurable
    // progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(3);
    m_progress->hide();
    layout->addWidget(m_progress);

    m_chooserBox = new QWidget(this);
    auto *chooser = new QVBoxLayout(m_chooserBox);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(4);
    // Captioned apart from the address's own "City / Village / Locality" field that the choice fills.
    auto *caption = new QLabel(QStringLiteral("Localities of this PIN *"), m_chooserBox);
    caption->setObjectName(QStringLiteral("pinCodeLocalityCaption"));
    caption->setProperty("kitText", QStringLiteral("muted"));
    caption->setFont(AppTheme::font(TextStyle::labelLarge, QFont::DemiBold));
    chooser->addWidget(caption);
    m_chooser = new QComboBox(m_chooserBox);
    m_chooser->setObjectName(QStringLiteral("pinCodeLocality"));
    m_chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chooser->addWidget(m_chooser);
    chooser->addWidget(formFieldsHelper(QStringLiteral("All localities mapped to this PIN"), m_chooserBox));
    m_chooserError = new QLabel(QStringLiteral("Select a city / village"), m_chooserBox);
    m_chooserError->setProperty("kitText", QStringLiteral("error"));
    m_chooserError->hide();
    chooser->addWidget(m_chooserError);
    m_chooserBox->hide();
    layout->addWidget(m_chooserBox);
    m_single = formFieldsHelper(QString(), this);
    m_single->setObjectName(QStringLiteral("pinCodeSingleLocality"));
    m_single->hide();
    layout->addWidget(m_single);

    // Rows and m_labels share one order, set by refreshChooser(), so the row number picks the
    // label.
    connect(m_chooser, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_labels.size()) {
            applyLocality(m_labels.at(index));
        }
    });
    connect(m_pin, &presentation::VeltraTextField::textChanged, this, &PinCodeField::onPinEdited);
    // A PIN already there is applied once the master data is in memory.
    if (m_masterData) {
        QPointer<PinCodeField> self(this);
        // The PIN is read when loading ends, not now, so the form can fill it in after
        // construction. If a lookup of the same PIN is already running, applyPin() ignores the
        // second request.
        fireAndForget(m_masterData->ensureLoaded(), QStringLiteral("Forms"), this, [self] {
            if (self && self->pin().trimmed().size() == 6) {
                self->applyPin(self->pin().trimmed());
            }
        });
    }
}

QString PinCodeField::pin() const
{
    return m_pin->text();
}

void PinCodeField::onPinEdited(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() == 6) {
        // Skips a PIN whose answer is already in, for instance when only surrounding spaces
        // changed.
        if (trimmed != m_lastApplied) {
            applyPin(trimmed);
        }
        return;
    }
    // Forgetting the last PIN lets the same one be looked up again: 400001, cut to 40000 and
    // completed once more, asks a second time. The address fields keep their text; only the lookup
    // results go.
    m_lastApplied.clear();
    clearLookup();
}

void PinCodeField::clearLookup()
{
    m_records.clear();
    m_labels.clear();
    m_selected.reset();
    refreshChooser();
}

void PinCodeField::applyPin(const QString &pin)
{
    // A second request for the PIN already running is ignored, but a different PIN starts at once
    // beside the running one, and lookUp() sorts out which answer counts.
    if (pin.trimmed().size() != 6 || !m_masterData || (m_loading && m_running == pin)) {
        return;
    }
    // Both are set before lookUp() starts, since it compares m_running with its own PIN when it
    // finishes.
    m_loading = true;
    m_running = pin;
    refreshChooser();
    fireAndForget(lookUp(pin), QStringLiteral("Forms"));
}

QCoro::Task<> PinCodeField::lookUp(QString pin)
{
    QPointer<PinCodeField> self(this);
    // This copy keeps the service alive through the wait even if the field is destroyed meanwhile.
    const auto service = m_masterData;
    std::vector<master_data::PincodeRecord> records;
    bool failed = false;
    try {
        records = co_await service->resolvePincode(pin);
    } catch (const std::exception &) {
        // Only noted here; the field may be gone by now, so it is not touched until the check of
        // self below.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    // Only the lookup started last ends the busy state. If 400001 is still running when 411001
    // starts, the answer to 400001 finds m_running at 411001 and leaves the progress bar on.
    if (self->m_running == pin) {
        self->m_running.clear();
        self->m_loading = false;
    }
    // A newer PIN wins: the answer to one the field no longer holds is dropped.
    if (self->pin().trimmed() != pin) {
        self->refreshChooser();
        co_return;
    }
    // Set for a failed lookup too, so the same PIN is not asked again until the text has had
    // another length in between.
    self->m_lastApplied = pin;
    if (failed) {
        self->clearLookup();
        co_return;
    }
    QStringList labels;
    QSet<QString> seen;
    for (const auto &record : records) {
        // A record offers both its post office and its city, without regard to case in duplicates;
        // the first spelling stays. Records Fort/Mumbai and Kalbadevi/mumbai give Fort, Mumbai and
        // Kalbadevi, sorted below to Fort, Kalbadevi, Mumbai.
        for (const QString &raw : {record.postOffice, record.city}) {
            const QString label = raw.trimmed();
            if (!label.isEmpty() && !seen.contains(label.toLower())) {
                seen.insert(label.toLower());
                labels << label;
            }
        }
    }
    std::sort(labels.begin(), labels.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // The first record fills the address until a locality is chosen; applyLocality() may then
    // replace state and district with those of the matching record. An unknown PIN leaves the
    // address untouched.
    if (!records.empty()) {
        self->m_state->setText(records.front().state);
        self->m_district->setText(records.front().district);
        self->m_country->setText(QStringLiteral("India"));
    }
    std::optional<QString> selected;
    // A single label is taken whatever the locality field holds, and applyLocality() writes it
    // there.
    if (labels.size() == 1) {
        selected = labels.first();
    } else if (labels.size() > 1) {
        for (const QString &label : labels) {
            // The comparison ignores case, and the list's spelling is the one kept: a typed "fort"
            // selects "Fort".
            if (label.compare(self->m_locality->text().trimmed(), Qt::CaseInsensitive) == 0) {
                selected = label;
                break;
            }
        }
        // A locality the office typed that the PIN's list does not name (the town rather than its post
        // office) is kept as typed: the list stays offered beside it.
        if (!selected && !self->m_locality->text().trimmed().isEmpty()) {
            selected = self->m_locality->text().trimmed();
        }
    }
    // Stored before applyLocality() runs, because it searches m_records.
    self->m_records = std::move(records);
    self->m_labels = labels;
    self->m_selected = selected;
    self->refreshChooser();
    // A typed locality outside the list is not applied, so state and district stay those of the
    // first record.
    if (selected && labels.contains(*selected)) {
        self->applyLocality(*selected);
    }
}

void PinCodeField::applyLocality(const QString &label)
{
    const QString wanted = label.trimmed();
    const master_data::PincodeRecord *match = nullptr;
    // Post offices are tried before cities, as one name can be the post office of one record and
    // the city of another, and the post office is the narrower match. A label found in neither
    // falls back to the first record. With no records, only locality and country are written.
    for (const auto &record : m_records) {
        if (record.postOffice.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
            match = &record;
            break;
        }
    }
    if (!match) {
        for (const auto &record : m_records) {
            if (record.city.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
                match = &record;
                break;
            }
        }
    }
    if (!match && !m_records.empty()) {
        match = &m_records.front();
    }
    if (match) {
        m_state->setText(match->state);
        m_district->setText(match->district);
    }
    m_locality->setText(label);
    m_country->setText(QStringLiteral("India"));
    m_selected = label;
    m_chooserError->hide();
    refreshChooser();
}

void PinCodeField::refreshChooser()
{
    m_progress->setVisible(m_loading);
    const bool several = m_labels.size() > 1;
    m_chooserBox->setVisible(several);
    {
        // Clearing and refilling change the current row; with signals blocked, listeners do not
        // take that for a choice.
        const QSignalBlocker quiet(m_chooser);
        m_chooser->clear();
        if (several) {
            m_chooser->addItems(m_labels);
            // Without a selection, or with a typed locality the list lacks, the index is -1 and
            // the chooser shows no row.
            m_chooser->setCurrentIndex(m_selected ? int(m_labels.indexOf(*m_selected)) : -1);
        }
    }
    // Hidden while loading, so the locality of the previous PIN does not stand beside the new one.
    // The size test also guards the call to first() below.
    const bool single = m_labels.size() == 1 && !m_loading;
    m_single->setVisible(single);
    m_single->setText(single ? QStringLiteral("Locality: ") + m_labels.first() : QString());
}

bool PinCodeField::validate()
{
    // Runs first and does not return early, so the PIN's error and the chooser's can show
    // together.
    bool valid = m_pin->validate();
    // Several localities: one is chosen from the list, or typed into the locality field.
    if (m_required && m_labels.size() > 1 && m_locality->text().trimmed().isEmpty()) {
        m_chooserError->show();
        valid = false;
    }
    return valid;
}

SafeDateField::SafeDateField(const QString &label, std::optional<QDateTime> value, QWidget *parent)
    : presentation::VeltraTextField(label, parent)
{
    setHint(QStringLiteral("dd/MM/yyyy"));
    lineEdit()->setInputMethodHints(Qt::ImhDate);
    m_calendar = lineEdit()->addAction(presentation::kitThemeIcon(presentation::icons::kCalendarMonth,
                                                                 &theme::ThemeData::bodyText, 18),
                                       QLineEdit::TrailingPosition);
    m_calendar->setObjectName(QStringLiteral("safeDateCalendar"));
    m_calendar->setToolTip(QStringLiteral("Calendar"));
    connect(m_calendar, &QAction::triggered, this, &SafeDateField::openCalendar);
    setValue(std::move(value));
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        // The shortest day-first date with a four-digit year, such as 1/1/1985, has eight
        // characters; shorter text is not read while typing. The quiet read keeps an unfinished
        // date from raising an error.
        if (text.size() >= 8) {
            readEntry(true);
        }
    });
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { readEntry(); });
    // QLineEdit emits editingFinished on Enter as well, so one key press can read the entry twice;
    // a listener of dateChanged has to accept the same date again.
    connect(lineEdit(), &QLineEdit::returnPressed, this, [this] { readEntry(); });
}

void SafeDateField::setValue(std::optional<QDateTime> value)
{
    m_value = value;
    // The dereference relies on isUnknown() answering true for a missing value. An unknown date
    // shows as an empty field, while m_value keeps what the owner passed. No dateChanged is sent,
    // as the owner already knows the value.
    const QString shown = SafeDate::isUnknown(value) ? QString() : value->toString(QStringLiteral("dd/MM/yyyy"));
    if (shown != text()) {
        setText(shown);
    }
}

void SafeDateField::setBirthDate(bool birthDate)
{
    // Text already in the field is not read again here; the bounds apply from the next read and
    // the next opening of the calendar.
    m_birthDate = birthDate;
}

std::expected<QDateTime, QString> SafeDateField::read(const QString &entry) const
{
    auto date = SafeDate::readEntry(entry);
    // The bounds are checked only on a date that could be read, so an unreadable text reports its
    // own error. readEntry() and entryProblem() both come through here and so judge by one rule.
    if (date && m_birthDate) {
        if (auto problem = SafeDate::birthDateProblem(date->date(), Clock::instance().now().date())) {
            return std::unexpected(*problem);
        }
    }
    return date;
}

std::optional<QString> SafeDateField::entryProblem() const
{
    if (text().trimmed().isEmpty()) {
        return std::nullopt;
    }
    const auto date = read(text());
    return date ? std::nullopt : std::optional<QString>(date.error());
}

bool SafeDateField::checkEntry()
{
    if (text().trimmed().isEmpty()) {
        return true;
    }
    // May rewrite the text, as in 1/1/1985 to 01/01/1985; the check below then judges the text now
    // shown.
    readEntry();
    return !entryProblem();
}

void SafeDateField::readEntry(bool quiet)
{
    const QString entry = text();
    if (entry.trimmed().isEmpty()) {
        setErrorText(QString());
        if (m_value) {
            m_value.reset();
        }
        emit dateChanged(std::nullopt);
        return;
    }
    // While typing, a year-first date is read once its day has two digits ("1985-05-1" may go on).
    static const QRegularExpression unfinished(QStringLiteral("^\\s*[0-9]{4}[-/][0-9]{1,2}[-/][0-9]\\s*$"));
    // Applies only while typing: once the field is left, "1985-05-1" goes to read() as it stands.
    if (quiet && unfinished.match(entry).hasMatch()) {
        return;
    }
    const auto date = read(entry);
    if (!date) {
        // The text stands as typed for the office to mend; a form refuses to save while it does.
        if (!quiet || !errorText().isEmpty()) {
            // While typing, an error already showing follows the new text, but a first one waits
            // until the field is left. m_value still holds the last date taken.
            setErrorText(date.error());
        }
        return;
    }
    accept(*date);
}

void SafeDateField::accept(const QDateTime &date)
{
    setErrorText(QString());
    // Stored before the text changes and the signal goes out, so a listener that calls value()
    // gets the new date.
    m_value = date;
    const QString shown = date.toString(QStringLiteral("dd/MM/yyyy"));
    if (text() != shown) {
        setText(shown);
    }
    emit dateChanged(date);
}

void SafeDateField::openCalendar()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("safeDatePicker"));
    dialog.setWindowTitle(label());
    auto *layout = new QVBoxLayout(&dialog);
    auto *calendar = new QCalendarWidget(&dialog);
    calendar->setObjectName(QStringLiteral("safeDatePickerCalendar"));
    const QDate today = Clock::instance().now().date();
    // Outside birth dates, a today in 2025 gives 1 January 2030 as the latest day.
    if (m_birthDate) {
        calendar->setMinimumDate(today.addYears(-120));
        calendar->setMaximumDate(today);
    } else {
        calendar->setMinimumDate(QDate(1950, 1, 1));
        calendar->setMaximumDate(QDate(today.year() + 5, 1, 1));
    }
    // Set after the limits, because QCalendarWidget keeps the selection within them: a stored date
    // before the earliest day opens on that day.
    calendar->setSelectedDate(SafeDate::isUnknown(m_value) ? today : m_value->date());
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double click or Enter on a day closes the dialog as OK does.
    connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    // exec() blocks until the dialog closes, and cancelling changes nothing. The picked day goes
    // to accept() without read(), so for a date of birth the calendar's limits stand in for the
    // bounds check.
    if (dialog.exec() == QDialog::Accepted) {
        // The start of the picked day, as a typed date gives it (01:00 where the clocks skip midnight).
        accept(localDateTime(calendar->selectedDate(), 0));
        // Emitted by hand because the text was set by code and not typed; it comes after accept(),
        // so it carries the rewritten text.
        emit edited(text());
    }
}

} // namespace veltra::forms
