/*
 * Reads and writes job openings and applications in the document store, and turns an application
 * into an employee record. Each repository method first resolves the signed-in actor, the two
 * watches through reader() and the others through writer(), and stops with that failure if there
 * is one. Stage moves and hires share one transaction that rereads the stored application before
 * merging fields into it, so its rules are judged on current data. hireApplicant works across both
 * repositories in a fixed order: stage, reread, employee, hire record. Those are separate writes,
 * so an earlier step stands when a later one fails.
 */
#include "features/hr/data/hr_recruitment_repository.h"

#include "core/sync/field_change.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

// Merges `fields` into the school's application at `path`; with `refuseHired`, an application that already
// names an employee is refused; with `shownStage`, one whose stage another desk moved from it (to another stage
// than the one written) is refused with that stage.
QCoro::Task<platform::PlatformResult<void>> recruitmentApplicationWrite(platform::Transaction &tx, QString path,
                                                                         QString school, Json fields, bool refuseHired,
                                                                         std::optional<QString> shownStage,
                                                                         std::shared_ptr<HrRuleOutcome> outcome)
{
    // The checks below judge the copy read through this transaction, not one that a caller or a
    // screen read earlier.
    const auto read = co_await tx.get(path);
    if (!read) {
        co_return std::unexpected(read.error());
    }
    // A missing application and one of another school get the same answer, so a caller cannot
    // learn that an id exists elsewhere.
    if (!read->exists || hrStoredSchool(read->data) != school) {
        co_return hrRuleFailure(outcome, NotFoundFailure(QStringLiteral("Application not found")));
    }
    // Say the screen showed "applied" and "rejected" is being written. Stored "interview" is
    // refused and reported as the value set elsewhere. Stored "rejected" passes, because the other
    // desk already made the same move.
    if (shownStage) {
        const auto stored = read->data.find("stage");
        // A document without a stage gives a null value here. Null equals no shown text, so it
        // counts as moved and is reported as null.
        const Json storedStage = stored != read->data.end() ? *stored : Json();
        const Json written = fields.value("stage", Json());
        if (storedStage != Json(shownStage->toStdString()) && storedStage != written) {
            Json conflict = Json::object();
            conflict["field"] = "stage";
            conflict["elsewhere"] = storedStage;
            conflict["here"] = written;
            co_return hrRuleFailure(outcome, GenericFailure(sync::changedElsewhereMessage(QStringLiteral("application"),
                                                                                          Json::array({conflict}))));
        }
    }
    if (refuseHired) {
        const auto hired = read->data.find("employeeId");
        // Missing, non-text and empty values all count as not hired. The type is tested before
        // get(), which throws when the value is not a string.
        if (hired != read->data.end() && hired->is_string() && !hired->get<std::string>().empty()) {
            co_return hrRuleFailure(outcome, GenericFailure(QStringLiteral("This applicant is already an employee")));
        }
    }
    // The option asks for a merge, so the application keeps the fields that `fields` does not
    // name, such as the candidate's name.
    tx.set(path, std::move(fields), platform::SetOptions {true});
    co_return platform::PlatformResult<void> {};
}

// Runs the transaction above and turns its platform error into a Result. Callers must have checked
// the actor and the id already, because only the document's school and the two optional rules are
// tested from here on.
QCoro::Task<Result<void>> recruitmentWriteApplication(std::shared_ptr<platform::DocumentStore> documents, QString path,
                                                      QString school, Json fields, bool refuseHired,
                                                      std::optional<QString> shownStage = std::nullopt)
{
    // The handler and this coroutine both hold the outcome: a rule records its refusal there while
    // the transaction runs, and hrStoreFailure gets it afterwards together with the store's error.
    auto outcome = std::make_shared<HrRuleOutcome>();
    // Everything is captured by value and copied again into each call. The inputs are therefore
    // still whole if the handler is called more than once, which is why `fields` is not moved on
    // from here.
    platform::TransactionHandler handler = [path, school, fields, refuseHired, shownStage,
                                            outcome](platform::Transaction &tx) {
        return recruitmentApplicationWrite(tx, path, school, fields, refuseHired, shownStage, outcome);
    };
    const auto done = co_await documents->runTransaction(std::move(handler));
    if (!done) {
        co_return fail(hrStoreFailure(done.error(), outcome));
    }
    co_return Result<void> {};
}

} // namespace

HrRecruitmentRepository::HrRecruitmentRepository(std::shared_ptr<platform::DocumentStore> documents,
                                                 HrActorResolver actor)
    : m_documents(std::move(documents))
    , m_actor(std::move(actor))
{
}

