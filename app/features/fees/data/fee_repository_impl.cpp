/*
 * Keeps a school's fee structures, ledgers and payments as cloud documents and works out the
 * dashboard figures from them. The reads and saves first ask refused() about the signed-in user,
 * then run a query or write and answer a Result. Money taken goes through recordPaymentApplied,
 * which runs applyInTransaction so that the payment and the ledger's new amounts are stored
 * together, and posts the journal entry only after the commit. Raising ledgers relies on the fixed
 * ids of ledgerIdFor to see who already has one, and leaves the new ledgers in m_lastRaised for
 * the caller.
 */
#include "features/fees/data/fee_repository_impl.h"

#include "features/accounting/domain/ledger_posting.h"
#include "core/sync/field_change.h"
#include "core/utils/money_format.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QSet>

#include <algorithm>

namespace veltra::fees {

namespace {

// The hybrid repository passes these to refused() as bare numbers (0 to read, 2 to manage), so the
// values must not be renumbered.
enum FeeNeed { feeNeedView = 0, feeNeedCollect = 1, feeNeedManage = 2 };

// Collection names, also used as the first part of a document path: "fee_ledgers/" followed by the
// ledger's id.
const QString kStructures = QStringLiteral("fee_structures");
const QString kLedgers = QStringLiteral("fee_ledgers");
const QString kPayments = QStringLiteral("fee_payments");

Json feeRepoText(const QString &text)
{
    return Json(text.toStdString());
}

// Folds a store error into the failure type the callers show, keeping the error's own text.
Failure feeRepoFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// A document's data with its id as "id".
Json feeRepoData(const platform::DocumentSnapshot &doc)
{
    // Data that is not an object is replaced by an empty one, since setting a key on a JSON list
    // or text would throw.
    Json data = doc.data.is_object() ? doc.data : Json::object();
    // The document's own id wins over an "id" stored among its fields, so a record read here can
    // be written back to the same path.
    data["id"] = feeRepoText(doc.id);
    return data;
}

// Parses all documents or none: the first one that fromJson rejects by throwing turns the whole
// list into a failure, so a caller never works with a list that is silently short.
template<typename T> Result<std::vector<T>> feeRepoParse(const platform::QuerySnapshot &snapshot)
{
    std::vector<T> records;
    records.reserve(snapshot.docs.size());
    try {
        for (const auto &doc : snapshot.docs) {
            records.push_back(T::fromJson(feeRepoData(doc)));
        }
    } catch (const std::exception &error) {
        return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    return records;
}

// The school's documents of a collection whose `field` equals `value`.
platform::Query feeRepoQuery(const QString &collection, const QString &schoolId, const QString &field,
                             const QString &value)
{
    // Both filters must hold. The school filter is built in here so that a caller cannot leave it
    // out; further filters can be chained on the returned query.
    return platform::Query(collection)
        .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(schoolId))
        .whereEqualTo(field, feeRepoText(value));
}

// The records of a query's documents; a failed query or a document that cannot be read fails the list.
template<typename T>
QCoro::Task<Result<std::vector<T>>> feeRepoRead(std::shared_ptr<platform::DocumentStore> documents,
                                                platform::Query query)
{
    // The store is held by value as a shared pointer, which keeps it alive while this coroutine is
    // suspended.
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(feeRepoFailure(snapshot.error()));
    }
    co_return feeRepoParse<T>(*snapshot);
}

// Reads an amount in rupees from raw document data. A missing key or a value that is not a number
// counts as zero, so one odd document does not stop the dashboard sums; an amount stored as the
// text "500" adds nothing.
Money feeRepoAmount(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_number() ? Money::fromRupees(it->get<double>()) : Money();
}

} // namespace

