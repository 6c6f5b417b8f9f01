#include "features/admissions/data/admission_repository_impl.h"

#include "core/sync/field_change.h"
#include "features/admissions/data/admission_dto.h"
#include "features/students/data/student_dto.h"
#include "features/students/data/student_repository_impl.h"
#include "features/students/domain/student_class_key.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/id_generator.h"

#include <nlohmann/json.hpp>

namespace veltra::admissions {

namespace {

QString admissionPath(const QString &id)
{
    return QString::fromLatin1(kAdmissionsCollection) + QLatin1Char('/') + id;
}

Failure admissionCloudFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// Usable as a document id: not empty and without a path separator.
bool admissionUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

// Writes a new admission of the school; an id naming a stored admission is refused, never written over.
QCoro::Task<Result<void>> admissionCreate(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                          Admission admission)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    if (!admissionUsableId(admission.id)) {
        co_return fail(ServerFailure(kAdmissionNotFound));
    }
    Json doc = AdmissionDto::fromDomain(admission).toJson();
    doc["schoolId"] = json::fromQString(schoolId);
    platform::WriteOperation creation;
    creation.kind = platform::WriteOperation::Kind::Set;
    creation.path = admissionPath(admission.id);
    creation.data = std::move(doc);
    creation.precondition = platform::WritePrecondition {false};
    platform::WriteBatch batch;
    batch.write(std::move(creation));
    const auto written = co_await documents->commit(std::move(batch));
    if (!written) {
        co_return fail(written.error().is("failed-precondition") ? ServerFailure(kAdmissionExists)
                                                                 : admissionCloudFailure(written.error()));
    }
    co_return Result<void> {};
}

// Why a step of the admission the page showed as `shown` may not move the stored one (`stored`, the back end's
// document); none when it may. An approved or cancelled admission is never moved again, and one moved on another
// desk since the page showed it is not moved from the page's copy.
std::optional<QString> admissionStepRefusal(const Json &stored, const QString &schoolId, AdmissionStatus shown,
                                            AdmissionStatus to)
{
    if (!stored.is_object() || json::getString(stored, "schoolId") != schoolId) {
        return kAdmissionNotFound;
    }
    const QString status = json::getString(stored, "status");
    if (status == AdmissionStatusX::name(AdmissionStatus::approved)) {
        return kAdmissionAlreadyApproved;
    }
    if (status == AdmissionStatusX::name(AdmissionStatus::cancelled)) {
        return kAdmissionCancelled;
    }
    if (status != AdmissionStatusX::name(shown)) {
        return sync::changedElsewhereMessage(
            QStringLiteral("admission"),
            Json::array({Json {{"field", "status"},
                               {"here", AdmissionStatusX::name(to).toStdString()},
                               {"elsewhere", status.toStdString()}}}));
    }
    return std::nullopt;
}

// The time of a write as an admission stores it.
Json admissionNow()
{
    Admission stamped;
    stamped.updatedAt = Clock::instance().now();
    return AdmissionDto::fromDomain(stamped).toJson().value("updatedAt", Json());
}

// The fields a step writes: the status and the time.
Json admissionStepFields(AdmissionStatus to)
{
    return Json {{"status", AdmissionStatusX::name(to).toStdString()}, {"updatedAt", admissionNow()}};
}

// The new student of an approved admission: the admission's identity, family and contact fields, its
// session and class; the section and PIN code stay empty for the office to complete.
students::Student admissionNewStudent(const Admission &a, const QString &studentId, const QString &schoolId,
                                      const QSet<QString> &classIds, const QDateTime &now)
{
    students::Student s;
    s.id = studentId;
    s.admissionNumber = a.admissionNumber;
    s.firstName = a.firstName;
    s.lastName = a.lastName;
    s.gender = a.gender;
    s.dateOfBirth = a.dateOfBirth;
    s.bloodGroup = a.bloodGroup;
    s.category = a.category;
    s.religion = a.religion;
    s.aadhaarNumber = a.aadhaarNumber;
    s.fatherName = a.fatherName;
    s.motherName = a.motherName;
    s.guardianName = a.guardianName;
    s.mobile = a.mobile;
    s.email = a.email;
    s.address = a.address;
    s.academicYearId = a.academicSession;
    s.classId = students::StudentClassKey::storedForm(a.classAppliedFor, classIds);
    s.sectionId = QString();
    s.city = QStringLiteral("Unknown");
    s.state = QStringLiteral("Unknown");
    s.country = QStringLiteral("Unknown");
    s.pincode = QString();
    s.schoolId = schoolId;
    s.admissionDate = now;
    s.createdAt = now;
    s.updatedAt = now;
    s.transportEnabled = false;
    s.hostelEnabled = false;
    s.archived = false;
    s.active = true;
    return s;
}

// One attempt of the approval transaction: reads the stored admission and refuses it as admissionStepRefusal
// does; otherwise writes the admission's status (held to the version read) and the student.
QCoro::Task<platform::PlatformResult<void>> admissionApproveAttempt(platform::Transaction &transaction,
                                                                     QString admissionPath, QString schoolId,
                                                                     AdmissionStatus shown, QString studentPath,
                                                                     Json studentDoc, std::shared_ptr<QString> refusal)
{
    refusal->clear();
    auto stored = co_await transaction.get(admissionPath);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (const auto refused
        = admissionStepRefusal(stored->exists ? stored->data : Json(), schoolId, shown, AdmissionStatus::approved)) {
        *refusal = *refused;
        co_return platform::platformError(QStringLiteral("failed-precondition"), *refusal);
    }
    const auto revision = stored->data.find(platform::documentsemantics::kSyncRevisionField);
    Json fields = admissionStepFields(AdmissionStatus::approved);
    fields[platform::documentsemantics::kSyncRevisionField] = IdGenerator::instance().uuidV4().toStdString();
    platform::WriteOperation approve;
    approve.kind = platform::WriteOperation::Kind::Set;
    approve.merge = true;
    approve.path = admissionPath;
    approve.data = std::move(fields);
    approve.precondition
        = platform::WritePrecondition {true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField),
                                       revision != stored->data.end() && revision->is_string() ? *revision : Json()};
    transaction.write(std::move(approve));
    transaction.set(studentPath, std::move(studentDoc));
    co_return platform::PlatformResult<void> {};
}

} // namespace

