/*
 * Turns the marks of one class section into ranked report cards in the cloud, and also locks marks
 * and sums up stored cards for analytics. A run goes from processExamination to
 * processAndWriteResults, which takes the in-program registry key and then a claim document in the
 * cloud, hands over to runClaimed and gives the claim back. runClaimed reads roster, marks and
 * stored cards before it writes, so a refusal up to that point leaves the cards as they were. New
 * cards are committed first, leftover cards are deleted after that, and a failure in either step
 * starts an undo. The revision put on each card ties these steps together: a write or a restore
 * goes through only over the version it expects. Local rows, the examination's status and the
 * audit entry follow once the cloud set stands.
 */
#include "features/examinations/data/examination_result_service.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/enterprise/audit_logger.h"
#include "core/services/hybrid/record_json.h"
#include "features/students/domain/student_repository.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/record_catalogue.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace veltra::examinations {

using database::EntityJsonCodec;

namespace {

// Collection names, used both to build document paths ("name/id") and to query, so a changed name
// moves reads and writes together.
const QString kReportCards = QStringLiteral("report_cards");
const QString kLocks = QStringLiteral("exam_marks_locks");
const QString kClaims = QStringLiteral("result_processing_claims");

// Wraps a text as ServerFailure, so refusals, store errors and caught exceptions of this service
// reach the caller as one kind of failure.
Failure resultFailure(const QString &message)
{
    return ServerFailure(message);
}

QString resultCardPath(const QString &id)
{
    return kReportCards + QLatin1Char('/') + id;
}

// Ends the program's run when the coroutine that began it ends, whichever way it ends.
struct ResultRunScope
{
    // Shared ownership keeps the registry alive while the coroutine is suspended, even if the
    // service lets go of it meanwhile.
    std::shared_ptr<ResultRunRegistry> runs;
    QString key;
    ResultRunScope(std::shared_ptr<ResultRunRegistry> r, QString k)
        : runs(std::move(r))
        , key(std::move(k))
    {
    }
    // A copy would call end for the same key a second time and could free a key that a newer run
    // has begun.
    ResultRunScope(const ResultRunScope &) = delete;
    ResultRunScope &operator=(const ResultRunScope &) = delete;
    ~ResultRunScope() { runs->end(key); }
};

// A number field of a stored card: absent or null gives the fallback, anything but a number fails.
double resultNumber(const Json &doc, const char *key, double fallback)
{
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
        return fallback;
    }
    // A number stored as text, such as "45", throws instead of being read as 0, which would
    // quietly lower the figures. The catch in analyticsFromCards turns the exception into a
    // failure.
    if (!it->is_number()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
    }
    return it->get<double>();
}

