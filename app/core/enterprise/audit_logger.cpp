/*
 * Records who did what in a school, and reads those records back. For each action log() finds the
 * acting account, refuses without a sign-in or a school, and then commits two documents with the
 * same id: the full entry in "audit_logs" and a readable one in "activities". getLogs() reads only
 * the first collection and rejects entries with malformed fields. Failures are returned as
 * results, and those of log() are also reported through noteWatchedFailure().
 */
#include "core/enterprise/audit_logger.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <QStringList>

namespace veltra::enterprise {

namespace {

const QString kCollection = QStringLiteral("audit_logs");
const QString kActivities = QStringLiteral("activities");

// Keeps three cases apart: a missing or null field is an empty string, a text field is its text,
// and a value of another kind is nullopt. getLogs() turns nullopt into an error, while
// auditActorName() treats it as empty.
std::optional<QString> textField(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return QString();
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// The office's words for the actions the program records.
struct AuditWords
{
    // An action in kAuditActions, but a module name in kAuditModules; activityTitle() compares it
    // with the matching argument.
    const char *action;
    const char *title;
};
// Matched by the whole action name, so a new action needs its own row here. Without one it gets
// the broader title of its module.
constexpr AuditWords kAuditActions[] = {
    {"fee.collect", "Fee payment collected"},
    {"fee.refund", "Fee payment refunded"},
    {"fee.refund_failed", "Fee refund not completed"},
    {"fee.concession", "Fee concession granted"},
    {"fee.late_fee", "Late fee charged"},
    {"fee.due_reminder", "Fee due reminder sent"},
    {"payment.order", "Online payment started"},
    {"payment.review", "Online payment held for review"},
    {"payment.complete", "Online payment received"},
    {"payment.collect", "Online payment collected"},
    {"payment.offline", "Payment recorded"},
    {"payment.refund", "Payment refunded"},
    {"payment.refund_failed", "Payment refund not completed"},
    {"payment.closed", "Online payment closed"},
    {"payment.cancel", "Online payment cancelled"},
    {"payroll.execute", "Payroll processed"},
    {"employee.create", "Employee added"},
    {"employee.update", "Employee updated"},
    {"employee.delete", "Employee left the school"},
    {"document.upload", "Staff document uploaded"},
    {"leave.apply", "Leave applied for"},
    {"leave.approved", "Leave approved"},
    {"leave.rejected", "Leave rejected"},
    {"leave.cancelled", "Leave cancelled"},
    {"department.change", "Department updated"},
    {"designation.change", "Designation updated"},
    {"accounting.journal.post", "Journal entry posted"},
    {"exam.results.process", "Examination results processed"},
    {"exam.marks.lock", "Marks locked"},
    {"exam.marks.unlock", "Marks unlocked"},
    {"admission.confirmed", "Admission confirmed"},
    {"student.promotion", "Students promoted"},
    {"student.withdrawal", "Student withdrawn"},
    {"student.transfer", "Student transferred"},
    {"teacher.assign", "Teacher assigned"},
    {"library.issue", "Book issued"},
    {"library.return", "Book returned"},
    {"library.renew", "Book renewed"},
    {"library.reserve", "Book reserved"},
    {"library.overdue.reminders", "Overdue reminders sent"},
    {"inventory.move", "Stock moved"},
    {"inventory.asset.save", "Asset saved"},
    {"inventory.low_stock.alerts", "Low stock alerts sent"},
    {"transport.assign", "Transport assigned"},
    {"transport.trip", "Trip logged"},
    {"transport.compliance.reminders", "Transport reminders sent"},
    {"comm.create", "Message created"},
    {"comm.transition", "Message status changed"},
};
// Any other action of a module.
constexpr AuditWords kAuditModules[] = {
    {"fees", "Fee record updated"},          {"payments", "Payment updated"},
    {"hr", "Staff record updated"},          {"payroll", "Payroll updated"},
    {"accounting", "Accounts updated"},      {"students", "Student record updated"},
    {"examination", "Examination updated"},  {"library", "Library record updated"},
    {"inventory", "Inventory updated"},      {"transport", "Transport updated"},
    {"communications", "Communication updated"},
};

// The name of the account that did it: its profile's name, else its e-mail.
QCoro::Task<QString> auditActorName(std::shared_ptr<platform::DocumentStore> documents, platform::AccessSubject subject)
{
    // The profile is read only if the subject has one. A failed read, a missing document or an
    // empty name is no error; the fallbacks below are used.
    if (subject.hasProfile) {
        const auto profile = co_await documents->get(QStringLiteral("users/") + subject.uid);
        if (profile && profile->exists) {
            // Either part may be missing: with only a last name the joined text is " Last", which
            // simplified() trims to "Last".
            const QString name = (textField(profile->data, "firstName").value_or(QString()) + QLatin1Char(' ')
                                  + textField(profile->data, "lastName").value_or(QString()))
                                     .simplified();
            if (!name.isEmpty()) {
                co_return name;
            }
        }
    }
    if (subject.role == QLatin1String(platform::AccessSubject::kPaymentWebhookRole)) {
        co_return QStringLiteral("the payment gateway");
    }
    // This can be empty as well; log() then leaves out the "by" part.
    co_return subject.email;
}

// Takes the pointer by value so the coroutine holds the access control until subject() has
// finished. Without one it yields a default subject, which log() puts through the same checks as
// any other.
QCoro::Task<platform::AccessSubject> auditSubjectOf(std::shared_ptr<platform::AccessControl> access)
{
    if (!access) {
        co_return platform::AccessSubject {};
    }
    co_return co_await access->subject();
}

// A named coroutine keeps its parameter in its own frame. If the lambda in fixedSubject() were the
// coroutine, its capture would live in the lambda object, which can be gone before the task ends.
QCoro::Task<platform::AccessSubject> auditFixedSubject(platform::AccessSubject subject)
{
    co_return subject;
}

} // namespace

AuditLogger::AuditLogger(std::shared_ptr<platform::DocumentStore> documents,
                         std::shared_ptr<platform::AccessControl> access)
    : m_documents(std::move(documents))
    , m_subject([access = std::move(access)] { return auditSubjectOf(access); })
{
}

AuditLogger::AuditLogger(std::shared_ptr<platform::DocumentStore> documents, SubjectSource subject)
    : m_documents(std::move(documents))
    , m_subject(std::move(subject))
{
}

// Makes a source that answers with the same subject on each call. The lambda keeps its copy and
// passes on another, so it can be called repeatedly.
AuditLogger::SubjectSource AuditLogger::fixedSubject(platform::AccessSubject subject)
{
    return [subject = std::move(subject)] { return auditFixedSubject(subject); };
}

// Goes from the narrowest match to the broadest: the exact action, the "session." prefix, the
// module, then a general title. "fee.collect" gives "Fee payment collected"; an unlisted
// "fee.other" in module "fees" gives "Fee record updated"; a "session." action does not get as far
// as its module.
QString AuditLogger::activityTitle(const QString &action, const QString &module)
{
    for (const AuditWords &words : kAuditActions) {
        if (action == QLatin1String(words.action)) {
            return QString::fromUtf8(words.title);
        }
    }
    if (action.startsWith(QLatin1String("session."))) {
        return QStringLiteral("Academic session updated");
    }
    for (const AuditWords &words : kAuditModules) {
        if (module == QLatin1String(words.action)) {
            return QString::fromUtf8(words.title);
        }
    }
    return QStringLiteral("Record updated");
}

QCoro::Task<platform::PlatformResult<void>> AuditLogger::log(QString action, QString module, QString details,
                                                           QString summary)
{
    platform::AccessSubject subject;
    // With an empty source the subject stays at its default, and the sign-in check decides.
    if (m_subject) {
        subject = co_await m_subject();
    }
    if (!subject.signedIn()) {
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 not written: no one is signed in").arg(action));
        co_return platform::platformError(
            QStringLiteral("unauthenticated"), QStringLiteral("an audit entry is written by a signed-in account"));
    }
    // Trimmed first, so a school of blanks counts as none.
    const QString schoolId = subject.effectiveSchool().trimmed();
    if (schoolId.isEmpty()) {
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 not written: no school").arg(action));
        co_return platform::platformError(
            QStringLiteral("invalid-argument"), QStringLiteral("an audit entry needs the school it belongs to"));
    }
    // The path is fixed before the commit because its document id is used again for the activity.
    const QString path = m_documents->newDocumentPath(kCollection);
    // Taken once, so both documents carry the same time.
    const Timestamp now = Timestamp::now();
    Json data = Json::object();
    data["schoolId"] = schoolId.toStdString();
    data["userId"] = subject.uid.toStdString();
    data["role"] = subject.role.toStdString();
    data["action"] = action.toStdString();
    data["module"] = module.toStdString();
    data["details"] = details.toStdString();
    data["timestamp"] = platform::cloud::timestampValue(now);
    // The school's activity of the same id: what the overview's "Recent Activity" shows of it.
    const QString actor = co_await auditActorName(m_documents, subject);
    QStringList told;
    if (!summary.trimmed().isEmpty()) {
        told << summary.trimmed();
    }
    if (!actor.isEmpty()) {
        told << QStringLiteral("by ") + actor;
    }
    if (!told.isEmpty()) {
        // Only non-empty parts are added, so index 0 exists. "receipt 12" becomes "Receipt 12 · by
        // First Last", and without a summary the line is "By First Last".
        told.first()[0] = told.first()[0].toUpper();
    }
    Json activity = Json::object();
    activity["schoolId"] = schoolId.toStdString();
    activity["title"] = activityTitle(action, module).toStdString();
    activity["description"] = told.join(QStringLiteral(" · ")).toStdString();
    activity["module"] = module.toStdString();
    activity["action"] = action.toStdString();
    activity["actorUid"] = subject.uid.toStdString();
    activity["role"] = subject.role.toStdString();
    activity["actorName"] = actor.toStdString();
    activity["timestamp"] = platform::cloud::timestampValue(now);
    // Both documents go into one commit, so there is a single result to report for the pair.
    platform::WriteBatch batch;
    batch.set(platform::documentpath::child(kActivities, platform::documentpath::documentId(path)), std::move(activity));
    batch.set(path, std::move(data));
    auto written = co_await m_documents->commit(std::move(batch));
    if (!written) {
        // The work it records stands; its callers only log this, so a test of the work hears of it.
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 of %2 not written: %3")
                                         .arg(action, subject.role, written.error().toString()));
    }
    co_return written;
}

// Returns a school's entries ordered by time stamp, at most kPageSize of them. One malformed entry
// fails the whole call, so a caller gets a full page or an error, not a list with silent gaps.
QCoro::Task<platform::PlatformResult<std::vector<AuditLog>>> AuditLogger::getLogs(QString schoolId)
{
    const platform::Query query = platform::Query(kCollection)
                                      .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                      .orderBy(QStringLiteral("timestamp"), true)
                                      .limit(kPageSize);
    auto snapshot = co_await m_documents->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    std::vector<AuditLog> logs;
    for (const auto &doc : snapshot->docs) {
        AuditLog entry;
        entry.id = doc.id;
        // Pairs each key that log() writes with the member it fills. The pointers lead into this
        // round's entry, so the table is built anew for each document.
        const std::pair<const char *, QString *> fields[] = {{"schoolId", &entry.schoolId}, {"userId", &entry.userId},
            {"role", &entry.role}, {"action", &entry.action}, {"module", &entry.module}, {"details", &entry.details}};
        for (const auto &[key, target] : fields) {
            // A missing field leaves the member empty and is accepted; only a value that is not
            // text ends the call.
            const auto text = textField(doc.data, key);
            if (!text) {
                co_return platform::platformError(QStringLiteral("invalid-argument"),
                    QStringLiteral("audit entry %1: %2 is not text").arg(doc.id, QString::fromLatin1(key)));
            }
            *target = *text;
        }
        // The key is checked first because reading an absent key from a const Json object is
        // undefined.
        const auto stamp = doc.data.is_object() && doc.data.contains("timestamp")
            ? platform::cloud::asTimestamp(doc.data["timestamp"])
            : std::nullopt;
        // Unlike the text fields, the time stamp has no empty form to fall back on, so an absent
        // or unreadable one is an error.
        if (!stamp) {
            co_return platform::platformError(QStringLiteral("invalid-argument"),
                QStringLiteral("audit entry %1 has no time stamp").arg(doc.id));
        }
        entry.timestamp = *stamp;
        logs.push_back(std::move(entry));
    }
    co_return logs;
}

} // namespace veltra::enterprise
