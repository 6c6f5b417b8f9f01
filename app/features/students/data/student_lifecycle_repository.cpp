/*
 * Carries out the steps of a student's way through a school: admission moves, session changes,
 * promotion runs, transfers and withdrawals, profile extensions and teacher assignments. A step
 * typically checks its input, changes the main record in the cloud, and then writes what follows
 * from it, such as a history entry, a local copy and an audit entry. Trouble comes back as a
 * failed Result, and exceptions caught in a step become a ServerFailure. Most steps make several
 * separate writes, so an error part-way leaves the earlier ones in place and their order matters.
 */
#include "features/students/data/student_lifecycle_repository.h"

#include "core/database/local_database.h"
#include "core/enterprise/audit_logger.h"
#include "features/admissions/domain/admission_repository.h"
#include "features/structure/data/structure_repositories_impl.h"
#include "features/students/domain/student_lifecycle_engine.h"
#include "features/students/domain/student_repository.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::students {

using admissions::Admission;
using admissions::AdmissionStatus;
using admissions::AdmissionStatusX;

namespace {

constexpr auto kLifecycleModule = "students";

// The id goes in as it is. A slash in it would add a level to the path, so it has to be ruled out
// before the call.
QString lifecyclePath(const char *collection, const QString &id)
{
    return QString::fromLatin1(collection) + QLatin1Char('/') + id;
}

// Keeps only the text of the cloud error; code further up cannot tell kinds of cloud error apart
// by type.
Failure lifecycleCloudFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

Result<void> lifecycleWritten(const platform::PlatformResult<void> &written)
{
    if (!written) {
        return fail(lifecycleCloudFailure(written.error()));
    }
    return {};
}

void lifecycleLog(const QString &what)
{
    qWarning().noquote() << QStringLiteral("[StudentLifecycle] ") + what;
}

Json lifecycleIds(const QStringList &ids)
{
    // Starts as an array, so an empty list is stored as [] and not as null.
    Json list = Json::array();
    for (const QString &id : ids) {
        list.push_back(json::fromQString(id));
    }
    return list;
}

bool lifecycleIsNotFound(const Failure &failure)
{
    // Goes by the message text alone, compared in full. If a structure repository worded this
    // differently, its missing record would be treated as a read error.
    return failure.message() == QLatin1String("Not found");
}

// One try of a lifecycle step's write of a student's profile extension (`map`, StudentProfileExtension::toMap):
// a new extension is written whole; a stored one takes the lifecycle status, and a student code it lacks, held to
// the version read (the other fields are the profile's, which no step changes). `stored`: the extension as written.
QCoro::Task<platform::PlatformResult<void>> lifecycleExtensionAttempt(platform::Transaction &transaction, QString path,
                                                                      Json map, std::shared_ptr<Json> stored)
{
    // The choice between a whole write and a partial one rests on this read, made inside the
    // transaction, so a repeated try decides again from what is stored by then.
    const auto read = co_await transaction.get(path);
    if (!read) {
        co_return std::unexpected(read.error());
    }
    // A document whose data is not an object counts as missing and is replaced whole.
    if (!read->exists || !read->data.is_object()) {
        transaction.set(path, map);
        *stored = map;
        co_return platform::PlatformResult<void> {};
    }
    Json fields = Json {{"lifecycleStatus", map.value("lifecycleStatus", Json())}};
    if (json::getString(read->data, "uniqueStudentCode").isEmpty()) {
        fields["uniqueStudentCode"] = map.value("uniqueStudentCode", Json());
    }
    *stored = read->data;
    // Lays the written fields over what was read, so `stored` shows the document as it is after
    // the update: a stored code "X1" stays even when `map` brings "Y2". It is assigned afresh in
    // each try, so nothing of an earlier try remains.
    for (const auto &[key, value] : fields.items()) {
        (*stored)[key] = value;
    }
    // Moves `fields` away, so it has to come after the loop that reads them.
    transaction.update(path, std::move(fields));
    co_return platform::PlatformResult<void> {};
}

} // namespace

// documents, admissions and students are used later without a null test, so the steps that need
// them rely on their being set. actor, auditLogger and localDb may be empty; the code tests for
// that.
StudentLifecycleRepository::StudentLifecycleRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// A missing actor function and a function that names nobody both give nullopt. The function is
// asked on each call, so two calls within one long step can give different users.
std::optional<LifecycleActor> StudentLifecycleRepository::actor() const
{
    return m_c.actor ? m_c.actor() : std::nullopt;
}