// Text field of a stored card, more lenient than resultNumber: absent or null gives the fallback,
// and a value of another type is given as its JSON text, so a grade stored as the number 10 reads
// as "10".
QString resultText(const Json &doc, const char *key, const QString &fallback)
{
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
        return fallback;
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// A stored card as the engine's result, tolerating missing fields.
ProcessedStudentResult resultFromCard(const Json &doc, const QString &documentId)
{
    ProcessedStudentResult result;
    // A card without a studentId field is identified by its document id, so it still counts as a
    // separate result.
    result.studentId = resultText(doc, "studentId", documentId);
    if (const auto lines = doc.find("subjectMarks"); lines != doc.end() && lines->is_array()) {
        for (const Json &line : *lines) {
            // An entry that is no object is passed over, while an object with a wrongly typed
            // number or isAbsent fails the whole card.
            if (!line.is_object()) {
                continue;
            }
            SubjectMark mark;
            mark.subject = resultText(line, "subject", QString());
            // The conversion to int drops a fraction: a stored 45.5 becomes 45.
            mark.marksObtained = int(resultNumber(line, "marksObtained", 0));
            mark.maxMarks = int(resultNumber(line, "maxMarks", 0));
            mark.grade = resultText(line, "grade", QString());
            if (const auto absent = line.find("isAbsent"); absent != line.end() && !absent->is_null()) {
                if (!absent->is_boolean()) {
                    throw std::invalid_argument("\"isAbsent\" must be a boolean");
                }
                mark.isAbsent = absent->get<bool>();
            }
            result.subjectMarks.push_back(std::move(mark));
        }
    }
    result.totalMarksObtained = int(resultNumber(doc, "totalMarksObtained", 0));
    result.totalMaxMarks = int(resultNumber(doc, "totalMaxMarks", 0));
    result.percentage = resultNumber(doc, "percentage", 0);
    result.gpa = resultNumber(doc, "gpa", 0);
    result.finalGrade = resultText(doc, "finalGrade", QString());
    result.division = resultText(doc, "division", QString());
    // A card without a status counts as failed, so an incomplete card does not raise the pass
    // figures.
    result.passFailStatus = resultText(doc, "passFailStatus", QStringLiteral("Fail"));
    // The card holds the promotion as text; only the exact text "Eligible" gives true, and an
    // absent field gives false.
    result.promotionEligible = resultText(doc, "promotionStatus", QString()) == QLatin1String("Eligible");
    result.rank = int(resultNumber(doc, "rank", 0));
    return result;
}

// One card per examination and student: a later run overwrites it in place, so a desktop that downloaded the
// earlier card gets the new one under the same id instead of keeping both.
QString resultCardId(const QString &examinationId, const QString &studentId)
{
    // Examination "E7" and student "S12" give "E7_S12". Class and section are not part of the id,
    // so a student who changes section keeps the same card document.
    return examinationId + QLatin1Char('_') + studentId;
}

// The precondition of a write over a card as `stored` holds it (none: no card).
platform::WritePrecondition resultCardVersion(const std::optional<Json> &stored)
{
    // With no stored card the write demands that none exists, so a card created by another desk in
    // the meantime makes the commit fail instead of being overwritten.
    if (!stored) {
        return platform::WritePrecondition {false, {}, Json()};
    }
    // With a stored card the write demands the revision that was read. A card whose revision is
    // absent or not text gives null as the expected value.
    const auto revision = stored->find(platform::documentsemantics::kSyncRevisionField);
    return platform::WritePrecondition {true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField),
                                        revision != stored->end() && revision->is_string() ? *revision : Json()};
}

// Puts the cards at these paths back as `earlier` holds them, each held to the version this run wrote
// (`writtenVersions`), and removes those it does not hold, in commits of at most `perCommit`; the first failure
// ends it.
QCoro::Task<platform::PlatformResult<void>> resultRemoveCards(std::shared_ptr<platform::DocumentStore> documents,
                                                              std::vector<QString> paths, int perCommit,
                                                              std::map<QString, Json> earlier = {},
                                                              std::map<QString, Json> writtenVersions = {})
{
    // Works through the paths in slices: 950 paths with a perCommit of 400 start at 0, 400 and
    // 800, the last slice holding 150. perCommit must be above zero, or start would not advance.
    // Slices committed before a failure stay committed.
    for (size_t start = 0; start < paths.size(); start += size_t(perCommit)) {
        platform::WriteBatch batch;
        for (size_t i = start; i < paths.size() && i < start + size_t(perCommit); ++i) {
            // The map decides between restoring and deleting: a path found in `earlier` is set
            // back to its old data, any other is removed. Called without the maps, the function
            // therefore only deletes.
            if (const auto kept = earlier.find(paths[i]); kept != earlier.end()) {
                platform::WriteOperation back;
                back.kind = platform::WriteOperation::Kind::Set;
                back.path = paths[i];
                back.data = kept->second;
                const auto version = writtenVersions.find(paths[i]);
                // The revision is wrapped in a one-field object so that resultCardVersion can
                // build the precondition from it. A path without a recorded version is written
                // only if no card stands there.
                back.precondition = resultCardVersion(version != writtenVersions.end()
                                                          ? std::optional<Json>(Json {{platform::documentsemantics::kSyncRevisionField, version->second}})
                                                          : std::nullopt);
                batch.write(std::move(back));
            } else {
                batch.remove(paths[i]);
            }
        }
        const auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return std::unexpected(committed.error());
        }
    }
    co_return platform::PlatformResult<void> {};
}

} // namespace

ExaminationResultService::ExaminationResultService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
    // Without a registry from outside, the service makes its own, which then holds off only runs
    // begun through this instance. Afterwards m_c.runs can be used without a null check, as
    // processAndWriteResults does.
    if (!m_c.runs) {
        m_c.runs = std::make_shared<ResultRunRegistry>();
    }
}

// Document id of a marks lock, for example "E7__Maths". setMarksLock and isMarksLocked both build
// it here, so a changed format would leave locks already stored under the old id unread.
QString ExaminationResultService::lockId(const QString &examinationId, const QString &subject)
{
    return examinationId + QStringLiteral("__") + subject;
}

