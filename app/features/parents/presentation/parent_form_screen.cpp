#include "features/parents/presentation/parent_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "features/parents/presentation/parent_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/id_generator.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::parents {

using presentation::FormView;
using presentation::ResponsiveFormRow;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

const QString kParentFormRequired = QStringLiteral("Required");

QCoro::Task<Result<Parent>> parentFormLoad(std::shared_ptr<ParentRepository> repository, QString id)
{
    co_return co_await repository->getParentById(id);
}

QCoro::Task<Result<Parent>> parentFormSave(std::shared_ptr<ParentRepository> repository, Parent parent, bool create)
{
    if (create) {
        co_return co_await repository->createParent(parent);
    }
    co_return co_await repository->updateParent(parent);
}

} // namespace

const std::vector<ParentFormScreen::DocumentButton> &ParentFormScreen::documentButtons()
{
    static const std::vector<DocumentButton> buttons = [] {
        const std::pair<const char *, const char *> rows[] = {{"Profile Photo", "ProfilePhoto"},
                                                              {"Aadhaar Card", "AadhaarCard"},
                                                              {"ID Proof", "IdProof"},
                                                              {"Address Proof", "AddressProof"},
                                                              {"Family Documents", "FamilyDocuments"}};
        std::vector<DocumentButton> out;
        for (const auto &[label, kind] : rows) {
            const QString k = QString::fromLatin1(kind);
            out.push_back({QString::fromLatin1(label), k,
                           k.contains(QLatin1String("Photo")) ? QStringLiteral("Identity") : QStringLiteral("Parent")});
        }
        return out;
    }();
    return buttons;
}

ParentFormScreen::ParentFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                   std::optional<QString> parentId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_parentId(parentId && !parentId->isEmpty() ? parentId : std::nullopt)
{
    setObjectName(QStringLiteral("parentFormScreen"));
    buildUi();
    if (m_parentId) {
        load(*m_parentId);
    }
}

ParentFormScreen::~ParentFormScreen() = default;

void ParentFormScreen::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(m_parentId ? QStringLiteral("Edit Parent") : QStringLiteral("Add Parent"), this);
    layout->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setObjectName(QStringLiteral("parentFormScroll"));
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
    connect(m_form, &FormView::saveRequested, this, &ParentFormScreen::save);
    columnLayout->addWidget(m_form);

    // A required field refuses only an empty value; spaces pass.
    const auto required = [](const QString &value) -> std::optional<QString> {
        return value.isEmpty() ? std::optional<QString>(kParentFormRequired) : std::nullopt;
    };
    const auto text = [this, required](const char *key, const char *label, bool isRequired,
                                       ResponsiveFormRow *row = nullptr) {
        const QString k = QString::fromLatin1(key);
        VeltraTextField *field = m_form->addTextField(k, QString::fromLatin1(label),
                                                      isRequired ? presentation::FieldValidator(required)
                                                                 : presentation::FieldValidator(),
                                                      row);
        field->setObjectName(QStringLiteral("parentField_") + k);
        m_fields.insert(k, field);
        m_tabOrder << field->lineEdit();
        return field;
    };

    m_form->addSection(QStringLiteral("System Details"));
    text("parentId", "Parent ID", true);

    for (const char *who : {"father", "mother"}) {
        const bool father = QLatin1String(who) == QLatin1String("father");
        m_form->addSection(father ? QStringLiteral("Father Details") : QStringLiteral("Mother Details"));
        const QByteArray w(who);
        text(QByteArray(w + "Name").constData(), father ? "Father Name" : "Mother Name", true);
        auto *row = m_form->addRow();
        text(QByteArray(w + "Occupation").constData(), "Occupation", false, row);
        text(QByteArray(w + "Mobile").constData(), "Mobile", false, row)
            ->lineEdit()
            ->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        text(QByteArray(w + "Email").constData(), "Email", false)->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    }

    m_form->addSection(QStringLiteral("Primary Contact (Emergency/SMS)"));
    auto *contact = m_form->addRow();
    text("primaryContactName", "Contact Name", false, contact);
    text("primaryContactNumber", "Contact Number", true, contact)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);

    m_form->addSection(QStringLiteral("Address Details"));
    text("address", "Address Line", true);
    // The PIN code fills the locality, district, state and country; those fields are made first so that it
    // can write into them, and placed after it.
    auto *pinRow = m_form->addRow();
    auto *localityRow = m_form->addRow();
    VeltraTextField *city = text("city", "City / Village / Locality", true, localityRow);
    m_state = forms::createStateField();
    m_state->setObjectName(QStringLiteral("parentState"));
    localityRow->addWidget(m_state);
    auto *regionRow = m_form->addRow();
    m_district = forms::createDistrictField(m_state);
    m_district->setObjectName(QStringLiteral("parentDistrict"));
    regionRow->addWidget(m_district);
    m_country = forms::createCountryField();
    m_country->setObjectName(QStringLiteral("parentCountry"));
    m_country->setText(QStringLiteral("India"));
    regionRow->addWidget(m_country);
    m_pin = new forms::PinCodeField(m_state->lineEdit(), m_district->lineEdit(), city->lineEdit(), m_country->lineEdit(), true);
    m_pin->setObjectName(QStringLiteral("parentPinCode"));
    pinRow->addWidget(m_pin);
    for (VeltraTextField *extra : {static_cast<VeltraTextField *>(m_state), static_cast<VeltraTextField *>(m_district),
                                   static_cast<VeltraTextField *>(m_country),
                                   static_cast<VeltraTextField *>(m_pin->pinField())}) {
        extra->setTextInputAction(presentation::TextInputAction::done);
        connect(extra, &VeltraTextField::submitted, this, &ParentFormScreen::save);
        connect(extra, &VeltraTextField::textChanged, m_form, &FormView::markDirty);
    }

    m_form->addSection(QStringLiteral("Documents & Media"));
    auto *documents = new QWidget;
    auto *flow = new presentation::FlowLayout(documents, 8, 8);
    for (const DocumentButton &button : documentButtons()) {
        auto *b = new QPushButton(button.label, documents);
        b->setObjectName(QStringLiteral("parentDocument") + button.kind);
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
    m_saveButton = new presentation::VeltraPrimaryButton(QStringLiteral("Save Parent"), column);
    m_saveButton->setObjectName(QStringLiteral("parentSave"));
    m_saveButton->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(m_saveButton, &QPushButton::clicked, this, &ParentFormScreen::save);
    actions->addWidget(m_saveButton);
    columnLayout->addLayout(actions);
    columnLayout->addStretch();

    scroll->setWidget(page);
    m_frame->setBody(scroll);
    chainTabOrder();
}

