/*
 * Builds the add/edit page of a record and runs its load and save flow. Between beginForm() and
 * finishForm() the adding methods place fields in the form and note them in m_tabOrder, which
 * finishForm() turns into the Tab order. Loading is bracketed by beginLoad() and finishLoad(), and
 * saving runs from save() through the subclass's submit() to finishSave(). The flags m_loading,
 * m_saving and m_unreadable are shared by these steps and decide whether save() does anything.
 */
#include "core/presentation/records/record_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/failure.h"
#include "core/presentation/kit_theme_icon.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::presentation {

// The kind, not the label, picks the category, and case matters. With category "Staff", the kind
// "ProfilePhoto" goes under "Identity" and "Resume" under "Staff".
std::vector<RecordFormScreen::DocumentButton>
RecordFormScreen::documentButtonsOf(std::initializer_list<std::pair<const char *, const char *>> rows,
                                    const QString &category)
{
    std::vector<DocumentButton> out;
    for (const auto &[label, kind] : rows) {
        const QString k = QString::fromLatin1(kind);
        out.push_back({QString::fromLatin1(label), k,
                       k.contains(QLatin1String("Photo")) ? QStringLiteral("Identity") : category});
    }
    return out;
}

// Only stores its arguments. The widgets stay null until the subclass calls beginForm(), and the
// save button until finishForm().
RecordFormScreen::RecordFormScreen(RecordNavigation navigation, Setup setup, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
    , m_setup(std::move(setup))
{
}

RecordFormScreen::~RecordFormScreen() = default;

void RecordFormScreen::beginForm()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(m_setup.title, this);
    layout->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setObjectName(m_setup.prefix + QStringLiteral("FormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(m_page);
    centre->setContentsMargins(0, 0, 0, 24);
    m_column = new QWidget(m_page);
    m_column->setMaximumWidth(kMaxFormWidth);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(16);
    // The column has the only stretch factor, so it takes the full width up to kMaxFormWidth;
    // beyond that the two spacers share the rest. At 1000 pixels that leaves about 100 on each
    // side.
    centre->addStretch(0);
    centre->addWidget(m_column, 1);
    centre->addStretch(0);

    m_form = new FormView(m_column);
    // The page has its own save button below the form, so the form's buttons are hidden; its save
    // requests still lead to save().
    m_form->saveButton()->hide();
    m_form->cancelButton()->hide();
    connect(m_form, &FormView::saveRequested, this, &RecordFormScreen::save);
    m_columnLayout->addWidget(m_form);
}

// `name` is the key for field(), text() and setText() and must be unique on the page: a second
// field of the same name would replace the first in the map.
VeltraTextField *RecordFormScreen::addText(const QString &name, const QString &key, const QString &label, bool required,
                                           ResponsiveFormRow *row)
{
    FieldValidator validator;
    if (required) {
        validator = [](const QString &value) -> std::optional<QString> {
            return value.isEmpty() ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
        };
    }
    VeltraTextField *field = m_form->addTextField(key, label, std::move(validator), row);
    m_fields.insert(name, field);
    m_tabOrder << field->lineEdit();
    return field;
}

// The field is not entered in m_fields, so field() and text() cannot find it and the screen must
// keep its pointer. m_ownFields is what lets save() validate it.
void RecordFormScreen::addOwnField(VeltraTextField *field)
{
    m_form->watch(field->lineEdit());
    m_form->addRow()->addWidget(field);
    m_tabOrder << field->lineEdit();
    m_ownFields << field;
}

// `objectName` is used whole, without the prefix. The field is not in m_ownFields, so save() does
// not call a validation on it directly.
forms::AppDropdownField *RecordFormScreen::addChoice(const QString &label, const QStringList &values,
                                                     const QString &initial, const QString &objectName)
{
    std::vector<forms::AppDropdownField::Item> items;
    for (const QString &value : values) {
        items.push_back({value, value});
    }
    auto *choice = new forms::AppDropdownField(label, std::move(items), initial);
    choice->setObjectName(objectName);
    m_form->watch(choice->comboBox());
    m_form->addRow()->addWidget(choice);
    m_tabOrder << choice->comboBox();
    return choice;
}

// Call this once before finishForm(): save(), fillAddress() and the address getters use the
// widgets made here without checking for null.
void RecordFormScreen::addAddress(const QString &cityName, const QString &cityKey)
{
    // The PIN code fills the locality, district, state and country; those fields are made first so that it
    // can write into them, and placed after it.
    auto *pinRow = m_form->addRow();
    auto *localityRow = m_form->addRow();
    // Made through addText(), so the locality is in m_fields and m_tabOrder; its place there also
    // marks where chainTabOrder() puts the PIN code.
    VeltraTextField *city = addText(cityName, cityKey, QStringLiteral("City / Village / Locality"), true, localityRow);
    m_city = city->lineEdit();
    m_state = forms::createStateField();
    m_state->setObjectName(m_setup.prefix + QStringLiteral("State"));
    localityRow->addWidget(m_state);
    auto *regionRow = m_form->addRow();
    m_district = forms::createDistrictField(m_state);
    m_district->setObjectName(m_setup.prefix + QStringLiteral("District"));
    regionRow->addWidget(m_district);
    m_country = forms::createCountryField();
    m_country->setObjectName(m_setup.prefix + QStringLiteral("Country"));
    // Set before the connections below, so the default cannot mark a new form as changed through
    // them.
    m_country->setText(QStringLiteral("India"));
    regionRow->addWidget(m_country);
    m_pin = new forms::PinCodeField(m_state->lineEdit(), m_district->lineEdit(), city->lineEdit(), m_country->lineEdit(), true);
    m_pin->setObjectName(m_setup.prefix + QStringLiteral("PinCode"));
    pinRow->addWidget(m_pin);
    // These fields are not made by addText(), so submitting and change tracking are connected by
    // hand; the locality needs no entry. The casts give the list a single element type.
    for (VeltraTextField *extra : {static_cast<VeltraTextField *>(m_state), static_cast<VeltraTextField *>(m_district),
                                   static_cast<VeltraTextField *>(m_country),
                                   static_cast<VeltraTextField *>(m_pin->pinField())}) {
        extra->setTextInputAction(TextInputAction::done);
        connect(extra, &VeltraTextField::submitted, this, &RecordFormScreen::save);
        connect(extra, &VeltraTextField::edited, m_form, &FormView::markDirty);
    }
}

void RecordFormScreen::finishForm()
{
    m_form->addSection(QStringLiteral("Documents & Media"));
    auto *documents = new QWidget;
    auto *flow = new FlowLayout(documents, 8, 8);
    for (const DocumentButton &button : m_setup.documents) {
        auto *b = new QPushButton(button.label, documents);
        b->setObjectName(m_setup.prefix + QStringLiteral("Document") + button.kind);
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(kitThemeIcon(icons::kDescription, &theme::ThemeData::onSurfaceVariant, 18));
        // The click handler keeps its own copy of the button data, while the route is built on the
        // click, so it carries the owner id the record has at that moment.
        const DocumentButton copy = button;
        connect(b, &QPushButton::clicked, this, [this, copy] { m_navigation.openOnTop(documentRoute(copy)); });
        flow->addWidget(b);
        // Labels must differ from each other, because documentButton() and chainTabOrder() look
        // the buttons up by label.
        m_documentButtons.insert(button.label, b);
    }
    m_form->addRow()->addWidget(documents);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_saveButton = new VeltraPrimaryButton(m_setup.saveLabel, m_column);
    m_saveButton->setObjectName(m_setup.prefix + QStringLiteral("Save"));
    m_saveButton->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(m_saveButton, &QPushButton::clicked, this, &RecordFormScreen::save);
    actions->addWidget(m_saveButton);
    m_columnLayout->addLayout(actions);
    m_columnLayout->addStretch();

    // Must come before setWidget(), which moves the page under the scroll area's viewport; after
    // that this cast would give null.
    auto *scroll = qobject_cast<QScrollArea *>(m_page->parentWidget());
    scroll->setWidget(m_page);
    m_frame->setBody(scroll);
    // Last, because the chain needs the document buttons and the save button to exist and to be in
    // the same window as the fields.
    chainTabOrder();
}

// Fields First Name and City become First Name, PIN code, City, State, District, Country, document
// buttons, Save. A field added after the address block comes between City and State.
void RecordFormScreen::chainTabOrder()
{
    QList<QWidget *> order;
    for (QWidget *w : m_tabOrder) {
        if (w == m_city) {
            order << m_pin->pinField()->lineEdit();
        }
        order << w;
    }
    if (m_state) {
        order << m_state->lineEdit() << m_district->lineEdit() << m_country->lineEdit();
    }
    for (const DocumentButton &button : m_setup.documents) {
        order << m_documentButtons.value(button.label);
    }
    order << m_saveButton;
    // Each call places the second widget right after the first, so the pairs must be linked from
    // front to back.
    for (int i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

// This and the two getters below are defined here because the header only declares
// SearchableDropdown, and the conversion to VeltraTextField needs the full type.
VeltraTextField *RecordFormScreen::stateField() const
{
    return m_state;
}

VeltraTextField *RecordFormScreen::districtField() const
{
    return m_district;
}

VeltraTextField *RecordFormScreen::countryField() const
{
    return m_country;
}

// `name` must have been given to addText(). An unknown name yields a null pointer that is used at
// once, here and in text(); field() can be used to test for it.
void RecordFormScreen::setText(const QString &name, const QString &value)
{
    m_fields.value(name)->setText(value);
}

QString RecordFormScreen::text(const QString &name) const
{
    return m_fields.value(name)->text();
}

// Sets neither district nor locality directly. The locality is a normal text field, set with
// setText() under the name passed to addAddress().
void RecordFormScreen::fillAddress(const QString &state, const QString &country, const QString &pincode)
{
    m_state->setText(state);
    m_country->setText(country);
    m_pin->pinField()->setText(pincode);
}

QString RecordFormScreen::stateText() const
{
    return m_state->text();
}

QString RecordFormScreen::countryText() const
{
    return m_country->text();
}

QString RecordFormScreen::pinCode() const
{
    return m_pin->pin();
}

QString RecordFormScreen::documentRoute(const DocumentButton &button) const
{
    QString route = QStringLiteral("/dashboard/documents/upload?category=") + button.category + QStringLiteral("&kind=")
        + button.kind;
    // Documents are filed under the record they belong to; one not saved yet has no id to file under.
    const QString owner = ownerId();
    if (!owner.isEmpty()) {
        route += QStringLiteral("&ownerId=") + QString::fromUtf8(QUrl::toPercentEncoding(owner));
    }
    return route;
}

// Call after finishForm(), as the save button must exist. The disabled form keeps the user from
// typing into fields that the load is about to fill.
void RecordFormScreen::beginLoad()
{
    m_loading = true;
    m_form->setEnabled(false);
    m_saveButton->setLoading(true);
}

// `failure` is null on success.
bool RecordFormScreen::finishLoad(const Failure *failure)
{
    m_loading = false;
    m_saveButton->setLoading(false);
    if (failure) {
        // A record that could not be read is not edited: a Save would write an empty form as a new record.
        m_unreadable = true;
        m_saveButton->setEnabled(false);
        Toast::show(this, failure->message(), ToastKind::error, 4000);
        return false;
    }
    m_form->setEnabled(true);
    return true;
}

void RecordFormScreen::save()
{
    // The save button, the form's save request and Enter in an address field all lead here, so a
    // repeated request during a save must not submit twice.
    if (m_saving || m_loading || m_unreadable) {
        return;
    }
    bool valid = m_form->validate();
    for (VeltraTextField *field : std::as_const(m_ownFields)) {
        // validate() stands left of && so that it runs even after an earlier field has failed.
        // Otherwise the user would see only the first message and find the next one after another
        // try.
        valid = field->validate() && valid;
    }
    // The address widgets keep their own rules and messages.
    valid = m_pin->validate() && valid;
    valid = m_state->validate() && valid;
    valid = m_country->validate() && valid;
    if (!valid) {
        return;
    }
    // Set before submit(), so that a finishSave() called from within submit() has the last word on
    // the flag.
    m_saving = true;
    m_saveButton->setLoading(true);
    submit();
}

// After a failure the values and the changed state remain and save() works again, so the user can
// retry. Only a successful save marks the form clean.
bool RecordFormScreen::finishSave(const Failure *failure)
{
    m_saving = false;
    m_saveButton->setLoading(false);
    if (failure) {
        Toast::show(this, failure->message(), ToastKind::error, 4000);
        return false;
    }
    m_form->markClean();
    return true;
}

void RecordFormScreen::returnToList()
{
    m_navigation.back(this, m_setup.listRoute);
}

} // namespace veltra::presentation