QString StudentLifecycleRepository::performedBy() const
{
    const auto who = actor();
    // Entries made without an actor are signed "system", so history and transfer records do not
    // depend on someone being signed in.
    return who ? who->userId : QStringLiteral("system");
}

QString StudentLifecycleRepository::newPromotionRunId()
{
    // Gives, for example, PROM-1700000000000-3f2a9c: milliseconds since 1970 in UTC, then the
    // first six characters of a random UUID, which tell apart runs started in the same
    // millisecond.
    return QStringLiteral("PROM-") + QString::number(Clock::instance().nowUtc().toMSecsSinceEpoch()) + QLatin1Char('-')
        + IdGenerator::instance().uuidV4().left(6);
}

// ---------------------------------------------------------------------------------------------------------
// Audit and local copies

QCoro::Task<Result<void>> StudentLifecycleRepository::audit(QString action, QString details)
{
    const auto who = actor();
    // Having no actor or no logger is not an error: the step goes on without an audit entry.
    // Callers see a failure only when the log write itself fails.
    if (!who || !m_c.auditLogger) {
        co_return Result<void> {};
    }
    const auto logged = co_await m_c.auditLogger->log(action, QString::fromLatin1(kLifecycleModule), details);
    co_return lifecycleWritten(logged);
}

// Meant to run after the cloud write of the same data. It has no result to check: when the local
// write throws, that is noted and logged, and the step goes on, since the cloud already holds the
// record.
QCoro::Task<> StudentLifecycleRepository::writeLocalCopy(QString rowId, Json map)
{
    if (!m_c.localDb) {
        co_return;
    }
    QString name = json::getString(map, "name");
    // The first text that is not empty is used: name, studentId, then the row id. A map with
    // studentId "S7" and no name gives a row named "S7".
    if (name.isEmpty()) {
        name = json::getString(map, "studentId");
    }
    if (name.isEmpty()) {
        name = rowId;
    }
    Json row = Json::object();
    row["id"] = json::fromQString(rowId);
    row["schoolId"] = json::fromQString(json::getString(map, "schoolId"));
    row["name"] = json::fromQString(name);
    row["updatedAt"] = json::fromQString(toLocalIsoString(Clock::instance().now()));
    // Not dirty, because the callers have already written this data to the cloud.
    row["dirty"] = false;
    row["version"] = 1;
    // Moves `map` away, so it has to come after the lines that read the name and the school from
    // it.
    row["payload"] = std::move(map);
    try {
        co_await m_c.localDb->put(database::LocalEntityType::studentLifecycle, std::move(row));
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("local copy of ") + rowId + QStringLiteral(" not written: ")
                     + QString::fromUtf8(error.what());
        platform::noteWatchedFailure(unwritten);
        lifecycleLog(unwritten);
    }
}

// The cloud comes first: when that write fails, no local row is made, so the local copy does not
// show an event the cloud lacks. The caller must set entry.id, which names both the document and
// the row.
QCoro::Task<Result<void>> StudentLifecycleRepository::writeStatusHistory(StudentStatusHistory entry)
{
    const Json map = entry.toMap();
    const auto written = co_await m_c.documents->set(
        lifecyclePath(lifecycle_collections::kStatusHistory, entry.id), map);
    if (!written) {
        co_return fail(lifecycleCloudFailure(written.error()));
    }
    co_await writeLocalCopy(entry.id, map);
    co_return Result<void> {};
}

// ---------------------------------------------------------------------------------------------------------
// Admissions

QCoro::Task<Result<void>> StudentLifecycleRepository::writeAdmissionHistory(Admission before, QString toStatus,
                                                                            QString note)
{
    const auto who = actor();
    AdmissionHistoryEntry entry;
    entry.id = IdGenerator::instance().uuidV4();
    entry.schoolId = who ? who->schoolId : QString();
    entry.admissionId = before.id;
    // `before` is the admission as it was ahead of the step, so its status is where the move
    // started.
    entry.fromStatus = AdmissionStatusX::name(before.status);
    // A plain text and not an AdmissionStatus, because history is finer than the status:
    // "document_verified" is recorded for an admission that goes to pending.
    entry.toStatus = toStatus;
    entry.note = note;
    entry.performedBy = performedBy();
    entry.at = Clock::instance().now();
    const Json map = entry.toMap();
    const auto written = co_await m_c.documents->set(
        lifecyclePath(lifecycle_collections::kAdmissionHistory, entry.id), map);
    if (!written) {
        co_return fail(lifecycleCloudFailure(written.error()));
    }
    co_await writeLocalCopy(entry.id, map);
    co_return Result<void> {};
}

