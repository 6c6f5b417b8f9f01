/*
 * Reads and writes library books, loans, renewals and reservations. Lists and single books come
 * through two record mirrors, one for books and one for loans, while issuing, returning and
 * renewing run as document store transactions. Those three follow one path: check the input and
 * the connection, build the documents, run a handler that reads, checks and then writes, and after
 * a commit store the results in the mirrors. A shared outcome object carries the refusal text and
 * the written book from the handler back to the method.
 */
#include "features/library/data/library_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::library {

using database::EntityJsonCodec;

namespace {

// A missing key reads as an empty string, so callers can compare a field without first testing
// that it exists.
QString repoText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it == doc.end() ? QString() : EntityJsonCodec::asString(*it);
}

// Tells the mirror which collection, local table and entity type belong to books, and which fields
// to lift out of the document into the row.
RecordMirrorKind repoBooksKind()
{
    RecordMirrorKind kind;
    kind.collection = kLibraryBooksCollection;
    kind.table = database::LocalEntityType::libraryBook;
    kind.entityType = QStringLiteral("library_book");
    // A missing field is written as null, so the three keys are set for any book document.
    kind.columns = [](const Json &doc, Json &row) {
        row["name"] = doc.value("title", Json(nullptr));
        row["status"] = doc.value("status", Json(nullptr));
        row["accessionNumber"] = doc.value("accessionNumber", Json(nullptr));
    };
    return kind;
}

// The loan counterpart of repoBooksKind(). A loan has no title of its own, so its "name" is the
// book's title, and the row also carries the ids of the book and the member.
RecordMirrorKind repoLoansKind()
{
    RecordMirrorKind kind;
    kind.collection = kLibraryTransactionsCollection;
    kind.table = database::LocalEntityType::libraryLoan;
    kind.entityType = QStringLiteral("library_transaction");
    kind.columns = [](const Json &doc, Json &row) {
        row["name"] = doc.value("bookTitle", Json(nullptr));
        row["status"] = doc.value("status", Json(nullptr));
        row["bookId"] = doc.value("bookId", Json(nullptr));
        row["memberId"] = doc.value("memberId", Json(nullptr));
    };
    return kind;
}

// The records of a list; a document that does not read is printed and counted, and the rest is listed.
template<typename T>
std::vector<T> repoRead(const std::vector<Json> &docs, T (*reader)(const Json &, const QString &),
                        const QString &collection, int &skipped)
{
    std::vector<T> records;
    records.reserve(docs.size());
    for (const Json &doc : docs) {
        try {
            // A reader that throws does so before anything is added, so the list holds only
            // complete records, in the order of the documents.
            records.push_back(reader(doc, repoText(doc, "id")));
        } catch (const std::exception &error) {
            // This is a reference to the repository's own counter, which keeps adding up over
            // calls and is not reset here.
            ++skipped;
            qWarning().noquote() << QStringLiteral("[LibraryRepository] skipping malformed %1 document %2: %3")
                                        .arg(collection, repoText(doc, "id"), QString::fromUtf8(error.what()));
        }
    }
    return records;
}

// What a transaction handler has to tell its caller beyond success or error. The handler and the
// method share it through a pointer, because the handler's own locals are gone once the
// transaction ends.
struct LibraryTxOutcome
{
    std::optional<QString> refusal;
    // The book as the transaction wrote it (null when it wrote none).
    Json book;
};

// Records the text and returns an error, so the handler ends without reaching its writes.
// repoTxFailure() later shows this text instead of the platform's error.
platform::PlatformResult<void> repoRefuse(const std::shared_ptr<LibraryTxOutcome> &outcome, const QString &text)
{
    outcome->refusal = text;
    return platform::platformError(QStringLiteral("failed-precondition"), text);
}

