/*
 * Creates a new parent or edits an existing one in a form. Fields are built first under text keys,
 * and those same keys are used to fill the form from a record and to collect it again on submit.
 * The member m_loaded carries the mode: empty means a new record, while a value is the copy the
 * form opened and the base the edit is compared with. A successful save invalidates the parent
 * list before the user is taken back to it.
 */
#include "features/parents/presentation/parent_form_screen.h"

#include "core/presentation/form_view.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "features/parents/presentation/parent_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/id_generator.h"

#include <QLineEdit>
#include <QPointer>

namespace veltra::parents {

using presentation::ResponsiveFormRow;
using presentation::VeltraTextField;

namespace {

// Both arguments are taken by value, so they stay alive in the coroutine while the read is
// pending.
QCoro::Task<Result<Parent>> parentFormLoad(std::shared_ptr<ParentRepository> repository, QString id)
{
    co_return co_await repository->getParentById(id);
}

// A new record is created; an opened one is written as the change of the copy the form opened.
QCoro::Task<Result<Parent>> parentFormSave(std::shared_ptr<ParentRepository> repository, Parent parent,
                                           std::optional<Parent> opened)
{
    if (!opened) {
        co_return co_await repository->createParent(parent);
    }
    co_return co_await repository->updateParentFrom(*opened, parent);
}

} // namespace

// Built on the first call and then shared by all forms. Being static, it can run in the
// constructor's base initialiser, before this object's own members exist.
const std::vector<ParentFormScreen::DocumentButton> &ParentFormScreen::documentButtons()
{
    static const std::vector<DocumentButton> buttons = documentButtonsOf({{"Profile Photo", "ProfilePhoto"},
                                                                          {"Aadhaar Card", "AadhaarCard"},
                                                                          {"ID Proof", "IdProof"},
                                                                          {"Address Proof", "AddressProof"},
                                                                          {"Family Documents", "FamilyDocuments"}},
                                                                         QStringLiteral("Parent"));
    return buttons;
}

// A missing id and an empty one both open the form for a new parent.
ParentFormScreen::ParentFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                   std::optional<QString> parentId, QWidget *parent)
    : RecordFormScreen(std::move(navigation),
                       {QStringLiteral("parent"),
                        parentId && !parentId->isEmpty() ? QStringLiteral("Edit Parent") : QStringLiteral("Add Parent"),
                        QStringLiteral("Save Parent"), parentroutes::kList, documentButtons()},
                       parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("parentFormScreen"));
    // The fields must exist before a load starts, because the loaded record is written into them
    // by key.
    buildUi();
    if (parentId && !parentId->isEmpty()) {
        load(*parentId);
    }
}

ParentFormScreen::~ParentFormScreen() = default;

void ParentFormScreen::buildUi()
{
    beginForm();
    // Adds one text field under its key and gives it an object name made from that key: "address"
    // becomes "parentField_address".
    const auto text = [this](const char *key, const char *label, bool isRequired, ResponsiveFormRow *row = nullptr) {
        const QString k = QString::fromLatin1(key);
        VeltraTextField *field = addText(k, k, QString::fromLatin1(label), isRequired, row);
        field->setObjectName(QStringLiteral("parentField_") + k);
        return field;
    };

    // Both parents get the same fields, with keys joined from the prefix: "father" and "Name" give
    // "fatherName". A changed prefix or ending must also be changed in fill and parentFromFields.
    for (const char *who : {"father", "mother"}) {
        const bool father = QLatin1String(who) == QLatin1String("father");
        form()->addSection(father ? QStringLiteral("Father Details") : QStringLiteral("Mother Details"));
        const QByteArray w(who);
        // The joined key is a temporary that lives until the end of the statement, which is enough
        // because the helper copies it into a QString first.
        text(QByteArray(w + "Name").constData(), father ? "Father Name" : "Mother Name", true);
        auto *row = form()->addRow();
        text(QByteArray(w + "Occupation").constData(), "Occupation", false, row);
        text(QByteArray(w + "Mobile").constData(), "Mobile", false, row)
            ->lineEdit()
            ->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        text(QByteArray(w + "Email").constData(), "Email", false)->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    }

    form()->addSection(QStringLiteral("Primary Contact (Emergency/SMS)"));
    auto *contact = form()->addRow();
    text("primaryContactName", "Contact Name", false, contact);
    text("primaryContactNumber", "Contact Number", true, contact)->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);

    form()->addSection(QStringLiteral("Address Details"));
    text("address", "Address Line", true);
    addAddress(QStringLiteral("city"), QStringLiteral("city"));
    // The city field is made by addAddress and not by the helper above, so its object name is set
    // by hand in the same pattern.
    field(QStringLiteral("city"))->setObjectName(QStringLiteral("parentField_city"));
    finishForm();
}

