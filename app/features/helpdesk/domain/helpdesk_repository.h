#pragma once

#include "features/helpdesk/domain/helpdesk_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace veltra::helpdesk {

inline const QString kRegisterNeedsSchool = QStringLiteral("No school selected");
inline const QString kRegisterUpdateNeedsAdmin
    = QStringLiteral("Only the school's administrators change the status of an entry.");

enum class HelpdeskRegister { complaints, suggestions, serviceRequests };

// An office's answer to an entry: its new status and the remark that goes with it, and the status and remark
// the answer was given to (as the entry read when it was opened).
struct HelpdeskStatusChange
{
    QString id;
    QString status;
    QString remark;
    QString openedStatus;
    QString openedRemark;
};

inline const QString kRegisterEntryGone = QStringLiteral("This entry was removed; the register is read again.");
inline const QString kRegisterEntryChanged
    = QStringLiteral("Another administrator changed this entry while it was open; the register is read again.");

// The school's three registers. Reads answer the whole register for the school's administrators and the
// caller's own entries for everyone else; without a school they answer nothing and saves are refused.
class HelpdeskRepository
{
public:
    virtual ~HelpdeskRepository() = default;

    virtual QCoro::Task<Result<QList<Complaint>>> getComplaints() = 0;
    virtual QCoro::Task<Result<void>> saveComplaint(Complaint complaint) = 0;
    virtual QCoro::Task<Result<QList<Suggestion>>> getSuggestions() = 0;
    virtual QCoro::Task<Result<void>> saveSuggestion(Suggestion suggestion) = 0;
    virtual QCoro::Task<Result<QList<ServiceRequest>>> getServiceRequests() = 0;
    virtual QCoro::Task<Result<void>> saveServiceRequest(ServiceRequest request) = 0;
    // Writes only the entry's status, its remark and (for a complaint) when it was resolved: the submitter and
    // everything else the entry holds stay. Only the school's administrators may; an entry that is not there,
    // or whose status or remark is no longer the one the answer was given to, is refused.
    virtual QCoro::Task<Result<void>> updateStatus(HelpdeskRegister which, HelpdeskStatusChange change) = 0;
};

} // namespace veltra::helpdesk