// Tolerates damaged data: a missing or non-array field gives an empty list, and entries that are
// not strings are left out. For example ["a", 7, "b"] gives a and b.
QStringList repoOpenLoanIds(const Json &data)
{
    QStringList ids;
    const auto it = data.find("openLoanIds");
    if (it != data.end() && it->is_array()) {
        for (const Json &id : *it) {
            if (id.is_string()) {
                ids << QString::fromStdString(id.get<std::string>());
            }
        }
    }
    return ids;
}

// Builds the member's counter document from scratch with four fields. Nothing is merged from a
// stored one, so a new field has to be added here or it drops out of what is written.
Json repoMemberDoc(const QString &schoolId, const QString &memberId, const QStringList &open)
{
    Json ids = Json::array();
    for (const QString &id : open) {
        ids.push_back(id.toStdString());
    }
    Json doc = Json::object();
    doc["schoolId"] = json::fromQString(schoolId);
    doc["memberId"] = json::fromQString(memberId);
    doc["openLoanIds"] = std::move(ids);
    doc["updatedAt"] = json::fromQString(libraryIsoText(Clock::instance().now()));
    return doc;
}

// Joins the parts as they are. An id with a slash in it would add a path segment and name a
// different place, which is why the methods below refuse such ids.
QString repoPath(const QString &collection, const QString &id)
{
    return collection + QLatin1Char('/') + id;
}

// Lends one copy in a single step: the book loses a copy, the member's counter gains the loan id
// and the loan document is written. Both reads and the checks come before the first write, so a
// refusal leaves nothing half done.
QCoro::Task<platform::PlatformResult<void>> repoIssueTx(platform::Transaction &tx, Json loanDoc, QString schoolId,
                                                        QString memberId, QString memberPath, LibraryIssueLimits limits,
                                                        std::shared_ptr<LibraryTxOutcome> outcome)
{
    // Clears what an earlier run of the handler may have left, so that the caller sees only the
    // last attempt's refusal and book.
    outcome->refusal.reset();
    outcome->book = Json();
    const QString loanId = repoText(loanDoc, "id");
    const QString bookPath = repoPath(kLibraryBooksCollection, repoText(loanDoc, "bookId"));
    auto book = co_await tx.get(bookPath);
    if (!book) {
        co_return std::unexpected(book.error());
    }
    auto member = co_await tx.get(memberPath);
    if (!member) {
        co_return std::unexpected(member.error());
    }
    // A book of another school gets the same answer as one that does not exist.
    if (!book->exists || repoText(book->data, "schoolId") != schoolId) {
        co_return repoRefuse(outcome, kLibraryBookNotFound);
    }
    // A book without this field counts as having no copies and is refused.
    const qint64 available = EntityJsonCodec::asInt(book->data.value("availableCopies", Json(0)));
    if (available <= 0) {
        co_return repoRefuse(outcome, kLibraryNoCopies);
    }
    // An existing counter document decides alone. The ids gathered by issueBook() are used only
    // when the member has none yet.
    QStringList open = member->exists ? repoOpenLoanIds(member->data) : limits.knownOpenLoanIds;
    // The loan being issued must not count against its own limit. With a limit of 3 and A, B and L
    // stored, issuing L leaves 2, which passes, and L is added back further down.
    open.removeAll(loanId);
    open.removeDuplicates();
    // The test runs before the new loan is added, hence "at least" and not "more than": with a
    // limit of 3, two open loans pass and three are refused. Without a limit the check is skipped.
    if (limits.maxOpenLoans && open.size() >= *limits.maxOpenLoans) {
        co_return repoRefuse(outcome, QStringLiteral("Member has reached max active issues (%1)").arg(*limits.maxOpenLoans));
    }
    // Starts from the stored document so that fields this code does not know survive the write.
    // Only the copy count, for example 4 to 3, and the update time change.
    Json bookData = book->data;
    bookData["availableCopies"] = available - 1;
    bookData["updatedAt"] = json::fromQString(libraryIsoText(Clock::instance().now()));
    tx.set(bookPath, bookData);
    open << loanId;
    tx.set(memberPath, repoMemberDoc(schoolId, memberId, open));
    tx.set(repoPath(kLibraryTransactionsCollection, loanId), loanDoc);
    outcome->book = std::move(bookData);
    co_return platform::PlatformResult<void> {};
}