// Key of one run, used for the program's registry and as the id of the claim document. "S1", "E7",
// "C3" and "A" give "S1__E7__C3__A", so two sections of a class can be processed at the same time
// while the same section cannot. An empty section keeps its separator: "S1__E7__C3__".
QString ExaminationResultService::claimId(const QString &schoolId, const QString &examinationId,
                                          const QString &classId, const QString &sectionId)
{
    return QStringList {schoolId, examinationId, classId, sectionId}.join(QStringLiteral("__"));
}

// Gives the reason to turn the call away, or none when it may go on. The checks run in order:
// signed in, then the right to manage, then a school chosen. An unset actor resolver counts as not
// signed in.
std::optional<Failure> ExaminationResultService::refused(const QString &schoolId) const
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor) {
        return resultFailure(kExamNotAuthenticated);
    }
    if (!actor->canManage) {
        return resultFailure(QStringLiteral("permission-denied: examManage is required"));
    }
    if (schoolId.isEmpty()) {
        return resultFailure(QStringLiteral("No school selected"));
    }
    return std::nullopt;
}

// Writes an audit entry for work that is already done. It returns nothing, so a failed entry is
// noted and logged but cannot turn a finished run or lock change into a failure. Without a
// signed-in actor or a logger it does nothing.
QCoro::Task<> ExaminationResultService::audit(QString action, QString details)
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor || !m_c.audit) {
        co_return;
    }
    const auto logged = co_await m_c.audit->log(action, QStringLiteral("examination"), details);
    if (!logged) {
        const QString unwritten = QStringLiteral("[Results] audit entry not written: ") + logged.error().toString();
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// Finds the examination in the school's list, copies it with the new status and saves the copy
// through the repository. No repository, an unknown id or a status that already matches counts as
// success without a write, so repeated runs do not save the examination again.
QCoro::Task<Result<void>> moveExaminationToCardStatus(std::shared_ptr<ExaminationRepository> examinations,
                                                      QString schoolId, QString examinationId, QString status)
{
    if (!examinations) {
        co_return Result<void> {};
    }
    const auto listed = co_await examinations->getExaminations(schoolId, std::nullopt, std::nullopt);
    if (!listed) {
        co_return fail(listed.error());
    }
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const Examination &examination) { return examination.id == examinationId; });
    if (found == listed->end() || found->status == status) {
        co_return Result<void> {};
    }
    Examination moved = *found;
    moved.status = status;
    const auto updated = co_await examinations->updateExamination(std::move(moved));
    if (!updated) {
        co_return fail(updated.error());
    }
    co_return Result<void> {};
}

// Looks in the repository's list first and falls back to the cloud document. A failed listing is
// not reported, because the direct read may still succeed; only that read's error reaches the
// caller.
QCoro::Task<Result<Examination>> ExaminationResultService::findExamination(QString schoolId, QString examinationId)
{
    if (m_c.examinations) {
        const auto listed = co_await m_c.examinations->getExaminations(schoolId, std::nullopt, std::nullopt);
        if (listed) {
            std::optional<Examination> found;
            for (const Examination &examination : *listed) {
                if (examination.id == examinationId) {
                    // The loop has no break, so of several entries with this id the last one is
                    // taken.
                    found = examination;
                }
            }
            if (found) {
                co_return *found;
            }
        }
    }
    const auto snapshot = co_await m_c.documents->get(QStringLiteral("examinations/") + examinationId);
    if (!snapshot) {
        co_return fail(resultFailure(snapshot.error().toString()));
    }
    if (!snapshot->exists) {
        co_return fail(resultFailure(QString::fromLatin1(kExaminationNotFound)));
    }
    try {
        Examination examination = Examination::fromJson(EntityJsonCodec::fromFirestoreData(snapshot->data, examinationId));
        // The document is fetched by its id alone, without the school filter of the list. One that
        // belongs to another school is therefore answered as not found.
        if (examination.schoolId != schoolId) {
            co_return fail(resultFailure(QString::fromLatin1(kExaminationNotFound)));
        }
        co_return examination;
    } catch (const std::exception &error) {
        co_return fail(resultFailure(QString::fromUtf8(error.what())));
    }
}

