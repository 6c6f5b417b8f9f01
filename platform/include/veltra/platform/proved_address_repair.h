#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {

class AccountStore;
class DocumentStore;

// One field the repair of the accounts' addresses changed: the document, the field, what it held and what it
// holds now (empty when the field was removed).
struct ProvedAddressChange
{
    QString path;
    QString field;
    QString before;
    QString after;
};

struct ProvedAddressRepair
{
    // False when an earlier start had made the repair already (nothing was looked at).
    bool ran = false;
    std::vector<ProvedAddressChange> changes;
    // The links this start listed for the school's administrators to keep or undo.
    int reviews = 0;
};

// The links the repair leaves to each school's administrators ("link_reviews/<collection>_<record id>": schoolId,
// collection, recordId, recordName, userId, accountName, provedEmail, children [{id, name}], createdAt), read and
// decided (kept or undone) by them on the "Links to Review" screen; the console lists them too.
inline constexpr const char *kLinkReviewCollection = "link_reviews";
// The document that marks the family links reviewed once (and the office's word of earlier accounts kept for its
// own school only).
inline constexpr const char *kFamilyLinkReviewPath = "platform_repairs/family_links";

// The document that marks, once, the student records an earlier release made from an admission: each keeps the
// address the admission gave it apart ("admissionEmail"), which then links no account until the office writes the
// record's address itself.
inline constexpr const char *kAdmissionAddressRepairPath = "platform_repairs/admission_addresses";

// The document that marks the repair made and keeps what it changed ("changes": path, field, before, after).
// No account reads or writes it.
inline constexpr const char *kProvedAddressRepairPath = "platform_repairs/proved_addresses";

// Once per back end, on its unchecked documents and its accounts: every "users" profile and every pending
// "user_approvals" request whose "email" is not the address the account's identity holds gets that address
// back. Where a profile held another address, each link that address could have made is undone: a record
// holding that address (a teacher's or staff member's record, a parent record as father or mother, an HR
// employee) and naming the account, and the profile's "teacherRecordId", "staffRecordId" and "parentRecordId"
// naming such a record. A link on a record holding the address the identity proved (AccountStore::provedEmail)
// stays; a link on a record holding neither is listed for review (kLinkReviewCollection). A profile whose
// account is gone is left alone. Then, once (kFamilyLinkReviewPath): the office's confirmation that an earlier
// release kept as an account's verified address becomes the office's word for its own school
// (AccountStore::keepOfficeWordOnly), and every parent record naming an account whose proved address is
// neither its "fatherEmail" nor its "motherEmail" is listed for review. Each marker is written last: a repair
// cut short runs again, and finds only what is still to do.
QCoro::Task<PlatformResult<ProvedAddressRepair>> repairProvedAddresses(std::shared_ptr<DocumentStore> documents,
                                                                       std::shared_ptr<AccountStore> accounts);

// What the repair changed, as its marker keeps it; none when the back end has not made it yet.
QCoro::Task<PlatformResult<std::optional<std::vector<ProvedAddressChange>>>>
provedAddressRepairChanges(std::shared_ptr<DocumentStore> documents);

} // namespace veltra::platform
