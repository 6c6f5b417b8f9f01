/*
 * Collects, refunds and restores fee payments and grants concessions and late fees, with store
 * transactions holding the money records together. A money change checks the actor, runs a handler
 * that reads before it writes, and hands its result out through a shared outcome object. The side
 * steps follow the commit, which stands whatever becomes of them: local copy, cached figures,
 * accounting journal, audit entry and parents' notices. A refund record carries a mark for the
 * journal entry it still owes, so a later run can finish what an earlier one left.
 */
#include "features/fees/data/fee_collection_service.h"

#include "core/utils/money_format.h"

#include "core/enterprise/audit_logger.h"
#include "features/accounting/domain/ledger_posting.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <nlohmann/json.hpp>

#include <QDebug>

namespace veltra::fees {

namespace {

const QString kFeeLedgers = QStringLiteral("fee_ledgers");

Json collectText(const QString &text)
{
    return Json(text.toStdString());
}

// A failure the handler chose (not a database error): its message is shown as it is.
std::unexpected<platform::PlatformError> collectRefusal(const QString &message)
{
    return platform::platformError(QStringLiteral("failed-precondition"), message);
}

// Shows a refusal by its bare message and any other error by its full text. The test is on the
// error code, so a failed precondition raised by the store shows its own message too; one with an
// empty message falls back to the full text.
QString collectMessage(const platform::PlatformError &error)
{
    return error.is("failed-precondition") && !error.message.isEmpty() ? error.message : error.toString();
}

// The document's id is written over any stored "id" field, so a record read from this has the id
// of its path. Data that is not an object becomes an object holding the id alone, and the fromJson
// readers have to deal with what is absent.
Json collectData(const platform::DocumentSnapshot &doc)
{
    Json data = doc.data.is_object() ? doc.data : Json::object();
    data["id"] = collectText(doc.id);
    return data;
}

// The last number handed out, or 0 when the counter is absent or not a number; callers add 1, so a
// new day starts at 1. A counter that comes back as a floating number is accepted: 7.0 reads as 7.
qint64 collectSequence(const platform::DocumentSnapshot &doc)
{
    if (!doc.exists || !doc.data.is_object()) {
        return 0;
    }
    const auto seq = doc.data.find("seq");
    if (seq == doc.data.end() || !seq->is_number()) {
        return 0;
    }
    return seq->is_number_float() ? roundToInt(seq->get<double>()) : seq->get<qint64>();
}

// A change of a receipt's status, made only to the receipt of that payment (never to another that holds its
// number).
platform::WriteOperation collectReceiptMark(const QString &path, Json fields, const QString &paymentId)
{
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Update;
    write.path = path;
    write.data = std::move(fields);
    // The condition belongs to the commit: when it does not hold, the whole transaction fails with
    // it, and the callers report kReceiptOfAnother.
    write.precondition = platform::WritePrecondition {true, QStringLiteral("paymentId"), collectText(paymentId)};
    return write;
}

// How many taken numbers a collection steps over before it gives up.
constexpr int kCollectReceiptProbe = 200;

QString collectAmount(Money amount)
{
    return amount.text();
}

// What one run of the collection transaction found or wrote.
struct CollectOutcome
{
    FeePayment payment;
    // Empty when the payment had been collected by an earlier request, since that run applies
    // nothing to the ledger.
    std::optional<FeeLedger> ledger;
    // True only when this run wrote the payment; the audit entry and the parents' notice depend on
    // it.
    bool fresh = false;
};

// "Receipt <number>: ₹<amount> via <mode>. Pending: ₹<pending>.": what the ledger took (a part handed back
// before the collection is not), and what of it went beyond what was due.
QString collectPaidNotice(const FeePayment &payment, Money pending)
{
    return QStringLiteral("Receipt ") + payment.receiptNumber + QStringLiteral(": ") + utils::inrCurrency(payment.net())
        + QStringLiteral(" via ") + payment.paymentMode
        + (payment.aboveDue.isPositive()
               ? QStringLiteral(" (") + utils::inrCurrency(payment.aboveDue) + QStringLiteral(" above what was due)")
               : QString())
        + QStringLiteral(". Pending: ") + utils::inrCurrency(pending) + QLatin1Char('.');
}

// The ledger's due figure: what it owes less what was paid, never below 0.
Money collectDue(const FeeLedger &ledger)
{
    return FeeCollectionEngine().withStatus(ledger).pendingAmount;
}

QString collectDueNotice(const FeeLedger &ledger)
{
    return QStringLiteral("Fee pending ") + utils::inrCurrency(ledger.pendingAmount)
        + QStringLiteral(" for ") + ledger.studentId + QStringLiteral(" (") + ledger.academicYear
        + QStringLiteral("). Please pay at the earliest.");
}

} // namespace

// The document store must be set, since it is used without a test. The others may be left out:
// without an actor everybody is refused, without an online check the service counts as online, and
// without the local store, accounting ledger, audit log or change callback that step is skipped.
FeeCollectionService::FeeCollectionService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// The school is part of the id, so school S1 and receipt R7 give "fee_receipts/S1_R7". Collecting,
// cancelling and restoring all build the path here and must go on doing so, or they would no
// longer meet on the same document.
QString FeeCollectionService::receiptDocumentPath(const QString &schoolId, const QString &receiptNumber)
{
    return QStringLiteral("fee_receipts/") + schoolId + QLatin1Char('_') + receiptNumber;
}

// A Set that holds only while no document stands at the path. Without the condition, a second
// receipt of the same number would overwrite the first instead of failing the commit.
platform::WriteOperation FeeCollectionService::receiptCreation(const QString &path, Json receipt)
{
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Set;
    write.path = path;
    write.data = std::move(receipt);
    write.precondition = platform::WritePrecondition {false, {}, {}};
    return write;
}

// Recognises a taken receipt number by the error's text: the path prefix comes from a failed write
// condition, the kReceiptTaken prefix from the handler's own refusal. Rewording either would end
// the repeated runs in collectPayment. The refund paths use it as well, because there a condition
// on a receipt document fails when it belongs to another payment.
bool FeeCollectionService::receiptTaken(const platform::PlatformError &error)
{
    return error.is("failed-precondition")
        && (error.message.contains(QStringLiteral("fee_receipts/")) || error.message.startsWith(QLatin1String(kReceiptTaken)));
}

// One counter for each school and day: school S1 on 5 March 2025 gives "S1_20250305". Refund notes
// count separately, under the same id with "_refund" added.
QString FeeCollectionService::sequenceDocumentId(const QString &schoolId, const QDate &day)
{
    return schoolId + QLatin1Char('_') + day.toString(QStringLiteral("yyyyMMdd"));
}

// The number is padded to four digits: 5 March 2025 and 7 give "RFN-20250305-0007". Above 9999 it
// grows wider and is not cut.
QString FeeCollectionService::refundNoteNumber(const QDate &day, qint64 sequence)
{
    return QStringLiteral("RFN-") + day.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-')
        + QStringLiteral("%1").arg(sequence, 4, 10, QLatin1Char('0'));
}

// Gives the reason for turning the caller away, or nothing when the work may go on. The manage
// flag picks the right that is asked for: canManage when true, canCollect when false. Callers run
// this before they touch the store.
std::optional<Failure> FeeCollectionService::refused(const QString &schoolId, bool manage) const
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor) {
        return ServerFailure(QStringLiteral("Sign in to work with fees"));
    }
    // The empty test comes first, so an actor without a school is refused even when the record's
    // school is empty too and the two would compare equal.
    if (actor->schoolId.isEmpty() || actor->schoolId != schoolId) {
        return ServerFailure(QStringLiteral("permission-denied: fees of another school"));
    }
    if (manage ? !actor->canManage : !actor->canCollect) {
        return ServerFailure(QStringLiteral("permission-denied: your role may not do this"));
    }
    return std::nullopt;
}

