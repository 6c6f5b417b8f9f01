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
};

// The document that marks the repair made and keeps what it changed ("changes": path, field, before, after).
// No account reads or writes it.
inline constexpr const char *kProvedAddressRepairPath = "platform_repairs/proved_addresses";

// Once per back end, on its unchecked documents and its accounts: every "users" profile and every pending
// "user_approvals" request whose "email" is not the address the account's identity holds gets that address
// back. Where a profile held another address, each link that address could have made is undone on a record
// whose own address is not the identity's: a teacher's or staff member's record naming the account
// ("userId"), the profile's "teacherRecordId", "staffRecordId" and "parentRecordId", an HR employee naming the
// account, a parent record naming it (neither "fatherEmail" nor "motherEmail" the identity's). A profile whose
// account is gone is left alone. The marker is written last: a repair cut short runs again, and finds only
// what is still to do.
QCoro::Task<PlatformResult<ProvedAddressRepair>> repairProvedAddresses(std::shared_ptr<DocumentStore> documents,
                                                                       std::shared_ptr<AccountStore> accounts);

// What the repair changed, as its marker keeps it; none when the back end has not made it yet.
QCoro::Task<PlatformResult<std::optional<std::vector<ProvedAddressChange>>>>
provedAddressRepairChanges(std::shared_ptr<DocumentStore> documents);

} // namespace veltra::platform
