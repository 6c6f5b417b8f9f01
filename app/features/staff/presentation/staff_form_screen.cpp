/*
 * Loads one staff record into the shared employee form and writes it back through the staff
 * repository. The constructor builds the fields first and then, for a non-empty id, starts a load;
 * its answer fills the form and is kept in m_loaded. That member decides what submit() does: with
 * it the record is updated, without it a new one is created. Load and save both run detached and
 * come back through callbacks that first check that the screen still exists.
 */
#include "features/staff/presentation/staff_form_screen.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "features/staff/presentation/staff_list_screens.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::staff {

namespace {

QCoro::Task<Result<Staff>> staffFormLoad(std::shared_ptr<StaffRepository> repository, QString id)
{
    co_return co_await repository->getStaffById(id);
}

// A new record is created; an opened one is written as the change of the copy the form opened.
QCoro::Task<Result<Staff>> staffFormSave(std::shared_ptr<StaffRepository> repository, Staff staff, std::optional<Staff> opened)
{
    if (!opened) {
        co_return co_await repository->createStaff(staff);
    }
    co_return co_await repository->updateStaffFrom(*opened, staff);
}

} // namespace

StaffFormScreen::StaffFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                 std::optional<QString> staffId, QWidget *parent)
    : EmployeeFormScreen(std::move(navigation),
                         {QStringLiteral("staff"),
                          staffId && !staffId->isEmpty() ? QStringLiteral("Edit Staff") : QStringLiteral("Add Staff"),
                          QStringLiteral("Save Staff"), staffroutes::kList, documentButtons()},
                         parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("staffFormScreen"));
    // m_role is set inside this callback, and the answer of load() writes to it without a null
    // check, so the form has to be built before a load starts.
    buildEmployeeForm([this] {
        m_role = addChoice(QStringLiteral("Role"),
                           {QStringLiteral("Office Staff"), QStringLiteral("Accountant"), QStringLiteral("Receptionist"),
                            QStringLiteral("Librarian"), QStringLiteral("Driver"), QStringLiteral("Peon"),
                            QStringLiteral("Cleaner"), QStringLiteral("Security Guard")},
                           QStringLiteral("Office Staff"), QStringLiteral("staffRole"));
    });
    // An id that is present but empty counts as no id. The title above uses the same test, so the
    // text and the behaviour agree on "Add Staff".
    if (staffId && !staffId->isEmpty()) {
        load(*staffId);
    }
}

StaffFormScreen::~StaffFormScreen() = default;

QString StaffFormScreen::ownerId() const
{
    // Empty for a new record, and also while a load is pending or after it has failed.
    return m_loaded ? m_loaded->id : QString();
}

void StaffFormScreen::load(QString id)
{
    beginLoad();
    // The answer can arrive after the screen is destroyed. The pointer is null by then, so the
    // callback returns before it touches a member.
    QPointer<StaffFormScreen> self(this);
    fireAndForget(staffFormLoad(m_container.read(staffRepositoryProvider), id), QStringLiteral("StaffForm"), this,
                  [self](const Result<Staff> &outcome) {
                      if (!self || !self->finishLoad(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      self->m_loaded = *outcome;
                      self->m_role->setValue(outcome->role);
                      self->fillEmployee(*outcome);
                      // Comes after the fields are filled, so that the loaded values are not left
                      // standing as an unsaved edit.
                      self->form()->markClean();
                  });
}

void StaffFormScreen::submit()
{
    // Starts from the loaded copy, so whatever the form does not overwrite keeps its stored value.
    // A new record starts from a default Staff.
    Staff staff = m_loaded.value_or(Staff {});
    readEmployee(staff, m_loaded.has_value());
    staff.role = choiceOr(m_role, staff.role, QStringLiteral("Office Staff"), m_loaded.has_value());
    QPointer<StaffFormScreen> self(this);
    fireAndForget(staffFormSave(m_container.read(staffRepositoryProvider), staff, m_loaded), QStringLiteral("StaffForm"),
                  this, [self, created = !m_loaded](const Result<Staff> &outcome) {
                      if (!self || !self->finishSave(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      // Invalidated before navigating, so the list is read again with the saved
                      // record in place of its earlier answer.
                      self->m_container.invalidate(staffListProvider);
                      if (created) {
                          // A new staff member is shown in the list, whichever page opened the form.
                          self->m_navigation.open(staffroutes::kList);
                      } else {
                          self->returnToList();
                      }
                  });
}

} // namespace veltra::staff