// Takes class and section from the examination itself and passes them on. processAndWriteResults
// looks the examination up again once it holds the claim, so grading uses its subjects and details
// as read at that point.
QCoro::Task<Result<int>> ExaminationResultService::processExamination(QString schoolId, QString examinationId)
{
    if (auto no = refused(schoolId)) {
        co_return fail(*no);
    }
    const auto examination = co_await findExamination(schoolId, examinationId);
    if (!examination) {
        co_return fail(examination.error());
    }
    co_return co_await processAndWriteResults(schoolId, examinationId, examination->classId, examination->sectionId);
}

// Takes the claim document in a transaction, so of two desktops starting the same run only one
// gets it. The token names this run and lets release tell its own claim from a later one. The time
// is kept so that a claim left behind by a program that stopped does not block the section for
// good.
QCoro::Task<Result<void>> ExaminationResultService::claim(QString id, QString schoolId, QString token, Json fields)
{
    const QString path = kClaims + QLatin1Char('/') + id;
    const qint64 now = Clock::instance().now().toMSecsSinceEpoch();
    // Shared with the handler, because the transaction's result alone would not tell a running
    // claim from a store error. The handler resets it at the start, since a transaction may run
    // its handler more than once and an earlier attempt must not leave it true.
    auto busy = std::make_shared<bool>(false);
    fields["schoolId"] = schoolId.toStdString();
    fields["token"] = token.toStdString();
    fields["claimedAtMs"] = now;
    const auto handler = [path, now, fields, busy](platform::Transaction &transaction)
        -> QCoro::Task<platform::PlatformResult<void>> {
        *busy = false;
        const auto current = co_await transaction.get(path);
        if (!current) {
            co_return std::unexpected(current.error());
        }
        if (current->exists) {
            // A claim without a time reads as 0, that is as long expired, and can be taken over.
            const qint64 claimedAt = EntityJsonCodec::asInt(current->data.value("claimedAtMs", Json(0)));
            // A claim taken at 1,000,000 ms holds until the clock reaches 1,000,000 +
            // kClaimLifetimeMs; from that moment on another run replaces it.
            if (now - claimedAt < kClaimLifetimeMs) {
                *busy = true;
                co_return platform::platformError(QStringLiteral("aborted"), QString::fromLatin1(kAlreadyRunning));
            }
        }
        transaction.set(path, fields);
        co_return platform::PlatformResult<void> {};
    };
    const auto claimed = co_await m_c.documents->runTransaction(handler);
    // Checked before the store's own error, so the user reads that a run is under way and not the
    // text of an aborted transaction.
    if (*busy) {
        co_return fail(resultFailure(QString::fromLatin1(kAlreadyRunning)));
    }
    if (!claimed) {
        co_return fail(resultFailure(claimed.error().toString()));
    }
    co_return Result<void> {};
}

// Removes the claim only if it still carries this run's token; a claim already gone is left at
// that. A failure is just logged: the results are settled by then, and the claim lapses after
// kClaimLifetimeMs.
QCoro::Task<> ExaminationResultService::release(QString id, QString token)
{
    const QString path = kClaims + QLatin1Char('/') + id;
    const auto handler = [path, token](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
        const auto current = co_await transaction.get(path);
        if (!current) {
            co_return std::unexpected(current.error());
        }
        // A claim taken over after its lifetime belongs to the other run now.
        if (current->exists && EntityJsonCodec::asString(current->data.value("token", Json())) == token) {
            transaction.remove(path);
        }
        co_return platform::PlatformResult<void> {};
    };
    const auto released = co_await m_c.documents->runTransaction(handler);
    if (!released) {
        qWarning().noquote() << QStringLiteral("[Results] claim not released: ") + released.error().toString();
    }
}

