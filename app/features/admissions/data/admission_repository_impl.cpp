#include "features/admissions/data/admission_repository_impl.h"

#include "features/admissions/data/admission_dto.h"
#include "features/students/data/student_dto.h"
#include "features/students/data/student_repository_impl.h"
#include "features/students/domain/student_class_key.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"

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

// Writes an admission of the school whole; `update` only where it is stored already.
QCoro::Task<Result<void>> admissionWrite(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                         Admission admission, bool update)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kAdmissionNoSchool));
    }
    if (!admissionUsableId(admission.id)) {
        co_return fail(ServerFailure(kAdmissionNotFound));
    }
    Json doc = AdmissionDto::fromDomain(admission).toJson();
    doc["schoolId"] = json::fromQString(schoolId);
    const QString path = admissionPath(admission.id);
    platform::PlatformResult<void> written;
    if (update) {
        written = co_await documents->update(path, std::move(doc));
    } else {
        written = co_await documents->set(path, std::move(doc));
    }
    if (!written) {
        co_return fail(admissionCloudFailure(written.error()));
    }
    co_return Result<void> {};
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

// One attempt of the approval transaction: reads the stored admission and refuses it when it is not this
// school's, is approved or cancelled; otherwise writes the approved admission and the student.
QCoro::Task<platform::PlatformResult<void>> admissionApproveAttempt(platform::Transaction &transaction,
                                                                     QString admissionPath, QString schoolId,
                                                                     Json admissionFields, QString studentPath,
                                                                     Json studentDoc, std::shared_ptr<QString> refusal)
{
    refusal->clear();
    auto stored = co_await transaction.get(admissionPath);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (!stored->exists || json::getString(stored->data, "schoolId") != schoolId) {
        *refusal = kAdmissionNotFound;
    } else {
        const QString status = json::getString(stored->data, "status");
        if (status == AdmissionStatusX::name(AdmissionStatus::approved)) {
            *refusal = kAdmissionAlreadyApproved;
        } else if (status == AdmissionStatusX::name(AdmissionStatus::cancelled)) {
            *refusal = kAdmissionCancelled;
        }
    }
    if (!refusal->isEmpty()) {
        co_return platform::platformError(QStringLiteral("failed-precondition"), *refusal);
    }
    transaction.update(admissionPath, std::move(admissionFields));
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
    co_return co_await admissionWrite(m_documents, m_schoolId, std::move(admission), false);
}

QCoro::Task<Result<void>> AdmissionRepositoryImpl::updateAdmission(Admission admission)
{
    co_return co_await admissionWrite(m_documents, m_schoolId, std::move(admission), true);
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
        const Json admissionFields = AdmissionDto::fromDomain(approved).toJson();
        platform::TransactionHandler handler
            = [path, school, admissionFields, studentPath, studentDoc, refusal](platform::Transaction &transaction) {
                  return admissionApproveAttempt(transaction, path, school, admissionFields, studentPath, studentDoc,
                                                 refusal);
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
