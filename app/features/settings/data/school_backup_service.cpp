#include "features/settings/data/school_backup_service.h"

#include "core/session/app_user.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/atomic_file.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/library/domain/library_records.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <utility>
#include <stdexcept>

namespace veltra::settings {

namespace {

constexpr const char *kTimestampTag = "__timestamp";

std::optional<Failure> refusal(const std::optional<auth::AppUser> &user)
{
    if (!user || !user->schoolId || user->schoolId->isEmpty()) {
        return ServerFailure(kNotAuthenticated);
    }
    if (!user->hasPermission(auth::AppPermission::settingsManage)) {
        return ServerFailure(kBackupNotAllowed);
    }
    return std::nullopt;
}

bool validId(const QString &id)
{
    return !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
}

const platform::CatalogueEntry &backupEntry(const QString &collection)
{
    return platform::RecordCatalogue::standard().at(collection);
}

// The school's own path of a collection ("schools/*/inventory_items" -> "schools/S1/inventory_items").
QString backupCollectionPath(const QString &collection, const QString &school)
{
    QString path = collection;
    return path.replace(QLatin1Char('*'), school);
}

std::string backupText(const Json &data, const char *field)
{
    const auto it = data.find(field);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A rupee amount of a document; nothing when it holds no number.
Money backupMoney(const Json &data, const char *field)
{
    const auto it = data.find(field);
    return it != data.end() && it->is_number() ? Money::fromRupees(it->get<double>()) : Money();
}

// What a field is to the move, as the record catalogue says: the school's own field, a field of record ids, a
// field of storage paths, or any other.
enum class MovedField { school, ids, paths, other };

// The school's id moved from `from` to `to` where a value names the school: a school field holding it, an id
// of the file's records made from it (`ids`: old id -> new id, as references in fields of ids and as keys), a
// reference made from it in a field of ids, a storage path under it in a field of paths. Every other field is
// left as it is, whatever its text looks like.
struct SchoolMove
{
    std::string from;
    std::string to;
    QHash<QString, QString> ids;

    static MovedField kindOf(const QString &key)
    {
        if (platform::RecordCatalogue::schoolFields().contains(key)) {
            return MovedField::school;
        }
        if (platform::RecordCatalogue::holdsIds(key)) {
            return MovedField::ids;
        }
        return platform::RecordCatalogue::holdsStoragePaths(key) ? MovedField::paths : MovedField::other;
    }

    Json moved(const Json &value, MovedField field) const
    {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            if (field == MovedField::school && text == from) {
                return to;
            }
            const QString qtext = QString::fromStdString(text);
            if (field == MovedField::ids) {
                if (const auto it = ids.constFind(qtext); it != ids.constEnd()) {
                    return it->toStdString();
                }
                if (const auto id = platform::RecordCatalogue::idMovedToSchool(qtext, QString::fromStdString(from),
                                                                               QString::fromStdString(to))) {
                    return id->toStdString();
                }
            }
            if (field == MovedField::paths) {
                if (const auto path = platform::RecordCatalogue::pathMovedToSchool(qtext, QString::fromStdString(from),
                                                                                   QString::fromStdString(to))) {
                    return path->toStdString();
                }
            }
            return value;
        }
        if (value.is_array()) {
            Json out = Json::array();
            for (const Json &element : value) {
                out.push_back(moved(element, field));
            }
            return out;
        }
        if (value.is_object()) {
            Json out = Json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                const QString movedKey = ids.value(key, key);
                out[movedKey.toStdString()] = moved(it.value(), kindOf(key));
            }
            return out;
        }
        return value;
    }
};

// A text field of a heading or school document.
QString namedText(const Json &data, std::initializer_list<const char *> fields)
{
    for (const char *field : fields) {
        const std::string text = backupText(data, field);
        if (!text.empty()) {
            return QString::fromStdString(text);
        }
    }
    return {};
}

// The collection each derived figure is counted from after a restore; figures not listed are counted from
// the record's own fields (a ledger's pending and status) or from what the backup leaves out (the ledger
// balances), whatever the file holds.
struct CountedFrom
{
    const char *collection;
    const char *field;
    const char *source;
};
const CountedFrom kCountedFrom[] = {
    {"fee_ledgers", "paidAmount", "fee_payments"},
    {"fee_ledgers", "discountApplied", "fee_concessions"},
    {"fee_ledgers", "fineApplied", "fee_late_fees"},
    {"fee_payments", "refundedAmount", "fee_refunds"},
    {"fee_payments", "refunds", "fee_refunds"},
    {"library_books", "availableCopies", "library_transactions"},
};

QString countedFrom(const QString &collection, const QString &field)
{
    for (const CountedFrom &counted : kCountedFrom) {
        if (collection == QLatin1String(counted.collection) && field == QLatin1String(counted.field)) {
            return QString::fromLatin1(counted.source);
        }
    }
    return {};
}

// Online payments: the state of a payment at its gateway (paid, refunds under way, refunded, collected into
// its ledger) moves only with the gateway's answers; a restore never takes it back.
const char *const kGatewayState = "payment_transactions";
// Receipt and refund-note counters: a counter taken back would number a receipt again.
const char *const kReceiptCounters = "fee_receipt_sequences";
// Receipts, keyed by school and number.
const char *const kReceipts = "fee_receipts";

// A counter document's number.
qint64 counterSeq(const Json &data)
{
    const auto seq = data.is_object() ? data.find("seq") : data.end();
    if (!data.is_object() || seq == data.end() || !seq->is_number()) {
        return 0;
    }
    return seq->is_number_float() ? qint64(std::llround(seq->get<double>())) : seq->get<qint64>();
}

// Whether the document's "schoolId" names the school; `absentIsOwn` when its place already makes it the
// school's (a document under the school's own document, or the school document itself).
bool backupOwnSchool(const Json &data, const std::string &school, bool absentIsOwn)
{
    const auto it = data.find("schoolId");
    if (it == data.end() || it->is_null()) {
        return absentIsOwn;
    }
    return *it == Json(school);
}

// Every document of the collection that is the school's. `ownerIds`: the ids of the owning collection's
// documents of the school, for a collection owned through another one.
QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>>
readSchoolCollection(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString school,
                     QStringList ownerIds)
{
    const platform::CatalogueEntry &entry = backupEntry(collection);
    std::vector<platform::DocumentSnapshot> out;
    if (entry.schoolDocument) {
        const auto stored = co_await documents->get(platform::documentpath::child(collection, school));
        if (!stored) {
            co_return fail(ServerFailure(stored.error().toString()));
        }
        if (stored->exists) {
            out.push_back(*stored);
        }
        co_return out;
    }
    if (!entry.ownerField.isEmpty()) {
        // Thirty ids per read: the store's limit of an "in" filter.
        constexpr qsizetype kChunk = 30;
        for (qsizetype start = 0; start < ownerIds.size(); start += kChunk) {
            Json chunk = Json::array();
            for (const QString &id : ownerIds.mid(start, kChunk)) {
                chunk.push_back(id.toStdString());
            }
            const platform::Query query = platform::Query(collection).where(entry.ownerField, platform::FilterOp::In, chunk);
            auto found = co_await documents->runQuery(query);
            if (!found) {
                co_return fail(ServerFailure(found.error().toString()));
            }
            for (auto &doc : found->docs) {
                out.push_back(std::move(doc));
            }
        }
        co_return out;
    }
    platform::Query query(backupCollectionPath(collection, school));
    if (!collection.contains(QLatin1Char('*'))) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
    }
    auto found = co_await documents->runQuery(query);
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    co_return std::move(found->docs);
}