void ParentFormScreen::chainTabOrder()
{
    // The text fields in form order, with the PIN code and the address drop-downs after the address line.
    QList<QWidget *> order;
    for (QWidget *w : m_tabOrder) {
        if (w == m_fields.value(QStringLiteral("city"))->lineEdit()) {
            order << m_pin->pinField()->lineEdit();
        }
        order << w;
    }
    order << m_state->lineEdit() << m_district->lineEdit() << m_country->lineEdit();
    for (const DocumentButton &button : documentButtons()) {
        order << m_documentButtons.value(button.label);
    }
    order << m_saveButton;
    for (int i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

presentation::VeltraTextField *ParentFormScreen::stateField() const
{
    return m_state;
}

presentation::VeltraTextField *ParentFormScreen::districtField() const
{
    return m_district;
}

presentation::VeltraTextField *ParentFormScreen::countryField() const
{
    return m_country;
}

QString ParentFormScreen::documentRoute(const DocumentButton &button) const
{
    QString route = QStringLiteral("/dashboard/documents/upload?category=") + button.category + QStringLiteral("&kind=")
        + button.kind;
    // Documents are filed under the parent they belong to; a parent not saved yet has no id to file under.
    const QString owner = m_loaded ? m_loaded->id : QString();
    if (!owner.isEmpty()) {
        route += QStringLiteral("&ownerId=") + QString::fromUtf8(QUrl::toPercentEncoding(owner));
    }
    return route;
}

void ParentFormScreen::load(QString id)
{
    m_loading = true;
    m_form->setEnabled(false);
    m_saveButton->setLoading(true);
    QPointer<ParentFormScreen> self(this);
    fireAndForget(parentFormLoad(m_container.read(parentRepositoryProvider), id), QStringLiteral("ParentForm"), this,
                  [self](const Result<Parent> &outcome) {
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

void ParentFormScreen::fill(const Parent &p)
{
    const auto set = [this](const char *key, const QString &value) { m_fields.value(QString::fromLatin1(key))->setText(value); };
    const auto opt = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    set("parentId", p.parentId);
    set("fatherName", p.fatherName);
    set("fatherOccupation", opt(p.fatherOccupation));
    set("fatherMobile", opt(p.fatherMobile));
    set("fatherEmail", opt(p.fatherEmail));
    set("motherName", p.motherName);
    set("motherOccupation", opt(p.motherOccupation));
    set("motherMobile", opt(p.motherMobile));
    set("motherEmail", opt(p.motherEmail));
    set("primaryContactName", opt(p.primaryContactName));
    set("primaryContactNumber", p.primaryContactNumber);
    set("address", p.address);
    set("city", p.city);
    m_state->setText(p.state);
    m_country->setText(p.country);
    // The PIN last: its look-up fills the address fields from the code, as typing it would.
    m_pin->pinField()->setText(p.pincode);
}

Parent ParentFormScreen::parentFromFields() const
{
    const auto value = [this](const char *key) { return m_fields.value(QString::fromLatin1(key))->text(); };
    Parent p;
    if (m_loaded) {
        // The linked children, flags and dates stay as loaded.
        p = *m_loaded;
    } else {
        p.id = IdGenerator::instance().uuidV4();
        p.active = true;
        p.archived = false;
    }
    p.parentId = value("parentId");
    p.fatherName = value("fatherName");
    p.fatherOccupation = value("fatherOccupation");
    p.fatherMobile = value("fatherMobile");
    p.fatherEmail = value("fatherEmail");
    p.motherName = value("motherName");
    p.motherOccupation = value("motherOccupation");
    p.motherMobile = value("motherMobile");
    p.motherEmail = value("motherEmail");
    p.primaryContactName = value("primaryContactName");
    p.primaryContactNumber = value("primaryContactNumber");
    p.address = value("address");
    p.city = value("city");
    p.state = m_state->text();
    p.country = m_country->text();
    p.pincode = m_pin->pin();
    return p;
}

void ParentFormScreen::save()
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
    const Parent parent = parentFromFields();
    const bool create = !m_loaded;
    m_saving = true;
    m_saveButton->setLoading(true);
    QPointer<ParentFormScreen> self(this);
    fireAndForget(parentFormSave(m_container.read(parentRepositoryProvider), parent, create), QStringLiteral("ParentForm"),
                  this, [self](const Result<Parent> &outcome) {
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
                      self->m_container.invalidate(parentListProvider);
                      self->m_navigation.back(self, parentroutes::kList);
                  });
}

} // namespace veltra::parents