FeeRepositoryImpl::FeeRepositoryImpl(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// Joins the three parts with underscores: school "S1", year "2024-25" and student "A7" give
// "S1_2024-25_A7". The same student and year lead to the same id on every desk, which is what lets
// raiseLedgers recognise a ledger that is already there. Changing the format would make existing
// ledgers look missing.
QString FeeRepositoryImpl::ledgerIdFor(const QString &schoolId, const QString &academicYear, const QString &studentId)
{
    return schoolId + QLatin1Char('_') + academicYear + QLatin1Char('_') + studentId;
}

// Answers a failure when the user may not go on and nothing when they may, so callers write "if
// (auto no = refused(...))". The checks run in order: signed in, same school, then role.
std::optional<Failure> FeeRepositoryImpl::refused(const QString &schoolId, int need) const
{
    // Without a resolver nobody is checked; a resolver that answers no user is a different case
    // and is refused below.
    if (!m_c.actor) {
        return std::nullopt;
    }
    const auto actor = m_c.actor();
    if (!actor) {
        return ServerFailure(QStringLiteral("Sign in to work with fees"));
    }
    // A user with an empty school is refused even when the requested school is empty too, so two
    // blanks do not count as a match.
    if (actor->schoolId.isEmpty() || actor->schoolId != schoolId) {
        return ServerFailure(QStringLiteral("permission-denied: fees of another school"));
    }
    // The three needs are not a ladder: managing asks for canManage and collecting for canCollect,
    // so a manager without canCollect may not take a payment. Reading is granted by any one of the
    // four rights, including the right to see only one's own records.
    const bool allowed = need == feeNeedManage ? actor->canManage
        : need == feeNeedCollect                ? actor->canCollect
                                                : (actor->canView || actor->canCollect || actor->canManage
                                                   || actor->canViewOwn);
    if (!allowed) {
        return ServerFailure(QStringLiteral("permission-denied: your role may not do this"));
    }
    return std::nullopt;
}

// False both without a resolver and when nobody is signed in; the second case is left for
// refused() to turn away.
bool FeeRepositoryImpl::ownOnly() const
{
    if (!m_c.actor) {
        return false;
    }
    const auto actor = m_c.actor();
    return actor && actor->ownOnly();
}

QCoro::Task<Result<std::vector<FeeStructure>>> FeeRepositoryImpl::getFeeStructures(QString schoolId,
                                                                                  QString academicYear)
{
    if (auto no = refused(schoolId, feeNeedView)) {
        co_return fail(*no);
    }
    const auto query = feeRepoQuery(kStructures, schoolId, QStringLiteral("academicYear"), academicYear);
    co_return co_await feeRepoRead<FeeStructure>(m_c.documents, query);
}

QCoro::Task<Result<std::vector<FeeLedger>>> FeeRepositoryImpl::getStudentLedgers(QString schoolId, QString academicYear)
{
    if (auto no = refused(schoolId, feeNeedView)) {
        co_return fail(*no);
    }
    const auto query = feeRepoQuery(kLedgers, schoolId, QStringLiteral("academicYear"), academicYear);
    co_return co_await feeRepoRead<FeeLedger>(m_c.documents, query);
}

QCoro::Task<Result<std::optional<FeeLedger>>> FeeRepositoryImpl::getLedgerForStudent(QString schoolId,
                                                                                    QString studentId,
                                                                                    QString academicYear)
{
    if (auto no = refused(schoolId, feeNeedView)) {
        co_return fail(*no);
    }
    // One ledger at most is fetched, as a student is expected to have one per academic year.
    const auto query = feeRepoQuery(kLedgers, schoolId, QStringLiteral("studentId"), studentId)
                           .whereEqualTo(QStringLiteral("academicYear"), feeRepoText(academicYear))
                           .limit(1);
    auto parsed = co_await feeRepoRead<FeeLedger>(m_c.documents, query);
    if (!parsed) {
        co_return fail(parsed.error());
    }
    // No ledger is a successful answer holding nothing, which callers can tell apart from a failed
    // read.
    if (parsed->empty()) {
        co_return std::optional<FeeLedger>();
    }
    co_return std::optional<FeeLedger>(parsed->front());
}

// Takes the fields by value and overwrites any "updatedAt" they carry. The value is a marker the
// back end replaces with its own time, so desks with differing clocks still stamp in one order.
Json FeeRepositoryImpl::stampedForSync(Json fields)
{
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    return fields;
}

// Writes the whole ledger, paid and pending amounts included, under its own id. It does not go
// through the payment transaction, so the amounts stored are those the caller passed in.
QCoro::Task<Result<void>> FeeRepositoryImpl::saveFeeLedger(FeeLedger ledger)
{
    if (auto no = refused(ledger.schoolId, feeNeedManage)) {
        co_return fail(*no);
    }
    auto written = co_await m_c.documents->set(kLedgers + QLatin1Char('/') + ledger.id, stampedForSync(ledger.toJson()));
    if (!written) {
        co_return fail(feeRepoFailure(written.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> FeeRepositoryImpl::saveFeeStructure(FeeStructure structure)
{
    if (auto no = refused(structure.schoolId, feeNeedManage)) {
        co_return fail(*no);
    }
    auto written = co_await m_c.documents->set(kStructures + QLatin1Char('/') + structure.id, stampedForSync(structure.toJson()));
    if (!written) {
        co_return fail(feeRepoFailure(written.error()));
    }
    co_return Result<void> {};
}

// Sends only the difference between the structure as the form opened it and as it was edited, and
// answers the structure as stored afterwards, which the hybrid repository keeps as its local copy.
QCoro::Task<Result<FeeStructure>> FeeRepositoryImpl::writeFeeStructureChange(FeeStructure opened, FeeStructure edited)
{
    if (auto no = refused(edited.schoolId, feeNeedManage)) {
        co_return fail(*no);
    }
    // The id becomes part of a document path, so an empty one or one containing a slash would
    // point somewhere else. Both versions must also carry the same id, or the difference would be
    // taken between two unrelated structures.
    if (edited.id.trimmed().isEmpty() || edited.id.contains(QLatin1Char('/')) || opened.id != edited.id) {
        co_return fail(GenericFailure(QStringLiteral("Fee structure not found")));
    }
    sync::OnlineFieldChange change;
    change.documents = m_c.documents;
    change.path = kStructures + QLatin1Char('/') + edited.id;
    change.what = QStringLiteral("fee structure");
    change.opened = opened.toJson();
    change.edited = edited.toJson();
    change.schoolId = edited.schoolId;
    change.notFound = GenericFailure(QStringLiteral("Fee structure not found"));
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        // The failure is passed on as it came, because writeFieldChange already answers in this
        // layer's failure type.
        co_return fail(written.error());
    }
    Json stored = written->document;
    // The id is set from the edited structure before parsing, so the answer has it whatever the
    // stored fields hold.
    stored["id"] = edited.id.toStdString();
    co_return FeeStructure::fromJson(stored);
}

QCoro::Task<Result<void>> FeeRepositoryImpl::saveFeeStructureFrom(std::optional<FeeStructure> opened, FeeStructure edited)
{
    // With no opened version there is nothing to compare against, so the structure is written
    // whole.
    if (!opened) {
        co_return co_await saveFeeStructure(std::move(edited));
    }
    const auto written = co_await writeFeeStructureChange(std::move(*opened), std::move(edited));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<std::vector<FeePayment>>> FeeRepositoryImpl::getPayments(QString schoolId, QString ledgerId)
{
    if (auto no = refused(schoolId, feeNeedView)) {
        co_return fail(*no);
    }
    const auto query = feeRepoQuery(kPayments, schoolId, QStringLiteral("ledgerId"), ledgerId);
    auto payments = co_await feeRepoRead<FeePayment>(m_c.documents, query);
    if (payments) {
        // Sorted here, newest first, as the query asks for no order. The sort is stable, so
        // payments with the same date keep the order they were read in.
        std::stable_sort(payments->begin(), payments->end(),
                         [](const FeePayment &a, const FeePayment &b) { return a.paymentDate > b.paymentDate; });
    }
    co_return payments;
}

// The one place that decides whether a payment is new and what it does to its ledger. It only
// queues its writes on the given transaction; nothing is stored until the caller's transaction
// commits.
QCoro::Task<platform::PlatformResult<FeeRepositoryImpl::Applied>>
FeeRepositoryImpl::applyInTransaction(platform::Transaction &transaction, FeePayment payment)
{
    Applied applied;
    auto ledgerDoc = co_await transaction.get(kLedgers + QLatin1Char('/') + payment.ledgerId);
    if (!ledgerDoc) {
        co_return std::unexpected(ledgerDoc.error());
    }
    // Both documents are read before anything is written, since document-store transactions of
    // this kind expect reads first. Reading them inside the transaction also ties the decision to
    // the state that is committed against.
    auto paymentDoc = co_await transaction.get(kPayments + QLatin1Char('/') + payment.id);
    if (!paymentDoc) {
        co_return std::unexpected(paymentDoc.error());
    }
    std::optional<FeeLedger> ledger;
    if (ledgerDoc->exists) {
        try {
            ledger = FeeLedger::fromJson(feeRepoData(*ledgerDoc));
        } catch (const std::exception &error) {
            // A ledger that cannot be read stops the payment, rather than storing money against
            // amounts nobody could work out.
            co_return platform::platformError(QStringLiteral("invalid-argument"), QString::fromUtf8(error.what()));
        }
    }
    // The payment's id is what makes a repeat harmless: when the document exists, nothing is
    // written, the ledger is answered as it stands and fresh stays false. Sending the same payment
    // twice therefore credits the ledger once.
    if (paymentDoc->exists) {
        applied.ledger = ledger;
        co_return applied;
    }
    if (ledger) {
        // Beyond what is due only as far as the caller recorded it as taken above what was due.
        const Money due = FeeCollectionEngine().withStatus(*ledger).pendingAmount;
        // With 500 due and a net payment of 700, the excess is 200: it passes when aboveDue is 200
        // and is refused when aboveDue is zero. A payment below what is due gives a negative
        // excess and passes.
        if (payment.net() - due > payment.aboveDue) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QString::fromLatin1(FeeCollectionService::kAboveDue) + QStringLiteral(": only ")
                                                  + utils::inrCurrency(due) + QStringLiteral(" is due"));
        }
    }
    // The payment is stored even when its ledger does not exist; then there is no due amount to
    // check and no ledger to update.
    transaction.set(kPayments + QLatin1Char('/') + payment.id, stampedForSync(payment.toCloudJson()));
    if (ledger) {
        const FeeCollectionEngine engine;
        ledger = engine.applyPaymentToLedger(*ledger, payment.amount);
        // Only the three fields a payment changes are updated, plus the stamp, so the ledger's
        // total, discount, fine and due date stay as stored.
        Json fields = Json::object();
        fields["paidAmount"] = ledger->paidAmount.rupees();
        fields["pendingAmount"] = ledger->pendingAmount.rupees();
        fields["status"] = feeRepoText(ledger->status);
        transaction.update(kLedgers + QLatin1Char('/') + payment.ledgerId, stampedForSync(std::move(fields)));
    }
    applied.ledger = ledger;
    applied.fresh = true;
    co_return applied;
}

// Drops the ledger from the answer for callers that need only success or failure.
QCoro::Task<Result<void>> FeeRepositoryImpl::recordPayment(FeePayment payment)
{
    auto applied = co_await recordPaymentApplied(std::move(payment));
    if (!applied) {
        co_return fail(applied.error());
    }
    co_return Result<void> {};
}

// Checks the right and the amount before opening a transaction, then applies the payment in one
// and posts it to the accounts when a posting service was given.
QCoro::Task<Result<FeeRepositoryImpl::Applied>> FeeRepositoryImpl::recordPaymentApplied(FeePayment payment)
{
    if (auto no = refused(payment.schoolId, feeNeedCollect)) {
        co_return fail(*no);
    }
    if (auto invalid = FeeCollectionEngine().validateAmount(payment.amount)) {
        co_return fail(ServerFailure(*invalid));
    }
    // Shared with the handler, which fills it from inside the transaction. It is assigned whole,
    // so if the handler runs more than once the last run's outcome stands.
    auto outcome = std::make_shared<Applied>();
    // Named first: GCC 12 destroys a lambda temporary of a co_await expression twice.
    platform::TransactionHandler handler
        = [payment, outcome](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
            auto applied = co_await applyInTransaction(transaction, payment);
            if (!applied) {
                co_return std::unexpected(applied.error());
            }
            *outcome = *applied;
            co_return platform::PlatformResult<void> {};
        };
    // The handler's success only means the writes were queued; the payment counts as taken once
    // this answers without an error.
    auto committed = co_await m_c.documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(feeRepoFailure(committed.error()));
    }
    if (m_c.ledger) {
        // The posting service keeps one entry per payment, so a repeated record posts nothing new.
        FeeReceiptBuilder builder(m_c.documents);
        // Reached for a repeated payment as well as a new one, so recording again can supply an
        // entry that an earlier run did not get to post.
        const QString narration = co_await builder.narrationOf(payment);
        co_await m_c.ledger->postFeePayment(payment.schoolId, payment.id, payment.amount, payment.paymentMode, narration);
    }
    Applied result = *outcome;
    co_return result;
}

// Adds up three queries: the year's ledgers for totals, pending and overpaid; the payments since
// the start of the month; and the school's refunds. The ledger figures follow the academic year,
// while the collection figures follow the calendar and take no account of the year asked for.
QCoro::Task<Result<FeeDashboardMetrics>> FeeRepositoryImpl::getDashboardMetrics(QString schoolId, QString academicYear)
{
    if (auto no = refused(schoolId, feeNeedView)) {
        co_return fail(*no);
    }
    const auto ledgerQuery = platform::Query(kLedgers)
                                 .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(schoolId))
                                 .whereEqualTo(QStringLiteral("academicYear"), feeRepoText(academicYear));
    auto ledgers = co_await m_c.documents->runQuery(ledgerQuery);
    if (!ledgers) {
        co_return fail(feeRepoFailure(ledgers.error()));
    }
    Money collected;
    Money pending;
    Money overpaid;
    qint64 defaulters = 0;
    for (const auto &doc : ledgers->docs) {
        collected += feeRepoAmount(doc.data, "paidAmount");
        // What was paid beyond the amount owed, where owed is total less discount plus fine. Total
        // 10000, discount 1000 and fine 200 make 9200 owed; 9500 paid is 300 beyond. A negative
        // result means money is still owed and is not set against other students' overpayments.
        const Money beyond = feeRepoAmount(doc.data, "paidAmount")
            - (feeRepoAmount(doc.data, "totalAmount") - feeRepoAmount(doc.data, "discountApplied")
               + feeRepoAmount(doc.data, "fineApplied"));
        if (beyond.isPositive()) {
            overpaid += beyond;
        }
        const Money due = feeRepoAmount(doc.data, "pendingAmount");
        pending += due;
        // A defaulter here is a ledger with a positive pending amount, whether or not its due date
        // has passed.
        if (due.isPositive()) {
            ++defaulters;
        }
    }
    // The clock is read once, so today and the month are cut from the same moment even when the
    // queries run past midnight.
    const QDateTime now = Clock::instance().now();
    const QDate today = now.date();
    // Both limits are local midnights: the school's day, not the UTC day, decides where a payment
    // falls.
    const QDateTime dayStart = localDateTime(today, 0);
    const QDateTime monthStart = localDateTime(QDate(today.year(), today.month(), 1), 0);
    const auto paymentQuery
        = platform::Query(kPayments)
              .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(schoolId))
              .where(QStringLiteral("paymentDate"), platform::FilterOp::GreaterOrEqual,
                     platform::cloud::timestampValue(Timestamp::fromDateTime(monthStart)));
    auto payments = co_await m_c.documents->runQuery(paymentQuery);
    if (!payments) {
        co_return fail(feeRepoFailure(payments.error()));
    }
    Money monthly;
    Money todays;
    for (const auto &doc : payments->docs) {
        const Money amount = feeRepoAmount(doc.data, "amount");
        monthly += amount;
        const auto at = doc.field(QStringLiteral("paymentDate"));
        const auto stamp = at ? platform::cloud::asTimestamp(*at) : std::nullopt;
        // The query has already limited payments to this month, so only the day is checked. A
        // payment whose date cannot be read as a timestamp stays out of today's figure.
        if (stamp && stamp->toDateTime() >= dayStart) {
            todays += amount;
        }
    }
    // Refunds count on the day they were made: what went back this month or today is taken off. A refund
    // the gateway failed afterwards ("failed") put its money back.
    const auto refundQuery = platform::Query(QStringLiteral("fee_refunds"))
                                 .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(schoolId));
    auto refunds = co_await m_c.documents->runQuery(refundQuery);
    if (!refunds) {
        co_return fail(feeRepoFailure(refunds.error()));
    }
    for (const auto &doc : refunds->docs) {
        if (doc.data.value("status", std::string()) == "failed") {
            continue;
        }
        const auto at = doc.field(QStringLiteral("refundedAt"));
        // The refund time may be ISO text or a cloud timestamp, and both forms are accepted. If
        // neither can be read, the refund is skipped below instead of being put on a guessed day.
        std::optional<QDateTime> when;
        if (at && at->is_string()) {
            if (const auto parsed = Timestamp::parseIso(QString::fromStdString(at->get<std::string>()))) {
                when = parsed->toDateTime();
            }
        } else if (const auto stamp = at ? platform::cloud::asTimestamp(*at) : std::nullopt) {
            when = stamp->toDateTime();
        }
        if (!when || *when < monthStart) {
            continue;
        }
        const Money amount = feeRepoAmount(doc.data, "amount");
        // The refund counts by its own date, not by the payment's. If 5000 came in this month and
        // 2000 of last month's money went back today, the month shows 3000, and today drops by
        // 2000, below zero when nothing was taken today.
        monthly -= amount;
        if (*when >= dayStart) {
            todays -= amount;
        }
    }
    FeeDashboardMetrics metrics;
    metrics.todayCollection = todays;
    metrics.monthlyCollection = monthly;
    metrics.totalPending = pending;
    metrics.totalCollected = collected;
    metrics.totalOverpaid = overpaid;
    metrics.defaultersCount = defaulters;
    co_return metrics;
}

