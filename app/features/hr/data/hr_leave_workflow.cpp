// The leave operations of the HR repository: requests, decisions with their balance, balances, holidays
// and the notices to administrators and applicants.
#include "features/hr/data/hr_repository_impl.h"

#include "core/cloud/chunked_commit.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "features/hr/data/hr_local_cache.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/failure_watch.h"

#include <algorithm>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

// Both kinds of notice built here, to applicants after a decision and to administrators about a
// request, are written to this one collection by addNotifications.
constexpr auto kLeaveNotificationsCollection = "notifications";

// What a decision learnt inside its transaction, for the notice that follows it.
struct LeaveDecisionOutcome : HrRuleOutcome
{
    // The transaction fills these on each run from the request it has just read, so after a commit
    // they describe the request as it was decided. An empty userId sends decideLeave to the
    // employee record to find whom to tell.
    QString userId;
    QString employeeId;
    // Kept as raw JSON, because it is copied unchanged into the applicant's notice.
    Json requestSchool;
};

// A leave application the back end did not take, in the office's words (never the back end's code, path or
// record id).
Failure leaveNotFiled(const platform::PlatformError &error)
{
    // Only these error codes get a text of their own. A refusal needs the office to act, while an
    // unreachable server is worth another try, so the two must stay apart. Any other code falls
    // through to the general text below, and the original error is not passed on.
    if (error.is("permission-denied")) {
        return ServerFailure(QStringLiteral("The leave application was not filed: your account may not apply for "
                                            "leave for this employee. Ask the school office to link your account "
                                            "to your staff record."));
    }
    if (error.is("unavailable") || error.is("deadline-exceeded")) {
        return ServerFailure(QStringLiteral("The leave application was not filed: the school's server could not be "
                                            "reached. Try again in a moment."));
    }
    return ServerFailure(QStringLiteral("The leave application was not filed. Try again, or ask the school office."));
}

// Builds one unread notice without writing it; addNotifications does the writing. The school is
// taken as JSON rather than text, so a caller can hand on the value exactly as another record
// holds it.
Json leaveNotification(const QString &userId, const QString &title, const QString &message, const char *type,
                       const Json &schoolId)
{
    Json doc = Json::object();
    doc["userId"] = userId.toStdString();
    doc["title"] = title.toStdString();
    doc["message"] = message.toStdString();
    doc["category"] = "Info";
    doc["notificationType"] = type;
    // This time comes from the application's clock as local ISO text, while createdAt is a marker
    // that the store replaces with its own time on writing. The two can therefore differ when the
    // device clock is off.
    doc["timestamp"] = toLocalIsoString(Clock::instance().now()).toStdString();
    doc["createdAt"] = platform::cloud::serverTimestamp();
    doc["isRead"] = false;
    doc["isArchived"] = false;
    doc["channel"] = "fcm";
    doc["schoolId"] = schoolId;
    return doc;
}

