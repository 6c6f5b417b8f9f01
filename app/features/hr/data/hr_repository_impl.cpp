#include "features/hr/data/hr_repository_impl.h"

#include "features/hr/data/hr_local_cache.h"

#include "core/enterprise/audit_logger.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/file_storage.h"

#include <algorithm>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

enum class HrOwnedWrite { update, mergeExisting, remove, mergeAny };

// The record at `path` must be of `school` (a missing one only for mergeAny); then the write is buffered.
QCoro::Task<platform::PlatformResult<void>> hrOwnedTransaction(platform::Transaction &transaction, QString path,
                                                               QString school, int kind, Json fields, Json createFields,
                                                               QString notFound, std::shared_ptr<HrRuleOutcome> outcome)
{
    const auto doc = co_await transaction.get(path);
    if (!doc) {
        co_return std::unexpected(doc.error());
    }
    const auto write = HrOwnedWrite(kind);
    outcome->created = !doc->exists;
    if (doc->exists ? hrStoredSchool(doc->data) != school : write != HrOwnedWrite::mergeAny) {
        co_return hrRuleFailure(outcome, ServerFailure(notFound));
    }
    switch (write) {
    case HrOwnedWrite::update:
        transaction.update(path, std::move(fields));
        break;
    case HrOwnedWrite::remove:
        transaction.remove(path);
        break;
    case HrOwnedWrite::mergeExisting:
    case HrOwnedWrite::mergeAny:
        transaction.set(path, doc->exists || createFields.is_null() ? std::move(fields) : std::move(createFields),
                        platform::SetOptions {true});
        break;
    }
    co_return platform::PlatformResult<void> {};
}

QCoro::Task<Result<bool>> hrRunOwned(std::shared_ptr<platform::DocumentStore> documents, QString path, QString school,
                                     HrOwnedWrite kind, Json fields, Json createFields, QString notFound)
{
    auto outcome = std::make_shared<HrRuleOutcome>();
    const int code = int(kind);
    platform::TransactionHandler handler = [path, school, code, fields, createFields, notFound,
                                            outcome](platform::Transaction &transaction) {
        return hrOwnedTransaction(transaction, path, school, code, fields, createFields, notFound, outcome);
    };
    const auto committed = co_await documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(hrStoreFailure(committed.error(), outcome));
    }
    co_return outcome->created;
}

QString hrFlagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

template<typename T> void hrSortBy(std::vector<T> &records, QString (*key)(const T &))
{
    std::stable_sort(records.begin(), records.end(), [key](const T &a, const T &b) { return key(a) < key(b); });
}

QString hrEmployeeSortKey(const HrEmployee &e)
{
    return e.fullName();
}

QString hrDepartmentSortKey(const HrDepartment &d)
{
    return d.name;
}

QString hrDesignationSortKey(const HrDesignation &d)
{
    return d.name;
}

} // namespace

HrRepositoryImpl::HrRepositoryImpl(HrRepositoryCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// ---- actor, audit and owned writes ----

Result<HrActorContext> HrRepositoryImpl::actor(std::optional<auth::AppPermission> permission) const
{
    const auto current = m_c.actor ? m_c.actor() : std::nullopt;
    if (!current) {
        return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    if (current->schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: no school selected")));
    }
    if (permission && !current->can(*permission)) {
        return fail(ServerFailure(QStringLiteral("permission-denied: ") + auth::AppPermissionX::name(*permission)
                                  + QStringLiteral(" is required")));
    }
    return *current;
}

Result<HrActorContext> HrRepositoryImpl::actorFor(const QString &schoolId,
                                                  std::optional<auth::AppPermission> permission) const
{
    auto current = actor(permission);
    if (!current) {
        return current;
    }
    if (schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    if (schoolId.trimmed() != current->schoolId.trimmed()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: the HR records of school \"") + schoolId
                                  + QStringLiteral("\" are not yours")));
    }
    return current;
}