// Closes a loan, gives the copy back to the book and takes the loan id off the member's counter.
// The three documents are read first, and the writes follow once the stored loan has passed the
// checks.
QCoro::Task<platform::PlatformResult<void>> repoReturnTx(platform::Transaction &tx, Json loanDoc, QString schoolId,
                                                         QString memberPath, std::shared_ptr<LibraryTxOutcome> outcome)
{
    outcome->refusal.reset();
    outcome->book = Json();
    const QString loanId = repoText(loanDoc, "id");
    const QString loanPath = repoPath(kLibraryTransactionsCollection, loanId);
    const QString bookPath = repoPath(kLibraryBooksCollection, repoText(loanDoc, "bookId"));
    auto stored = co_await tx.get(loanPath);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    auto book = co_await tx.get(bookPath);
    if (!book) {
        co_return std::unexpected(book.error());
    }
    auto member = co_await tx.get(memberPath);
    if (!member) {
        co_return std::unexpected(member.error());
    }
    if (stored->exists) {
        if (repoText(stored->data, "schoolId") != schoolId) {
            co_return repoRefuse(outcome, kLibraryOtherSchool);
        }
        // A return retried, or made at two desks, finds the loan closed and changes nothing.
        if (!libraryLoanStatusOpen(repoText(stored->data, "status"))
            || !stored->data.value("returnDate", Json(nullptr)).is_null()) {
            co_return repoRefuse(outcome, kLibraryNotOpenForReturn);
        }
        // A book that is gone or belongs to another school does not block the return. The loan is
        // still closed, and outcome->book stays null so that returnBook() leaves the local book
        // alone.
        if (book->exists && repoText(book->data, "schoolId") == schoolId) {
            const qint64 quantity = EntityJsonCodec::asInt(book->data.value("quantity", Json(0)));
            const qint64 available = EntityJsonCodec::asInt(book->data.value("availableCopies", Json(0)));
            Json bookData = book->data;
            // The count never rises above the quantity owned. With a quantity of 5, 4 available
            // becomes 5, and 5 available stays at 5 instead of 6. A negative quantity is treated
            // as 0.
            bookData["availableCopies"] = std::min(available + 1, std::max<qint64>(quantity, 0));
            bookData["updatedAt"] = json::fromQString(libraryIsoText(Clock::instance().now()));
            tx.set(bookPath, bookData);
            outcome->book = std::move(bookData);
        }
        // A member without a counter document does not get one here; repoIssueTx() creates it at
        // the next issue.
        if (member->exists) {
            QStringList open = repoOpenLoanIds(member->data);
            open.removeAll(loanId);
            tx.set(memberPath, repoMemberDoc(schoolId, repoText(loanDoc, "memberId"), open));
        }
    }
    // An update: a loan that does not exist fails the whole transaction.
    tx.update(loanPath, loanDoc);
    co_return platform::PlatformResult<void> {};
}

// Updates the loan and adds a renewal record together, so neither is stored without the other. The
// book and the member's counter play no part, because the copy stays with the same member.
QCoro::Task<platform::PlatformResult<void>> repoRenewTx(platform::Transaction &tx, Json loanDoc, QString schoolId,
                                                        QString renewalPath, Json renewal,
                                                        std::shared_ptr<LibraryTxOutcome> outcome)
{
    outcome->refusal.reset();
    const QString loanPath = repoPath(kLibraryTransactionsCollection, repoText(loanDoc, "id"));
    auto stored = co_await tx.get(loanPath);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    // A missing loan passes by these checks and is caught by the update below, which fails on it.
    if (stored->exists) {
        if (repoText(stored->data, "schoolId") != schoolId) {
            co_return repoRefuse(outcome, kLibraryOtherSchool);
        }
        // Both signs have to agree that the loan is open: its status, and a return date that is
        // missing or null.
        if (!libraryLoanStatusOpen(repoText(stored->data, "status"))
            || !stored->data.value("returnDate", Json(nullptr)).is_null()) {
            co_return repoRefuse(outcome, QStringLiteral("Only issued books can be renewed"));
        }
    }
    tx.update(loanPath, loanDoc);
    tx.set(renewalPath, renewal);
    co_return platform::PlatformResult<void> {};
}