// Every document of the school in each backed-up collection, in catalogue order.
QCoro::Task<Result<std::vector<std::pair<QString, std::vector<platform::DocumentSnapshot>>>>>
readSchool(std::shared_ptr<platform::DocumentStore> documents, QString school, SchoolBackupService::Status status)
{
    std::vector<std::pair<QString, std::vector<platform::DocumentSnapshot>>> out;
    QHash<QString, QStringList> idsOf;
    for (const QString &collection : SchoolBackupService::collections()) {
        if (status) {
            status(QStringLiteral("Backing up ") + collection + QStringLiteral("..."));
        }
        const QStringList ownerIds = idsOf.value(backupEntry(collection).ownerCollection);
        auto found = co_await readSchoolCollection(documents, collection, school, ownerIds);
        // A refused collection fails the backup: a file without it would look complete.
        if (!found) {
            co_return fail(ServerFailure(QStringLiteral("Backup of ") + collection + QStringLiteral(" failed: ")
                                         + found.error().message()));
        }
        QStringList &ids = idsOf[collection];
        for (const platform::DocumentSnapshot &doc : *found) {
            ids << doc.id;
        }
        out.emplace_back(collection, std::move(*found));
    }
    co_return out;
}

// A recounted figure's write, held to the document as the recount read it.
struct HeldWrite
{
    platform::DocumentSnapshot read;
    platform::WriteOperation write;
};

constexpr const char *kChangedMeanwhile = "changed while it was counted";

// Writes the recounted figures, each only onto its document as it was read: in store transactions of at most
// 200 documents, each reading its documents again. Answers how many documents were rewritten, or nothing when
// a document changed since it was read (what was written before it stands; the caller counts again).
QCoro::Task<Result<std::optional<qsizetype>>> commitRecounted(std::shared_ptr<platform::DocumentStore> documents,
                                                              std::vector<HeldWrite> writes)
{
    constexpr size_t kChunk = 200;
    qsizetype rewritten = 0;
    for (size_t start = 0; start < writes.size(); start += kChunk) {
        auto chunk = std::make_shared<std::vector<HeldWrite>>(
            writes.begin() + qsizetype(start), writes.begin() + qsizetype(std::min(writes.size(), start + kChunk)));
        const auto handler = [chunk](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
            for (const HeldWrite &held : *chunk) {
                auto now = co_await transaction.get(held.write.path);
                if (!now) {
                    co_return std::unexpected(now.error());
                }
                if (now->exists != held.read.exists || (now->exists && now->data != held.read.data)) {
                    co_return platform::platformError(QStringLiteral("failed-precondition"), QLatin1String(kChangedMeanwhile));
                }
            }
            // Each write names the version its document was read at (the transaction reads it again above).
            for (const HeldWrite &held : *chunk) {
                if (held.write.kind == platform::WriteOperation::Kind::Update) {
                    transaction.update(held.write.path, held.write.data);
                } else {
                    transaction.set(held.write.path, held.write.data, platform::SetOptions {held.write.merge});
                }
            }
            co_return platform::PlatformResult<void> {};
        };
        platform::TransactionOptions options;
        options.maxAttempts = 50;
        const auto committed = co_await documents->runTransaction(handler, options);
        if (!committed) {
            if (committed.error().is("failed-precondition") && committed.error().message == QLatin1String(kChangedMeanwhile)) {
                co_return std::optional<qsizetype>();
            }
            co_return fail(ServerFailure(committed.error().toString()));
        }
        rewritten += qsizetype(chunk->size());
    }
    co_return std::optional<qsizetype>(rewritten);
}

HeldWrite heldUpdate(const platform::DocumentSnapshot &read, Json fields)
{
    platform::WriteOperation op;
    op.kind = platform::WriteOperation::Kind::Update;
    op.path = read.path;
    op.data = std::move(fields);
    return HeldWrite {read, std::move(op)};
}

HeldWrite heldSet(const platform::DocumentSnapshot &read, Json data)
{
    platform::WriteOperation op;
    op.kind = platform::WriteOperation::Kind::Set;
    op.path = read.path;
    op.data = std::move(data);
    op.merge = true;
    return HeldWrite {read, std::move(op)};
}