// Gives each active student of the structure's class a ledger for its year, unless one exists, and
// answers how many were written. Running it again is harmless: students who have a ledger are
// skipped, so it also serves for students who joined later.
QCoro::Task<Result<int>> FeeRepositoryImpl::raiseLedgers(FeeStructure structure)
{
    // Cleared before the first check, so a refused or failed run does not leave the previous run's
    // ledgers to be taken for its own.
    m_lastRaised.clear();
    if (auto no = refused(structure.schoolId, feeNeedManage)) {
        co_return fail(*no);
    }
    const auto studentQuery = platform::Query(QStringLiteral("students"))
                                  .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(structure.schoolId))
                                  .whereEqualTo(QStringLiteral("classId"), feeRepoText(structure.classId));
    auto students = co_await m_c.documents->runQuery(studentQuery);
    if (!students) {
        co_return fail(feeRepoFailure(students.error()));
    }
    const auto existingQuery = platform::Query(kLedgers)
                                   .whereEqualTo(QStringLiteral("schoolId"), feeRepoText(structure.schoolId))
                                   .whereEqualTo(QStringLiteral("academicYear"), feeRepoText(structure.academicYear));
    auto existing = co_await m_c.documents->runQuery(existingQuery);
    if (!existing) {
        co_return fail(feeRepoFailure(existing.error()));
    }
    // Holds ledger ids, not student ids, and is compared with the id each student's ledger would
    // get.
    QSet<QString> raised;
    for (const auto &doc : existing->docs) {
        raised.insert(doc.id);
    }
    const FeeCollectionEngine engine;
    std::vector<FeeLedger> fresh;
    for (const auto &doc : students->docs) {
        const Json &data = doc.data;
        // A student is left out only on a clear true or false: active set to false, or archived
        // set to true. Missing fields, or values of another type, leave the student in.
        const bool inactive = (data.contains("active") && data["active"].is_boolean() && !data["active"].get<bool>())
            || (data.contains("archived") && data["archived"].is_boolean() && data["archived"].get<bool>());
        const QString id = ledgerIdFor(structure.schoolId, structure.academicYear, doc.id);
        if (inactive || raised.contains(id)) {
            continue;
        }
        FeeLedger ledger;
        ledger.id = id;
        ledger.schoolId = structure.schoolId;
        ledger.studentId = doc.id;
        ledger.academicYear = structure.academicYear;
        ledger.feeStructureId = structure.id;
        ledger.totalAmount = structure.total();
        ledger.dueDate = structure.dueDate;
        // The engine fills in the status and pending amount from the total before the ledger is
        // stored.
        fresh.push_back(engine.withStatus(std::move(ledger)));
    }
    // A ledger written meanwhile by another desk is not replaced: each batch writes only documents that
    // a transaction finds missing.
    int count = 0;
    // Half the batch limit is used as the step, which leaves room because each ledger costs a read
    // and possibly a write. With a step of 2, five ledgers go as 0 to 2, 2 to 4 and 4 to 5.
    for (size_t start = 0; start < fresh.size(); start += platform::WriteBatch::kMaxOperations / 2) {
        const size_t end = std::min(fresh.size(), start + platform::WriteBatch::kMaxOperations / 2);
        std::vector<FeeLedger> chunk(fresh.begin() + qsizetype(start), fresh.begin() + qsizetype(end));
        auto written = std::make_shared<std::vector<FeeLedger>>();
        platform::TransactionHandler handler
            = [chunk, written](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
                // Emptied at the start of the handler, so a repeated run does not list or count a
                // ledger twice.
                written->clear();
                // All reads of the chunk come first and their answers are kept by position, then
                // the second loop writes; missing[i] belongs to chunk[i].
                std::vector<bool> missing;
                for (const FeeLedger &ledger : chunk) {
                    auto doc = co_await transaction.get(kLedgers + QLatin1Char('/') + ledger.id);
                    if (!doc) {
                        co_return std::unexpected(doc.error());
                    }
                    missing.push_back(!doc->exists);
                }
                for (size_t i = 0; i < chunk.size(); ++i) {
                    if (missing[i]) {
                        transaction.set(kLedgers + QLatin1Char('/') + chunk[i].id, stampedForSync(chunk[i].toJson()));
                        written->push_back(chunk[i]);
                    }
                }
                co_return platform::PlatformResult<void> {};
            };
        auto committed = co_await m_c.documents->runTransaction(std::move(handler));
        if (!committed) {
            // Chunks committed before this one stay stored and remain in m_lastRaised. Another run
            // picks up the rest, as it finds the stored ones.
            co_return fail(feeRepoFailure(committed.error()));
        }
        // Counted after the commit and from what was written, so ledgers another desk raised in
        // the meantime are not included.
        count += int(written->size());
        m_lastRaised.insert(m_lastRaised.end(), written->begin(), written->end());
    }
    co_return count;
}

} // namespace veltra::fees
