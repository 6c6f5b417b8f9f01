/*
 * Shows the details page of one staff member and refreshes it while it is open. The constructor
 * starts a first load and then follows the synchronised staff table, whose notifications run the
 * same load again. Each load reads the repository asynchronously and either stores the record and
 * rebuilds the profile or ends in loadFailed. Both paths depend on m_staff, which is empty until
 * the first success and stays filled from then on.
 */
#include "features/staff/presentation/staff_details_screen.h"

#include "core/sync/synced_table_provider.h"

#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::staff {

namespace {

// An exception and an answered failure are kept apart, because the screen shows a different
// message for each.
struct StaffDetailsLoad
{
    std::optional<Result<Staff>> result;
    bool raised = false;
};

// The repository and the id are taken by value, so the coroutine frame keeps them alive until the
// read ends, even if the screen is closed meanwhile.
QCoro::Task<StaffDetailsLoad> staffDetailsLoad(std::shared_ptr<StaffRepository> repository, QString id)
{
    StaffDetailsLoad load;
    try {
        load.result = co_await repository->getStaffById(id);
    } catch (...) {
        load.raised = true;
    }
    co_return load;
}

} // namespace

StaffDetailsScreen::StaffDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                       QString staffId, QWidget *parent)
    : RecordDetailsScreen(std::move(navigation), QStringLiteral("staff"), QStringLiteral("Staff Details"),
                          std::move(staffId), parent)
    , m_container(container)
{
    // staffId has already been moved into the base class, so load works from m_recordId.
    load();
    // The QPointer turns null when the screen is destroyed, so a late notification does nothing
    // instead of touching a deleted widget.
    QPointer<StaffDetailsScreen> self(this);
    m_follow = sync::followSyncedTable(m_container, database::LocalEntityType::staff, [self] {
        if (self) {
            self->load();
        }
    });
}

StaffDetailsScreen::~StaffDetailsScreen() = default;

void StaffDetailsScreen::loadFailed(const QString &text)
{
    // A record already shown stays (a re-read that failed, offline say); the first read says why it cannot.
    if (!m_staff) {
        showFailure(text);
    }
}

void StaffDetailsScreen::load()
{
    QPointer<StaffDetailsScreen> self(this);
    fireAndForget(staffDetailsLoad(m_container.read(staffRepositoryProvider), m_recordId), QStringLiteral("StaffDetails"),
                  this, [self](const StaffDetailsLoad &load) {
                      if (!self) {
                          return;
                      }
                      // The order matters: the optional must hold a Result, and the Result a
                      // value, before the double dereference below is valid.
                      if (load.raised || !load.result || !*load.result) {
                          self->loadFailed(load.raised ? QStringLiteral("Error loading staff") : QStringLiteral("Not found"));
                          return;
                      }
                      // Stored before showStaff runs, since that method dereferences m_staff
                      // without a check.
                      self->m_staff = **load.result;
                      self->showStaff();
                  });
}

void StaffDetailsScreen::showStaff()
{
    const Staff &s = *m_staff;
    // Asked again on every rebuild, so a reload also picks up the current upload permission.
    const bool canUpload = m_container.read(staffDocumentUploadAllowedProvider);
    beginProfile(s.fullName(), s.photoUrl.value_or(QString()), true, QStringLiteral("Staff"), s.employeeId,
                 QStringLiteral("staffDetailsEmployeeId"));
    addProfessionalSection({{QStringLiteral("Role"), s.role}}, s);
    addPersonalSections(s);
    // Each pair holds a title worded for the reader and a document kind without blanks, as in
    // "Police Verification" and "PoliceVerification".
    addDocuments({{"Aadhaar Card", "Aadhaar"},
                  {"Resume", "Resume"},
                  {"Qualification Certificates", "Qualification"},
                  {"Experience Certificates", "Experience"},
                  {"Police Verification", "PoliceVerification"},
                  {"Joining Documents", "JoiningDocuments"}},
                 QStringLiteral("Staff"), canUpload);
    finishProfile();
}

} // namespace veltra::staff