QCoro::Task<Result<int>> ExaminationResultService::processAndWriteResults(QString schoolId, QString examinationId,
                                                                          QString classId, QString sectionId)
{
    if (auto no = refused(schoolId)) {
        co_return fail(*no);
    }
    const QString key = claimId(schoolId, examinationId, classId, sectionId);
    // The registry stops a second run in this program before the cloud is asked. The scope below
    // is made only after begin succeeds; made earlier, a refused call would end the key of the run
    // still going.
    if (!m_c.runs->begin(key)) {
        co_return fail(resultFailure(QString::fromLatin1(kAlreadyRunning)));
    }
    const ResultRunScope scope(m_c.runs, key);
    const QString token = IdGenerator::instance().uuidV4();
    Json fields = Json::object();
    fields["examId"] = examinationId.toStdString();
    fields["classId"] = classId.toStdString();
    fields["sectionId"] = sectionId.toStdString();
    // refused has already shown that the resolver is set, so it can be called directly. Its answer
    // is asked for anew and may be empty, hence the check on the next line.
    const auto actor = m_c.actor();
    fields["claimedBy"] = actor ? actor->uid.toStdString() : std::string();
    const auto claimed = co_await claim(key, schoolId, token, fields);
    if (!claimed) {
        co_return fail(claimed.error());
    }
    // Starts as a failure; each path through the block below replaces it.
    Result<int> outcome = fail(resultFailure(QString()));
    // C++ allows no co_await inside a catch handler, so the outcome is stored and release runs
    // after the block. An exception from the run thus still gives the claim back.
    try {
        const auto examination = co_await findExamination(schoolId, examinationId);
        if (examination) {
            outcome = co_await runClaimed(schoolId, *examination, classId, sectionId);
        } else {
            outcome = fail(examination.error());
        }
    } catch (const std::exception &error) {
        outcome = fail(resultFailure(QString::fromUtf8(error.what())));
    }
    co_await release(key, token);
    co_return outcome;
}