// Gives empty text when the field is missing or is not a string, and does not throw for either. An
// empty answer thus means "nothing usable stored", and callers comparing it with an id must make
// sure that id is not empty.
QString leaveStoredText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Reads the request (and, when the decision moves days, the employee and the balance), then buffers the
// balance and the request's new status. Every run starts from what it reads, so two decisions never charge
// from one starting balance.
QCoro::Task<platform::PlatformResult<void>> leaveDecideTransaction(platform::Transaction &transaction,
                                                                   QString requestId, QString school, int statusCode,
                                                                   QString approverId, QString approverName,
                                                                   std::shared_ptr<LeaveDecisionOutcome> outcome)
{
    // The status travels as a plain int from decideLeave and is turned back into the enum here.
    const auto status = LeaveRequestStatus(statusCode);
    const QString requestPath = hrDocPath(kLeaveRequestsCollection, requestId);
    const auto request = co_await transaction.get(requestPath);
    // Store errors are returned as they came and leave outcome->failure empty, so decideLeave
    // reports the store's own text. Rule refusals go through hrRuleFailure instead, which saves
    // the wording the user is to see. Keep the two routes apart when adding a check.
    if (!request) {
        co_return std::unexpected(request.error());
    }
    // A missing request, an empty one and one of another school get the same answer, so the caller
    // cannot learn that another school holds a request under this id.
    if (!request->exists || !request->data.is_object() || request->data.empty()
        || hrStoredSchool(request->data) != school) {
        co_return hrRuleFailure(outcome, ServerFailure(kHrLeaveRequestNotFound));
    }
    const Json &data = request->data;
    // A type name that is not recognised is charged as casual leave. A field reader that throws
    // ends the transaction as invalid-argument before anything is buffered.
    LeaveType type = LeaveType::casual;
    double days = 1;
    QString previous;
    try {
        previous = hrReadText(data, "status", QStringLiteral("pending"));
        outcome->employeeId = hrReadText(data, "employeeId");
        outcome->userId = hrReadText(data, "userId");
        days = hrReadNumber(data, "days", 1);
        type = LeaveTypeX::fromName(hrReadName(data, "type")).value_or(LeaveType::casual);
    } catch (const std::exception &error) {
        co_return platform::platformError(QStringLiteral("invalid-argument"), QString::fromUtf8(error.what()));
    }
    const auto schoolValue = data.find("schoolId");
    outcome->requestSchool = schoolValue != data.end() ? *schoolValue : Json(nullptr);

    // Nobody decides their own request: neither one they filed nor one for the employee record linked to them.
    bool own = !outcome->userId.isEmpty() && outcome->userId == approverId;
    // The link is read inside the transaction, so it is judged as it stands at the moment of the
    // decision. An employee record without a linked user reads as empty text and cannot match,
    // because decideLeave has already refused an empty approverId.
    if (!own && hrUsableId(outcome->employeeId)) {
        const auto applicant = co_await transaction.get(hrDocPath(kEmployeesCollection, outcome->employeeId));
        if (!applicant) {
            co_return std::unexpected(applicant.error());
        }
        own = applicant->exists && applicant->data.is_object() && leaveStoredText(applicant->data, "userId") == approverId;
    }
    if (own) {
        co_return hrRuleFailure(outcome, ServerFailure(kHrOwnLeaveDecision));
    }

    // Days move only when the request enters or leaves the approved state. Pending to approved
    // charges, and approved to rejected or cancelled refunds. Approving an approved request again,
    // or rejecting a pending one, moves nothing, so repeating a decision does not charge twice.
    const bool wasApproved = previous == QLatin1String("approved");
    const bool charge = status == LeaveRequestStatus::approved && !wasApproved;
    const bool refund = wasApproved && (status == LeaveRequestStatus::rejected || status == LeaveRequestStatus::cancelled);
    if (charge || refund) {
        // The balance belongs to an employee of this school.
        if (!hrUsableId(outcome->employeeId)) {
            co_return hrRuleFailure(outcome, ServerFailure(kHrEmployeeNotFound));
        }
        // This and the balance read below come before the first buffered write. Firestore
        // transactions require all reads to precede writes, so a new read belongs above the set
        // call.
        const auto employee = co_await transaction.get(hrDocPath(kEmployeesCollection, outcome->employeeId));
        if (!employee) {
            co_return std::unexpected(employee.error());
        }
        if (!employee->exists || hrStoredSchool(employee->data) != school) {
            co_return hrRuleFailure(outcome, ServerFailure(kHrEmployeeNotFound));
        }
        const QString balancePath = hrDocPath(kLeaveBalancesCollection, outcome->employeeId);
        const auto stored = co_await transaction.get(balancePath);
        if (!stored) {
            // An unreadable balance fails the decision: it is never replaced by the standing allowance.
            co_return std::unexpected(stored.error());
        }
        // An employee with no balance record yet, or an empty one, starts from the standing
        // allowance. The first charge then stores the result, so later decisions start from the
        // stored figures.
        LeaveBalance balance = LeaveBalance::standingAllowance(outcome->employeeId);
        if (stored->exists && stored->data.is_object() && !stored->data.empty()) {
            try {
                balance = LeaveBalance::fromMap(stored->data);
            } catch (const std::exception &error) {
                co_return platform::platformError(QStringLiteral("invalid-argument"), QString::fromUtf8(error.what()));
            }
        }
        // deduct yields either the reduced balance or nothing, and the balance is replaced only on
        // success. The refusal can therefore still quote what is left: with 1.5 days left and 2.5
        // asked, its text ends in "(1.5 left, need 2.5)". The request then keeps its earlier
        // status.
        if (charge) {
            const auto charged = balance.deduct(type, days);
            if (!charged) {
                co_return hrRuleFailure(outcome,
                                        ServerFailure(QStringLiteral("Insufficient ") + LeaveTypeX::label(type)
                                                      + QStringLiteral(" balance (") + doubleToText(balance.balanceFor(type))
                                                      + QStringLiteral(" left, need ") + doubleToText(days)
                                                      + QStringLiteral(")")));
            }
            balance = *charged;
        } else {
            balance = balance.refund(type, days);
        }
        // Buffered in the same transaction as the status update below, so both are committed or
        // neither is. Splitting them could leave days charged for a request that still reads as
        // pending.
        transaction.set(balancePath, balance.toMap(), platform::SetOptions {true});
    }
    // Only the decision's own fields are sent, and update leaves the rest of the request, such as
    // its days and type, as filed. A later refund depends on those still being there.
    Json fields = Json::object();
    fields["status"] = LeaveRequestStatusX::name(status).toStdString();
    fields["approverId"] = approverId.toStdString();
    // The applicant sees who decided by name; a decider without one is not named.
    fields["approverName"] = approverName.isEmpty() ? Json(nullptr) : Json(approverName.toStdString());
    fields["decidedAt"] = platform::cloud::serverTimestamp();
    transaction.update(requestPath, std::move(fields));
    co_return platform::PlatformResult<void> {};
}