// Only a failed approval makes this fail before anything is recorded. Failures of the history or
// audit write are logged and the result stays a success, unlike in admissionStep, because a
// failure would tell the caller that the student was not created.
QCoro::Task<Result<void>> StudentLifecycleRepository::confirmAdmission(Admission admission)
{
    try {
        const auto approved = co_await m_c.admissions->approveAdmissionAndCreateStudent(admission);
        if (!approved) {
            co_return fail(approved.error());
        }
        // The student exists from here on: what follows is recorded when it can be, never undone.
        const auto history = co_await writeAdmissionHistory(admission, QStringLiteral("confirmed"),
                                                            QStringLiteral("Admission confirmed; student created"));
        if (!history) {
            lifecycleLog(QStringLiteral("admission ") + admission.id
                         + QStringLiteral(" confirmed; history not written: ") + history.error().message());
        }
        const auto audited = co_await audit(QStringLiteral("admission.confirmed"), admission.id);
        if (!audited) {
            lifecycleLog(QStringLiteral("admission ") + admission.id
                         + QStringLiteral(" confirmed; audit entry not written: ") + audited.error().message());
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> StudentLifecycleRepository::admissionStep(Admission before, Admission after,
                                                                   QString toStatus, QString note, QString action,
                                                                   QString details)
{
    // The status only, held to the one the page showed: another desk's step since is not undone.
    const auto updated = co_await m_c.admissions->moveAdmission(before, after.status);
    if (!updated) {
        co_return fail(updated.error());
    }
    // The status has moved by now. A failed history or audit write is reported to the caller but
    // does not move it back, and a history failure also means that no audit entry is tried.
    const auto history = co_await writeAdmissionHistory(before, toStatus, note);
    if (!history) {
        co_return fail(history.error());
    }
    co_return co_await audit(action, details);
}

// Verification has no status of its own: the admission goes to pending, while history and audit
// name the verification. The new updatedAt is only on the copy handed back, since admissionStep
// passes nothing but the status to moveAdmission.
QCoro::Task<Result<Admission>> StudentLifecycleRepository::markDocumentsVerified(Admission admission)
{
    try {
        Admission verified = admission;
        verified.status = AdmissionStatus::pending;
        verified.updatedAt = Clock::instance().now();
        const auto done = co_await admissionStep(admission, verified, QStringLiteral("document_verified"),
                                                 QStringLiteral("Documents verified"),
                                                 QStringLiteral("admission.documents_verified"), admission.id);
        if (!done) {
            co_return fail(done.error());
        }
        co_return verified;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> StudentLifecycleRepository::cancelAdmission(Admission admission)
{
    try {
        Admission cancelled = admission;
        cancelled.status = AdmissionStatus::cancelled;
        cancelled.updatedAt = Clock::instance().now();
        // The step is awaited inside the try block, so an exception thrown while it runs is caught
        // here and becomes a ServerFailure.
        co_return co_await admissionStep(admission, cancelled, QStringLiteral("cancelled"), QStringLiteral("Cancelled"),
                                         QStringLiteral("admission.cancelled"),
                                         admission.id + QStringLiteral(" Cancelled"));
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sessions

QCoro::Task<Result<AcademicSessionState>> StudentLifecycleRepository::getSessionState(QString schoolId,
                                                                                     QString academicYearId)
{
    schoolId = schoolId.trimmed();
    academicYearId = academicYearId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    // Such an id cannot name a document in the collection, so it is answered with the initial
    // state and nothing is read.
    if (academicYearId.isEmpty() || academicYearId.contains(QLatin1Char('/'))) {
        co_return AcademicSessionState::initial(academicYearId, schoolId);
    }
    try {
        const auto doc = co_await m_c.documents->get(lifecyclePath(lifecycle_collections::kSessionState, academicYearId));
        if (!doc) {
            co_return fail(lifecycleCloudFailure(doc.error()));
        }
        // Another school's document of the same id is not this school's session.
        if (!doc->exists || json::getString(doc->data, "schoolId") != schoolId) {
            co_return AcademicSessionState::initial(academicYearId, schoolId);
        }
        Json data = doc->data;
        // The id the document was found under replaces whatever id its data holds.
        data["id"] = json::fromQString(doc->id);
        co_return AcademicSessionState::fromMap(data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Checks the year, reads the state, applies the action, writes the new state in one batch and then
// audits it. The audit comes after the commit, so its failure is reported although the new state
// is already stored.
QCoro::Task<Result<AcademicSessionState>> StudentLifecycleRepository::mutateSession(QString schoolId,
                                                                                   QString academicYearId,
                                                                                   QString action)
{
    schoolId = schoolId.trimmed();
    academicYearId = academicYearId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    try {
        // Only the school's own academic years have sessions to change.
        structure::AcademicYearRepositoryImpl years(m_c.documents, schoolId);
        const auto year = co_await years.getAcademicYearById(academicYearId);
        if (!year) {
            // The bare "Not found" would not tell the user what is missing, so it is reworded;
            // other errors pass through as they are.
            co_return fail(lifecycleIsNotFound(year.error()) ? Failure(ServerFailure(QStringLiteral("Academic year not found")))
                                                             : year.error());
        }

        const auto read = co_await getSessionState(schoolId, academicYearId);
        const AcademicSessionState current
            = read ? *read : AcademicSessionState::initial(academicYearId, schoolId);
        // Both actions make this session the school's current one, so both also lead to the branch
        // below that takes the flag off the others.
        const bool makesCurrent = action == QLatin1String("set_current") || action == QLatin1String("open");
        if (!makesCurrent && !StudentLifecycleEngine::canMutateSession(current, action)) {
            co_return fail(ServerFailure(QStringLiteral("Session action not allowed: ") + action));
        }
        AcademicSessionState next = StudentLifecycleEngine::applySessionAction(current, action);
        // Set after the action, whatever state it returned. getSessionState takes a document for
        // the school's own only if its schoolId matches, so a wrong value here would hide the
        // session.
        next.academicYearId = academicYearId;
        next.schoolId = schoolId;

        const QString path = lifecyclePath(lifecycle_collections::kSessionState, academicYearId);
        platform::WriteBatch batch;
        if (makesCurrent) {
            // Finds the sessions of this school that still carry the flag, so that it can be taken
            // off in the same batch that sets it on the new one.
            const auto currents = co_await m_c.documents->runQuery(
                platform::Query(QString::fromLatin1(lifecycle_collections::kSessionState))
                    .whereEqualTo("schoolId", json::fromQString(schoolId))
                    .whereEqualTo("isCurrent", true));
            if (!currents) {
                co_return fail(lifecycleCloudFailure(currents.error()));
            }
            for (const auto &doc : currents->docs) {
                // This session is left out because its full state follows in the same batch. With
                // year A current and year B being opened, the batch holds isCurrent false for A
                // and the whole state of B.
                if (doc.id != academicYearId) {
                    batch.set(doc.path, Json {{"isCurrent", false}}, platform::SetOptions {true});
                }
            }
            // Set last, so in this branch the stored session is current and not closed, whatever
            // applySessionAction made of these two flags.
            next.isCurrent = true;
            next.isClosed = false;
        }
        batch.set(path, next.toMap(), platform::SetOptions {true});
        const auto committed = co_await m_c.documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(lifecycleCloudFailure(committed.error()));
        }
        // The action becomes part of the audit name: "open" is logged as "session.open".
        const auto audited = co_await audit(QStringLiteral("session.") + action, academicYearId);
        if (!audited) {
            co_return fail(audited.error());
        }
        co_return next;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Promotion

QCoro::Task<std::optional<Failure>> StudentLifecycleRepository::checkTargets(QString schoolId, QString yearId,
                                                                             QString classId, QString sectionId)
{
    // Collects what exists in the school and leaves the verdict to checkPromotionTargets. The
    // result is nullopt when the targets are accepted; a failure is either a refusal or a read
    // that went wrong.
    PromotionTargetStructure structure;
    // Blank targets need no reading: the required messages come first.
    if (!classId.isEmpty() && !classId.contains(QLatin1Char('/'))) {
        structure::ClassRepositoryImpl classes(m_c.documents, schoolId);
        const auto found = co_await classes.getClassById(classId);
        // A class that is not found is an answer for the check below; only other failures end the
        // reading here.
        if (!found && !lifecycleIsNotFound(found.error())) {
            co_return found.error();
        }
        structure.classFound = bool(found);
        if (found) {
            structure::SectionRepositoryImpl sections(m_c.documents, schoolId);
            structure::StructureQueryParams query;
            // Restricts the list to sections under the target class, so a section of another class
            // is not offered to the check.
            query.parentId = classId;
            const auto list = co_await sections.getSections(query);
            if (!list) {
                co_return list.error();
            }
            for (const auto &section : *list) {
                // Both id and name go in, so the check can match the target section by either.
                structure.sectionKeys << section.id << section.name;
            }
        }
    }
    // As with the class, a blank id or one with a slash is not looked up, and yearFound keeps its
    // default.
    if (!yearId.isEmpty() && !yearId.contains(QLatin1Char('/'))) {
        structure::AcademicYearRepositoryImpl years(m_c.documents, schoolId);
        const auto found = co_await years.getAcademicYearById(yearId);
        if (!found && !lifecycleIsNotFound(found.error())) {
            co_return found.error();
        }
        structure.yearFound = bool(found);
    }
    if (const auto message = StudentLifecycleEngine::checkPromotionTargets(yearId, classId, sectionId, structure)) {
        co_return ServerFailure(*message);
    }
    co_return std::nullopt;
}

QCoro::Task<Result<PromotionResult>> StudentLifecycleRepository::promoteStudents(
    QString schoolId, QStringList studentIds, QString targetAcademicYearId, QString targetClassId,
    QString targetSectionId, QString reason, QStringList detainedIds, PromotionProgress progress)
{
    // The run has three parts: checks that refuse before anything is written, one loop each for
    // promoted and detained students, and the run document with its audit entry. A student who
    // cannot be read or updated goes to `failed` and the run continues; a later error for that
    // student, in the history or the profile, sets `stopped` and ends the run.
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    const QString yearId = targetAcademicYearId.trimmed();
    const QString classId = targetClassId.trimmed();
    const QString sectionId = targetSectionId.trimmed();
    PromotionResult result;
    // Carries the error out of the loops, so the run document can still be written before the
    // error is returned.
    std::optional<Failure> stopped;
    try {
        if (auto refused = co_await checkTargets(schoolId, yearId, classId, sectionId)) {
            co_return fail(*refused);
        }
        const auto target = co_await getSessionState(schoolId, yearId);
        if (target && target->isLocked) {
            co_return fail(ServerFailure(QStringLiteral("Target academic session is locked")));
        }
        // From here on the run counts as started: the code after the try block takes an empty
        // runId to mean that there is nothing to record.
        result.runId = newPromotionRunId();
        const int total = int(studentIds.size() + detainedIds.size());
        // Runs on through both loops: with 3 students to promote and 2 to detain, progress goes
        // from 1 of 5 to 5 of 5.
        int done = 0;
        // Asked once, so the history entries of one run all name the same user.
        const QString by = performedBy();

        // std::as_const keeps the loop from detaching the list, which would copy it when it is
        // shared.
        for (const QString &id : std::as_const(studentIds)) {
            const auto read = co_await m_c.students->getStudentById(id);
            // An inactive or archived student is not promoted and is listed as failed, just like
            // one who cannot be read.
            if (!read || !read->active || read->archived) {
                result.failed << id;
            } else {
                // The changes go into a copy. `*read` has to stay as it was, since
                // updateStudentFrom weighs the two against each other and the history entry needs
                // the old class.
                Student moved = *read;
                moved.academicYearId = yearId;
                moved.classId = classId;
                moved.sectionId = sectionId;
                moved.updatedAt = Clock::instance().now();
                // Only the class, section and year go, weighed against the copy just read: what another desk
                // changed meanwhile (a mobile, a custom value) is kept.
                const auto updated = co_await m_c.students->updateStudentFrom(*read, moved);
                if (!updated) {
                    result.failed << id;
                } else {
                    // Listed as soon as the move is stored, before the history is written, so the
                    // run document names this student even if one of the next writes stops the
                    // run.
                    result.promoted << id;
                    StudentStatusHistory entry;
                    entry.id = IdGenerator::instance().uuidV4();
                    entry.schoolId = schoolId;
                    entry.studentId = id;
                    entry.toStatus = QStringLiteral("promoted");
                    entry.eventType = LifecycleEventType::promotion;
                    entry.reason = reason;
                    entry.performedBy = by;
                    entry.at = Clock::instance().now();
                    // fromClass is taken from the copy read before the move; the stored student
                    // now holds only the new class.
                    entry.metadata = Json {{"runId", result.runId.toStdString()},
                                           {"fromClass", read->classId.toStdString()},
                                           {"toClass", classId.toStdString()},
                                           {"toSection", sectionId.toStdString()},
                                           {"toYear", yearId.toStdString()}};
                    const auto history = co_await writeStatusHistory(entry);
                    if (!history) {
                        // The break also skips the progress call, so the student at whom the run
                        // stopped is not counted as done.
                        stopped = history.error();
                        break;
                    }
                    // Only the ids and the status are set. That does no harm to a stored profile,
                    // because lifecycleExtensionAttempt then writes just the status and a missing
                    // code; a whole write would blank the other fields.
                    StudentProfileExtension extension;
                    extension.studentId = id;
                    extension.schoolId = schoolId;
                    extension.lifecycleStatus = StudentLifecycleStatus::promoted;
                    const auto saved = co_await saveProfileExtension(extension);
                    if (!saved) {
                        stopped = saved.error();
                        break;
                    }
                }
            }
            if (progress) {
                progress(++done, total);
            }
        }

        for (const QString &id : std::as_const(detainedIds)) {
            // An error in the promotion loop also keeps the detained students from being touched.
            if (stopped) {
                break;
            }
            const auto read = co_await m_c.students->getStudentById(id);
            if (!read) {
                result.failed << id;
            } else {
                // Nothing but updatedAt changes: class, section and year stay, and the detention
                // itself is told by the history entry.
                Student kept = *read;
                kept.updatedAt = Clock::instance().now();
                const auto updated = co_await m_c.students->updateStudentFrom(*read, kept);
                if (!updated) {
                    result.failed << id;
                } else {
                    result.detained << id;
                    StudentStatusHistory entry;
                    entry.id = IdGenerator::instance().uuidV4();
                    entry.schoolId = schoolId;
                    entry.studentId = id;
                    entry.toStatus = QStringLiteral("detained");
                    entry.eventType = LifecycleEventType::detention;
                    entry.reason = reason;
                    entry.performedBy = by;
                    entry.at = Clock::instance().now();
                    // Just the run id, since there is no move to describe; it ties the entry to
                    // the run document.
                    entry.metadata = Json {{"runId", result.runId.toStdString()}};
                    const auto history = co_await writeStatusHistory(entry);
                    if (!history) {
                        stopped = history.error();
                        break;
                    }
                }
            }
            if (progress) {
                progress(++done, total);
            }
        }
    } catch (const std::exception &error) {
        // Only noted here, because co_await is not allowed inside a catch block; the run document
        // has to be written after it.
        stopped = ServerFailure(QString::fromUtf8(error.what()));
    }
    // The error came before the run got its id, so no student was touched and there is no run to
    // record.
    if (result.runId.isEmpty()) {
        co_return fail(stopped ? *stopped : ServerFailure(QStringLiteral("Promotion did not start")));
    }

    // The run document, also for a run an error stopped: it lists who was moved before the error.
    const auto who = actor();
    Json run = Json::object();
    run["runId"] = json::fromQString(result.runId);
    run["schoolId"] = json::fromQString(schoolId);
    run["promoted"] = lifecycleIds(result.promoted);
    run["detained"] = lifecycleIds(result.detained);
    run["failed"] = lifecycleIds(result.failed);
    run["targetClassId"] = json::fromQString(classId);
    run["targetSectionId"] = json::fromQString(sectionId);
    run["targetAcademicYearId"] = json::fromQString(yearId);
    run["reason"] = json::fromQString(reason);
    // Stamped by the server, whereas the history entries of the run carry this machine's clock.
    run["createdAt"] = platform::cloud::serverTimestamp();
    // Null without an actor, where the history entries of the same run say "system".
    run["performedBy"] = who ? json::fromQString(who->userId) : Json(nullptr);
    const auto written = co_await m_c.documents->set(lifecyclePath(lifecycle_collections::kPromotionRuns, result.runId),
                                                     std::move(run));
    // The error that stopped the run outranks a failure to write its document: the second is noted
    // and logged, and the caller gets the first.
    if (stopped) {
        if (!written) {
            const QString unwritten = QStringLiteral("run ") + result.runId + QStringLiteral(" stopped; run document not written: ")
                         + written.error().toString();
            platform::noteWatchedFailure(unwritten);
            lifecycleLog(unwritten);
        }
        co_return fail(*stopped);
    }
    if (!written) {
        co_return fail(lifecycleCloudFailure(written.error()));
    }
    // A stopped run has already returned, so only runs that went through both lists are audited.
    // The details read like "PROM-1700000000000-3f2a9c promoted=28 detained=2"; failed students
    // appear in the run document and the result, not here.
    const auto audited = co_await audit(QStringLiteral("student.promotion"),
                                        result.runId + QStringLiteral(" promoted=") + QString::number(result.promoted.size())
                                            + QStringLiteral(" detained=") + QString::number(result.detained.size()));
    if (!audited) {
        co_return fail(audited.error());
    }
    co_return result;
}

// ---------------------------------------------------------------------------------------------------------
// Transfer, withdrawal and migration

QCoro::Task<Result<std::optional<TransferRecord>>> StudentLifecycleRepository::latestTransfer(QString schoolId,
                                                                                             QString studentId)
{
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    try {
        // The query sets no order, so the latest record is picked in the loop below.
        const auto found = co_await m_c.documents->runQuery(
            platform::Query(QString::fromLatin1(lifecycle_collections::kTransfers))
                .whereEqualTo("schoolId", json::fromQString(schoolId))
                .whereEqualTo("studentId", json::fromQString(studentId)));
        if (!found) {
            co_return fail(lifecycleCloudFailure(found.error()));
        }
        std::optional<TransferRecord> latest;
        // The stored text is kept next to the record, because the comparison works on the text and
        // not on the parsed date.
        QString latestDate;
        for (const auto &doc : found->docs) {
            // Records without this number are passed over. Only a smaller date is skipped, so of
            // two records with the same date the one that comes later in the result wins.
            const QString tcNumber = json::getString(doc.data, "tcNumber");
            const QString date = json::getString(doc.data, "effectiveDate");
            // Dates are stored as ISO text, so text order is time order.
            if (tcNumber.isEmpty() || (latest && date < latestDate)) {
                continue;
            }
            TransferRecord record;
            record.id = json::getString(doc.data, "id", doc.id);
            record.schoolId = schoolId;
            record.studentId = studentId;
            record.type = json::getString(doc.data, "type");
            record.reason = json::getString(doc.data, "reason");
            record.effectiveDate = QDateTime::fromString(date, Qt::ISODate);
            record.performedBy = json::getString(doc.data, "performedBy");
            // A blank destination is left as nullopt, so the record does not carry an empty text
            // as a school.
            if (const QString destination = json::getString(doc.data, "destinationSchool"); !destination.isEmpty()) {
                record.destinationSchool = destination;
            }
            record.tcNumber = tcNumber;
            // A record stored without a status counts as completed.
            record.status = json::getString(doc.data, "status", QStringLiteral("completed"));
            latest = std::move(record);
            latestDate = date;
        }
        // With no match this is a success that holds nullopt; having no transfer is not an error.
        co_return latest;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<TransferRecord>> StudentLifecycleRepository::transferOrWithdraw(Student student, QString type,
                                                                                  QString reason,
                                                                                  std::optional<QString> destinationSchool)
{
    // The order is student flags, transfer record, status history, profile, audit. Each failure
    // returns at once and leaves the earlier writes in place, so a failed result can still mean
    // that the student's flags have changed.
    const QString schoolId = student.schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    try {
        // The screen's copy is the one opened: only the flags the step changes go, so a mobile or address another
        // desk changed since the screen read the student is kept.
        const auto updated
            = co_await m_c.students->updateStudentFrom(student, StudentLifecycleEngine::applyWithdraw(student));
        if (!updated) {
            co_return fail(updated.error());
        }
        // Any text other than exactly "withdrawal" is handled as a transfer, while the record
        // stores `type` as it was given.
        const bool withdrawal = type == QLatin1String("withdrawal");
        TransferRecord record;
        record.id = IdGenerator::instance().uuidV4();
        record.schoolId = schoolId;
        record.studentId = student.id;
        record.type = type;
        record.reason = reason;
        record.effectiveDate = Clock::instance().now();
        record.performedBy = performedBy();
        record.destinationSchool = destinationSchool;
        // Made once and then taken from the record for the history entry and the audit, so all of
        // them show the same number.
        record.tcNumber = StudentLifecycleEngine::generateTcNumber(student.id);
        record.status = QStringLiteral("completed");
        const auto written
            = co_await m_c.documents->set(lifecyclePath(lifecycle_collections::kTransfers, record.id), record.toMap());
        if (!written) {
            co_return fail(lifecycleCloudFailure(written.error()));
        }

        StudentStatusHistory entry;
        entry.id = IdGenerator::instance().uuidV4();
        entry.schoolId = schoolId;
        entry.studentId = student.id;
        entry.toStatus = withdrawal ? QStringLiteral("withdrawn") : QStringLiteral("transferred");
        entry.eventType = withdrawal ? LifecycleEventType::withdrawal : LifecycleEventType::transfer;
        entry.reason = reason;
        // Taken from the record and not asked again, so both entries name the same user.
        entry.performedBy = record.performedBy;
        entry.at = Clock::instance().now();
        // The destination key is written either way, with null when no school was given.
        entry.metadata = Json {{"tcNumber", record.tcNumber.toStdString()},
                               {"destination", destinationSchool ? json::fromQString(*destinationSchool) : Json(nullptr)}};
        const auto history = co_await writeStatusHistory(entry);
        if (!history) {
            co_return fail(history.error());
        }

        // As in a promotion, only ids and status are filled in, and a profile that is already
        // stored keeps its other fields.
        StudentProfileExtension extension;
        extension.studentId = student.id;
        extension.schoolId = schoolId;
        extension.lifecycleStatus = withdrawal ? StudentLifecycleStatus::withdrawn : StudentLifecycleStatus::transferred;
        const auto saved = co_await saveProfileExtension(extension);
        if (!saved) {
            co_return fail(saved.error());
        }
        // The audit name uses the type as given, so a withdrawal is logged as "student.withdrawal"
        // while its history entry says "withdrawn".
        const auto audited
            = co_await audit(QStringLiteral("student.") + type, student.id + QLatin1Char(' ') + record.tcNumber);
        if (!audited) {
            co_return fail(audited.error());
        }
        co_return record;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Profile extensions and class-teacher assignments

QCoro::Task<Result<StudentProfileExtension>> StudentLifecycleRepository::saveProfileExtension(
    StudentProfileExtension extension)
{
    if (extension.schoolId.trimmed().isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    // The student's id becomes the document's id, so a blank one or one with a slash is answered
    // as an unknown student before anything is written.
    if (extension.studentId.trimmed().isEmpty() || extension.studentId.contains(QLatin1Char('/'))) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    try {
        // Generated before the transaction, so each try works with the same code. Whether it is
        // stored is decided there: a code the document already has wins.
        if (!extension.uniqueStudentCode || extension.uniqueStudentCode->isEmpty()) {
            extension.uniqueStudentCode
                = StudentLifecycleEngine::generateUniqueStudentCode(extension.studentId, extension.schoolId);
        }
        const QString path = lifecyclePath(lifecycle_collections::kProfileExtensions, extension.studentId);
        const Json map = extension.toMap();
        // Shared between this function and the handler, which is moved away below: the tries fill
        // it in, and the local copy is made from it afterwards.
        auto stored = std::make_shared<Json>();
        // The lambda is not a coroutine itself. It hands its captures to
        // lifecycleExtensionAttempt, which takes them by value, so a suspended try holds its own
        // copies and does not depend on the lambda still being there. Turning the lambda into a
        // coroutine would lose that.
        platform::TransactionHandler handler = [path, map, stored](platform::Transaction &transaction) {
            return lifecycleExtensionAttempt(transaction, path, map, stored);
        };
        const auto written = co_await m_c.documents->runTransaction(std::move(handler));
        if (!written) {
            co_return fail(lifecycleCloudFailure(written.error()));
        }
        // The prefix keeps this row apart from the history rows, which are stored under the same
        // entity type by their own ids. The row gets the document as written, so it also holds
        // profile fields that the caller left blank.
        co_await writeLocalCopy(QStringLiteral("profile_") + extension.studentId, *stored);
        co_return extension;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<TeacherAssignment>> StudentLifecycleRepository::saveTeacherAssignment(TeacherAssignment assignment)
{
    if (assignment.schoolId.trimmed().isEmpty()) {
        co_return fail(ServerFailure(kLifecycleNoSchool));
    }
    try {
        // An id that cannot name a document is replaced by a fresh UUID, and the assignment handed
        // back carries the id that was used.
        if (assignment.id.trimmed().isEmpty() || assignment.id.contains(QLatin1Char('/'))) {
            assignment.id = IdGenerator::instance().uuidV4();
        }
        // A new assignment: an id naming a stored one is refused, never written over.
        platform::WriteOperation creation;
        // Built as a separate operation in a batch of one, because it has to carry a precondition;
        // the plain set calls used for history and transfers here pass none.
        creation.kind = platform::WriteOperation::Kind::Set;
        creation.path = lifecyclePath(lifecycle_collections::kTeacherAssignments, assignment.id);
        creation.data = assignment.toMap();
        creation.precondition = platform::WritePrecondition {false};
        platform::WriteBatch batch;
        batch.write(std::move(creation));
        const auto written = co_await m_c.documents->commit(std::move(batch));
        if (!written) {
            co_return fail(lifecycleCloudFailure(written.error()));
        }
        // For teacher T5 and class C2 the details end in "T5 class=C2", after the name of the
        // role. The assignment is stored by now, and a failed audit entry does not take it back.
        const auto audited = co_await audit(QStringLiteral("teacher.assign"),
                                            academicRoleName(assignment.role) + QLatin1Char(' ') + assignment.teacherId
                                                + QStringLiteral(" class=") + assignment.classId);
        if (!audited) {
            co_return fail(audited.error());
        }
        co_return assignment;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::students