// Checks in order for a signed-in user, a selected school and hrManage, and the first one missing
// decides the message. The returned actor supplies the school for the write, so callers cannot
// choose another one.
Result<HrActorContext> HrRecruitmentRepository::writer() const
{
    // A repository built without a resolver behaves as if nobody were signed in.
    const auto current = m_actor ? m_actor() : std::nullopt;
    if (!current) {
        return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    if (current->schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    if (!current->can(auth::AppPermission::hrManage)) {
        return fail(ServerFailure(QStringLiteral("permission-denied: hrManage is required")));
    }
    return *current;
}

// Unlike writer(), this asks for no permission, only for the actor's own school. Both ids are
// trimmed before comparing, and a blank one is refused first, so a blank request cannot match an
// actor without a school.
Result<HrActorContext> HrRecruitmentRepository::reader(const QString &schoolId) const
{
    const auto current = m_actor ? m_actor() : std::nullopt;
    if (!current) {
        return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    if (schoolId.trimmed().isEmpty() || schoolId.trimmed() != current->schoolId.trimmed()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: the recruitment of school \"") + schoolId
                                  + QStringLiteral("\" is not yours")));
    }
    return *current;
}

HrListStream<JobOpening> HrRecruitmentRepository::watchOpenings(QString schoolId) const
{
    // The method returns a stream and not a Result, so a refusal reaches the listener as the
    // stream's error and no query is started.
    const auto allowed = reader(schoolId);
    if (!allowed) {
        return HrListStream<JobOpening>::error(providers::AsyncError(allowed.error()));
    }
    return hrListenQuery<JobOpening>(m_documents, Query(QString::fromLatin1(kJobOpeningsCollection))
                                                         .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed())),
                                     {}, QStringLiteral("Recruitment"));
}

HrListStream<JobApplication> HrRecruitmentRepository::watchApplications(QString schoolId) const
{
    // Same gate as watchOpenings: the school filter in the query is built only after the school
    // has proved to be the actor's.
    const auto allowed = reader(schoolId);
    if (!allowed) {
        return HrListStream<JobApplication>::error(providers::AsyncError(allowed.error()));
    }
    return hrListenQuery<JobApplication>(
        m_documents,
        Query(QString::fromLatin1(kApplicationsCollection)).whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed())),
        {}, QStringLiteral("Recruitment"));
}

QCoro::Task<Result<QString>> HrRecruitmentRepository::createOpening(JobOpening opening)
{
    const auto current = writer();
    if (!current) {
        co_return fail(current.error());
    }
    // Whatever school the caller filled in is replaced by the actor's before the opening is turned
    // into stored fields.
    opening.schoolId = current->schoolId;
    // The local copy of the pointer lives in the coroutine frame and keeps the store alive while
    // the call is suspended, even if the repository goes away.
    auto documents = m_documents;
    Json data = opening.toFirestore();
    const QString collection = QString::fromLatin1(kJobOpeningsCollection);
    const auto added = co_await documents->add(collection, std::move(data));
    if (!added) {
        co_return fail(ServerFailure(added.error().toString()));
    }
    co_return platform::documentpath::documentId(*added);
}

QCoro::Task<Result<QString>> HrRecruitmentRepository::createApplication(JobApplication application)
{
    const auto current = writer();
    if (!current) {
        co_return fail(current.error());
    }
    if (application.candidateName.value_or(QString()).trimmed().isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Candidate name is required")));
    }
    application.schoolId = current->schoolId;
    // A new application must not start as hired: with an employee id in it, recordHire would
    // refuse it later.
    application.employeeId.reset();
    auto documents = m_documents;
    Json data = application.toFirestore();
    const QString collection = QString::fromLatin1(kApplicationsCollection);
    const auto added = co_await documents->add(collection, std::move(data));
    if (!added) {
        co_return fail(ServerFailure(added.error().toString()));
    }
    co_return platform::documentpath::documentId(*added);
}