// Lower-cases the stored role and drops underscores before comparing, so "School_Admin" and
// "schoolAdmin" both become "schooladmin". A missing or non-text role becomes empty and matches
// nothing.
bool leaveIsAdministratorRole(const Json &data)
{
    const QString role = leaveStoredText(data, "role").toLower().remove(QLatin1Char('_'));
    return role == QLatin1String("schooladmin") || role == QLatin1String("principal")
        || role == QLatin1String("viceprincipal") || role == QLatin1String("superadmin");
}

} // namespace

// With no user id this is one live query over the school's requests. With one, it merges the
// requests under that uid with those of each employee record linked to it, and follows changes to
// those links while the stream is listened to.
HrListStream<LeaveRequest> HrRepositoryImpl::watchLeaves(QString schoolId, QString userId)
{
    const Query query = Query(QString::fromLatin1(kLeaveRequestsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    // The limit applies to each query separately, not to the merged list. A user linked to two
    // employee records can receive up to 300 requests: 100 by uid and 100 for each record.
    const auto newest = [](Query q) { return q.orderBy(QStringLiteral("createdAt"), true).limit(100); };
    if (userId.isEmpty()) {
        return watch<LeaveRequest>(schoolId, newest(query), {});
    }
    // Her own: the requests under her uid, and those of the HR employee records linked to her account (the
    // office files leave for the employee, whoever's account was linked to it then).
    const auto allowed = actorFor(schoolId);
    // For an empty or refused school, watch gives the right answer by itself: an empty list or the
    // refusal. The check is also needed because the employee queries further down go straight to
    // hrListenQuery, which does not check the actor.
    if (schoolId.trimmed().isEmpty() || !allowed) {
        return watch<LeaveRequest>(schoolId, newest(query.whereEqualTo(QStringLiteral("userId"), hrJsonText(userId))), {});
    }
    auto byUid = watch<LeaveRequest>(schoolId, newest(query.whereEqualTo(QStringLiteral("userId"), hrJsonText(userId))), {});
    auto employees = watchEmployees(schoolId, userId);
    const auto documents = m_c.documents;
    return HrListStream<LeaveRequest>([=](HrListStream<LeaveRequest>::DataHandler onData,
                                          HrListStream<LeaveRequest>::ErrorHandler onError) mutable {
        // State of one listener, created anew for each listen. An unset optional means "not
        // delivered yet", which differs from a delivered empty list. byEmployee holds one slot for
        // each linked employee, in the order of the latest employee list.
        struct Parts
        {
            std::optional<std::vector<LeaveRequest>> byUid;
            bool employeesKnown = false;
            std::vector<std::optional<std::vector<LeaveRequest>>> byEmployee;
            std::vector<providers::StreamSubscription> employeeSubscriptions;
        };
        auto parts = std::make_shared<Parts>();
        // The callbacks hold only this weak pointer. Parts owns the employee subscriptions, whose
        // callbacks would otherwise own Parts in turn and keep it alive in a circle. It also turns
        // a callback that arrives after cancelling into a no-op.
        std::weak_ptr<Parts> weak = parts;
        // Every part delivered: the requests once each, newest first.
        const auto deliver = [weak, onData] {
            const auto live = weak.lock();
            // Nothing is sent until the uid part, the employee list and every employee slot have
            // arrived, so the listener does not see a partial list that grows piece by piece.
            if (!live || !live->byUid || !live->employeesKnown) {
                return;
            }
            std::vector<LeaveRequest> merged = *live->byUid;
            for (const auto &part : live->byEmployee) {
                if (!part) {
                    return;
                }
                // A request carrying both the user id and the employee id arrives through both
                // queries. With A and B by uid, and B and C by employee, the result is A, B and C;
                // the copy of B from the uid part is kept.
                for (const LeaveRequest &request : *part) {
                    if (std::none_of(merged.begin(), merged.end(),
                                     [&request](const LeaveRequest &held) { return held.id == request.id; })) {
                        merged.push_back(request);
                    }
                }
            }
            // The parts are each sorted but simply appended, so the whole must be sorted again.
            // The stable sort keeps requests with equal times in their merged order.
            std::stable_sort(merged.begin(), merged.end(), [](const LeaveRequest &a, const LeaveRequest &b) {
                return a.createdAt > b.createdAt;
            });
            onData(merged);
        };
        auto uidSubscription = byUid.listen(
            [weak, deliver](const std::vector<LeaveRequest> &list) {
                if (const auto live = weak.lock()) {
                    live->byUid = list;
                    deliver();
                }
            },
            onError);
        auto employeeSubscription = employees.listen(
            [weak, deliver, onError, documents, query, newest](const std::vector<HrEmployee> &list) {
                const auto live = weak.lock();
                if (!live) {
                    return;
                }
                // Each new employee list starts over: the earlier listeners are dropped and all
                // slots are emptied, so requests of an employee no longer linked disappear. The
                // slots must be in place before the loop listens, since the callbacks write into
                // them by index.
                live->employeeSubscriptions.clear();
                live->employeesKnown = true;
                live->byEmployee.assign(list.size(), std::nullopt);
                for (size_t i = 0; i < list.size(); ++i) {
                    const Query ofEmployee = newest(query.whereEqualTo(QStringLiteral("employeeId"), hrJsonText(list[i].id)));
                    live->employeeSubscriptions.push_back(
                        hrListenQuery<LeaveRequest>(documents, ofEmployee, {}, QStringLiteral("HrRepository"))
                            .listen(
                                [weak, deliver, i](const std::vector<LeaveRequest> &requests) {
                                    const auto current = weak.lock();
                                    // The list may have become shorter since this listener was
                                    // made, so its index is checked against the present slots.
                                    if (current && i < current->byEmployee.size()) {
                                        current->byEmployee[i] = requests;
                                        deliver();
                                    }
                                },
                                onError));
                }
                // Needed when no employee is linked: there is then no employee listener to trigger
                // delivery, and the uid part may already be waiting. When employees are linked,
                // their slots are still checked first.
                deliver();
            },
            onError);
        auto holders = std::make_shared<std::pair<providers::StreamSubscription, providers::StreamSubscription>>(
            std::move(uidSubscription), std::move(employeeSubscription));
        // This callback holds the lasting reference to Parts. The two source subscriptions are
        // cancelled first, so that no new employee list can open further listeners, and then the
        // employee listeners and the state are released.
        return providers::StreamSubscription([parts, holders]() mutable {
            holders->first.cancel();
            holders->second.cancel();
            parts->employeeSubscriptions.clear();
            parts.reset();
        });
    });
}

// Writes the request under a path chosen beforehand, so its id is known without reading it back.
// Audit and cache follow only once the store has accepted the request.
QCoro::Task<Result<QString>> HrRepositoryImpl::applyLeave(LeaveRequest request)
{
    const auto current = actorFor(request.schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    try {
        const QString path = m_c.documents->newDocumentPath(QString::fromLatin1(kLeaveRequestsCollection));
        // An empty user id is stored as no user at all. decideLeave can then find the applicant
        // through the employee record.
        if (request.userId && request.userId->isEmpty()) {
            request.userId.reset();
        }
        const auto written = co_await m_c.documents->set(path, request.toFirestore());
        if (!written) {
            co_return fail(leaveNotFiled(written.error()));
        }
        co_await audit(QStringLiteral("leave.apply"), QStringLiteral("Leave ") + LeaveTypeX::name(request.type)
                                                          + QStringLiteral(" for ") + request.employeeName
                                                          + QStringLiteral(" days=") + doubleToText(request.days));
        const QString id = platform::documentpath::documentId(path);
        // The cache is optional. The id is set on the request first, so the cached copy can be
        // matched to the stored one. The queued entry carries only the id and the school, not the
        // whole request.
        if (auto cache = m_c.cache) {
            request.id = id;
            co_await cache->putLeave(request, id);
            Json queued = Json::object();
            queued["id"] = id.toStdString();
            queued["schoolId"] = request.schoolId.toStdString();
            co_await cache->enqueueMutation(id, QStringLiteral("hr_leave_requests"), QStringLiteral("create"),
                                            std::move(queued), request.schoolId);
        }
        co_return id;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Checks the permission and the id, runs leaveDecideTransaction, and only after the commit sends
// the notice and writes the audit entry. Those two must stay outside the handler, which can run
// more than once.
QCoro::Task<Result<void>> HrRepositoryImpl::decideLeave(QString requestId, LeaveRequestStatus status, QString)
{
    const auto current = actor(auth::AppPermission::leaveApprove);
    if (!current) {
        co_return fail(current.error());
    }
    // The decision is recorded as the signed-in user's, whatever the caller names.
    const QString approverId = current->uid;
    if (approverId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    // An id containing a slash would change the depth of the document path, so it is answered as
    // not found before any path is built.
    if (!hrUsableId(requestId)) {
        co_return fail(ServerFailure(kHrLeaveRequestNotFound));
    }
    try {
        auto outcome = std::make_shared<LeaveDecisionOutcome>();
        const QString school = current->schoolId;
        const int code = int(status);
        const QString approverName = current->name;
        platform::TransactionHandler handler = [requestId, school, code, approverId, approverName,
                                                outcome](platform::Transaction &transaction) {
            // The store may run the handler again after a conflict. Without this reset, a refusal
            // from an earlier run would be reported by hrStoreFailure in place of the error that
            // ended the last one.
            outcome->failure.reset();
            return leaveDecideTransaction(transaction, requestId, school, code, approverId, approverName, outcome);
        };
        const auto committed = co_await m_c.documents->runTransaction(std::move(handler));
        if (!committed) {
            co_return fail(hrStoreFailure(committed.error(), outcome));
        }

        // The applicant is told: the request's user, else the user linked to its employee record.
        QString userId = outcome->userId;
        // The decision is already committed here, so a failed employee lookup only means that no
        // notice is sent; it does not fail the call.
        if (userId.isEmpty() && !outcome->employeeId.isEmpty()) {
            if (const auto employee = co_await getEmployee(outcome->employeeId); employee && employee->userId) {
                userId = *employee->userId;
            }
        }
        if (!userId.isEmpty()) {
            // Any status besides approved and rejected, such as cancelled, gets the neutral title,
            // while the message names the status itself.
            const QString title = status == LeaveRequestStatus::approved ? QStringLiteral("Leave Approved")
                : status == LeaveRequestStatus::rejected                 ? QStringLiteral("Leave Rejected")
                                                                         : QStringLiteral("Leave Updated");
            std::vector<Json> notices {leaveNotification(userId, title,
                                                         QStringLiteral("Your leave request was ")
                                                             + LeaveRequestStatusX::name(status) + QLatin1Char('.'),
                                                         "leaveApproval", outcome->requestSchool)};
            co_await addNotifications(std::move(notices));
        }
        co_await audit(QStringLiteral("leave.") + LeaveRequestStatusX::name(status),
                       QStringLiteral("Leave ") + requestId + QStringLiteral(" decided as ")
                           + LeaveRequestStatusX::name(status) + QStringLiteral(" by ") + approverId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Reads the employee before the balance, since the school is checked on the employee record. A
// store error is reported as a failure and is not mistaken for a missing balance.
QCoro::Task<Result<LeaveBalance>> HrRepositoryImpl::getLeaveBalance(QString employeeId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    if (!hrUsableId(employeeId)) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        // Only the balance of an employee of the actor's school is read.
        const auto employee = co_await m_c.documents->get(hrDocPath(kEmployeesCollection, employeeId));
        if (!employee) {
            co_return fail(ServerFailure(employee.error().toString()));
        }
        if (!employee->exists || hrStoredSchool(employee->data) != current->schoolId) {
            co_return fail(ServerFailure(kHrEmployeeNotFound));
        }
        const auto stored = co_await m_c.documents->get(hrDocPath(kLeaveBalancesCollection, employeeId));
        if (!stored) {
            co_return fail(ServerFailure(stored.error().toString()));
        }
        // The same starting point as in leaveDecideTransaction, so the figure shown agrees with
        // what a first decision would charge from. It is only returned here, not stored.
        if (!stored->exists || !stored->data.is_object() || stored->data.empty()) {
            co_return LeaveBalance::standingAllowance(employeeId);
        }
        co_return LeaveBalance::fromMap(stored->data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// An empty school id gives an empty set rather than an error, so a leave can still be counted
// without a school calendar.
QCoro::Task<Result<QSet<QString>>> HrRepositoryImpl::holidayKeysForSchool(QString schoolId)
{
    QSet<QString> keys;
    if (schoolId.trimmed().isEmpty()) {
        co_return keys;
    }
    const auto current = actorFor(schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    try {
        const auto snapshot = co_await m_c.documents->runQuery(
            Query(QString::fromLatin1(kHolidaysCollection))
                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(current->schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        for (const auto &doc : snapshot->docs) {
            // A holiday without a readable date is left out. Keys are held in a set, so two
            // holidays on the same date take away one day, not two.
            if (const auto date = doc.data.is_object() ? hrReadDate(doc.data, "date", true) : std::nullopt) {
                keys.insert(LeaveDayCalculator::dateKey(*date));
            }
        }
        co_return keys;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<double>> HrRepositoryImpl::calculateLeaveDays(QDateTime from, bool isHalfDay, QString schoolId,
                                                                 QDateTime to)
{
    // A failed holiday read fails the calculation. Counting with an empty set instead would charge
    // the applicant for holidays.
    const auto holidays = co_await holidayKeysForSchool(schoolId);
    if (!holidays) {
        co_return fail(holidays.error());
    }
    co_return LeaveDayCalculator::countDays(from, to, isHalfDay, *holidays);
}

// Failures are logged and noted but not returned, so a caller carries on: a committed decision
// stays successful even when its notice could not be written.
QCoro::Task<> HrRepositoryImpl::addNotifications(std::vector<Json> notifications)
{
    const QString collection = QString::fromLatin1(kLeaveNotificationsCollection);
    platform::WriteBatch batch;
    for (const Json &notification : notifications) {
        batch.set(m_c.documents->newDocumentPath(collection), notification);
    }
    const auto committed = co_await cloudbatch::commitSetsInChunks(m_c.documents, std::move(batch));
    if (!committed) {
        const QString unwritten = QStringLiteral("[HrRepository] notifications not written: ")
                + committed.error().toString();
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// Returns nothing to the caller: an empty school, a refused actor, a failed query and an exception
// are each logged and end the call.
QCoro::Task<> HrRepositoryImpl::notifySchoolAdmins(QString message, QString schoolId, QString title)
{
    if (schoolId.trimmed().isEmpty()) {
        qWarning().noquote() << QStringLiteral("[HrRepository] administrators not notified: no school");
        co_return;
    }
    const auto current = actorFor(schoolId);
    if (!current) {
        qWarning().noquote() << QStringLiteral("[HrRepository] administrators not notified: ") + current.error().message();
        co_return;
    }
    try {
        // Every administrator of the school, page by page: the roles are matched as stored in any letter case.
        Json roles = Json::array();
        // The store compares role text exactly, so each accepted spelling is listed. Every result
        // must also pass leaveIsAdministratorRole, so a new role has to be added in both places.
        for (const char *role : {"schooladmin", "schoolAdmin", "SchoolAdmin", "school_admin", "principal", "Principal",
                                 "viceprincipal", "vicePrincipal", "VicePrincipal", "vice_principal", "superadmin",
                                 "superAdmin", "SuperAdmin", "super_admin"}) {
            roles.push_back(role);
        }
        // Ordering by document id gives each user a fixed place, which the cursor of the next page
        // relies on. The limit must equal the number tested at the end of the loop.
        const Query base = Query(QStringLiteral("users"))
                               .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(current->schoolId))
                               .where(QStringLiteral("role"), platform::FilterOp::In, roles)
                               .orderByDocumentId()
                               .limit(500);
        std::vector<Json> notices;
        std::optional<QString> after;
        while (true) {
            const Query page = after ? base.startAfter(Json::array({after->toStdString()})) : base;
            const auto snapshot = co_await m_c.documents->runQuery(page);
            if (!snapshot) {
                qWarning().noquote() << QStringLiteral("[HrRepository] administrators not found: ")
                        + snapshot.error().toString();
                // Notices are sent only after the last page, so a page that cannot be read ends
                // the call with none written.
                co_return;
            }
            for (const auto &doc : snapshot->docs) {
                if (doc.data.is_object() && leaveIsAdministratorRole(doc.data)) {
                    notices.push_back(leaveNotification(doc.id, title, message, "leaveRequest",
                                                        hrJsonText(current->schoolId)));
                }
            }
            // A page that is not full is the last. For 1200 matches the pages hold 500, 500 and
            // 200; for exactly 500, a second, empty page ends the loop. Passing this test also
            // guarantees that back() below has an element.
            if (snapshot->docs.size() < 500) {
                break;
            }
            after = snapshot->docs.back().id;
        }
        if (!notices.empty()) {
            co_await addNotifications(std::move(notices));
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[HrRepository] administrators not notified: ")
                + QString::fromUtf8(error.what());
    }
}

} // namespace veltra::hr
