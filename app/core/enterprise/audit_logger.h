#pragma once

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::enterprise {

// One entry of the cloud audit trail.
struct AuditLog
{
    QString id;
    QString schoolId;
    QString userId;
    QString role;
    QString action;
    QString module;
    QString details;
    Timestamp timestamp;

    bool operator==(const AuditLog &) const = default;
};

// Records who did what in the collection "audit_logs" (and as the school's "activities") and lists a school's
// latest entries. Who did it is
// never taken from the caller: every entry carries the uid, role and school of the signed-in account as the
// access layer knows it, asked at the moment of writing.
class AuditLogger
{
public:
    // The signed-in account as the access layer describes it.
    using SubjectSource = std::function<QCoro::Task<platform::AccessSubject>()>;

    // Over the checked document store of the program, bound to `access`.
    AuditLogger(std::shared_ptr<platform::DocumentStore> documents, std::shared_ptr<platform::AccessControl> access);
    AuditLogger(std::shared_ptr<platform::DocumentStore> documents, SubjectSource subject);

    // A source that always answers `subject` (for a store whose caller is fixed, as in tests and tools).
    static SubjectSource fixedSubject(platform::AccessSubject subject);

    // Writes one entry stamped now under a generated id, with the signed-in account's uid, role and the
    // school it works on (the previewed one during an operator's preview), and in the same commit the school's
    // activity of the same id that the overview's "Recent Activity" lists: what was done in the office's words
    // (activityTitle), `summary` when given, and who did it by name. Refused with "unauthenticated" while
    // nobody is signed in and with "invalid-argument" when the account works on no school: the entry would
    // belong to no school. Database errors (a refusal of the access rules included) reach the caller.
    QCoro::Task<platform::PlatformResult<void>> log(QString action, QString module, QString details,
                                                    QString summary = {});
    // What an action is in the office's words ("Fee payment collected"); an action the trail does not know
    // by name is told by its module ("Library record updated").
    static QString activityTitle(const QString &action, const QString &module);
    // The school's 100 newest entries, newest first. Fails when a text field holds another value or an
    // entry has no cloud time stamp.
    QCoro::Task<platform::PlatformResult<std::vector<AuditLog>>> getLogs(QString schoolId);

    static constexpr int kPageSize = 100;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    SubjectSource m_subject;
};

} // namespace veltra::enterprise