// Needs hrManage because it goes through writer(), whereas watching the list needs only the
// matching school.
QCoro::Task<Result<JobApplication>> HrRecruitmentRepository::getApplication(QString applicationId)
{
    const auto current = writer();
    if (!current) {
        co_return fail(current.error());
    }
    // The id becomes part of a document path, so an unusable one is refused before the path is
    // built and reads as a missing application.
    if (!hrUsableId(applicationId)) {
        co_return fail(NotFoundFailure(QStringLiteral("Application not found")));
    }
    auto documents = m_documents;
    const QString path = hrDocPath(kApplicationsCollection, applicationId);
    const auto read = co_await documents->get(path);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists || hrStoredSchool(read->data) != current->schoolId) {
        co_return fail(NotFoundFailure(QStringLiteral("Application not found")));
    }
    // A stored document that cannot be turned into an application throws. It is answered as a
    // failed Result here instead of escaping the coroutine.
    try {
        co_return JobApplication::fromFirestore(applicationId, read->data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRecruitmentRepository::setStage(QString applicationId, QString stage,
                                                           std::optional<QString> shown)
{
    const auto current = writer();
    if (!current) {
        co_return fail(current.error());
    }
    if (!hrUsableId(applicationId)) {
        co_return fail(NotFoundFailure(QStringLiteral("Application not found")));
    }
    Json fields {{"stage", stage.toStdString()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    const QString path = hrDocPath(kApplicationsCollection, applicationId);
    const QString school = current->schoolId;
    // The hired rule is off for plain stage moves, so an application that already names an
    // employee can still change stage.
    auto written = co_await recruitmentWriteApplication(m_documents, path, school, std::move(fields), false,
                                                        std::move(shown));
    co_return written;
}

QCoro::Task<Result<void>> HrRecruitmentRepository::recordHire(QString applicationId, QString employeeId)
{
    const auto current = writer();
    if (!current) {
        co_return fail(current.error());
    }
    if (!hrUsableId(applicationId)) {
        co_return fail(NotFoundFailure(QStringLiteral("Application not found")));
    }
    Json fields {{"stage", "joined"},
                 {"employeeId", employeeId.toStdString()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    const QString path = hrDocPath(kApplicationsCollection, applicationId);
    const QString school = current->schoolId;
    // No shown stage is passed, so "joined" replaces whatever stage is stored. The hired rule is
    // on: if two desks record a hire one after the other, the second finds the first one's
    // employee id and is refused.
    auto written = co_await recruitmentWriteApplication(m_documents, path, school, std::move(fields), true);
    co_return written;
}

// The id is left unset, so saveEmployee treats the result as a new employee and makes one.
HrEmployee employeeFromApplication(const JobApplication &application, const QString &schoolId, const QDateTime &now)
{
    HrEmployee employee;
    employee.schoolId = schoolId;
    // At 1700000012345 ms the remainder is 12345 and the code "EMP12345". The number is not
    // padded: 1700000000042 ms gives "EMP42".
    employee.employeeCode = QStringLiteral("EMP") + QString::number(now.toMSecsSinceEpoch() % 100000);
    QString name = application.candidateName.value_or(QString()).trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("New Hire");
    }
    // "Asha Devi Rao" gives the first name "Asha" and the last name "Devi Rao", and a single word
    // leaves the last name empty. The name is never empty at this point, so first() has an
    // element.
    const QStringList parts = name.split(QLatin1Char(' '));
    employee.firstName = parts.first();
    employee.lastName = parts.mid(1).join(QLatin1Char(' '));
    employee.email = application.email;
    employee.phone = application.phone;
    employee.department = QStringLiteral("Academics");
    employee.designation = application.position.isEmpty() ? QStringLiteral("Teacher") : application.position;
    employee.joiningDate = now;
    employee.status = EmployeeStatus::active;
    employee.experienceYears = 0;
    employee.contractType = QStringLiteral("Permanent");
    employee.employmentType = EmploymentType::permanent;
    return employee;
}

QCoro::Task<Result<QString>> hireApplicant(std::shared_ptr<HrRecruitmentRepository> recruitment,
                                           std::shared_ptr<HrRepository> hr, QString applicationId,
                                           QString chosenStage, QString schoolId, std::optional<QString> shownStage)
{
    // The stage goes first, with the stage the screen showed, so a conflict with another desk ends
    // the hire before any employee exists.
    const auto staged = co_await recruitment->setStage(applicationId, chosenStage, std::move(shownStage));
    if (!staged) {
        co_return fail(staged.error());
    }
    // The application is read again after the stage write, so the employee is built from stored
    // data and not from a screen's copy.
    const auto application = co_await recruitment->getApplication(applicationId);
    if (!application) {
        co_return fail(application.error());
    }
    // Stops before a second employee is saved. recordHire repeats the test inside its transaction,
    // because another desk may complete a hire between this read and that write.
    if (application->employeeId && !application->employeeId->isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("This applicant is already an employee")));
    }
    HrEmployee employee = employeeFromApplication(*application, schoolId, Clock::instance().now());
    const auto saved = co_await hr->saveEmployee(std::move(employee));
    if (!saved) {
        co_return fail(saved.error());
    }
    const QString employeeId = *saved;
    // The hire is recorded last because it needs the saved employee's id. On failure the error is
    // answered instead of the id, and the employee stays saved.
    const auto recorded = co_await recruitment->recordHire(applicationId, employeeId);
    if (!recorded) {
        co_return fail(recorded.error());
    }
    co_return employeeId;
}

} // namespace veltra::hr