AdmissionRepositoryImpl::AdmissionRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

QCoro::Task<Result<std::vector<Admission>>> AdmissionRepositoryImpl::getAdmissions()
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    const auto snapshot = co_await m_documents->runQuery(
        platform::Query(QString::fromLatin1(kAdmissionsCollection)).whereEqualTo("schoolId", json::fromQString(m_schoolId)));
    if (!snapshot) {
        co_return fail(admissionCloudFailure(snapshot.error()));
    }
    std::vector<Admission> admissions;
    admissions.reserve(snapshot->docs.size());
    for (const auto &doc : snapshot->docs) {
        Json data = doc.data;
        data["id"] = json::fromQString(doc.id);
        auto dto = AdmissionDto::fromJson(data);
        if (!dto) {
            co_return fail(dto.error());
        }
        admissions.push_back(dto->toDomain());
    }
    co_return admissions;
}

QCoro::Task<Result<void>> AdmissionRepositoryImpl::createAdmission(Admission admission)
{
    co_return co_await admissionCreate(m_documents, m_schoolId, std::move(admission));
}

QCoro::Task<Result<void>> AdmissionRepositoryImpl::updateAdmission(Admission admission)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    if (!admissionUsableId(admission.id)) {
        co_return fail(ServerFailure(kAdmissionNotFound));
    }
    Json doc = AdmissionDto::fromDomain(admission).toJson();
    doc["schoolId"] = json::fromQString(m_schoolId);
    sync::OnlineFieldChange change;
    change.documents = m_documents;
    change.path = admissionPath(admission.id);
    change.what = QStringLiteral("admission");
    change.edited = std::move(doc);
    change.alsoWritten["updatedAt"] = admissionNow();
    change.schoolId = m_schoolId;
    change.notFound = ServerFailure(kAdmissionNotFound);
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error().message().startsWith(QLatin1String("This admission was deleted"))
                           ? ServerFailure(kAdmissionNotFound)
                           : written.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> AdmissionRepositoryImpl::moveAdmission(Admission shown, AdmissionStatus to)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    if (!admissionUsableId(shown.id)) {
        co_return fail(ServerFailure(kAdmissionNotFound));
    }
    sync::StoredChange change;
    change.documents = m_documents;
    change.path = admissionPath(shown.id);
    change.what = QStringLiteral("admission");
    change.fieldsOf = [school = m_schoolId, from = shown.status, to](const Json &stored) -> Result<Json> {
        if (const auto refused = admissionStepRefusal(stored, school, from, to)) {
            return fail(ServerFailure(*refused));
        }
        return admissionStepFields(to);
    };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error().message().startsWith(QLatin1String("This admission was deleted"))
                           ? ServerFailure(kAdmissionNotFound)
                           : written.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<QString>> AdmissionRepositoryImpl::approveAdmissionAndCreateStudent(Admission admission)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    if (!admissionUsableId(admission.id)) {
        co_return fail(ServerFailure(kAdmissionNotFound));
    }
    try {
        const QDateTime now = Clock::instance().now();
        Admission approved = admission;
        approved.status = AdmissionStatus::approved;
        approved.updatedAt = now;

        students::StudentRepositoryImpl classes(m_documents, m_schoolId);
        const QSet<QString> classIds = co_await classes.classDocumentIds(m_schoolId);
        const QString studentPath = m_documents->newDocumentPath(QString::fromLatin1(students::kStudentsCollection));
        const QString studentId = platform::documentpath::documentId(studentPath);
        Json studentDoc = students::StudentDto::fromDomain(admissionNewStudent(approved, studentId, m_schoolId, classIds, now))
                              .toJson();
        // The address is the admission's, which a receptionist may have typed: it is kept beside the record's, and
        // links no account until the office writes the record's address itself (PersonAccountLink).
        if (const QString typed = admission.email.value_or(QString()).trimmed(); !typed.isEmpty()) {
            studentDoc[students::kAdmissionEmailField] = typed.toStdString();
        }

        auto refusal = std::make_shared<QString>();
        const QString path = admissionPath(admission.id);
        const QString school = m_schoolId;
        const AdmissionStatus shown = admission.status;
        platform::TransactionHandler handler
            = [path, school, shown, studentPath, studentDoc, refusal](platform::Transaction &transaction) {
                  return admissionApproveAttempt(transaction, path, school, shown, studentPath, studentDoc, refusal);
              };
        auto committed = co_await m_documents->runTransaction(std::move(handler));
        if (!refusal->isEmpty()) {
            co_return fail(ServerFailure(*refusal));
        }
        if (!committed) {
            co_return fail(admissionCloudFailure(committed.error()));
        }
        co_return studentId;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::admissions