// The figures computed from other records, recomputed from the school's records as they are now: one count;
// answers how many documents were rewritten, or nothing when one of them changed meanwhile. Each record whose
// figure is written is read before the records it is counted from (a ledger before its payments, a payment
// before its refunds), so a record added meanwhile either is counted or has changed what was read.
QCoro::Task<Result<std::optional<qsizetype>>> recountOnce(std::shared_ptr<platform::DocumentStore> documents,
                                                          QString school, QStringList held)
{
    const std::string schoolId = school.toStdString();
    const auto all = [documents, schoolId](QString collection) {
        return documents->runQuery(platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId));
    };
    const auto counts = [&held](const char *source) { return held.contains(QLatin1String(source)); };
    const auto stamped = [](const QString &collection, Json fields) {
        if (backupEntry(collection).downloaded) {
            fields["updatedAt"] = platform::cloud::serverTimestamp();
        }
        return fields;
    };
    std::vector<HeldWrite> writes;

    // Fees: a payment's refunds are its refund records that did not fail; a ledger has paid what its payments
    // brought less what was refunded of them, its discount is its concessions and its fine its late fees; a
    // receipt is cancelled when its payment went back whole.
    using Read = platform::PlatformResult<platform::QuerySnapshot>;
    const Read ledgers = co_await all(QStringLiteral("fee_ledgers"));
    const Read payments = co_await all(QStringLiteral("fee_payments"));
    const Read receipts = co_await all(QString::fromLatin1(kReceipts));
    Read refunds = platform::QuerySnapshot {};
    Read concessions = platform::QuerySnapshot {};
    Read lateFees = platform::QuerySnapshot {};
    if (counts("fee_refunds")) {
        refunds = co_await all(QStringLiteral("fee_refunds"));
    }
    if (counts("fee_concessions")) {
        concessions = co_await all(QStringLiteral("fee_concessions"));
    }
    if (counts("fee_late_fees")) {
        lateFees = co_await all(QStringLiteral("fee_late_fees"));
    }
    for (const Read *read : std::initializer_list<const Read *> {&refunds, &payments, &ledgers, &concessions, &lateFees, &receipts}) {
        if (!*read) {
            co_return fail(ServerFailure(read->error().toString()));
        }
    }
    QHash<QString, Money> refundedOf;
    QHash<QString, Json> refundListOf;
    // The refund that took the last of a payment back: its time and reason cancel the receipt.
    QHash<QString, const platform::DocumentSnapshot *> lastRefundOf;
    for (const auto &refund : refunds->docs) {
        if (backupText(refund.data, "status") != "failed") {
            const QString payment = QString::fromStdString(backupText(refund.data, "paymentId"));
            refundedOf[payment] += backupMoney(refund.data, "amount");
            Json &list = refundListOf[payment];
            if (!list.is_object()) {
                list = Json::object();
            }
            list[refund.id.toStdString()] = Json {{"amount", backupMoney(refund.data, "amount").rupees()},
                                                  {"refundedAt", backupText(refund.data, "refundedAt")}};
            const platform::DocumentSnapshot *&last = lastRefundOf[payment];
            if (!last || backupText(last->data, "refundedAt") <= backupText(refund.data, "refundedAt")) {
                last = &refund;
            }
        }
    }
    QHash<QString, Money> paidOf;
    // Each payment's amount and what of it went back.
    QHash<QString, std::pair<Money, Money>> paymentOf;
    for (const auto &payment : payments->docs) {
        const Money amount = backupMoney(payment.data, "amount");
        const auto stored = payment.data.find("refundedAmount");
        const bool storedNumber = stored != payment.data.end() && stored->is_number();
        const Money storedRefunded = storedNumber ? Money::fromRupees(stored->get<double>()) : Money();
        const Money refunded = std::min(counts("fee_refunds") ? refundedOf.value(payment.id) : storedRefunded, amount);
        paidOf[QString::fromStdString(backupText(payment.data, "ledgerId"))] += amount - refunded;
        paymentOf.insert(payment.id, {amount, refunded});
        if (!counts("fee_refunds")) {
            continue;
        }
        Json fields = Json::object();
        if (storedNumber ? storedRefunded != refunded : refunded.isPositive()) {
            fields["refundedAmount"] = refunded.rupees();
        }
        const Json list = refundListOf.value(payment.id, Json::object());
        const auto storedList = payment.data.find("refunds");
        const bool listed = storedList != payment.data.end() && storedList->is_object();
        if (listed ? *storedList != list : !list.empty()) {
            fields["refunds"] = list;
        }
        if (!fields.empty()) {
            writes.push_back(heldUpdate(payment, stamped(QStringLiteral("fee_payments"), std::move(fields))));
        }
    }
    for (const auto &receipt : receipts->docs) {
        const QString paymentId = QString::fromStdString(backupText(receipt.data, "paymentId"));
        const std::string status = backupText(receipt.data, "status");
        if (!paymentOf.contains(paymentId) || (status != "issued" && status != "cancelled")) {
            continue;
        }
        const auto [amount, refunded] = paymentOf.value(paymentId);
        const bool cancelled = amount.isPositive() && refunded >= amount;
        if (cancelled == (status == "cancelled")) {
            continue;
        }
        Json fields = Json::object();
        if (cancelled) {
            const platform::DocumentSnapshot *last = lastRefundOf.value(paymentId);
            fields["status"] = "cancelled";
            fields["cancelledAt"] = last ? Json(backupText(last->data, "refundedAt")) : Json(nullptr);
            fields["cancelReason"] = last ? Json(backupText(last->data, "reason")) : Json(nullptr);
        } else {
            fields["status"] = "issued";
            fields["cancelledAt"] = nullptr;
            fields["cancelReason"] = nullptr;
        }
        writes.push_back(heldUpdate(receipt, std::move(fields)));
    }
    QHash<QString, Money> discountOf;
    for (const auto &concession : concessions->docs) {
        if (backupText(concession.data, "status") == "approved") {
            discountOf[QString::fromStdString(backupText(concession.data, "ledgerId"))]
                += backupMoney(concession.data, "amountApplied");
        }
    }
    QHash<QString, Money> fineOf;
    for (const auto &charge : lateFees->docs) {
        fineOf[QString::fromStdString(backupText(charge.data, "ledgerId"))] += backupMoney(charge.data, "amount");
    }
    const fees::FeeCollectionEngine engine;
    for (const auto &stored : ledgers->docs) {
        fees::FeeLedger ledger;
        ledger.totalAmount = backupMoney(stored.data, "totalAmount");
        ledger.discountApplied = counts("fee_concessions") ? discountOf.value(stored.id)
                                                           : backupMoney(stored.data, "discountApplied");
        ledger.fineApplied = counts("fee_late_fees") ? fineOf.value(stored.id) : backupMoney(stored.data, "fineApplied");
        ledger.paidAmount = counts("fee_payments") ? paidOf.value(stored.id) : backupMoney(stored.data, "paidAmount");
        const fees::FeeLedger next = engine.withStatus(ledger);
        Json fields {{"paidAmount", next.paidAmount.rupees()},
                     {"pendingAmount", next.pendingAmount.rupees()},
                     {"discountApplied", next.discountApplied.rupees()},
                     {"fineApplied", next.fineApplied.rupees()},
                     {"status", next.status.toStdString()}};
        bool same = true;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const auto was = stored.data.find(it.key());
            same = same && was != stored.data.end()
                && (it->is_number() ? was->is_number() && Money::fromRupees(was->get<double>()) == Money::fromRupees(it->get<double>())
                                    : *was == *it);
        }
        if (!same) {
            writes.push_back(heldUpdate(stored, stamped(QStringLiteral("fee_ledgers"), std::move(fields))));
        }
    }

    // The library: copies on the shelf are the quantity less the open loans; each member's open loans are
    // listed in the member's document.
    if (!counts("library_transactions")) {
        co_return co_await commitRecounted(documents, std::move(writes));
    }
    const auto books = co_await all(QStringLiteral("library_books"));
    const auto members = co_await all(library::kLibraryMemberLoansCollection);
    const auto loans = co_await all(QStringLiteral("library_transactions"));
    for (const auto *read : {&loans, &books, &members}) {
        if (!*read) {
            co_return fail(ServerFailure(read->error().toString()));
        }
    }
    QHash<QString, int> openOfBook;
    std::map<QString, QStringList> openOfMember;
    for (const auto &loan : loans->docs) {
        const auto returned = loan.data.find("returnDate");
        if (!library::libraryLoanStatusOpen(QString::fromStdString(backupText(loan.data, "status")))
            || (returned != loan.data.end() && !returned->is_null())) {
            continue;
        }
        ++openOfBook[QString::fromStdString(backupText(loan.data, "bookId"))];
        if (const QString member = QString::fromStdString(backupText(loan.data, "memberId")); !member.isEmpty()) {
            openOfMember[member] << loan.id;
        }
    }
    for (const auto &book : books->docs) {
        const auto quantity = book.data.find("quantity");
        if (quantity == book.data.end() || !quantity->is_number()) {
            continue;
        }
        const qint64 available = std::max<qint64>(0, quantity->get<qint64>() - openOfBook.value(book.id));
        const auto stored = book.data.find("availableCopies");
        if (stored == book.data.end() || !stored->is_number() || stored->get<qint64>() != available) {
            writes.push_back(heldUpdate(book, Json {{"availableCopies", available}}));
        }
    }
    const QString now = library::libraryIsoText(Clock::instance().now());
    const auto memberDoc = [&](const QString &memberId, QStringList open) {
        open.sort();
        Json ids = Json::array();
        for (const QString &id : open) {
            ids.push_back(id.toStdString());
        }
        return Json {{"schoolId", schoolId}, {"memberId", memberId.toStdString()}, {"openLoanIds", std::move(ids)},
                     {"updatedAt", now.toStdString()}};
    };
    QSet<QString> counted;
    for (const auto &member : members->docs) {
        const QString memberId = QString::fromStdString(backupText(member.data, "memberId"));
        QStringList open = openOfMember.contains(memberId) ? openOfMember.at(memberId) : QStringList();
        open.sort();
        QStringList stored;
        if (const auto it = member.data.find("openLoanIds"); it != member.data.end() && it->is_array()) {
            for (const Json &id : *it) {
                stored << QString::fromStdString(id.is_string() ? id.get<std::string>() : std::string());
            }
        }
        stored.sort();
        counted.insert(member.id);
        if (stored != open) {
            writes.push_back(heldSet(member, memberDoc(memberId, open)));
        }
    }
    for (const auto &[memberId, open] : openOfMember) {
        const QString id = library::libraryMemberLoansId(school, memberId);
        if (!counted.contains(id)) {
            platform::DocumentSnapshot missing;
            missing.id = id;
            missing.path = platform::documentpath::child(library::kLibraryMemberLoansCollection, id);
            writes.push_back(heldSet(missing, memberDoc(memberId, open)));
        }
    }

    co_return co_await commitRecounted(documents, std::move(writes));
}