// Prefers the rule that was broken over the platform's wording, which is left for errors such as a
// failed read or commit.
Failure repoTxFailure(const platform::PlatformError &error, const std::shared_ptr<LibraryTxOutcome> &outcome)
{
    return ServerFailure(outcome->refusal ? *outcome->refusal : error.toString());
}

} // namespace

// The collaborators are copied for the first mirror and moved into the second. Members are
// initialised in the order the class declares them, so m_books has to be declared before m_loans
// or it would copy from an emptied object.
LibraryRepositoryImpl::LibraryRepositoryImpl(RecordMirrorCollaborators collaborators)
    : m_books(std::make_shared<SchoolRecordMirror>(collaborators, repoBooksKind()))
    , m_loans(std::make_shared<SchoolRecordMirror>(std::move(collaborators), repoLoansKind()))
{
}

QString LibraryRepositoryImpl::memberLoansId(const QString &schoolId, const QString &memberId)
{
    return libraryMemberLoansId(schoolId, memberId);
}

QCoro::Task<Result<std::vector<Book>>> LibraryRepositoryImpl::getBooks(QString schoolId)
{
    // Taken before the await, so the code after it no longer needs to reach through this object
    // for the counter.
    const auto skipped = m_skipped;
    auto docs = co_await m_books->list(std::move(schoolId));
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return repoRead<Book>(*docs, &bookFromJson, kLibraryBooksCollection, *skipped);
}

// Differs from getBooks() only in asking the mirror to refresh instead of list. Malformed
// documents are skipped and counted in the same way.
QCoro::Task<Result<std::vector<Book>>> LibraryRepositoryImpl::refreshBooks(QString schoolId)
{
    const auto skipped = m_skipped;
    auto docs = co_await m_books->refresh(std::move(schoolId));
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return repoRead<Book>(*docs, &bookFromJson, kLibraryBooksCollection, *skipped);
}