// Does the run itself and gives the number of cards written. It relies on the caller holding the
// claim: two runs over one section would delete or overwrite each other's cards.
QCoro::Task<Result<int>> ExaminationResultService::runClaimed(QString schoolId, Examination examination,
                                                              QString classId, QString sectionId)
{
    // The whole roster as the back end holds it (with this desktop's unsent changes): a student admitted or
    // moved on another desktop gets a card, and no card is deleted for a student this desktop lacks. Offline
    // the run is refused, as it is for the marks.
    const auto students = co_await m_c.students->processingRoster(schoolId, classId, sectionId);
    if (!students) {
        co_return fail(resultFailure(students.error().message()));
    }
    std::vector<QString> roster;
    roster.reserve(students->size());
    for (const auto &student : *students) {
        roster.push_back(student.id);
    }
    if (roster.empty()) {
        co_return fail(resultFailure(QString::fromLatin1(kNoActiveStudents)));
    }

    // Marks that cannot be read fail the run: grading without them would delete the class's cards.
    std::map<QString, std::vector<StudentMark>> marksOf;
    // The school's marks from the cloud with this desktop's unsent ones: grading from the local copy alone
    // would miss marks entered on another desktop.
    const auto marks = co_await m_c.examinations->marksForProcessing(schoolId, examination.id);
    if (!marks) {
        co_return fail(resultFailure(marks.error().message()));
    }
    // Marks are grouped for the whole school's answer; those of students outside the roster stay
    // in the map but are not looked up below.
    for (const StudentMark &mark : *marks) {
        marksOf[mark.studentId].push_back(mark);
    }
    // A subject of the examination without a single mark in the section would leave it out of every card
    // (totals, grades and ranks from the other subjects alone): refused, naming the subjects, before anything
    // is written.
    QStringList unmarked;
    for (const QString &subject : examination.subjects) {
        // One mark record from one student of the roster is enough. With subjects Maths and
        // Physics and marks for Maths alone, the run is refused and names Physics. Single students
        // may lack a subject without stopping the run.
        const bool marked = std::any_of(roster.begin(), roster.end(), [&](const QString &student) {
            const auto it = marksOf.find(student);
            return it != marksOf.end() && std::any_of(it->second.begin(), it->second.end(), [&](const StudentMark &m) {
                       return m.subject == subject;
                   });
        });
        // Blank subject names are skipped, and a subject listed twice is named once in the
        // message.
        if (!marked && !subject.trimmed().isEmpty() && !unmarked.contains(subject)) {
            unmarked << subject;
        }
    }
    if (!unmarked.isEmpty()) {
        co_return fail(resultFailure(QStringLiteral("No marks entered for %1. Enter them in Marks Entry, then process the results.")
                                         .arg(unmarked.join(QStringLiteral(", ")))));
    }
    const ExaminationResultEngine &engine = ExaminationResultEngine::instance();
    std::vector<ProcessedStudentResult> graded;
    graded.reserve(roster.size());
    for (const QString &student : roster) {
        const auto it = marksOf.find(student);
        // A student without marks gets no card and is not counted. An earlier card of theirs in
        // this section is then among those deleted at the end.
        if (it == marksOf.end() || it->second.empty()) {
            continue;
        }
        graded.push_back(engine.processStudent(examination, student, it->second));
    }
    // Ranks compare students with each other, so they are assigned only after the whole section is
    // graded.
    const std::vector<ProcessedStudentResult> ranked = engine.assignRanks(std::move(graded));

    // The earlier cards of the class, deleted once the new set stands.
    const auto earlier = co_await m_c.documents->runQuery(platform::Query(kReportCards)
                                                              .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                                              .whereEqualTo(QStringLiteral("examId"), examination.id.toStdString())
                                                              .whereEqualTo(QStringLiteral("classId"), classId.toStdString())
                                                              .whereEqualTo(QStringLiteral("sectionId"), sectionId.toStdString()));
    if (!earlier) {
        co_return fail(resultFailure(earlier.error().toString()));
    }
    // The data is kept for the undo and the ids for clearing local rows; both cover just this
    // class and section.
    std::map<QString, Json> earlierCards;
    std::vector<QString> earlierIds;
    for (const auto &doc : earlier->docs) {
        earlierCards.emplace(doc.path, doc.data);
        earlierIds.push_back(doc.id);
    }
    // Every card of the examination as stored now (a student's card may stand under another class): a card is
    // rewritten only as the version read here, so a remark saved meanwhile refuses the run instead of going.
    const auto stored = co_await m_c.documents->runQuery(platform::Query(kReportCards)
                                                             .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                                             .whereEqualTo(QStringLiteral("examId"), examination.id.toStdString()));
    if (!stored) {
        co_return fail(resultFailure(stored.error().toString()));
    }
    // Keyed by path, so the write loop can find what stands where a new card goes, even if that
    // card was made under another class.
    std::map<QString, Json> storedCards;
    for (const auto &doc : stored->docs) {
        storedCards.emplace(doc.path, doc.data);
    }
    // The revision this run gives each card, by path. The undo passes it on, so a card changed by
    // somebody after this run wrote it is not overwritten with old data.
    std::map<QString, Json> writtenVersions;

    const QString writtenAt = hybrid::record_json::isoText(Clock::instance().now());
    const platform::CatalogueEntry &cardRows = platform::RecordCatalogue::standard().at(QStringLiteral("report_cards"));
    std::vector<QString> written;
    std::vector<Json> localRows;
    written.reserve(ranked.size());
    localRows.reserve(ranked.size());
    platform::WriteBatch batch;
    std::vector<QString> pending;
    std::optional<QString> writeError;
    // Builds and commits the cards in ranked order. With nobody graded the loop does not run and
    // no card is committed.
    for (size_t i = 0; i < ranked.size(); ++i) {
        const ProcessedStudentResult &result = ranked[i];
        const QString id = resultCardId(examination.id, result.studentId);
        Json card = result.toReportCardMap(id, schoolId, classId, sectionId, examination.id, examination.academicYear,
                                           examination.term);
        // The local payload is copied before the server timestamps go into the card: those are
        // markers for the store to fill in, so the local row gets the time from this desktop's
        // clock as text.
        if (m_c.localDb) {
            Json payload = card;
            payload["createdAt"] = writtenAt.toStdString();
            payload["updatedAt"] = writtenAt.toStdString();
            payload["marks"] = result.totalMarksObtained;
            payload["grade"] = result.finalGrade.toStdString();
            // The row a download of the card writes: the results table's card kind and id.
            Json row = Json::object();
            row["id"] = cardRows.localRowId(schoolId, id).toStdString();
            row["kind"] = cardRows.rowKind.toStdString();
            row["entityId"] = id.toStdString();
            row["schoolId"] = schoolId.toStdString();
            row["name"] = result.studentId.toStdString();
            row["updatedAt"] = writtenAt.toStdString();
            // Marked as in step with the cloud, so the row is not taken for a local change waiting
            // to be sent. It is saved only after the cloud commits have succeeded.
            row["dirty"] = false;
            row["syncStatus"] = "synced";
            row["version"] = 1;
            row["payload"] = std::move(payload);
            localRows.push_back(std::move(row));
        }
        const QString path = resultCardPath(id);
        const auto before = storedCards.find(path);
        std::optional<Json> storedCard;
        if (before != storedCards.end()) {
            storedCard = before->second;
            // The remarks written on the card stay: the run works out its figures, not what was written on it.
            for (const char *remark : {"teacherRemarks", "principalRemarks"}) {
                if (const auto kept = storedCard->find(remark); kept != storedCard->end() && kept->is_string()) {
                    card[remark] = *kept;
                }
            }
        }
        card["createdAt"] = platform::cloud::serverTimestamp();
        card["updatedAt"] = platform::cloud::serverTimestamp();
        // A fresh revision for each write makes the card's version differ from the one read, so
        // another desk that still holds the old revision is refused when it writes under the same
        // kind of precondition.
        const std::string version = IdGenerator::instance().uuidV4().toStdString();
        card[platform::documentsemantics::kSyncRevisionField] = version;
        writtenVersions[path] = version;
        platform::WriteOperation write;
        write.kind = platform::WriteOperation::Kind::Set;
        write.path = path;
        write.data = std::move(card);
        // If the stored card was read with revision "r1", the commit passes only while it is still
        // "r1"; if no card was read, only while there is none.
        write.precondition = resultCardVersion(storedCard);
        batch.write(std::move(write));
        pending.push_back(path);
        // A commit goes out when the batch is full or the last card has been added. With a limit
        // of 400, 950 cards would go as 400, 400 and 150. Without the second condition the last
        // 150 would stay unsent.
        if (batch.size() >= kOperationsPerCommit || i + 1 == ranked.size()) {
            // The batch is moved out and replaced by a new one, because a moved-from object is not
            // sure to be empty.
            platform::WriteBatch full = std::move(batch);
            batch = platform::WriteBatch();
            const auto committed = co_await m_c.documents->commit(std::move(full));
            if (!committed) {
                // Only a broken precondition gets the advice to process again, since a new run
                // reads the changed card and its new revision. Other errors keep the store's own
                // text.
                writeError = committed.error().is("failed-precondition")
                    ? QStringLiteral("A report card of this class was changed on another desk while the results were "
                                     "processed. Process the results again.")
                    : committed.error().toString();
                break;
            }
            // Paths count as written only after their commit succeeded. Those of a failed commit
            // stay out, so the undo does not touch cards this run did not change.
            written.insert(written.end(), pending.begin(), pending.end());
            pending.clear();
        }
    }
    // The earlier cards this run did not overwrite: students who have no card now.
    const QSet<QString> writtenPaths(written.begin(), written.end());
    std::vector<QString> earlierPaths;
    for (const auto &[path, data] : earlierCards) {
        if (!writtenPaths.contains(path)) {
            earlierPaths.push_back(path);
        }
    }
    // Deleting waits until the new cards are committed; after a write error this step is skipped
    // and the earlier cards that were not overwritten remain.
    if (!writeError) {
        const auto removed = co_await resultRemoveCards(m_c.documents, earlierPaths, kOperationsPerCommit);
        if (!removed) {
            writeError = removed.error().toString();
        }
    }
    if (writeError) {
        // The earlier set stays (all of it unless more than one commit of it was already deleted): the cards
        // this run overwrote get their earlier values back and those it added go again.
        const auto undone
            = co_await resultRemoveCards(m_c.documents, written, kOperationsPerCommit, earlierCards, writtenVersions);
        // A failed undo is logged only, and the caller still gets the error that stopped the run.
        if (!undone) {
            qWarning().noquote() << QStringLiteral("[Results] new cards not removed: ") + undone.error().toString();
        }
        co_return fail(resultFailure(*writeError));
    }
    // Runs after the cloud set stands, so the local table does not show cards that the cloud
    // refused. An exception here ends the call as a failure while the cloud cards stay.
    if (m_c.localDb) {
        try {
            co_await m_c.localDb->putAll(database::LocalEntityType::result, std::move(localRows));
            // Earlier cards as downloaded or written here, and as an older version wrote them (the card id alone).
            for (const QString &id : earlierIds) {
                if (writtenPaths.contains(resultCardPath(id))) {
                    continue;
                }
                for (const QString &rowId : {cardRows.localRowId(schoolId, id), id}) {
                    // Only one of the two row ids may exist, so each is looked up before it is
                    // deleted.
                    if (m_c.localDb->store().rowNow(database::LocalEntityType::result, rowId)) {
                        co_await m_c.localDb->hardDelete(database::LocalEntityType::result, rowId);
                    }
                }
            }
        } catch (const std::exception &error) {
            co_return fail(resultFailure(QString::fromUtf8(error.what())));
        }
    }
    // The cards stand: the examination reads as one whose report cards are made (a failure leaves them made).
    if (const auto moved = co_await moveExaminationToCardStatus(m_c.examinations, schoolId, examination.id,
                                                                kReportCardGenerated);
        !moved) {
        qWarning().noquote() << QStringLiteral("[Results] examination status not changed: ") + moved.error().message();
    }
    const int count = int(written.size());
    // The three texts go in through one call, so a percent sign and digit inside an id are not
    // taken for the place of the next text. The details read like "E7 class=C3 section=A n=28".
    co_await audit(QStringLiteral("exam.results.process"), QStringLiteral("%1 class=%2 section=%3 n=%4")
                                                               .arg(examination.id, classId, sectionId)
                                                               .arg(count));
    co_return count;
}