// The recount, again while a record it wrote from changed meanwhile (a desk collecting a fee during the
// restore); answers how many documents were rewritten.
QCoro::Task<Result<qsizetype>> recomputeDerived(std::shared_ptr<platform::DocumentStore> documents, QString school,
                                                QStringList held)
{
    constexpr int kAttempts = 8;
    qsizetype rewritten = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto counted = co_await recountOnce(documents, school, held);
        if (!counted) {
            co_return fail(counted.error());
        }
        if (*counted) {
            co_return rewritten + **counted;
        }
    }
    co_return fail(ServerFailure(QStringLiteral("Fees and loans kept changing while they were counted; the restored "
                                                "records are written, and restoring the file again counts them.")));
}

// The counter document at `path` raised to the file's number, never lowered, in a store transaction: a
// receipt numbered meanwhile keeps its number. Answers false when the document is another school's.
QCoro::Task<Result<bool>> raiseCounter(std::shared_ptr<platform::DocumentStore> documents, QString school, QString path,
                                       Json data)
{
    auto raised = std::make_shared<bool>(false);
    const std::string schoolId = school.toStdString();
    const auto handler = [path, data, schoolId, raised](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        *raised = false;
        auto stored = co_await transaction.get(path);
        if (!stored) {
            if (stored.error().is("permission-denied")) {
                co_return platform::PlatformResult<void> {};
            }
            co_return std::unexpected(stored.error());
        }
        if (stored->exists && !backupOwnSchool(stored->data, schoolId, false)) {
            co_return platform::PlatformResult<void> {};
        }
        Json written = data;
        written["seq"] = std::max(counterSeq(data), stored->exists ? counterSeq(stored->data) : 0);
        transaction.set(path, std::move(written), platform::SetOptions {true});
        *raised = true;
        co_return platform::PlatformResult<void> {};
    };
    platform::TransactionOptions options;
    options.maxAttempts = 50;
    const auto committed = co_await documents->runTransaction(handler, options);
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return *raised;
}