// Keeps three cases apart: a failed read is a failure, an absent book is a success with an empty
// optional, and a document that cannot be read is a failure. The lists above would skip the last
// one.
QCoro::Task<Result<std::optional<Book>>> LibraryRepositoryImpl::getBookById(QString id)
{
    auto doc = co_await m_books->get(std::move(id));
    if (!doc) {
        co_return fail(doc.error());
    }
    if (!doc->exists) {
        co_return std::optional<Book>();
    }
    try {
        co_return std::optional<Book>(bookFromJson(doc->doc, repoText(doc->doc, "id")));
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Goes through the mirror's save and makes no connection check of its own, unlike issueBook(),
// returnBook() and renewLoan().
QCoro::Task<Result<void>> LibraryRepositoryImpl::saveBook(Book book)
{
    const QString schoolId = book.schoolId;
    const QString id = book.id;
    co_return co_await m_books->save(schoolId, id, bookToJson(book));
}

QCoro::Task<Result<std::vector<BookTransaction>>> LibraryRepositoryImpl::getTransactions(QString schoolId)
{
    const auto skipped = m_skipped;
    auto docs = co_await m_loans->list(std::move(schoolId));
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return repoRead<BookTransaction>(*docs, &loanFromJson, kLibraryTransactionsCollection, *skipped);
}

QCoro::Task<Result<std::vector<BookTransaction>>> LibraryRepositoryImpl::getMemberLoans(QString schoolId, QString memberId)
{
    const auto skipped = m_skipped;
    // The field name has to match the "memberId" key in the loan documents.
    auto docs = co_await m_loans->listWhere(std::move(schoolId), QStringLiteral("memberId"), std::move(memberId));
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return repoRead<BookTransaction>(*docs, &loanFromJson, kLibraryTransactionsCollection, *skipped);
}

// The order matters: the member's open loans are looked up first to seed the counter, then the
// transaction decides, and only a committed result reaches the local mirrors.
QCoro::Task<Result<void>> LibraryRepositoryImpl::issueBook(BookTransaction loan, LibraryIssueLimits limits)
{
    const QString schoolId = loan.schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    if (!m_loans->online()) {
        co_return fail(ServerFailure(kLibraryNeedsConnection));
    }
    if (loan.id.isEmpty() || loan.id.contains(QLatin1Char('/')) || loan.bookId.isEmpty()
        || loan.bookId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(kLibraryBookNotFound));
    }
    // Local copies of the pointers keep both mirrors alive over the awaits, even if the repository
    // goes away in the meantime.
    const auto books = m_books;
    const auto loans = m_loans;
    // The member's open loans as stored, whoever calls: they start the member's counter when it does not
    // exist yet (loans imported or restored without one).
    const auto stored = co_await loans->collaborators().documents->runQuery(
        platform::Query(kLibraryTransactionsCollection)
            .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
            .whereEqualTo(QStringLiteral("memberId"), loan.memberId.toStdString()));
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    for (const auto &doc : stored->docs) {
        // Any status other than returned counts as open here, including a missing one. Ids the
        // caller already supplied are not added twice.
        if (repoText(doc.data, "status") != kLoanReturned && !limits.knownOpenLoanIds.contains(doc.id)) {
            limits.knownOpenLoanIds << doc.id;
        }
    }
    const Json loanDoc = loanToJson(loan);
    const QString memberPath = repoPath(kLibraryMemberLoansCollection, memberLoansId(schoolId, loan.memberId));
    const QString memberId = loan.memberId;
    auto outcome = std::make_shared<LibraryTxOutcome>();
    // The handler owns copies of its input and passes copies on, so it can run again with the same
    // values and the coroutine does not depend on the lambda's captures.
    platform::TransactionHandler handler = [loanDoc, schoolId, memberId, memberPath, limits, outcome](platform::Transaction &tx) {
        return repoIssueTx(tx, loanDoc, schoolId, memberId, memberPath, limits, outcome);
    };
    const auto committed = co_await loans->collaborators().documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(repoTxFailure(committed.error(), outcome));
    }
    // A committed issue has always written the book, so no null check is needed here, unlike in
    // returnBook().
    std::vector<Json> bookDocs(1, outcome->book);
    // The id comes from the loan, because the book's stored data is not guaranteed to carry one.
    bookDocs[0]["id"] = json::fromQString(loan.bookId);
    co_await books->storeClean(schoolId, std::move(bookDocs));
    std::vector<Json> loanDocs(1, loanDoc);
    co_await loans->storeClean(schoolId, std::move(loanDocs));
    co_return Result<void> {};
}