// Rebuilds results from the stored cards and passes them to the engine, without grading marks
// again. The query has no class filter, so the figures span the examination's classes. One card
// with a wrongly typed number fails the whole call instead of being left out.
QCoro::Task<Result<AnalyticsMap>> ExaminationResultService::analyticsFromCards(QString examinationId, QString schoolId)
{
    try {
        const auto snapshot = co_await m_c.documents->runQuery(
            platform::Query(kReportCards)
                .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                .whereEqualTo(QStringLiteral("examId"), examinationId.toStdString()));
        if (!snapshot) {
            co_return fail(resultFailure(snapshot.error().toString()));
        }
        std::vector<ProcessedStudentResult> results;
        results.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            results.push_back(resultFromCard(doc.data, doc.id));
        }
        AnalyticsMap out {ExaminationResultEngine::instance().analytics(results)};
        co_return out;
    } catch (const std::exception &error) {
        co_return fail(resultFailure(QString::fromUtf8(error.what())));
    }
}

// Locking and unlocking write the same document with `locked` true or false. Unlocking does not
// delete it, so who changed it last, and when, stays on record.
QCoro::Task<Result<void>> ExaminationResultService::setMarksLock(QString examinationId, bool locked, QString schoolId,
                                                                 QString subject)
{
    if (auto no = refused(schoolId)) {
        co_return fail(*no);
    }
    const auto actor = m_c.actor();
    Json lock = Json::object();
    lock["schoolId"] = schoolId.toStdString();
    lock["examId"] = examinationId.toStdString();
    lock["subject"] = subject.toStdString();
    lock["locked"] = locked;
    lock["updatedAt"] = platform::cloud::serverTimestamp();
    lock["updatedBy"] = actor ? Json(actor->uid.toStdString()) : Json(nullptr);
    const auto written = co_await m_c.documents->set(kLocks + QLatin1Char('/') + lockId(examinationId, subject), lock,
                                                     platform::SetOptions {true});
    if (!written) {
        co_return fail(resultFailure(written.error().toString()));
    }
    // Reached only after the lock is written, so the audit log gets no entry for a change that
    // failed.
    co_await audit(locked ? QStringLiteral("exam.marks.lock") : QStringLiteral("exam.marks.unlock"),
                   examinationId + QLatin1Char(' ') + subject);
    co_return Result<void> {};
}