// Another school's refund notes restored into this school: a note whose number this school has given that day
// (at most the day's refund-note counter, or a number of one of its refunds) takes the next number after this
// school's and the file's, the counter raised past them in a store transaction before the file is written.
// Answers how many notes were numbered again.
QCoro::Task<Result<qsizetype>> renumberRefundNotes(std::shared_ptr<platform::DocumentStore> documents, QString school,
                                                   std::vector<RestoreEntry> *entries)
{
    static const QRegularExpression form(QStringLiteral("^RFN-(\\d{8})-(\\d+)$"));
    const auto stored = co_await documents->runQuery(
        platform::Query(QStringLiteral("fee_refunds")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    QSet<QString> given;
    QSet<QString> refundIds;
    for (const auto &refund : stored->docs) {
        given.insert(QString::fromStdString(backupText(refund.data, "refundNoteNumber")));
        refundIds.insert(refund.id);
    }
    std::map<QString, std::vector<std::pair<qint64, QString>>> ofDay;
    QHash<QString, qint64> fileCounter;
    for (const RestoreEntry &entry : *entries) {
        // A refund restored here before keeps the note it has.
        if (entry.collection == QLatin1String("fee_refunds") && !refundIds.contains(entry.id)) {
            const QString number = QString::fromStdString(backupText(entry.data, "refundNoteNumber"));
            if (const auto match = form.match(number); match.hasMatch()) {
                ofDay[match.captured(1)].emplace_back(match.captured(2).toLongLong(), number);
            }
        } else if (entry.collection == QLatin1String(kReceiptCounters)) {
            fileCounter.insert(entry.id, counterSeq(entry.data));
        }
    }
    if (ofDay.empty()) {
        co_return qsizetype(0);
    }
    QHash<QString, QString> renamed;
    for (auto &[day, notes] : ofDay) {
        std::ranges::sort(notes);
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        const QString counterId = fees::FeeCollectionService::sequenceDocumentId(school, date) + QStringLiteral("_refund");
        const QString counterPath = QString::fromLatin1(kReceiptCounters) + QLatin1Char('/') + counterId;
        const qint64 fileSeq = std::max(fileCounter.value(counterId), notes.back().first);
        auto dayRenamed = std::make_shared<QHash<QString, QString>>();
        const std::string schoolId = school.toStdString();
        const auto handler = [notes, date, counterId, counterPath, fileSeq, given, schoolId,
                              dayRenamed](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
            dayRenamed->clear();
            auto counter = co_await transaction.get(counterPath);
            if (!counter) {
                co_return std::unexpected(counter.error());
            }
            const qint64 held = counter->exists ? counterSeq(counter->data) : 0;
            qint64 next = std::max(held, fileSeq);
            for (const auto &[seq, number] : notes) {
                if (seq <= held || given.contains(number)) {
                    dayRenamed->insert(number, fees::FeeCollectionService::refundNoteNumber(date, ++next));
                }
            }
            if (next > held) {
                transaction.set(counterPath,
                                Json {{"schoolId", schoolId}, {"dateKey", counterId.toStdString()}, {"seq", next}},
                                platform::SetOptions {true});
            }
            co_return platform::PlatformResult<void> {};
        };
        platform::TransactionOptions options;
        options.maxAttempts = 50;
        const auto committed = co_await documents->runTransaction(handler, options);
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        renamed.insert(*dayRenamed);
    }
    qsizetype count = 0;
    for (RestoreEntry &entry : *entries) {
        const auto number = entry.data.find("refundNoteNumber");
        if (entry.collection != QLatin1String("fee_refunds") || refundIds.contains(entry.id) || number == entry.data.end()
            || !number->is_string()) {
            continue;
        }
        const auto to = renamed.constFind(QString::fromStdString(number->get<std::string>()));
        if (to != renamed.constEnd()) {
            *number = to->toStdString();
            ++count;
        }
    }
    co_return count;
}

// Another school's receipts restored into this school: each takes the number it had unless this school issued
// that number of that day, else the next numbers after this school's and the file's of that day; the day's
// counter is raised past them in the same store transaction, before any of the file is written, so no desk
// takes a number of the file's meanwhile. The payments, refunds and other records naming a renumbered receipt
// follow it. Answers how many receipts were renumbered.
QCoro::Task<Result<qsizetype>> renumberReceipts(std::shared_ptr<platform::DocumentStore> documents, QString school,
                                                std::vector<RestoreEntry> *entries)
{
    static const QRegularExpression form(QStringLiteral("^FEE-(\\d{8})-(\\d+)$"));
    struct FileReceipt
    {
        qint64 seq;
        QString number;
        QString paymentId;
    };
    std::map<QString, std::vector<FileReceipt>> ofDay;
    QHash<QString, qint64> fileCounter;
    for (const RestoreEntry &entry : *entries) {
        if (entry.collection == QLatin1String(kReceipts)) {
            const QString number = QString::fromStdString(backupText(entry.data, "receiptNumber"));
            const auto match = form.match(number);
            if (match.hasMatch() && entry.id == school + QLatin1Char('_') + number) {
                ofDay[match.captured(1)].push_back({match.captured(2).toLongLong(), number,
                                                    QString::fromStdString(backupText(entry.data, "paymentId"))});
            }
        } else if (entry.collection == QLatin1String(kReceiptCounters)) {
            fileCounter.insert(entry.id, counterSeq(entry.data));
        }
    }
    if (ofDay.empty()) {
        co_return qsizetype(0);
    }
    // This school's receipts as they stand; a number not among them and above the day's counter is free.
    const auto stored = co_await documents->runQuery(
        platform::Query(QString::fromLatin1(kReceipts)).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    QSet<QString> issued;
    // A payment of the file restored here before (the same file restored again) keeps the receipt it got.
    QHash<QString, QString> receiptOfPayment;
    for (const auto &receipt : stored->docs) {
        issued.insert(receipt.id);
        if (const std::string payment = backupText(receipt.data, "paymentId"); !payment.empty()) {
            receiptOfPayment.insert(QString::fromStdString(payment), QString::fromStdString(backupText(receipt.data, "receiptNumber")));
        }
    }
    QHash<QString, QString> renamed;
    qsizetype fresh = 0;
    for (auto &[day, all] : ofDay) {
        std::vector<FileReceipt> receipts;
        for (const FileReceipt &receipt : all) {
            const QString had = receipt.paymentId.isEmpty() ? QString() : receiptOfPayment.value(receipt.paymentId);
            if (had.isEmpty()) {
                receipts.push_back(receipt);
            } else if (had != receipt.number) {
                renamed.insert(receipt.number, had);
            }
        }
        if (receipts.empty()) {
            continue;
        }
        std::ranges::sort(receipts, {}, &FileReceipt::seq);
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        const QString counterId = fees::FeeCollectionService::sequenceDocumentId(school, date);
        const QString counterPath = QString::fromLatin1(kReceiptCounters) + QLatin1Char('/') + counterId;
        const qint64 fileSeq = std::max(fileCounter.value(counterId), receipts.back().seq);
        auto dayRenamed = std::make_shared<QHash<QString, QString>>();
        const std::string schoolId = school.toStdString();
        const auto handler = [receipts, date, counterId, counterPath, fileSeq, issued, school, schoolId,
                              dayRenamed](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
            dayRenamed->clear();
            auto counter = co_await transaction.get(counterPath);
            if (!counter) {
                co_return std::unexpected(counter.error());
            }
            const qint64 held = counter->exists ? counterSeq(counter->data) : 0;
            std::vector<QString> taken;
            for (const FileReceipt &receipt : receipts) {
                const QString path = fees::FeeCollectionService::receiptDocumentPath(school, receipt.number);
                if (receipt.seq > held && !issued.contains(platform::documentpath::documentId(path))) {
                    continue;
                }
                auto there = co_await transaction.get(path);
                if (!there) {
                    co_return std::unexpected(there.error());
                }
                if (there->exists) {
                    taken.push_back(receipt.number);
                }
            }
            qint64 next = std::max(held, fileSeq);
            for (const QString &number : taken) {
                dayRenamed->insert(number, fees::FeeCollectionEngine::generateReceiptNumber(date, ++next));
            }
            if (next > held) {
                transaction.set(counterPath,
                                Json {{"schoolId", schoolId}, {"dateKey", counterId.toStdString()}, {"seq", next}},
                                platform::SetOptions {true});
            }
            co_return platform::PlatformResult<void> {};
        };
        platform::TransactionOptions options;
        options.maxAttempts = 50;
        const auto committed = co_await documents->runTransaction(handler, options);
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        renamed.insert(*dayRenamed);
        fresh += dayRenamed->size();
    }
    for (RestoreEntry &entry : *entries) {
        const auto number = entry.data.find("receiptNumber");
        if (number == entry.data.end() || !number->is_string()) {
            continue;
        }
        const auto to = renamed.constFind(QString::fromStdString(number->get<std::string>()));
        if (to == renamed.constEnd()) {
            continue;
        }
        if (entry.collection == QLatin1String(kReceipts)) {
            entry.id = school + QLatin1Char('_') + *to;
        }
        *number = to->toStdString();
    }
    co_return fresh;
}

// The school's name and code as the operator's record of the school holds them (its profile's name where that
// record cannot be read).
QCoro::Task<SchoolNamed> schoolNamed(std::shared_ptr<platform::DocumentStore> documents, QString school)
{
    SchoolNamed named;
    named.id = school;
    const auto stored = co_await documents->get(platform::documentpath::child(QStringLiteral("schools"), school));
    if (stored && stored->exists && stored->data.is_object()) {
        named.name = namedText(stored->data, {"schoolName", "name"});
        named.code = namedText(stored->data, {"schoolCode"});
        named.tenantId = namedText(stored->data, {"tenantId"});
    }
    if (named.name.isEmpty()) {
        const auto profile = co_await documents->get(platform::documentpath::child(QStringLiteral("school_profile"), school));
        if (profile && profile->exists && profile->data.is_object()) {
            named.name = namedText(profile->data, {"name", "schoolName"});
        }
    }
    co_return named;
}

// The collections the office knows by name, as the summary counts them.
// Each counted collection: its name, and how one and several of its records are called.
struct SummaryName
{
    const char *collection;
    const char *one;
    const char *several;
};
const SummaryName kSummaryNames[] = {
    {"students", "student", "students"},
    {"parents", "parent", "parents"},
    {"teachers", "teacher", "teachers"},
    {"staff", "staff member", "staff"},
    {"classes", "class", "classes"},
    {"sections", "section", "sections"},
    {"subjects", "subject", "subjects"},
    {"attendance", "attendance record", "attendance records"},
    {"homeworks", "homework", "homework"},
    {"examinations", "examination", "examinations"},
    {"student_marks", "mark", "marks"},
    {"report_cards", "report card", "report cards"},
    {"fee_ledgers", "fee ledger", "fee ledgers"},
    {"fee_payments", "fee payment", "fee payments"},
    {"fee_receipts", "receipt", "receipts"},
    {"fee_refunds", "refund", "refunds"},
    {"fin_journal_entries", "journal entry", "journal entries"},
    {"library_books", "library book", "library books"},
    {"library_transactions", "library loan", "library loans"},
};

} // namespace

const QStringList &SchoolBackupService::collections()
{
    static const QStringList names = platform::RecordCatalogue::standard().schoolBackup();
    return names;
}

QString SchoolBackupService::summary(const CollectionCounts &counts)
{
    qsizetype total = 0;
    QHash<QString, qsizetype> of;
    for (const auto &[collection, count] : counts) {
        total += count;
        of[collection] += count;
    }
    QStringList parts;
    for (const SummaryName &name : kSummaryNames) {
        const qsizetype count = of.value(QLatin1String(name.collection));
        parts << QStringLiteral("%1 %2").arg(QString::number(count), QLatin1String(count == 1 ? name.one : name.several));
    }
    return QStringLiteral("%1 %2: %3.")
        .arg(QString::number(total), total == 1 ? QStringLiteral("record") : QStringLiteral("records"),
             parts.join(QStringLiteral(", ")));
}

CollectionCounts SchoolBackupService::countsOf(const RestorePlan &plan)
{
    CollectionCounts counts;
    for (const QString &collection : collections()) {
        counts.emplace_back(collection, 0);
    }
    for (const RestoreEntry &entry : plan.entries) {
        const auto it = std::ranges::find_if(counts, [&](const auto &c) { return c.first == entry.collection; });
        if (it != counts.end()) {
            ++it->second;
        }
    }
    return counts;
}

SchoolBackupService::SchoolBackupService(std::shared_ptr<platform::DocumentStore> documents, QString folder,
                                         std::function<qint64()> nowMillis)
    : m_documents(std::move(documents))
    , m_folder(std::move(folder))
    , m_nowMillis(std::move(nowMillis))
{
}

Json SchoolBackupService::encodeValue(const Json &stored)
{
    if (const auto stamp = platform::cloud::asTimestamp(stored)) {
        Json tagged = Json::object();
        tagged[kTimestampTag] = stamp->toIsoUtc().toStdString();
        return tagged;
    }
    if (stored.is_array()) {
        Json out = Json::array();
        for (const Json &element : stored) {
            out.push_back(encodeValue(element));
        }
        return out;
    }
    if (stored.is_object()) {
        Json out = Json::object();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            out[it.key()] = encodeValue(it.value());
        }
        return out;
    }
    return stored;
}

std::optional<Json> SchoolBackupService::decodeValue(const Json &backedUp)
{
    if (backedUp.is_object() && backedUp.size() == 1 && backedUp.contains(kTimestampTag)) {
        const Json &text = backedUp[kTimestampTag];
        if (!text.is_string()) {
            return std::nullopt;
        }
        const auto stamp = Timestamp::parseIso(QString::fromStdString(text.get<std::string>()));
        if (!stamp) {
            return std::nullopt;
        }
        return platform::cloud::timestampValue(*stamp);
    }
    if (platform::cloud::isTransform(backedUp)) {
        return std::nullopt;
    }
    if (backedUp.is_array()) {
        Json out = Json::array();
        for (const Json &element : backedUp) {
            auto decoded = decodeValue(element);
            if (!decoded) {
                return std::nullopt;
            }
            out.push_back(std::move(*decoded));
        }
        return out;
    }
    if (backedUp.is_object()) {
        Json out = Json::object();
        for (auto it = backedUp.begin(); it != backedUp.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded) {
                return std::nullopt;
            }
            out[it.key()] = std::move(*decoded);
        }
        return out;
    }
    return backedUp;
}