QCoro::Task<> HrRepositoryImpl::audit(QString action, QString details)
{
    if (!m_c.auditLogger || !m_c.actor) {
        co_return;
    }
    const auto current = m_c.actor();
    if (!current) {
        co_return;
    }
    auto logger = m_c.auditLogger;
    try {
        const auto written = co_await logger->log(current->schoolId, current->uid, current->role, action,
                                                  QStringLiteral("hr"), details);
        if (!written) {
            qWarning().noquote() << QStringLiteral("[HrRepository] audit entry not written: ") + written.error().toString();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[HrRepository] audit entry not written: ") + QString::fromUtf8(error.what());
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateOwned(QString collection, QString id, QString schoolId, Json fields,
                                                        QString notFound, bool merge)
{
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await hrGuarded(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    merge ? HrOwnedWrite::mergeExisting : HrOwnedWrite::update,
                                                    std::move(fields), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HrRepositoryImpl::removeOwned(QString collection, QString id, QString schoolId,
                                                        QString notFound)
{
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await hrGuarded(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::remove, Json::object(), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<QString>> HrRepositoryImpl::mergeOwned(QString collection, QString id, QString schoolId, Json data,
                                                          QString notFound)
{
    if (id.isEmpty()) {
        id = platform::documentpath::documentId(m_c.documents->newDocumentPath(collection));
    } else if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await hrGuarded(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::mergeAny, std::move(data), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return id;
}

// ---- employees ----

HrListStream<HrEmployee> HrRepositoryImpl::watchEmployees(QString schoolId, QString userId)
{
    Query query = Query(QString::fromLatin1(kEmployeesCollection))
                      .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    if (!userId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("userId"), hrJsonText(userId));
    }
    return watch<HrEmployee>(schoolId, query, [](std::vector<HrEmployee> &list) { hrSortBy(list, hrEmployeeSortKey); });
}

QCoro::Task<std::optional<HrEmployee>> HrRepositoryImpl::getEmployee(QString id)
{
    const auto current = actor();
    if (!current || !hrUsableId(id)) {
        co_return std::nullopt;
    }
    try {
        const auto doc = co_await m_c.documents->get(hrDocPath(kEmployeesCollection, id));
        if (!doc || !doc->exists || hrStoredSchool(doc->data) != current->schoolId) {
            co_return std::nullopt;
        }
        co_return HrEmployee::fromFirestore(doc->id, doc->data);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[HrRepository] employee ") + id + QStringLiteral(" unreadable: ")
                + QString::fromUtf8(error.what());
        co_return std::nullopt;
    }
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveEmployee(HrEmployee employee)
{
    const auto current = actorFor(employee.schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (const auto message = employee.validate()) {
        co_return fail(ServerFailure(*message));
    }
    try {
        if (employee.id.isEmpty()) {
            employee.id = platform::documentpath::documentId(
                m_c.documents->newDocumentPath(QString::fromLatin1(kEmployeesCollection)));
        } else if (!hrUsableId(employee.id)) {
            co_return fail(ServerFailure(kHrEmployeeNotFound));
        }
        // A new employee starts with both checklists in full; an existing one is written as given.
        HrEmployee fresh = employee;
        if (fresh.joiningChecklist.isEmpty()) {
            fresh.joiningChecklist = joiningChecklistKeys().empty();
        }
        if (fresh.relievingChecklist.isEmpty()) {
            fresh.relievingChecklist = relievingChecklistKeys().empty();
        }
        const auto saved = co_await hrRunOwned(m_c.documents, hrDocPath(kEmployeesCollection, employee.id),
                                               current->schoolId, HrOwnedWrite::mergeAny, employee.toFirestore(),
                                               fresh.toFirestore(), kHrEmployeeNotFound);
        if (!saved) {
            co_return fail(saved.error());
        }
        const bool created = *saved;
        if (created) {
            const platform::SetOptions merge {true};
            const QString balancePath = hrDocPath(kLeaveBalancesCollection, employee.id);
            const auto balance = co_await m_c.documents->set(balancePath,
                                                             LeaveBalance::standingAllowance(employee.id).toMap(), merge);
            if (!balance) {
                co_return fail(ServerFailure(balance.error().toString()));
            }
        }
        co_await audit(created ? QStringLiteral("employee.create") : QStringLiteral("employee.update"),
                       QStringLiteral("Employee ") + employee.fullName() + QStringLiteral(" (") + employee.employeeCode
                           + QStringLiteral(") id=") + employee.id);
        if (auto cache = m_c.cache) {
            co_await cache->putEmployee(employee, employee.id);
            Json queued = Json::object();
            queued["id"] = employee.id.toStdString();
            queued["schoolId"] = employee.schoolId.toStdString();
            co_await cache->enqueueMutation(employee.id, QStringLiteral("hr_employees"),
                                            created ? QStringLiteral("create") : QStringLiteral("update"),
                                            std::move(queued), employee.schoolId);
        }
        co_return employee.id;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateEmployeeStatus(QString employeeId, EmployeeStatus status,
                                                                 std::optional<QDateTime> resignationDate)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields = Json::object();
    fields["status"] = employeeStatusName(status).toStdString();
    if (resignationDate) {
        fields["resignationDate"] = hrTimestamp(*resignationDate);
    }
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    const auto updated = co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                              std::move(fields), kHrEmployeeNotFound);
    if (!updated) {
        co_return updated;
    }
    const bool leaving = status == EmployeeStatus::resigned || status == EmployeeStatus::terminated;
    co_await audit(leaving ? QStringLiteral("employee.delete") : QStringLiteral("employee.update"),
                   QStringLiteral("Employee ") + employeeId + QStringLiteral(" status → ") + employeeStatusName(status));
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HrRepositoryImpl::linkStaff(QString employeeId, QString staffId)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"staffId", staffId.toStdString()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::linkTeacher(QString employeeId, QString teacherId)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"teacherId", teacherId.toStdString()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateJoiningChecklist(Checklist checklist, QString employeeId,
                                                                   bool markVerified)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (markVerified && !joiningChecklistKeys().isComplete(checklist)) {
        co_return fail(ServerFailure(QStringLiteral("Complete all joining checklist items before verification")));
    }
    Json fields = Json::object();
    fields["joiningChecklist"] = checklist.toJson();
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    if (markVerified) {
        fields["joiningVerified"] = true;
        fields["joiningVerifiedAt"] = platform::cloud::serverTimestamp();
        fields["status"] = "active";
    }
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateRelievingChecklist(QString approverId, Checklist checklist,
                                                                     QString employeeId, bool approveExit)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (approveExit && !relievingChecklistKeys().isComplete(checklist)) {
        co_return fail(ServerFailure(QStringLiteral("Complete exit checklist before approving relieving")));
    }
    Json fields = Json::object();
    fields["relievingChecklist"] = checklist.toJson();
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    if (approveExit) {
        fields["relievingApproved"] = true;
        fields["relievingApprovedAt"] = platform::cloud::serverTimestamp();
        fields["relievingApprovedBy"] = approverId.toStdString();
        fields["status"] = "resigned";
        fields["resignationDate"] = platform::cloud::serverTimestamp();
    }
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::issueRelievingDocument(QString employeeId, QString employeeName,
                                                                   QString schoolId)
{
    const auto current = actorFor(schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    HrDocument letter;
    letter.schoolId = current->schoolId;
    letter.title = QStringLiteral("Relieving Letter — ") + employeeName;
    letter.category = QStringLiteral("relieving");
    letter.ownerType = QStringLiteral("employee");
    letter.ownerId = employeeId;
    letter.meta = Json {{"autoIssued", true}};
    letter.createdAt = Clock::instance().now();
    const auto saved = co_await storeDocument(letter, *current);
    if (!saved) {
        co_return fail(saved.error());
    }
    const auto employee = co_await getEmployee(employeeId);
    if (!employee) {
        co_return Result<void> {};
    }
    Checklist relieving = employee->relievingChecklist.isEmpty() ? relievingChecklistKeys().empty()
                                                                 : employee->relievingChecklist;
    relieving.set(QStringLiteral("relievingLetterIssued"), true);
    Json fields {{"relievingChecklist", relieving.toJson()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

// ---- departments and designations ----

template<typename Master>
QCoro::Task<Result<QString>> HrRepositoryImpl::saveMaster(Master master, const char *collection, const char *kind,
                                                          auth::AppPermission permission)
{
    const auto current = actorFor(master.schoolId, permission);
    if (!current) {
        co_return fail(current.error());
    }
    if (const auto message = master.validate()) {
        co_return fail(ServerFailure(*message));
    }
    const QString kindText = QString::fromLatin1(kind);
    try {
        // Every master of the school is compared, not a first page of them.
        const auto snapshot = co_await m_c.documents->runQuery(
            Query(QString::fromLatin1(collection))
                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(current->schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        const QString wanted = master.name.trimmed().toLower();
        for (const auto &doc : snapshot->docs) {
            if (doc.id == master.id) {
                continue;
            }
            const auto name = doc.data.is_object() ? doc.data.find("name") : Json::const_iterator();
            if (doc.data.is_object() && name != doc.data.end() && name->is_string()
                && QString::fromStdString(name->template get<std::string>()).trimmed().toLower() == wanted) {
                co_return fail(ServerFailure(kindText + QStringLiteral(" name already exists")));
            }
        }
        const auto saved = co_await mergeOwned(QString::fromLatin1(collection), master.id, current->schoolId,
                                               master.toFirestore(), kindText + QStringLiteral(" not found"));
        if (!saved) {
            co_return saved;
        }
        co_await audit(kindText.toLower() + QStringLiteral(".change"),
                       kindText + QLatin1Char(' ') + master.name + QStringLiteral(" id=") + *saved);
        master.id = *saved;
        co_await cacheMaster(master, *saved);
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

HrListStream<HrDepartment> HrRepositoryImpl::watchDepartments(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kDepartmentsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    return watch<HrDepartment>(schoolId, query, [](std::vector<HrDepartment> &list) { hrSortBy(list, hrDepartmentSortKey); });
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDepartment(HrDepartment department)
{
    return saveMaster(std::move(department), kDepartmentsCollection, "Department", auth::AppPermission::departmentManage);
}

QCoro::Task<Result<void>> HrRepositoryImpl::setDepartmentActive(QString id, bool active)
{
    const auto current = actor(auth::AppPermission::departmentManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"active", active}, {"updatedAt", platform::cloud::serverTimestamp()}};
    const auto updated = co_await updateOwned(QString::fromLatin1(kDepartmentsCollection), id, current->schoolId,
                                              std::move(fields), QStringLiteral("Department not found"));
    if (updated) {
        co_await audit(QStringLiteral("department.change"),
                       QStringLiteral("Department ") + id + QStringLiteral(" active=") + hrFlagText(active));
    }
    co_return updated;
}

HrListStream<HrDesignation> HrRepositoryImpl::watchDesignations(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kDesignationsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    return watch<HrDesignation>(schoolId, query,
                                [](std::vector<HrDesignation> &list) { hrSortBy(list, hrDesignationSortKey); });
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDesignation(HrDesignation designation)
{
    return saveMaster(std::move(designation), kDesignationsCollection, "Designation",
                      auth::AppPermission::designationManage);
}

QCoro::Task<Result<void>> HrRepositoryImpl::setDesignationActive(QString id, bool active)
{
    const auto current = actor(auth::AppPermission::designationManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"active", active}, {"updatedAt", platform::cloud::serverTimestamp()}};
    const auto updated = co_await updateOwned(QString::fromLatin1(kDesignationsCollection), id, current->schoolId,
                                              std::move(fields), QStringLiteral("Designation not found"));
    if (updated) {
        co_await audit(QStringLiteral("designation.change"),
                       QStringLiteral("Designation ") + id + QStringLiteral(" active=") + hrFlagText(active));
    }
    co_return updated;
}

// ---- documents ----

QString HrRepositoryImpl::safeFileName(const QString &fileName)
{
    QString safe = fileName;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!plain) {
            c = QLatin1Char('_');
        }
    }
    return safe;
}

QString HrRepositoryImpl::contentTypeFor(const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".pdf"))) {
        return QStringLiteral("application/pdf");
    }
    if (name.endsWith(QLatin1String(".png"))) {
        return QStringLiteral("image/png");
    }
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg"))) {
        return QStringLiteral("image/jpeg");
    }
    if (name.endsWith(QLatin1String(".doc"))) {
        return QStringLiteral("application/msword");
    }
    if (name.endsWith(QLatin1String(".docx"))) {
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    }
    return QStringLiteral("application/octet-stream");
}

HrListStream<HrDocument> HrRepositoryImpl::watchDocuments(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kDocumentsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()))
                            .orderBy(QStringLiteral("createdAt"), true)
                            .limit(100);
    return watch<HrDocument>(schoolId, query, {});
}

QCoro::Task<Result<QString>> HrRepositoryImpl::storeDocument(HrDocument document, HrActorContext actor)
{
    const auto saved = co_await mergeOwned(QString::fromLatin1(kDocumentsCollection), document.id, actor.schoolId,
                                           document.toFirestore(), QStringLiteral("Document not found"));
    if (saved) {
        co_await audit(QStringLiteral("document.upload"), QStringLiteral("Document ") + document.title + QStringLiteral(" (")
                                                              + document.category + QStringLiteral(") owner=")
                                                              + document.ownerId);
        if (auto cache = m_c.cache) {
            try {
                document.id = *saved;
                co_await cache->putDocument(document, *saved);
            } catch (const std::exception &error) {
                co_return fail(ServerFailure(QString::fromUtf8(error.what())));
            }
        }
    }
    co_return saved;
}

QCoro::Task<> HrRepositoryImpl::cacheMaster(HrDepartment department, QString id)
{
    if (auto cache = m_c.cache) {
        co_await cache->putDepartment(department, id);
    }
}

QCoro::Task<> HrRepositoryImpl::cacheMaster(HrDesignation designation, QString id)
{
    if (auto cache = m_c.cache) {
        co_await cache->putDesignation(designation, id);
    }
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDocument(HrDocument document)
{
    const auto current = actorFor(document.schoolId, auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await storeDocument(std::move(document), *current);
}

QCoro::Task<Result<QString>> HrRepositoryImpl::uploadEmployeeDocument(HrDocumentUpload upload)
{
    const auto current = actorFor(upload.schoolId, auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    const QString title = upload.title.trimmed();
    if (title.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Document title is required")));
    }
    if (upload.bytes.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Empty file")));
    }
    if (!m_c.storage) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: no file storage")));
    }
    // The file is kept only for an employee of the actor's school.
    if (!hrUsableId(upload.employeeId) || !(co_await getEmployee(upload.employeeId))) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        const QString path = QStringLiteral("hr/") + current->schoolId + QLatin1Char('/') + upload.employeeId
            + QLatin1Char('/') + IdGenerator::instance().uuidV4() + QLatin1Char('_') + safeFileName(upload.fileName);
        auto storage = m_c.storage;
        const auto stored = co_await storage->putData(path, upload.bytes, contentTypeFor(upload.fileName));
        if (!stored) {
            co_return fail(ServerFailure(stored.error().toString()));
        }
        const auto url = co_await storage->getDownloadUrl(path);
        if (!url) {
            co_return fail(ServerFailure(url.error().toString()));
        }
        HrDocument document;
        document.schoolId = current->schoolId;
        document.title = title;
        document.category = upload.category;
        document.ownerType = QStringLiteral("employee");
        document.ownerId = upload.employeeId;
        document.url = *url;
        document.storagePath = path;
        document.meta = Json {{"fileName", upload.fileName.toStdString()},
                              {"sizeBytes", qint64(upload.bytes.size())},
                              {"uploadedBy", upload.uploadedBy.toStdString()}};
        document.createdAt = Clock::instance().now();
        const auto saved = co_await storeDocument(document, *current);
        if (!saved) {
            co_return saved;
        }
        Json fields {{"documentUrls", platform::cloud::arrayUnion(Json::array({url->toStdString()}))},
                     {"updatedAt", platform::cloud::serverTimestamp()}};
        const auto linked = co_await updateOwned(QString::fromLatin1(kEmployeesCollection), upload.employeeId,
                                                 current->schoolId, std::move(fields), kHrEmployeeNotFound);
        if (!linked) {
            co_return fail(linked.error());
        }
        co_await audit(QStringLiteral("document.upload"),
                       QStringLiteral("Document ") + title + QStringLiteral(" for employee ") + upload.employeeId);
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::verifyDocument(QString documentId, QString verifierId)
{
    const auto current = actor(auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"verified", true},
                 {"verifiedBy", verifierId.toStdString()},
                 {"verifiedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kDocumentsCollection), documentId, current->schoolId,
                                   std::move(fields), QStringLiteral("Document not found"));
}

// ---- enquiry leads and reviews ----

HrListStream<CrmLead> HrRepositoryImpl::watchLeads(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kLeadsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()))
                            .orderBy(QStringLiteral("createdAt"), true)
                            .limit(150);
    return watch<CrmLead>(schoolId, query, {});
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveLead(CrmLead lead)
{
    const auto current = actorFor(lead.schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await mergeOwned(QString::fromLatin1(kLeadsCollection), lead.id, current->schoolId, lead.toFirestore(),
                                  QStringLiteral("Lead not found"));
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateLeadStatus(QString leadId, LeadStatus status, QString note)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"status", leadStatusName(status).toStdString()},
                 {"notes", platform::cloud::arrayUnion(Json::array({note.toStdString()}))},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId, std::move(fields),
                                   QStringLiteral("Lead not found"));
}

QCoro::Task<Result<void>> HrRepositoryImpl::archiveLead(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"archived", true},
                 {"archivedAt", platform::cloud::serverTimestamp()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId, std::move(fields),
                                   QStringLiteral("Lead not found"), true);
}

QCoro::Task<Result<void>> HrRepositoryImpl::restoreLead(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"archived", false},
                 {"restoredAt", platform::cloud::serverTimestamp()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId, std::move(fields),
                                   QStringLiteral("Lead not found"), true);
}

QCoro::Task<Result<void>> HrRepositoryImpl::deleteLeadPermanent(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await removeOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId,
                                   QStringLiteral("Lead not found"));
}

HrListStream<PerformanceReview> HrRepositoryImpl::watchReviews(QString schoolId, QString employeeId)
{
    Query query = Query(QString::fromLatin1(kReviewsCollection))
                      .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    if (!employeeId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("employeeId"), hrJsonText(employeeId));
    }
    return watch<PerformanceReview>(schoolId, query.limit(100), {});
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveReview(PerformanceReview review)
{
    const auto current = actorFor(review.schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await mergeOwned(QString::fromLatin1(kReviewsCollection), review.id, current->schoolId,
                                  review.toFirestore(), QStringLiteral("Review not found"));
}

// ---- headline figures ----

QCoro::Task<Result<HrAnalytics>> HrRepositoryImpl::analytics(QString schoolId)
{
    const auto current = actorFor(schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    const Json school = hrJsonText(current->schoolId);
    const auto scoped = [&school](const char *collection) {
        return Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), school);
    };
    const std::vector<Query> queries {
        scoped(kEmployeesCollection),
        scoped(kEmployeesCollection).whereEqualTo(QStringLiteral("status"), Json("active")),
        scoped(kLeaveRequestsCollection).whereEqualTo(QStringLiteral("status"), Json("pending")),
        scoped(kLeadsCollection),
        scoped(kLeadsCollection).whereEqualTo(QStringLiteral("status"), Json("converted")),
    };
    std::vector<qint64> counts;
    try {
        for (const Query &query : queries) {
            const auto counted = co_await m_c.documents->count(query);
            if (!counted) {
                co_return fail(ServerFailure(counted.error().toString()));
            }
            counts.push_back(*counted);
        }
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    HrAnalytics figures;
    figures.employees = counts[0];
    figures.activeEmployees = counts[1];
    figures.pendingLeaves = counts[2];
    figures.leads = counts[3];
    figures.convertedLeads = counts[4];
    figures.conversionRate = figures.leads == 0 ? 0.0 : double(figures.convertedLeads) / double(figures.leads) * 100.0;
    co_return figures;
}

} // namespace veltra::hr