QCoro::Task<Result<void>> LibraryRepositoryImpl::returnBook(BookTransaction loan)
{
    const QString schoolId = loan.schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    if (!m_loans->online()) {
        co_return fail(ServerFailure(kLibraryNeedsConnection));
    }
    if (loan.id.isEmpty() || loan.id.contains(QLatin1Char('/')) || loan.bookId.contains(QLatin1Char('/'))
        || loan.bookId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("not-found: the loan does not exist")));
    }
    const auto books = m_books;
    const auto loans = m_loans;
    const Json loanDoc = loanToJson(loan);
    const QString memberPath = repoPath(kLibraryMemberLoansCollection, memberLoansId(schoolId, loan.memberId));
    auto outcome = std::make_shared<LibraryTxOutcome>();
    platform::TransactionHandler handler = [loanDoc, schoolId, memberPath, outcome](platform::Transaction &tx) {
        return repoReturnTx(tx, loanDoc, schoolId, memberPath, outcome);
    };
    const auto committed = co_await loans->collaborators().documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(repoTxFailure(committed.error(), outcome));
    }
    // Null means the transaction left the book untouched, so there is nothing new to store
    // locally.
    if (!outcome->book.is_null()) {
        std::vector<Json> bookDocs(1, outcome->book);
        bookDocs[0]["id"] = json::fromQString(loan.bookId);
        co_await books->storeClean(schoolId, std::move(bookDocs));
    }
    std::vector<Json> loanDocs(1, loanDoc);
    co_await loans->storeClean(schoolId, std::move(loanDocs));
    co_return Result<void> {};
}

// The count is the caller's number and is stored as given. The new due date must already be set in
// the loan, since it goes both into the loan and into the renewal record.
QCoro::Task<Result<void>> LibraryRepositoryImpl::renewLoan(BookTransaction renewed, int count)
{
    const QString schoolId = renewed.schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    if (!m_loans->online()) {
        co_return fail(ServerFailure(kLibraryNeedsConnection));
    }
    if (renewed.id.isEmpty() || renewed.id.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("not-found: the loan does not exist")));
    }
    const auto loans = m_loans;
    const Json loanDoc = loanToJson(renewed);
    Json renewal = Json::object();
    renewal["transactionId"] = json::fromQString(renewed.id);
    renewal["schoolId"] = json::fromQString(schoolId);
    // The store fills in the time, so a wrong clock on the device does not affect it.
    renewal["renewedAt"] = platform::cloud::serverTimestamp();
    renewal["newDueDate"] = json::fromQString(libraryIsoText(renewed.dueDate));
    renewal["count"] = count;
    // The path is chosen once, outside the handler, so a handler that runs again writes the same
    // renewal document instead of a second one.
    const QString renewalPath = loans->collaborators().documents->newDocumentPath(kLibraryRenewalsCollection);
    auto outcome = std::make_shared<LibraryTxOutcome>();
    platform::TransactionHandler handler = [loanDoc, schoolId, renewalPath, renewal, outcome](platform::Transaction &tx) {
        return repoRenewTx(tx, loanDoc, schoolId, renewalPath, renewal, outcome);
    };
    const auto committed = co_await loans->collaborators().documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(repoTxFailure(committed.error(), outcome));
    }
    std::vector<Json> loanDocs(1, loanDoc);
    co_await loans->storeClean(schoolId, std::move(loanDocs));
    co_return Result<void> {};
}

// Counts the records written by renewLoan(): a loan renewed twice has two of them and gives 2. The
// number is asked of the document store and not of the local mirror.
QCoro::Task<Result<int>> LibraryRepositoryImpl::countRenewals(QString schoolId, QString loanId)
{
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    const auto loans = m_loans;
    const auto counted = co_await loans->collaborators().documents->count(
        platform::Query(kLibraryRenewalsCollection)
            .whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId))
            .whereEqualTo(QStringLiteral("transactionId"), json::fromQString(loanId)));
    if (!counted) {
        co_return fail(ServerFailure(counted.error().toString()));
    }
    co_return int(*counted);
}

// Writes a single document directly, with no transaction and no local copy. The reservation's id
// names the document, so saving the same id again goes to the same place.
QCoro::Task<Result<void>> LibraryRepositoryImpl::saveReservation(LibraryReservation reservation)
{
    if (reservation.schoolId.trimmed().isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    if (!m_loans->online()) {
        co_return fail(ServerFailure(kLibraryNeedsConnection));
    }
    const auto loans = m_loans;
    const auto written = co_await loans->collaborators().documents->set(
        repoPath(kLibraryReservationsCollection, reservation.id), reservationToJson(reservation));
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::library