QByteArray SchoolBackupService::encodeFile(const Json &backup)
{
    const std::string text = json::dumpText(backup);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void RestoreSkips::add(const QString &reason, qsizetype count)
{
    if (count <= 0) {
        return;
    }
    const auto it = std::ranges::find_if(reasons, [&](const auto &r) { return r.first == reason; });
    if (it != reasons.end()) {
        it->second += count;
    } else {
        reasons.emplace_back(reason, count);
    }
}

qsizetype RestoreSkips::total() const
{
    qsizetype sum = 0;
    for (const auto &[reason, count] : reasons) {
        sum += count;
    }
    return sum;
}

QString RestoreSkips::describe() const
{
    QStringList parts;
    for (const auto &[reason, count] : reasons) {
        // "one form|other form".
        const qsizetype bar = reason.indexOf(QLatin1Char('|'));
        const QString said = bar < 0 ? reason : count == 1 ? reason.left(bar) : reason.mid(bar + 1);
        parts << QString::number(count) + QLatin1Char(' ') + said;
    }
    return parts.join(QStringLiteral(", "));
}

QString SchoolNamed::describe() const
{
    const QString named = name.isEmpty() ? QStringLiteral("a school the file does not name") : name;
    return code.isEmpty() ? named : named + QStringLiteral(" (code ") + code + QLatin1Char(')');
}

namespace {

// The school a backup file is of: the one its heading names, else (files of earlier versions) the school
// most of its records name, the restoring school where as many name it.
SchoolNamed backedUpSchool(const Json &root, const QString &restoring)
{
    SchoolNamed from;
    if (const auto heading = root.find(SchoolBackupService::kHeadingKey); heading != root.end() && heading->is_array()
        && !heading->empty() && heading->front().is_object()) {
        const Json &named = heading->front();
        from.id = namedText(named, {"schoolId"});
        from.name = namedText(named, {"schoolName"});
        from.code = namedText(named, {"schoolCode"});
    }
    if (from.id.isEmpty()) {
        QHash<QString, qsizetype> named;
        for (const QString &key : SchoolBackupService::collections()) {
            const auto found = root.find(key.toStdString());
            if (found == root.end() || !found->is_array()) {
                continue;
            }
            const bool schoolDocument = backupEntry(key).schoolDocument;
            for (const Json &element : *found) {
                if (!element.is_object()) {
                    continue;
                }
                const Json data = element.value("data", Json::object());
                QString school = data.is_object() ? namedText(data, {"schoolId"}) : QString();
                if (school.isEmpty() && schoolDocument) {
                    school = namedText(element, {"id"});
                }
                if (!school.isEmpty()) {
                    ++named[school];
                }
            }
        }
        from.id = restoring;
        for (auto it = named.begin(); it != named.end(); ++it) {
            if (it.value() > named.value(from.id)) {
                from.id = it.key();
            }
        }
    }
    if (from.name.isEmpty()) {
        // The school's profile names it in files of earlier versions.
        if (const auto profiles = root.find("school_profile"); profiles != root.end() && profiles->is_array()) {
            for (const Json &element : *profiles) {
                if (element.is_object() && namedText(element, {"id"}) == from.id && element.contains("data")
                    && element["data"].is_object()) {
                    from.name = namedText(element["data"], {"name", "schoolName"});
                }
            }
        }
    }
    return from;
}

} // namespace

RestorePlan SchoolBackupService::parseFile(const QByteArray &bytes, const QString &schoolId)
{
    const auto parsed = json::parseText(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed) {
        throw std::runtime_error("The file is not valid JSON.");
    }
    if (!parsed->is_object()) {
        throw std::runtime_error("The file is not a school backup: its top level is not an object.");
    }
    const Json &root = *parsed;
    RestorePlan plan;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().is_array()) {
            throw std::runtime_error("The value of \"" + it.key() + "\" is not a list.");
        }
        if (it.key() == kHeadingKey) {
            continue;
        }
        if (!collections().contains(QString::fromStdString(it.key()))) {
            plan.skips.add(QStringLiteral("entry under \"%1\", which holds no school records|entries under \"%1\", which holds no school records")
                               .arg(QString::fromStdString(it.key())),
                           qsizetype(it.value().size()));
        } else {
            plan.held << QString::fromStdString(it.key());
        }
    }
    plan.from = backedUpSchool(root, schoolId);
    plan.into.id = schoolId;
    plan.otherSchool = plan.from.id != schoolId;
    // The file's records are read as its school's; another school's are then mapped into this one.
    const QString fileSchool = plan.from.id;
    const std::string school = fileSchool.toStdString();
    const std::string into = schoolId.toStdString();
    // In catalogue order, whatever the file's: an owning collection is written before what it owns.
    QHash<QString, QSet<QString>> idsOf;
    for (const QString &key : collections()) {
        const auto found = root.find(key.toStdString());
        if (found == root.end()) {
            continue;
        }
        const platform::CatalogueEntry &described = backupEntry(key);
        const bool underSchool = key.contains(QLatin1Char('*'));
        for (const Json &element : *found) {
            const Json *data = element.is_object() && element.contains("data") ? &element["data"] : nullptr;
            const Json *id = element.is_object() && element.contains("id") ? &element["id"] : nullptr;
            const bool idOk = !id || id->is_null() || (id->is_string() && validId(QString::fromStdString(id->get<std::string>())));
            const QString docId = id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
            bool own = data && data->is_object() && idOk;
            if (own && described.schoolDocument) {
                own = docId == fileSchool && backupOwnSchool(*data, school, true);
            } else if (own && !described.ownerField.isEmpty()) {
                own = idsOf.value(described.ownerCollection)
                          .contains(QString::fromStdString(backupText(*data, described.ownerField.toLatin1().constData())));
            } else if (own) {
                own = backupOwnSchool(*data, school, underSchool);
            }
            if (!own) {
                plan.skips.add(data && data->is_object() && idOk ? QStringLiteral("record of another school|records of another school")
                                                                 : QStringLiteral("malformed entry|malformed entries"));
                continue;
            }
            auto decoded = decodeValue(*data);
            if (!decoded) {
                plan.skips.add(QStringLiteral("malformed entry|malformed entries"));
                continue;
            }
            RestoreEntry entry;
            entry.collection = key;
            entry.id = docId;
            entry.data = std::move(*decoded);
            if (!docId.isEmpty()) {
                idsOf[key].insert(docId);
            }
            plan.entries.push_back(std::move(entry));
        }
    }
    plan.skipped = plan.skips.total();
    if (!plan.otherSchool) {
        return plan;
    }
    // The ids made from the file's school, and then every record moved into this school.
    SchoolMove move {school, into, {}};
    for (const RestoreEntry &entry : plan.entries) {
        if (backupEntry(entry.collection).schoolDocument) {
            continue;
        }
        if (const auto id = platform::RecordCatalogue::idMovedToSchool(entry.id, fileSchool, schoolId)) {
            move.ids.insert(entry.id, *id);
        }
    }
    for (RestoreEntry &entry : plan.entries) {
        // The school's own documents are named by the school id itself, which elsewhere is only a school field's.
        entry.id = backupEntry(entry.collection).schoolDocument ? schoolId : move.ids.value(entry.id, entry.id);
        entry.data = move.moved(entry.data, MovedField::other);
    }
    return plan;
}