// Writes one audit entry and turns both a failed result and a thrown std::exception into a noted
// warning. The caller's work is done by then, so a lost entry must not make it look failed.
QCoro::Task<> FeeCollectionService::audit(QString action, QString details, QString summary)
{
    if (!m_c.audit) {
        co_return;
    }
    try {
        auto written = co_await m_c.audit->log(action, QStringLiteral("fees"), details, summary);
        if (!written) {
            const QString unwritten = QStringLiteral("[Fees] audit not written: ") + written.error().toString();
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("[Fees] audit not written: ") + QString::fromUtf8(error.what());
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// Run after a commit. The cached figures are dropped before the callback tells others of the
// change, so that whoever reloads on it does not meet the old ones. A failed drop is logged and
// the callback still runs.
QCoro::Task<> FeeCollectionService::changedRecords(QString schoolId)
{
    if (m_c.local) {
        try {
            co_await m_c.local->dropCachedFigures(schoolId);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[Fees] cached figures not dropped: ") + QString::fromUtf8(error.what());
        }
    }
    if (m_c.changed) {
        m_c.changed(schoolId);
    }
}

// Adds one notification for each parent record of this school that is linked to the student, and
// returns how many were written. When the parents cannot be read the answer is 0; when one
// notification fails, the remaining parents still get theirs.
QCoro::Task<int> FeeCollectionService::notifyParents(QString schoolId, QString studentId, QString title, QString message)
{
    int written = 0;
    const auto query = platform::Query(QStringLiteral("parents"))
                           .whereEqualTo(QStringLiteral("schoolId"), collectText(schoolId))
                           .where(QStringLiteral("linkedStudentIds"), platform::FilterOp::ArrayContains,
                                  collectText(studentId));
    auto parents = co_await m_c.documents->runQuery(query);
    if (!parents) {
        qWarning().noquote() << QStringLiteral("[Fees] parents not notified: ") + parents.error().toString();
        co_return 0;
    }
    for (const auto &parent : parents->docs) {
        const QString userId = QString::fromStdString(parent.data.value("userId", std::string()));
        // A parent record without a user id has nobody to address the notification to.
        if (userId.isEmpty()) {
            continue;
        }
        Json notification = Json::object();
        notification["userId"] = collectText(userId);
        notification["schoolId"] = collectText(schoolId);
        notification["title"] = collectText(title);
        notification["message"] = collectText(message);
        notification["category"] = "Info";
        notification["notificationType"] = "fees";
        // Two times are kept: this one is the device's clock as local text, while createdAt is
        // filled in by the server.
        notification["timestamp"] = collectText(Timestamp::now().toLocalIso());
        notification["createdAt"] = platform::cloud::serverTimestamp();
        notification["isRead"] = false;
        notification["isArchived"] = false;
        notification["data"] = Json {{"studentId", studentId.toStdString()}};
        auto added = co_await m_c.documents->add(QStringLiteral("notifications"), std::move(notification));
        if (!added) {
            qWarning().noquote() << QStringLiteral("[Fees] parent not notified: ") + added.error().toString();
        } else {
            ++written;
        }
    }
    co_return written;
}

// Takes a payment and issues its receipt in one transaction. The requestId becomes the payment's
// document id and so marks a retry: the same id again returns the first payment with
// answeredBefore set instead of taking the money twice. "carried" is a part of the amount already
// handed back, "confirmation" the agreement to take more than is due, and "alongside" lets the
// caller read and write records of its own in the same transaction.
QCoro::Task<Result<FeePayment>> FeeCollectionService::collectPayment(FeeLedger ledger, Money amount,
                                                                     QString paymentMode, QString notes,
                                                                     QString requestId, AlongsideWrite alongside,
                                                                     std::optional<CarriedRefund> carried,
                                                                     DueConfirmation confirmation)
{
    if (auto no = refused(ledger.schoolId, false)) {
        co_return fail(*no);
    }
    if (auto invalid = m_engine.validatePayment(amount, paymentMode)) {
        co_return fail(ServerFailure(*invalid));
    }
    // The carried part must be above 0 and below the whole: of 1000, carrying 200 leaves 800 to
    // collect, while carrying 1000 leaves nothing. Its refund id becomes a document id, in which a
    // slash would split the path.
    if (carried && (!carried->amount.isPositive() || carried->amount >= amount || carried->refundId.isEmpty()
                    || carried->refundId.contains(QLatin1Char('/')))) {
        co_return fail(ServerFailure(QStringLiteral("Nothing of the payment is left to collect")));
    }
    if (m_c.online && !m_c.online()) {
        co_return fail(ServerFailure(QString::fromLatin1(HybridFeeRepository::kOffline)));
    }
    // The time is taken once. The payment date, the day's counter, the receipt number and the
    // refund note all come from it, so repeated runs around midnight cannot mix two days.
    const QDateTime now = Clock::instance().now();
    FeePayment payment;
    // Without a requestId a new id is made, so such a call cannot be recognised later as a retry.
    payment.id = requestId.isEmpty() ? IdGenerator::instance().uuidV4() : requestId;
    payment.schoolId = ledger.schoolId;
    payment.ledgerId = ledger.id;
    payment.studentId = ledger.studentId;
    payment.amount = amount;
    payment.paymentMode = paymentMode;
    payment.paymentDate = now;
    payment.notes = notes;
    const QString sequencePath
        = QStringLiteral("fee_receipt_sequences/") + sequenceDocumentId(ledger.schoolId, now.date());
    const QString notePath = sequencePath + QStringLiteral("_refund");
    const FeeCollectionEngine engine = m_engine;
    const bool posts = m_c.ledger != nullptr;

    auto outcome = std::make_shared<CollectOutcome>();
    // The store may run this more than once, so it works on copies and clears the outcome first;
    // otherwise an abandoned run could leave its figures behind. The captures live in the lambda
    // object and not in the coroutine, so the handler has to stay a named local until the awaited
    // transaction has ended.
    const auto handler = [payment, sequencePath, notePath, outcome, now, alongside, carried, engine, posts,
                          confirmation](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        *outcome = CollectOutcome {};
        auto earlier = co_await transaction.get(QStringLiteral("fee_payments/") + payment.id);
        if (!earlier) {
            co_return std::unexpected(earlier.error());
        }
        if (earlier->exists) {
            // A retry of a request that went through: the first payment stands.
            try {
                outcome->payment = FeePayment::fromJson(collectData(*earlier));
            } catch (const std::exception &error) {
                co_return collectRefusal(QString::fromUtf8(error.what()));
            }
            // The caller's read and write run on a retry too, so its own records can catch up with
            // a payment that already stands.
            if (alongside.read) {
                auto read = co_await alongside.read(transaction);
                if (!read) {
                    co_return std::unexpected(read.error());
                }
            }
            // A retry is the same request into the same ledger; anything else collected under the id is not
            // this payment.
            if (outcome->payment.ledgerId != payment.ledgerId) {
                co_return collectRefusal(QStringLiteral("This payment is already collected as receipt ")
                                         + outcome->payment.receiptNumber + QStringLiteral(" of another fee"));
            }
            if (alongside.write) {
                alongside.write(transaction);
            }
            co_return platform::PlatformResult<void> {};
        }
        auto sequenceDoc = co_await transaction.get(sequencePath);
        if (!sequenceDoc) {
            co_return std::unexpected(sequenceDoc.error());
        }
        // The caller's reads go here, ahead of the writes, because a transaction of this kind
        // takes its reads before its first write.
        if (alongside.read) {
            auto read = co_await alongside.read(transaction);
            if (!read) {
                co_return std::unexpected(read.error());
            }
        }
        // The day's next number that no receipt holds: a counter written back lower (a restore, an earlier
        // program) never hands out a number whose receipt stands.
        qint64 sequence = collectSequence(*sequenceDoc) + 1;
        // With the counter at 7 the first try is 8; if 8 and 9 already have receipts, 10 is taken,
        // and 10 is what the counter is set to further down.
        for (int tried = 0;; ++tried, ++sequence) {
            // Here "tried" counts the numbers found taken, so 200 are looked at before the
            // refusal. Its message starts with kReceiptTaken, by which receiptTaken knows it and
            // the loop after the commit runs the handler again.
            if (tried >= kCollectReceiptProbe) {
                co_return collectRefusal(QString::fromLatin1(FeeCollectionService::kReceiptTaken) + QStringLiteral(": ")
                                         + FeeCollectionEngine::generateReceiptNumber(now.date(), sequence));
            }
            auto taken = co_await transaction.get(FeeCollectionService::receiptDocumentPath(
                payment.schoolId, FeeCollectionEngine::generateReceiptNumber(now.date(), sequence)));
            if (!taken) {
                co_return std::unexpected(taken.error());
            }
            if (!taken->exists) {
                break;
            }
        }
        // Read now although it is used after the ledger has been written, to keep the reads in
        // front. It has a value exactly when "carried" has one, on which the dereference below
        // relies.
        std::optional<platform::DocumentSnapshot> noteSequence;
        if (carried) {
            auto note = co_await transaction.get(notePath);
            if (!note) {
                co_return std::unexpected(note.error());
            }
            noteSequence = *note;
        }
        // The captured payment stays untouched, so each run starts from the same request and fills
        // in its own receipt number and excess.
        FeePayment stored = payment;
        // Held to the ledger as stored now: beyond its due figure only with the office's word on that figure.
        auto ledgerNow = co_await transaction.get(kFeeLedgers + QLatin1Char('/') + payment.ledgerId);
        if (!ledgerNow) {
            co_return std::unexpected(ledgerNow.error());
        }
        // A missing ledger passes this check and is refused below, when applying the payment
        // returns no ledger.
        if (ledgerNow->exists) {
            Money due;
            try {
                due = collectDue(FeeLedger::fromJson(collectData(*ledgerNow)));
            } catch (const std::exception &error) {
                co_return collectRefusal(QString::fromUtf8(error.what()));
            }
            // What the ledger keeps of the payment: an amount of 1000 with 200 carried takes 800.
            // Against a due figure of 500 that is 300 too much, so it is refused, or stored with
            // aboveDue 300 when confirmed.
            const Money takes = payment.amount - (carried ? carried->amount : Money());
            if (takes > due) {
                // Beyond the due figure the payment passes either by the "taken" flag or by a
                // confirmed figure equal to the one stored now. An agreement given for 500 does
                // not cover a ledger that meanwhile owes 300.
                if (!confirmation.taken && confirmation.due != due) {
                    co_return collectRefusal(QString::fromLatin1(FeeCollectionService::kAboveDue) + QStringLiteral(": only ")
                                             + utils::inrCurrency(due) + QStringLiteral(" is due, so ") + utils::inrCurrency(takes)
                                             + QStringLiteral(" was not taken"));
                }
                stored.aboveDue = takes - due;
            }
        }
        stored.receiptNumber = FeeCollectionEngine::generateReceiptNumber(now.date(), sequence);
        // The carried part is entered on the payment as a refund from the start, so the stored
        // payment already shows what was handed back.
        if (carried) {
            stored.refundedAmount = carried->amount;
            stored.refunds.push_back({carried->refundId, carried->amount, now});
        }
        auto applied = co_await FeeRepositoryImpl::applyInTransaction(transaction, stored);
        if (!applied) {
            co_return std::unexpected(applied.error());
        }
        if (!applied->ledger) {
            co_return collectRefusal(QStringLiteral("Ledger not found"));
        }
        if (carried) {
            // What was handed back leaves the ledger with the payment, as a refund of it with its own note.
            const FeeLedger next = engine.applyPaymentToLedger(*applied->ledger, -carried->amount);
            Json fields = Json::object();
            fields["paidAmount"] = next.paidAmount.rupees();
            fields["pendingAmount"] = next.pendingAmount.rupees();
            fields["status"] = collectText(next.status);
            transaction.update(kFeeLedgers + QLatin1Char('/') + next.id, FeeRepositoryImpl::stampedForSync(std::move(fields)));
            // The outcome must report the final figures, since the local copy and the parents'
            // notice are made from it.
            applied->ledger = next;
            const qint64 noteNumber = collectSequence(*noteSequence) + 1;
            platform::SetOptions mergeNote;
            // Merging leaves any other fields of the counter document as they are.
            mergeNote.merge = true;
            Json noteCounter = Json::object();
            noteCounter["schoolId"] = collectText(stored.schoolId);
            noteCounter["dateKey"] = collectText(platform::documentpath::documentId(notePath));
            noteCounter["seq"] = noteNumber;
            transaction.set(notePath, std::move(noteCounter), mergeNote);
            Json record = Json::object();
            record["schoolId"] = collectText(stored.schoolId);
            record["studentId"] = collectText(stored.studentId);
            record["ledgerId"] = collectText(stored.ledgerId);
            record["paymentId"] = collectText(stored.id);
            record["receiptNumber"] = collectText(stored.receiptNumber);
            record["paymentMode"] = collectText(stored.paymentMode);
            record["amount"] = carried->amount.rupees();
            record["reason"] = collectText(carried->reason);
            record["refundedAt"] = collectText(toLocalIsoString(now));
            // The mark is set only when an accounting ledger is attached. postOwedJournals finds
            // the record by it after the commit.
            if (posts) {
                record["journal"] = "owed";
            }
            record["kind"] = "refund_note";
            record["refundNoteNumber"] = collectText(FeeCollectionService::refundNoteNumber(now.date(), noteNumber));
            // The refund's own id is the document id, so a later reversePayment with this id finds
            // the record and does not refund the same money again.
            transaction.set(QStringLiteral("fee_refunds/") + carried->refundId, std::move(record));
        }
        platform::SetOptions merge;
        merge.merge = true;
        Json counter = Json::object();
        counter["schoolId"] = collectText(stored.schoolId);
        counter["dateKey"] = collectText(platform::documentpath::documentId(sequencePath));
        // The number really used is stored, not the old counter plus 1, so the next collection
        // starts behind the numbers stepped over.
        counter["seq"] = sequence;
        transaction.set(sequencePath, std::move(counter), merge);
        FeeReceiptRecord receipt;
        receipt.receiptNumber = stored.receiptNumber;
        receipt.paymentId = stored.id;
        receipt.schoolId = stored.schoolId;
        receipt.studentId = stored.studentId;
        receipt.ledgerId = stored.ledgerId;
        // The receipt states the whole amount, the carried part included; what was handed back
        // stands on the payment and in the refund note.
        receipt.amount = stored.amount;
        receipt.paymentMode = stored.paymentMode;
        receipt.issuedAt = now;
        receipt.status = QStringLiteral("issued");
        // Receipt numbers restart every day in every school: the school keeps two schools' receipts apart.
        transaction.write(FeeCollectionService::receiptCreation(
            FeeCollectionService::receiptDocumentPath(stored.schoolId, receipt.receiptNumber), receipt.toMap()));
        // Queued in the same transaction, so the caller's records and the payment are committed
        // together or not at all.
        if (alongside.write) {
            alongside.write(transaction);
        }
        outcome->payment = stored;
        outcome->ledger = applied->ledger;
        outcome->fresh = true;
        co_return platform::PlatformResult<void> {};
    };
    platform::TransactionOptions options;
    // Every collection of one school on one day updates the same counter document, so desks
    // working at the same time collide there and need room for repeated attempts.
    options.maxAttempts = 50;
    auto committed = co_await m_c.documents->runTransaction(handler, options);
    // A receipt written by another writer between the read and the commit: the number is taken, the next run
    // takes the next one.
    for (int again = 0; !committed && receiptTaken(committed.error()) && again < 3; ++again) {
        committed = co_await m_c.documents->runTransaction(handler, options);
    }
    if (!committed) {
        co_return fail(ServerFailure(receiptTaken(committed.error()) ? QString::fromLatin1(kReceiptTaken)
                                                                     : collectMessage(committed.error())));
    }
    FeePayment result = outcome->payment;
    // Tells the caller that this answer is the payment of an earlier request and no new money was
    // recorded.
    result.answeredBefore = !outcome->fresh;
    if (m_c.local) {
        try {
            co_await m_c.local->storeCleanOne(FeeRows::payments, result.toJson());
            // On a retry there is no ledger in the outcome, so only the payment is stored again.
            if (outcome->ledger) {
                co_await m_c.local->storeCleanOne(FeeRows::ledgers, outcome->ledger->toJson());
            }
        } catch (const std::exception &error) {
            // The payment is already committed, so a local copy that cannot be written is noted
            // and the collection still succeeds.
            const QString unwritten = QStringLiteral("[Fees] local copy not written: ") + QString::fromUtf8(error.what());
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    }
    co_await changedRecords(result.schoolId);
    if (m_c.ledger) {
        // One entry per payment: a retry that finds the posting made posts nothing. The entry says what it
        // is: the receipt and the student's name.
        FeeReceiptBuilder builder(m_c.documents);
        const QString narration = co_await builder.narrationOf(result);
        co_await m_c.ledger->postFeePayment(result.schoolId, result.id, result.amount, result.paymentMode, narration);
        // This also posts the refund of a carried part, which the transaction marked as owed,
        // along with refunds left over from earlier calls for this school.
        co_await postOwedJournals(result.schoolId);
    }
    // Only the run that wrote the payment is audited and announced; a retry would otherwise send
    // the parents a second notice.
    if (outcome->fresh) {
        co_await audit(QStringLiteral("fee.collect"),
                       result.id + QLatin1Char(' ') + result.receiptNumber + QLatin1Char(' ') + collectAmount(result.amount)
                           + QLatin1Char(' ') + result.paymentMode,
                       QStringLiteral("Receipt ") + result.receiptNumber + QStringLiteral(" · ")
                           + utils::inrCurrency(result.amount) + QStringLiteral(" via ") + result.paymentMode);
        const Money pending = outcome->ledger ? outcome->ledger->pendingAmount : Money();
        co_await notifyParents(result.schoolId, result.studentId, QStringLiteral("Fee payment received"),
                               collectPaidNotice(result, pending));
    }
    co_return result;
}

// Looks at a ledger before a collection: compares the amount with the stored due figure, sums what
// was collected on the ledger since the given time, and words the question for the desk. It holds
// nothing back for the caller, so the figure can change afterwards; collectPayment checks again
// inside its transaction.
QCoro::Task<Result<FeeDueCheck>> FeeCollectionService::checkDue(FeeLedger ledger, Money amount, QDateTime since)
{
    if (auto no = refused(ledger.schoolId, false)) {
        co_return fail(*no);
    }
    if (ledger.id.isEmpty() || ledger.id.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
    }
    auto doc = co_await m_c.documents->get(kFeeLedgers + QLatin1Char('/') + ledger.id);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    // A ledger of another school gets the same answer as one that does not exist.
    if (!doc->exists || collectData(*doc).value("schoolId", std::string()) != ledger.schoolId.toStdString()) {
        co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
    }
    FeeDueCheck check;
    try {
        check.due = collectDue(FeeLedger::fromJson(collectData(*doc)));
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    check.amount = amount;
    // Paying exactly what is due is not above it: 500 against 500 gives false, 501 gives true.
    check.above = amount > check.due;
    const auto query = platform::Query(QStringLiteral("fee_payments"))
                           .whereEqualTo(QStringLiteral("schoolId"), collectText(ledger.schoolId))
                           .whereEqualTo(QStringLiteral("ledgerId"), collectText(ledger.id));
    auto payments = co_await m_c.documents->runQuery(query);
    if (!payments) {
        co_return fail(ServerFailure(payments.error().toString()));
    }
    for (const auto &p : payments->docs) {
        try {
            const FeePayment payment = FeePayment::fromJson(collectData(p));
            // Without a valid start time every payment of the ledger counts. A payment made
            // exactly at that time is included.
            if (since.isValid() && payment.paymentDate < since) {
                continue;
            }
            // The sum is of net amounts, while collectedAt ends up as the latest payment time,
            // whatever order the query returns.
            check.collectedSince += payment.net();
            if (!check.collectedAt || payment.paymentDate > *check.collectedAt) {
                check.collectedAt = payment.paymentDate;
            }
        } catch (const std::exception &) {
            // A payment that cannot be read is left out of what another desk collected.
        }
    }
    // The question is worded in either case; "above" tells the caller whether there is anything to
    // ask.
    check.question = dueQuestion(check);
    co_return check;
}

// Joins up to three parts, for example "Only ₹500 is due for this student; another desk collected
// ₹300 at 14:05. Collect ₹800 anyway?". With a due figure of 0 it begins "Nothing is due for this
// student", and without an earlier collection the middle part is left out.
QString FeeCollectionService::dueQuestion(const FeeDueCheck &check)
{
    QString text = check.due.isPositive()
        ? QStringLiteral("Only ") + utils::inrCurrency(check.due) + QStringLiteral(" is due for this student")
        : QStringLiteral("Nothing is due for this student");
    if (check.collectedSince.isPositive() && check.collectedAt) {
        const QDateTime at = check.collectedAt->toLocalTime();
        // Both times are turned to local time, so the day changes at local midnight. A collection
        // of another day has its date put before the hour.
        const bool today = at.date() == Clock::instance().now().toLocalTime().date();
        text += QStringLiteral("; another desk collected ") + utils::inrCurrency(check.collectedSince)
            + (today ? QStringLiteral(" at ") : QStringLiteral(" on ") + at.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" at "))
            + at.toString(QStringLiteral("HH:mm"));
    }
    return text + QStringLiteral(". Collect ") + utils::inrCurrency(check.amount) + QStringLiteral(" anyway?");
}

// Refunds all or part of a payment. The refundId is the refund's document id: when that record
// exists already, or the payment does not, the handler changes nothing of its own, still runs the
// caller's part, and the result has "reversed" false. A refund that uses up the payment cancels
// its receipt; a smaller one gets a numbered refund note.
QCoro::Task<Result<FeeReversal>> FeeCollectionService::reversePayment(QString schoolId, QString paymentId, Money amount,
                                                                     QString refundId, QString reason,
                                                                     AlongsideWrite alongside)
{
    if (auto no = refused(schoolId, true)) {
        co_return fail(*no);
    }
    if (!amount.isPositive() || refundId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Refund must be more than 0")));
    }
    if (m_c.online && !m_c.online()) {
        co_return fail(ServerFailure(QString::fromLatin1(HybridFeeRepository::kOffline)));
    }
    const QDateTime now = Clock::instance().now();
    const QString refundPath = QStringLiteral("fee_refunds/") + refundId;
    const QString notePath = QStringLiteral("fee_receipt_sequences/") + sequenceDocumentId(schoolId, now.date())
        + QStringLiteral("_refund");
    // The second value is the payment's mode, which the journal entry needs after the commit.
    auto outcome = std::make_shared<std::pair<FeeReversal, QString>>();
    // The reversed payment's receipt number and student, for the journal's narration.
    auto reversed = std::make_shared<std::pair<QString, QString>>();
    const FeeCollectionEngine engine = m_engine;
    const bool posts = m_c.ledger != nullptr;
    const auto handler = [outcome, reversed, refundId, paymentId, amount, refundPath, notePath, schoolId, reason, now,
                          engine, alongside, posts](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        *outcome = {};
        *reversed = {};
        outcome->first.refundId = refundId;
        outcome->first.paymentId = paymentId;
        outcome->first.amount = amount;
        auto done = co_await transaction.get(refundPath);
        if (!done) {
            co_return std::unexpected(done.error());
        }
        auto paymentDoc = co_await transaction.get(QStringLiteral("fee_payments/") + paymentId);
        if (!paymentDoc) {
            co_return std::unexpected(paymentDoc.error());
        }
        // Decided before the first write: a refund already recorded must not be taken off the
        // ledger twice.
        const bool reverse = !done->exists && paymentDoc->exists;
        FeePayment payment;
        Money refundedBefore;
        std::optional<FeeLedger> ledger;
        std::optional<platform::DocumentSnapshot> note;
        QString receiptPath;
        if (reverse) {
            try {
                payment = FeePayment::fromJson(collectData(*paymentDoc));
                refundedBefore = Money::fromRupees(paymentDoc->data.value("refundedAmount", 0.0));
            } catch (const std::exception &error) {
                co_return collectRefusal(QString::fromUtf8(error.what()));
            }
            if (payment.schoolId != schoolId) {
                co_return collectRefusal(QStringLiteral("permission-denied: fees of another school"));
            }
            // With 1000 paid and 300 refunded, 700 is left: a refund of 200 gets a note, 700
            // cancels the receipt, and 701 is refused.
            const Money left = payment.amount - refundedBefore;
            if (amount > left) {
                co_return collectRefusal(QStringLiteral("Refund must be more than 0 and at most ") + left.text());
            }
            auto ledgerDoc = co_await transaction.get(kFeeLedgers + QLatin1Char('/') + payment.ledgerId);
            if (!ledgerDoc) {
                co_return std::unexpected(ledgerDoc.error());
            }
            // A missing ledger does not stop the refund; the payment and the refund record are
            // written and the result has no ledger.
            if (ledgerDoc->exists) {
                try {
                    ledger = FeeLedger::fromJson(collectData(*ledgerDoc));
                } catch (const std::exception &error) {
                    co_return collectRefusal(QString::fromUtf8(error.what()));
                }
            }
            receiptPath = FeeCollectionService::receiptDocumentPath(schoolId, payment.receiptNumber);
            // Only a partial refund needs a note number. This is the same distinction as
            // receiptCancelled below, since the amount equals what is left exactly when the
            // refunded total reaches the payment's amount; the two must stay in step, or the note
            // would be dereferenced while empty.
            if (amount != left) {
                auto sequence = co_await transaction.get(notePath);
                if (!sequence) {
                    co_return std::unexpected(sequence.error());
                }
                note = *sequence;
            }
        }
        // Outside the reverse branch, so the caller's records are handled also when the refund was
        // made by an earlier request.
        if (alongside.read) {
            auto read = co_await alongside.read(transaction);
            if (!read) {
                co_return std::unexpected(read.error());
            }
        }
        if (reverse) {
            FeeReversal &reversal = outcome->first;
            reversal.reversed = true;
            const Money refunded = refundedBefore + amount;
            reversal.receiptCancelled = refunded == payment.amount;
            FeePayment after = payment;
            after.refundedAmount = refunded;
            // The update below stores the whole list anew, so the earlier refunds have to be in
            // it; "after" starts as a copy of the payment that was read.
            after.refunds.push_back({refundId, amount, now});
            Json paymentFields = Json::object();
            paymentFields["refundedAmount"] = refunded.rupees();
            paymentFields["refunds"] = FeePayment::refundsMap(after.refunds);
            transaction.update(QStringLiteral("fee_payments/") + paymentId, FeeRepositoryImpl::stampedForSync(std::move(paymentFields)));
            reversal.payment = after;
            if (ledger) {
                // A refund is a negative payment to the ledger: the engine works out the paid and
                // pending amounts and the status together, so the three fields written stay
                // consistent.
                const FeeLedger next = engine.applyPaymentToLedger(*ledger, -amount);
                Json fields = Json::object();
                fields["paidAmount"] = next.paidAmount.rupees();
                fields["pendingAmount"] = next.pendingAmount.rupees();
                fields["status"] = collectText(next.status);
                transaction.update(kFeeLedgers + QLatin1Char('/') + next.id, FeeRepositoryImpl::stampedForSync(std::move(fields)));
                reversal.ledger = next;
            }
            Json record = Json::object();
            record["schoolId"] = collectText(schoolId);
            record["studentId"] = collectText(payment.studentId);
            record["ledgerId"] = collectText(payment.ledgerId);
            record["paymentId"] = collectText(paymentId);
            record["receiptNumber"] = collectText(payment.receiptNumber);
            record["paymentMode"] = collectText(payment.paymentMode);
            record["amount"] = amount.rupees();
            record["reason"] = collectText(reason);
            record["refundedAt"] = collectText(toLocalIsoString(now));
            // The reversing journal entry is owed until it is posted; a later run posts what is still owed.
            if (posts) {
                record["journal"] = "owed";
            }
            if (reversal.receiptCancelled) {
                Json cancelled = Json::object();
                cancelled["status"] = "cancelled";
                cancelled["cancelledAt"] = collectText(toLocalIsoString(now));
                cancelled["cancelReason"] = collectText(reason);
                // This write holds only if the receipt is that of the payment. If its number
                // stands on another payment's receipt, the refund fails as a whole and no figure
                // changes.
                transaction.write(collectReceiptMark(receiptPath, std::move(cancelled), paymentId));
                record["kind"] = "cancellation";
            } else {
                const qint64 sequence = collectSequence(*note) + 1;
                reversal.refundNoteNumber = FeeCollectionService::refundNoteNumber(now.date(), sequence);
                platform::SetOptions merge;
                merge.merge = true;
                Json counter = Json::object();
                counter["schoolId"] = collectText(schoolId);
                counter["dateKey"] = collectText(platform::documentpath::documentId(notePath));
                counter["seq"] = sequence;
                transaction.set(notePath, std::move(counter), merge);
                record["kind"] = "refund_note";
                record["refundNoteNumber"] = collectText(reversal.refundNoteNumber);
            }
            transaction.set(refundPath, std::move(record));
            outcome->second = payment.paymentMode;
            *reversed = {payment.receiptNumber, payment.studentId};
        }
        if (alongside.write) {
            alongside.write(transaction);
        }
        co_return platform::PlatformResult<void> {};
    };
    platform::TransactionOptions options;
    options.maxAttempts = 50;
    auto committed = co_await m_c.documents->runTransaction(handler, options);
    if (!committed) {
        co_return fail(ServerFailure(receiptTaken(committed.error()) ? QString::fromLatin1(kReceiptOfAnother)
                                                                     : collectMessage(committed.error())));
    }
    const FeeReversal reversal = outcome->first;
    const QString mode = outcome->second;
    // A repeated refundId ends here as a success with "reversed" false, before the local copy, the
    // journal and the audit entry, so none of them is done a second time.
    if (!reversal.reversed) {
        co_return reversal;
    }
    if (m_c.local && reversal.ledger) {
        try {
            if (reversal.payment) {
                co_await m_c.local->storeCleanOne(FeeRows::payments, reversal.payment->toJson());
            }
            co_await m_c.local->storeCleanOne(FeeRows::ledgers, reversal.ledger->toJson());
        } catch (const std::exception &error) {
            const QString unwritten = QStringLiteral("[Fees] local copy not written: ") + QString::fromUtf8(error.what());
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    }
    co_await changedRecords(schoolId);
    // Texts named first: GCC 12 destroys some temporaries of a co_await expression twice.
    FeeReceiptBuilder builder(m_c.documents);
    FeePayment refunded;
    // This payment only carries the receipt number and the student to the narration; it is not
    // stored.
    refunded.receiptNumber = reversed->first;
    refunded.studentId = reversed->second;
    const QString narration = co_await builder.refundNarrationOf(refunded);
    const QString outcomeText = reversal.receiptCancelled ? QStringLiteral("cancelled") : reversal.refundNoteNumber;
    const QString details = refundId + QLatin1Char(' ') + paymentId + QLatin1Char(' ') + collectAmount(amount)
        + QLatin1Char(' ') + outcomeText;
    if (m_c.ledger) {
        // One reversing entry per refund: a retry finds it posted.
        if (co_await m_c.ledger->reverseFeePayment(schoolId, refundId, amount, mode, narration)) {
            // Marked only once the entry is made. If posting fails, or the program stops in
            // between, the record stays owed and postOwedJournals takes it up later.
            co_await markPosted(refundId, false);
        }
        co_await postOwedJournals(schoolId);
    }
    co_await audit(QStringLiteral("fee.refund"), details,
                   QStringLiteral("Receipt ") + refunded.receiptNumber + QStringLiteral(" · ") + utils::inrCurrency(amount));
    co_return reversal;
}

// Takes back a refund that did not go through. The payment's refunded figure goes down, the ledger
// gets the money again and a cancelled receipt is issued again; the refund record is kept with the
// status "failed". The answer is false when there is no such record or it has failed already, so a
// second call restores nothing twice.
QCoro::Task<Result<bool>> FeeCollectionService::restoreReversal(QString schoolId, QString refundId, QString reason,
                                                                AlongsideWrite alongside)
{
    if (auto no = refused(schoolId, true)) {
        co_return fail(*no);
    }
    if (refundId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No refund named")));
    }
    if (m_c.online && !m_c.online()) {
        co_return fail(ServerFailure(QString::fromLatin1(HybridFeeRepository::kOffline)));
    }
    const QDateTime now = Clock::instance().now();
    const QString refundPath = QStringLiteral("fee_refunds/") + refundId;
    struct Restored
    {
        bool restored = false;
        Money amount;
        QString paymentId;
        QString mode;
        std::optional<FeeLedger> ledger;
        std::optional<FeePayment> payment;
        // True when the journal holds, or may hold, the reversing entry, so that the fee has to be
        // posted again.
        bool repost = false;
    };
    auto outcome = std::make_shared<Restored>();
    const FeeCollectionEngine engine = m_engine;
    const bool posts = m_c.ledger != nullptr;
    const auto handler = [outcome, refundPath, refundId, schoolId, reason, now, engine, posts,
                          alongside](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        *outcome = {};
        auto record = co_await transaction.get(refundPath);
        if (!record) {
            co_return std::unexpected(record.error());
        }
        // The status check makes the restore happen once: the handler itself sets "failed" at its
        // end.
        const bool restore = record->exists && record->data.value("status", std::string()) != "failed";
        std::optional<platform::DocumentSnapshot> paymentDoc;
        std::optional<FeeLedger> ledger;
        QString receiptPath;
        if (restore) {
            if (QString::fromStdString(record->data.value("schoolId", std::string())) != schoolId) {
                co_return collectRefusal(QStringLiteral("permission-denied: fees of another school"));
            }
            outcome->amount = Money::fromRupees(record->data.value("amount", 0.0));
            outcome->paymentId = QString::fromStdString(record->data.value("paymentId", std::string()));
            outcome->mode = QString::fromStdString(record->data.value("paymentMode", std::string()));
            auto payment = co_await transaction.get(QStringLiteral("fee_payments/") + outcome->paymentId);
            if (!payment) {
                co_return std::unexpected(payment.error());
            }
            // A payment or ledger that is gone is passed over, and the refund record is still
            // marked as failed.
            if (payment->exists) {
                paymentDoc = *payment;
            }
            const QString ledgerId = QString::fromStdString(record->data.value("ledgerId", std::string()));
            auto ledgerDoc = co_await transaction.get(kFeeLedgers + QLatin1Char('/') + ledgerId);
            if (!ledgerDoc) {
                co_return std::unexpected(ledgerDoc.error());
            }
            if (ledgerDoc->exists) {
                try {
                    ledger = FeeLedger::fromJson(collectData(*ledgerDoc));
                } catch (const std::exception &error) {
                    co_return collectRefusal(QString::fromUtf8(error.what()));
                }
            }
            // Only a cancellation changed the receipt. After a partial refund it is still issued,
            // so the path stays empty and no receipt is written.
            if (record->data.value("kind", std::string()) == "cancellation") {
                receiptPath = FeeCollectionService::receiptDocumentPath(
                    schoolId, QString::fromStdString(record->data.value("receiptNumber", std::string())));
            }
        }
        if (alongside.read) {
            auto read = co_await alongside.read(transaction);
            if (!read) {
                co_return std::unexpected(read.error());
            }
        }
        if (restore) {
            const Money amount = outcome->amount;
            if (paymentDoc) {
                const Money before = Money::fromRupees(paymentDoc->data.value("refundedAmount", 0.0));
                Json fields = Json::object();
                // Never below 0: undoing 200 of 300 leaves 100, and undoing 500 of 300 leaves 0.
                fields["refundedAmount"] = (amount > before ? Money() : before - amount).rupees();
                if (const auto refunds = paymentDoc->data.find("refunds"); refunds != paymentDoc->data.end()) {
                    std::vector<FeePaymentRefund> kept = FeePayment::refundsFrom(*refunds);
                    // Only the entry of this refund is taken out; the payment's other refunds
                    // stay. A payment without a stored list is not given one.
                    std::erase_if(kept, [&](const FeePaymentRefund &r) { return r.refundId == refundId; });
                    fields["refunds"] = FeePayment::refundsMap(kept);
                }
                transaction.update(paymentDoc->path, fields);
                try {
                    // The payment is rebuilt from the stored data with the new fields laid over
                    // it, so the local copy matches what is committed. One that cannot be read is
                    // left out of the local copy and does not stop the restore.
                    Json merged = collectData(*paymentDoc);
                    merged.update(fields);
                    outcome->payment = FeePayment::fromJson(merged);
                } catch (const std::exception &) {
                    outcome->payment.reset();
                }
            }
            if (ledger) {
                // The positive amount reverses the negative payment of the refund: what was taken
                // off as -200 goes on again as 200.
                const FeeLedger next = engine.applyPaymentToLedger(*ledger, amount);
                Json fields = Json::object();
                fields["paidAmount"] = next.paidAmount.rupees();
                fields["pendingAmount"] = next.pendingAmount.rupees();
                fields["status"] = collectText(next.status);
                transaction.update(kFeeLedgers + QLatin1Char('/') + next.id, FeeRepositoryImpl::stampedForSync(std::move(fields)));
                outcome->ledger = next;
            }
            if (!receiptPath.isEmpty()) {
                Json issued = Json::object();
                issued["status"] = "issued";
                // Null clears what the cancellation had written, so an issued receipt does not
                // keep a cancel time or reason.
                issued["cancelledAt"] = nullptr;
                issued["cancelReason"] = nullptr;
                transaction.write(collectReceiptMark(receiptPath, std::move(issued), outcome->paymentId));
            }
            Json failed = Json::object();
            // A reversal never posted leaves nothing to undo in the journal; one posted (or of a record from
            // before the journal was noted) owes the fee entry again.
            const std::string journal = record->data.value("journal", std::string());
            if (posts) {
                // A record marked "owed" goes to "none", which also takes it out of the query for
                // owed entries. One marked "posted", or without a mark, goes to "restoreOwed" and
                // is posted again after the commit.
                failed["journal"] = journal == "owed" ? "none" : "restoreOwed";
                outcome->repost = journal != "owed";
            }
            failed["status"] = "failed";
            failed["failedAt"] = collectText(toLocalIsoString(now));
            failed["failureReason"] = collectText(reason);
            transaction.update(refundPath, std::move(failed));
            outcome->restored = true;
        }
        // The caller's write runs even when nothing was restored, in the same commit as the rest.
        if (alongside.write) {
            alongside.write(transaction);
        }
        co_return platform::PlatformResult<void> {};
    };
    platform::TransactionOptions options;
    options.maxAttempts = 50;
    auto committed = co_await m_c.documents->runTransaction(handler, options);
    if (!committed) {
        co_return fail(ServerFailure(receiptTaken(committed.error()) ? QString::fromLatin1(kReceiptOfAnother)
                                                                     : collectMessage(committed.error())));
    }
    const Restored restored = *outcome;
    // Nothing was restored, so there is no new figure to store, post or audit.
    if (!restored.restored) {
        co_return false;
    }
    if (m_c.local && restored.ledger) {
        try {
            if (restored.payment) {
                co_await m_c.local->storeCleanOne(FeeRows::payments, restored.payment->toJson());
            }
            co_await m_c.local->storeCleanOne(FeeRows::ledgers, restored.ledger->toJson());
        } catch (const std::exception &error) {
            const QString unwritten = QStringLiteral("[Fees] local copy not written: ") + QString::fromUtf8(error.what());
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    }
    co_await changedRecords(schoolId);
    const QString narration = QStringLiteral("Refund ") + refundId + QStringLiteral(" failed: fee payment ")
        + restored.paymentId + QStringLiteral(" stands");
    const QString details = refundId + QLatin1Char(' ') + restored.paymentId + QLatin1Char(' ') + collectAmount(restored.amount);
    if (m_c.ledger) {
        // The money is income again: the fee entry once more, once per failed refund.
        if (restored.repost
            && co_await m_c.ledger->postFeePayment(schoolId, refundId + QStringLiteral("_failed"), restored.amount,
                                                   restored.mode, narration)) {
            co_await markPosted(refundId, true);
        }
        co_await postOwedJournals(schoolId);
    }
    co_await audit(QStringLiteral("fee.refund_failed"), details);
    co_return true;
}

// Moves a refund's journal mark on once its entry is posted: "owed" becomes "posted" and
// "restoreOwed" becomes "restorePosted". It runs in a transaction because a restore can change the
// mark at the same time. Any other mark is left alone, so a second call does no harm.
QCoro::Task<> FeeCollectionService::markPosted(QString refundId, bool restore)
{
    const QString path = QStringLiteral("fee_refunds/") + refundId;
    const auto handler = [path, restore](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return platform::PlatformResult<void> {};
        }
        // For example, a reversal is being posted while its record says "owed"; a restore comes in
        // between and sets "none", taking the entry for unposted. This call then finds "none",
        // sets "restoreOwed", and a later postOwedJournals adds the fee entry that balances the
        // reversal.
        const std::string journal = doc->data.value("journal", std::string());
        Json fields = Json::object();
        if (restore && journal == "restoreOwed") {
            fields["journal"] = "restorePosted";
        } else if (!restore && journal == "owed") {
            fields["journal"] = "posted";
        } else if (!restore && journal == "none") {
            // Undone while its reversal was being posted: the undoing is owed now.
            fields["journal"] = "restoreOwed";
        } else {
            co_return platform::PlatformResult<void> {};
        }
        transaction.update(path, std::move(fields));
        co_return platform::PlatformResult<void> {};
    };
    auto committed = co_await m_c.documents->runTransaction(handler);
    // A mark that could not be moved is only noted. The record still counts as owed, so a later
    // run posts under the same id again and marks it then.
    if (!committed) {
        const QString unwritten = QStringLiteral("[Fees] posting not marked: ") + committed.error().toString();
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// Makes one owed entry from the refund record alone, so it needs nothing from the call that wrote
// the record. The restore flag picks the kind: false takes the fee out of the journal, true puts
// it back. The caller must have checked that an accounting ledger is set.
QCoro::Task<bool> FeeCollectionService::postOwed(QString schoolId, QString refundId, Json record, bool restore)
{
    const Money amount = Money::fromRupees(record.value("amount", 0.0));
    const QString mode = QString::fromStdString(record.value("paymentMode", std::string()));
    const QString paymentId = QString::fromStdString(record.value("paymentId", std::string()));
    bool posted = false;
    if (restore) {
        const QString narration = QStringLiteral("Refund ") + refundId + QStringLiteral(" failed: fee payment ")
            + paymentId + QStringLiteral(" stands");
        // The "_failed" ending keeps this entry's id apart from that of the reversal, which uses
        // the bare refund id. restoreReversal posts under the same id, so the two ways cannot add
        // separate entries for one restore.
        posted = co_await m_c.ledger->postFeePayment(schoolId, refundId + QStringLiteral("_failed"), amount, mode,
                                                     narration);
    } else {
        FeeReceiptBuilder builder(m_c.documents);
        FeePayment refunded;
        refunded.receiptNumber = QString::fromStdString(record.value("receiptNumber", std::string()));
        refunded.studentId = QString::fromStdString(record.value("studentId", std::string()));
        const QString narration = co_await builder.refundNarrationOf(refunded);
        posted = co_await m_c.ledger->reverseFeePayment(schoolId, refundId, amount, mode, narration);
    }
    // An entry that was not made leaves the mark as it is, to be found by the next run.
    if (posted) {
        co_await markPosted(refundId, restore);
    }
    co_return posted;
}

// Works off the journal entries a school's refunds still owe and returns how many were posted. It
// does nothing without an accounting ledger or a school. Collecting, refunding and restoring each
// call it after their commit when an accounting ledger is set.
QCoro::Task<int> FeeCollectionService::postOwedJournals(QString schoolId)
{
    if (!m_c.ledger || schoolId.isEmpty()) {
        co_return 0;
    }
    int posted = 0;
    // Reversals go before restores. A record that markPosted moves to "restoreOwed" during the
    // first pass can then be picked up by the second one in the same call.
    for (const bool restore : {false, true}) {
        // At most 100 records of each kind are taken in one call; the rest keep their mark and
        // wait for the next.
        const auto query = platform::Query(QStringLiteral("fee_refunds"))
                               .whereEqualTo(QStringLiteral("schoolId"), collectText(schoolId))
                               .whereEqualTo(QStringLiteral("journal"), Json(restore ? "restoreOwed" : "owed"))
                               .limit(100);
        auto owed = co_await m_c.documents->runQuery(query);
        // A failed query ends the run with the count reached so far; the entries already posted
        // stand.
        if (!owed) {
            qWarning().noquote() << QStringLiteral("[Fees] owed postings not read: ") + owed.error().toString();
            co_return posted;
        }
        for (const auto &doc : owed->docs) {
            if (co_await postOwed(schoolId, doc.id, doc.data, restore)) {
                ++posted;
            }
        }
    }
    co_return posted;
}

// Grants a concession by percentage at once: the record is written as approved by the signed-in
// user, with no waiting state in between. The amount comes from the ledger's total as stored,
// inside the transaction, and not from the ledger passed in, which may be out of date.
QCoro::Task<Result<FeeConcessionRecord>> FeeCollectionService::requestConcession(FeeLedger ledger, double percent,
                                                                                 QString reason)
{
    if (auto no = refused(ledger.schoolId, true)) {
        co_return fail(*no);
    }
    // Read without testing the actor function, since refused has already turned away a service
    // without an actor.
    const auto actor = m_c.actor();
    FeeConcessionRecord record;
    record.id = IdGenerator::instance().uuidV4();
    record.schoolId = ledger.schoolId;
    record.studentId = ledger.studentId;
    record.ledgerId = ledger.id;
    record.kind = QStringLiteral("percentage");
    record.value = percent;
    record.reason = reason;
    record.status = QStringLiteral("approved");
    record.approvedBy = actor->uid;
    auto outcome = std::make_shared<std::pair<FeeConcessionRecord, FeeLedger>>();
    const FeeCollectionEngine engine = m_engine;
    const auto handler = [record, outcome, engine](platform::Transaction &transaction)
        -> QCoro::Task<platform::PlatformResult<void>> {
        auto doc = co_await transaction.get(kFeeLedgers + QLatin1Char('/') + record.ledgerId);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return collectRefusal(QStringLiteral("Ledger not found"));
        }
        FeeLedger current;
        try {
            current = FeeLedger::fromJson(collectData(*doc));
        } catch (const std::exception &error) {
            co_return collectRefusal(QString::fromUtf8(error.what()));
        }
        FeeConcessionRecord granted = record;
        granted.amountApplied = engine.applyConcession(current.totalAmount, record.value);
        // The limit is what is still pending, not the total: a concession of 1000 on a ledger with
        // 800 pending is refused, and one of exactly 800 goes through.
        if (granted.amountApplied > current.pendingAmount) {
            co_return collectRefusal(QString::fromLatin1(kConcessionTooLarge));
        }
        // The engine is given the whole discount, not the increase: 500 granted earlier and 1000
        // now are passed as 1500.
        const FeeLedger next = engine.applyDiscount(current, current.discountApplied + granted.amountApplied);
        transaction.set(QStringLiteral("fee_concessions/") + granted.id, granted.toMap());
        // The whole ledger is written and not single fields. That loses no other desk's change
        // because the ledger was read in this same transaction.
        transaction.set(kFeeLedgers + QLatin1Char('/') + next.id, FeeRepositoryImpl::stampedForSync(next.toJson()));
        *outcome = {granted, next};
        co_return platform::PlatformResult<void> {};
    };
    auto committed = co_await m_c.documents->runTransaction(handler);
    if (!committed) {
        co_return fail(ServerFailure(collectMessage(committed.error())));
    }
    const FeeConcessionRecord granted = outcome->first;
    if (m_c.local) {
        co_await m_c.local->storeCleanOne(FeeRows::ledgers, outcome->second.toJson());
    }
    co_await changedRecords(ledger.schoolId);
    co_await audit(QStringLiteral("fee.concession"), granted.id + QStringLiteral(" percentage ")
                                                         + collectAmount(granted.amountApplied) + QStringLiteral(" approved"));
    co_return granted;
}

// Charges the late fee of one due date and returns what was added by this call, 0 when nothing
// was. It can be pressed again as time passes: each call works out the whole fee to date and adds
// only the part not yet charged.
QCoro::Task<Result<Money>> FeeCollectionService::applyLateFee(QDateTime dueDate, FeeLedger ledger)
{
    if (auto no = refused(ledger.schoolId, true)) {
        co_return fail(*no);
    }
    const QDateTime now = Clock::instance().now();
    // One document for each ledger and due date, such as "fee_late_fees/L1_20250305", holds the
    // total charged so far. Another due date has its own document and starts again from 0.
    const QString chargePath = QStringLiteral("fee_late_fees/") + ledger.id + QLatin1Char('_')
        + dueDate.date().toString(QStringLiteral("yyyyMMdd"));
    auto outcome = std::make_shared<std::pair<Money, std::optional<FeeLedger>>>();
    const FeeCollectionEngine engine = m_engine;
    const auto handler = [ledger, dueDate, now, chargePath, outcome, engine](platform::Transaction &transaction)
        -> QCoro::Task<platform::PlatformResult<void>> {
        *outcome = {};
        auto doc = co_await transaction.get(kFeeLedgers + QLatin1Char('/') + ledger.id);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return collectRefusal(QStringLiteral("Ledger not found"));
        }
        auto charged = co_await transaction.get(chargePath);
        if (!charged) {
            co_return std::unexpected(charged.error());
        }
        FeeLedger current;
        try {
            current = FeeLedger::fromJson(collectData(*doc));
        } catch (const std::exception &error) {
            co_return collectRefusal(QString::fromUtf8(error.what()));
        }
        // Stays 0 when this due date has charged nothing yet or the stored amount is not a number.
        Money before;
        if (charged->exists && charged->data.is_object()) {
            const auto amount = charged->data.find("amount");
            if (amount != charged->data.end() && amount->is_number()) {
                before = Money::fromRupees(amount->get<double>());
            }
        }
        // The base leaves out what this due date has charged already, so a second press adds only the
        // growth of the fee.
        const Money pendingBefore = current.pendingAmount - before;
        const Money base = pendingBefore.isPositive() ? pendingBefore : current.totalAmount;
        const Money fine = engine.calculateLateFee(dueDate, base, now);
        const Money difference = fine - before;
        // The due date used is kept on the ledger: the desk shows it next time.
        const QDate due = dueDate.date();
        // A fee that has not grown, or has come out lower than before, changes no amount and takes
        // nothing back. The ledger is then written only if its due date differs.
        if (!difference.isPositive()) {
            if (current.dueDate != due) {
                FeeLedger dated = current;
                dated.dueDate = due;
                transaction.set(kFeeLedgers + QLatin1Char('/') + dated.id, FeeRepositoryImpl::stampedForSync(dated.toJson()));
                *outcome = {Money(), dated};
            }
            co_return platform::PlatformResult<void> {};
        }
        // The engine takes the whole fine, so the increase is added to what the ledger already
        // carries, including the charges of other due dates.
        FeeLedger next = engine.applyFine(current, current.fineApplied + difference);
        next.dueDate = due;
        // The stored amount is the whole fee and not the increase, since the next call subtracts
        // it: after 50 and then 30 more it reads 80.
        transaction.set(chargePath, Json {{"schoolId", ledger.schoolId.toStdString()},
                                          {"ledgerId", ledger.id.toStdString()},
                                          {"studentId", current.studentId.toStdString()},
                                          {"dueDate", toLocalIsoString(dueDate).toStdString()},
                                          {"amount", fine.rupees()}});
        transaction.set(kFeeLedgers + QLatin1Char('/') + next.id, FeeRepositoryImpl::stampedForSync(next.toJson()));
        *outcome = {difference, next};
        co_return platform::PlatformResult<void> {};
    };
    auto committed = co_await m_c.documents->runTransaction(handler);
    if (!committed) {
        co_return fail(ServerFailure(collectMessage(committed.error())));
    }
    const Money difference = outcome->first;
    const std::optional<FeeLedger> next = outcome->second;
    // No ledger in the outcome means that nothing was written, so there is nothing to refresh.
    if (!next) {
        co_return Money();
    }
    if (m_c.local) {
        co_await m_c.local->storeCleanOne(FeeRows::ledgers, next->toJson());
    }
    co_await changedRecords(ledger.schoolId);
    // Only the due date changed. The copies and cached figures have been brought up to date, but
    // without a charge there is nothing to audit.
    if (!difference.isPositive()) {
        co_return difference;
    }
    co_await audit(QStringLiteral("fee.late_fee"), ledger.id + QStringLiteral(" fine=") + collectAmount(difference));
    co_return difference;
}

// Looks for the due date on the ledger first and then on its fee structure. No structure, no date
// or a text that is not a date are all a success with an empty value; a failure means that the
// caller was refused or the store could not be read.
QCoro::Task<Result<std::optional<QDate>>> FeeCollectionService::dueDateOf(FeeLedger ledger)
{
    if (auto no = refused(ledger.schoolId, false)) {
        co_return fail(*no);
    }
    if (ledger.dueDate) {
        co_return ledger.dueDate;
    }
    if (ledger.feeStructureId.isEmpty()) {
        co_return std::optional<QDate>();
    }
    auto doc = co_await m_c.documents->get(QStringLiteral("fee_structures/") + ledger.feeStructureId);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    if (!doc->exists || !doc->data.is_object()) {
        co_return std::optional<QDate>();
    }
    const auto due = doc->data.find("dueDate");
    if (due == doc->data.end() || !due->is_string()) {
        co_return std::optional<QDate>();
    }
    // The text is read as an ISO date, so "2025-03-05" gives 5 March 2025, and an unreadable one
    // gives an invalid date that is turned into an empty answer below.
    const QDate day = QDate::fromString(QString::fromStdString(due->get<std::string>()), Qt::ISODate);
    co_return day.isValid() ? std::optional<QDate>(day) : std::optional<QDate>();
}

// Needs the managing right although it changes no figures. The amount in the text is that of the
// ledger passed in, which is not read again, so the caller should hand over a current one. Success
// means the reminder was attempted: notifyParents logs its failures, and its count is not looked
// at here.
QCoro::Task<Result<void>> FeeCollectionService::sendDueReminder(FeeLedger ledger)
{
    if (auto no = refused(ledger.schoolId, true)) {
        co_return fail(*no);
    }
    co_await notifyParents(ledger.schoolId, ledger.studentId, QStringLiteral("Fee due reminder"),
                           collectDueNotice(ledger));
    co_await audit(QStringLiteral("fee.due_reminder"), ledger.id);
    co_return Result<void> {};
}

} // namespace veltra::fees