QCoro::Task<Result<bool>> ExaminationResultService::isMarksLocked(QString examinationId, QString schoolId,
                                                                  QString subject)
{
    // Both values become part of a document path, where a slash would point to another place. Such
    // a value, or an empty one, is answered as not locked without a read.
    if (examinationId.isEmpty() || subject.isEmpty() || examinationId.contains(QLatin1Char('/')) ||
        subject.contains(QLatin1Char('/'))) {
        co_return false;
    }
    const auto lock = co_await m_c.documents->get(kLocks + QLatin1Char('/') + lockId(examinationId, subject));
    // A failed read is passed on as a failure, not as "not locked", so the caller can tell an
    // unknown state from an open one.
    if (!lock) {
        co_return fail(resultFailure(lock.error().toString()));
    }
    // nlohmann's value() throws on anything but an object, so this check has to come before the
    // lookups below.
    if (!lock->exists || !lock->data.is_object()) {
        co_return false;
    }
    const bool sameSchool = lock->data.value("schoolId", Json(std::string())) == Json(schoolId.toStdString());
    // Only the boolean true of the same school's lock counts; the text "true" or an absent field
    // reads as not locked.
    co_return sameSchool && lock->data.value("locked", Json(false)) == Json(true);
}

} // namespace veltra::examinations