QCoro::Task<Result<BackupFile>> SchoolBackupService::backup(std::optional<auth::AppUser> user, Status status)
{
    co_return co_await writeBackup(std::move(user), std::move(status), QString());
}

QCoro::Task<Result<BackupFile>> SchoolBackupService::writeBackup(std::optional<auth::AppUser> user, Status status,
                                                                QString nameSuffix)
{
    auto documents = m_documents;
    const QString folder = m_folder;
    const qint64 now = m_nowMillis();
    if (status) {
        status(QStringLiteral("Starting backup..."));
    }
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    auto read = co_await readSchool(documents, school, status);
    if (!read) {
        co_return fail(read.error());
    }
    BackupFile written;
    auto backup = std::make_shared<Json>(Json::object());
    for (const auto &[collection, docs] : *read) {
        Json list = Json::array();
        for (const platform::DocumentSnapshot &doc : docs) {
            Json entry = Json::object();
            entry["id"] = doc.id.toStdString();
            entry["data"] = doc.data;
            list.push_back(std::move(entry));
        }
        (*backup)[collection.toStdString()] = std::move(list);
        written.counts.emplace_back(collection, qsizetype(docs.size()));
    }
    // The heading: whose backup the file is, in the office's words, for a restore into another school.
    const SchoolNamed named = co_await schoolNamed(documents, school);
    (*backup)[kHeadingKey] = Json::array({Json {{"schoolId", school.toStdString()},
                                                {"schoolName", named.name.toStdString()},
                                                {"schoolCode", named.code.toStdString()}}});
    // Named by the local day and time it was taken, as the office reads them; a second backup within the same
    // second gets a number of its own rather than replace the first.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(now).toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path = QDir(folder).filePath(QStringLiteral("school_backup_%1%2.json").arg(stamp, nameSuffix));
    for (int copy = 2; QFileInfo::exists(path); ++copy) {
        path = QDir(folder).filePath(QStringLiteral("school_backup_%1_%2%3.json").arg(stamp).arg(copy).arg(nameSuffix));
    }
    // Encoding and writing a large school runs on a worker; the file appears whole or not at all.
    auto encoding = QtConcurrent::run([backup, path]() -> QString {
        QByteArray bytes;
        try {
            bytes = encodeFile(encodeValue(*backup));
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        privatefiles::ensurePrivateFolder(QFileInfo(path).absolutePath());
        const auto saved = writeFileAtomically(path, bytes);
        if (!saved) {
            return saved.error().message();
        }
        privatefiles::makePrivate(path);
        return {};
    });
    const QString error = co_await encoding;
    if (!error.isEmpty()) {
        co_return fail(ServerFailure(error));
    }
    written.path = path;
    co_return written;
}

QCoro::Task<Result<RestorePlan>> SchoolBackupService::planRestore(std::optional<auth::AppUser> user, QByteArray bytes)
{
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    auto parsing = QtConcurrent::run([bytes, school]() -> std::pair<std::optional<RestorePlan>, QString> {
        try {
            return {parseFile(bytes, school), QString()};
        } catch (const std::exception &e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    auto parsed = co_await parsing;
    if (!parsed.first) {
        co_return fail(ServerFailure(parsed.second));
    }
    RestorePlan plan = std::move(*parsed.first);
    plan.into = co_await schoolNamed(m_documents, school);
    if (plan.otherSchool) {
        // The records are this school's: its tenant, never the other school's.
        const std::string tenantField = platform::RecordCatalogue::tenantField().toStdString();
        for (RestoreEntry &entry : plan.entries) {
            if (!entry.data.contains(tenantField)) {
                continue;
            }
            if (plan.into.tenantId.isEmpty()) {
                entry.data.erase(tenantField);
            } else {
                entry.data[tenantField] = plan.into.tenantId.toStdString();
            }
        }
    }
    co_return plan;
}

QCoro::Task<Result<RestoreOutcome>> SchoolBackupService::restore(std::optional<auth::AppUser> user, RestorePlan plan,
                                                                 Status status)
{
    auto documents = m_documents;
    if (status) {
        status(QStringLiteral("Starting restore..."));
    }
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    if (plan.into.id != school) {
        co_return fail(ServerFailure(QStringLiteral("Restore not started: the file was checked for another school.")));
    }
    if (plan.otherSchool && !plan.otherSchoolConfirmed) {
        co_return fail(ServerFailure(QStringLiteral("Restore not started: the file is the backup of ") + plan.from.describe()
                                     + QStringLiteral(", not of this school; restoring it here needs the office's "
                                                      "confirmation.")));
    }
    RestoreOutcome outcome;
    outcome.skips = plan.skips;
    // The school as it is now, kept first: a restore that turns out wrong can be undone from it.
    const auto safety = co_await writeBackup(user, status, QStringLiteral("_before_restore"));
    if (!safety) {
        co_return fail(ServerFailure(QStringLiteral("Restore not started: the pre-restore backup failed: ")
                                     + safety.error().message()));
    }
    outcome.preRestoreBackup = safety->path;
    // The ids the school already holds may be merged into; any other existing id belongs elsewhere.
    const auto current = co_await readSchool(documents, school, {});
    if (!current) {
        co_return fail(current.error());
    }
    QHash<QString, QSet<QString>> own;
    for (const auto &[collection, docs] : *current) {
        QSet<QString> &ids = own[collection];
        for (const auto &doc : docs) {
            ids.insert(doc.id);
        }
    }
    const qsizetype total = qsizetype(plan.entries.size());
    const auto failed = [&outcome, total](const QString &error) {
        return ServerFailure(QStringLiteral("Restored %1 of %2 records before the error; the pre-restore backup is %3. %4")
                                 .arg(outcome.restored)
                                 .arg(total)
                                 .arg(outcome.preRestoreBackup, error));
    };
    if (plan.otherSchool) {
        // Another school's receipts take numbers after this school's own of the same day, before anything of
        // the file is written (its payments name their receipts).
        auto renumbered = co_await renumberReceipts(documents, school, &plan.entries);
        if (!renumbered) {
            co_return fail(failed(renumbered.error().message()));
        }
        outcome.renumbered = *renumbered;
        auto notes = co_await renumberRefundNotes(documents, school, &plan.entries);
        if (!notes) {
            co_return fail(failed(notes.error().message()));
        }
        outcome.renumbered += *notes;
    }
    platform::WriteBatch batch;
    QString collection;
    // A collection's writes are committed before the next collection's: the access rules read an owning
    // document (a section's class) as stored.
    for (qsizetype i = 0; i <= total; ++i) {
        RestoreEntry *entry = i < total ? &plan.entries[size_t(i)] : nullptr;
        const bool next = !entry || entry->collection != collection;
        if (!batch.empty() && (next || batch.size() >= kRestoreBatchSize)) {
            const qsizetype pending = batch.size();
            platform::WriteBatch full = std::exchange(batch, platform::WriteBatch());
            const auto committed = co_await documents->commit(std::move(full));
            if (!committed) {
                co_return fail(failed(committed.error().toString()));
            }
            outcome.restored += pending;
        }
        if (!entry) {
            break;
        }
        if (next) {
            collection = entry->collection;
            if (status) {
                status(QStringLiteral("Restoring ") + collection + QStringLiteral("..."));
            }
        }
        const platform::CatalogueEntry &described = backupEntry(entry->collection);
        const QString collectionPath = backupCollectionPath(entry->collection, school);
        const bool live = !entry->id.isEmpty() && own.value(entry->collection).contains(entry->id);
        QString path;
        if (entry->id.isEmpty()) {
            path = documents->newDocumentPath(collectionPath);
        } else {
            path = platform::documentpath::child(collectionPath, entry->id);
        }
        if (entry->collection == QLatin1String(kReceiptCounters) && !entry->id.isEmpty()) {
            // Raised, never taken back, against the counter as it stands when written.
            auto raised = co_await raiseCounter(documents, school, path, entry->data);
            if (!raised) {
                co_return fail(failed(raised.error().message()));
            }
            if (*raised) {
                ++outcome.restored;
            } else {
                outcome.skips.add(QStringLiteral("record whose id another school holds|records whose ids another school holds"));
            }
            continue;
        }
        if (!entry->id.isEmpty()) {
            if (!live) {
                const auto stored = co_await documents->get(path);
                if (!stored) {
                    if (!stored.error().is("permission-denied")) {
                        co_return fail(failed(stored.error().toString()));
                    }
                    outcome.skips.add(QStringLiteral("record whose id another school holds|records whose ids another school holds"));
                    continue;
                }
                if (stored->exists) {
                    outcome.skips.add(QStringLiteral("record whose id another school holds|records whose ids another school holds"));
                    continue;
                }
            }
        }
        if (live && plan.otherSchool) {
            // Another school's record never lands on one this school holds: the school keeps its own.
            outcome.skips.add(described.schoolDocument
                                  ? QStringLiteral("profile or settings document of this school, kept as it is|profile and "
                                                   "settings documents of this school, kept as they are")
                                  : QStringLiteral("record this school already holds, kept as it is|records this school "
                                                   "already holds, kept as they are"));
            continue;
        }
        if (live && entry->collection == QLatin1String(kGatewayState)) {
            ++outcome.keptPayments;
            continue;
        }
        // A derived figure is counted again after the writes from the records it follows from; where the file
        // lacks those records, the school's record keeps its own and a record brought back the file's.
        for (const QString &field : described.fieldsOf(platform::FieldForm::derived)) {
            const QString source = countedFrom(entry->collection, field);
            if (source.isEmpty() || plan.held.contains(source) || live) {
                entry->data.erase(field.toStdString());
            }
        }
        // A new version, written now: the back end names it (the file's name is of a version that may no longer
        // be there), every desktop downloads it at its next run, also one that let it go when it was deleted,
        // and edits it from there.
        entry->data.erase("syncRevision");
        const auto updated = entry->data.find("updatedAt");
        if (described.downloaded || (updated != entry->data.end() && platform::cloud::asTimestamp(*updated))) {
            entry->data["updatedAt"] = platform::cloud::serverTimestamp();
        }
        if (plan.otherSchool && entry->collection == QLatin1String(kReceipts)) {
            // Only where none exists: another school's receipt never replaces one of this school.
            platform::WriteOperation create;
            create.kind = platform::WriteOperation::Kind::Set;
            create.path = path;
            create.data = std::move(entry->data);
            create.precondition = platform::WritePrecondition {false, {}, {}};
            batch.write(std::move(create));
            continue;
        }
        // The restore replaces what this school holds of the record, whatever version a desk made of it.
        batch.replace(path, std::move(entry->data), QStringLiteral("restore"), platform::SetOptions {true});
    }
    outcome.skipped = outcome.skips.total();
    if (status) {
        status(QStringLiteral("Counting fees paid, copies on the shelf and open loans..."));
    }
    const auto recomputed = co_await recomputeDerived(documents, school, plan.held);
    if (!recomputed) {
        co_return fail(failed(recomputed.error().message()));
    }
    outcome.recomputed = *recomputed;
    co_return outcome;
}

} // namespace veltra::settings