// Empty until a record is loaded, and so for the whole time a new parent is entered.
QString ParentFormScreen::ownerId() const
{
    return m_loaded ? m_loaded->id : QString();
}

void ParentFormScreen::load(QString id)
{
    beginLoad();
    QPointer<ParentFormScreen> self(this);
    fireAndForget(parentFormLoad(m_container.read(parentRepositoryProvider), id), QStringLiteral("ParentForm"), this,
                  [self](const Result<Parent> &outcome) {
                      // The order matters: the form must still exist before finishLoad is called
                      // on it. A null pointer reports success, and a false answer ends the
                      // callback with m_loaded unset.
                      if (!self || !self->finishLoad(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      // Keeps the record as opened; submit passes it on as the state before the
                      // edit.
                      self->m_loaded = *outcome;
                      self->fill(*outcome);
                      // Comes after fill, so that the values just loaded do not count as edits by
                      // the user.
                      self->form()->markClean();
                  });
}

// Absent optional values appear as empty fields. State, country and PIN code go through
// fillAddress, as their fields are not created under keys here.
void ParentFormScreen::fill(const Parent &p)
{
    const auto set = [this](const char *key, const QString &value) { setText(QString::fromLatin1(key), value); };
    const auto opt = [](const std::optional<QString> &value) { return value.value_or(QString()); };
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
    fillAddress(p.state, p.country, p.pincode);
}

// Collects the form into a record without changing m_loaded, so the opened state and the edited
// one can be compared afterwards.
Parent ParentFormScreen::parentFromFields() const
{
    const auto value = [this](const char *key) { return text(QString::fromLatin1(key)); };
    Parent p;
    if (m_loaded) {
        // The linked children, flags and dates stay as loaded.
        p = *m_loaded;
    } else {
        // The parent code is made, not typed: eight characters of a fresh id (the form a sign-up and an import
        // give it); the record's own id is the back end's.
        p.id = IdGenerator::instance().uuidV4();
        // The dashes are removed from a copy, so p.id keeps its full form. An id ending in
        // "-9c1d2e3f4a5b" gives the code "2e3f4a5b".
        p.parentId = QString(p.id).remove(QLatin1Char('-')).right(8);
        p.active = true;
        p.archived = false;
    }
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
    p.state = stateText();
    p.country = countryText();
    p.pincode = pinCode();
    return p;
}

// Hands the edited record and the opened copy to parentFormSave, which creates or updates
// depending on whether that copy is present.
void ParentFormScreen::submit()
{
    const Parent parent = parentFromFields();
    QPointer<ParentFormScreen> self(this);
    fireAndForget(parentFormSave(m_container.read(parentRepositoryProvider), parent, m_loaded), QStringLiteral("ParentForm"),
                  this, [self, created = !m_loaded](const Result<Parent> &outcome) {
                      // As with loading, a null error means success; when finishSave answers
                      // false, neither the list nor the page is changed.
                      if (!self || !self->finishSave(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      // Done before leaving the form, so the list that opens next does not rest on
                      // the result from before the save.
                      self->m_container.invalidate(parentListProvider);
                      if (created) {
                          // A new parent is shown in the list, whichever page opened the form.
                          self->m_navigation.open(parentroutes::kList);
                      } else {
                          self->returnToList();
                      }
                  });
}

} // namespace veltra::parents
