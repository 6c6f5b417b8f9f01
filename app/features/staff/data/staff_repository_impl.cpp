#include "features/staff/data/staff_repository_impl.h"

#include "core/enterprise/firestore_timeouts.h"
#include "features/staff/data/staff_dto.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::staff {

using platform::DocumentStore;

namespace {

constexpr const char *kStaffDateKeys[] = {"dateOfBirth", "joiningDate", "createdAt", "updatedAt"};

QString staffCloudPath(const QString &id)
{
    return QString::fromLatin1(kStaffCollection) + QLatin1Char('/') + id;
}

bool staffCloudUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

Json staffCloudTimestamp(const QDateTime &date)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
}

Failure staffCloudFailure(const platform::PlatformError &error)
{
    if (error.is("not-found") && error.message == kStaffNotFound) {
        return GenericFailure(kStaffNotFound);
    }
    return ServerFailure(error.toString());
}

// Every document of `paths` must exist and belong to `school`; then the write of `kind` is buffered for
// each of them.
QCoro::Task<platform::PlatformResult<void>> staffScopedTransaction(platform::Transaction &transaction,
                                                                     QStringList paths, QString school, int kind,
                                                                     Json fields)
{
    for (const QString &path : paths) {
        const auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        const auto stored = doc->exists && doc->data.is_object() ? doc->data.find("schoolId") : Json::const_iterator();
        if (!doc->exists || !doc->data.is_object() || stored == doc->data.end() || !stored->is_string()
            || QString::fromStdString(stored->get<std::string>()) != school) {
            co_return platform::platformError(QStringLiteral("not-found"), kStaffNotFound);
        }
    }
    for (const QString &path : paths) {
        if (kind == 3) {
            transaction.remove(path);
        } else {
            transaction.update(path, fields);
        }
    }
    co_return platform::PlatformResult<void> {};
}

// Runs `task`; an exception becomes a ServerFailure with its text.
template<typename T> QCoro::Task<Result<T>> staffGuarded(QCoro::Task<Result<T>> task)
{
    std::optional<Result<T>> outcome;
    QString error;
    try {
        outcome.emplace(co_await std::move(task));
    } catch (const std::exception &exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!outcome) {
        co_return fail(ServerFailure(error));
    }
    co_return std::move(*outcome);
}

} // namespace

StaffRepositoryImpl::StaffRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                           std::chrono::milliseconds queryLimit)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
    , m_queryLimit(queryLimit)
{
}

Staff StaffRepositoryImpl::staffFromDocument(const QString &id, const Json &data)
{
    Json map = data.is_object() ? data : Json::object();
    map["id"] = id.toStdString();
    for (const char *key : kStaffDateKeys) {
        const auto it = map.find(key);
        if (it == map.end()) {
            continue;
        }
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toLocalIso().toStdString();
        }
    }
    return StaffDto::fromJson(map).toDomain();
}

QCoro::Task<Json> StaffRepositoryImpl::documentOf(Staff staff)
{
    Json doc = StaffDto::fromDomain(staff).toJson();
    doc.erase("id");
    doc["dateOfBirth"] = staffCloudTimestamp(staff.dateOfBirth);
    doc["joiningDate"] = staffCloudTimestamp(staff.joiningDate);
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return doc;
    }
    doc["schoolId"] = school.toStdString();
    const auto tenant = doc.find("tenantId");
    if (tenant != doc.end() && tenant->is_string() && !tenant->get<std::string>().empty()) {
        co_return doc;
    }
    // The school's tenant, when its document can be read; without it the staff is written without one.
    auto documents = m_documents;
    const auto schoolDoc = co_await documents->get(QStringLiteral("schools/") + school);
    if (schoolDoc && schoolDoc->exists && schoolDoc->data.is_object()) {
        const auto stored = schoolDoc->data.find("tenantId");
        if (stored != schoolDoc->data.end() && stored->is_string() && !stored->get<std::string>().empty()) {
            doc["tenantId"] = *stored;
        }
    }
    co_return doc;
}

QCoro::Task<Result<std::vector<Staff>>> StaffRepositoryImpl::getStaffs(StaffQueryParams params)
{
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kStaffNoSchool));
    }
    try {
        const auto snapshot = co_await enterprise::FirestoreTimeouts::get(
            m_documents,
            platform::Query(QString::fromLatin1(kStaffCollection))
                .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString())),
            QStringLiteral("staff"), m_queryLimit);
        if (!snapshot) {
            if (snapshot.error().is("deadline-exceeded")) {
                co_return fail(ServerFailure(snapshot.error().message));
            }
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        std::vector<Staff> staff;
        staff.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            try {
                staff.push_back(staffFromDocument(doc.id, doc.data));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[StaffRepository] skipping malformed staff doc ") + doc.id
                        + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        }
        co_return staffQueryPage(std::move(staff), params);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::getStaffById(QString id)
{
    if (!staffCloudUsableId(id) || m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kStaffNotFound));
    }
    try {
        const auto doc = co_await m_documents->get(staffCloudPath(id));
        if (!doc) {
            co_return fail(ServerFailure(doc.error().toString()));
        }
        if (!doc->exists) {
            co_return fail(GenericFailure(kStaffNotFound));
        }
        // A read by id answers only a staff of this school.
        const auto school = doc->data.is_object() ? doc->data.find("schoolId") : Json::const_iterator();
        if (!doc->data.is_object() || school == doc->data.end() || !school->is_string()
            || QString::fromStdString(school->get<std::string>()) != m_schoolId) {
            co_return fail(GenericFailure(kStaffNotFound));
        }
        co_return staffFromDocument(doc->id, doc->data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::createStaff(Staff staff)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kStaffCreateNoSchool));
    }
    try {
        Json doc = co_await documentOf(staff);
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const auto added = co_await m_documents->add(QString::fromLatin1(kStaffCollection), std::move(doc));
        if (!added) {
            co_return fail(ServerFailure(added.error().toString()));
        }
        Staff stored = staff;
        stored.id = platform::documentpath::documentId(*added);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> StaffRepositoryImpl::scopedWrite(QStringList ids, WriteKind kind, Json fields)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kStaffChangeNoSchool));
    }
    QStringList paths;
    for (const QString &id : ids) {
        if (!staffCloudUsableId(id)) {
            co_return fail(GenericFailure(kStaffNotFound));
        }
        paths << staffCloudPath(id);
    }
    const QString school = m_schoolId;
    const int code = int(kind);
    platform::TransactionHandler handler = [paths, school, code, fields](platform::Transaction &transaction) {
        return staffScopedTransaction(transaction, paths, school, code, fields);
    };
    const auto committed = co_await m_documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(staffCloudFailure(committed.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::updateStaff(Staff staff)
{
    try {
        Json doc = co_await documentOf(staff);
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const QStringList ids {staff.id};
        const auto written = co_await scopedWrite(ids, WriteKind::update, std::move(doc));
        if (!written) {
            co_return fail(written.error());
        }
        co_return staff;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> StaffRepositoryImpl::restoreStaff(QString id)
{
    return staffGuarded(scopedWrite({id}, WriteKind::restore,
                                      Json {{"archived", false}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkArchive(QStringList ids)
{
    return staffGuarded(scopedWrite(std::move(ids), WriteKind::archive,
                                      Json {{"archived", true}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkRestore(QStringList ids)
{
    return staffGuarded(scopedWrite(std::move(ids), WriteKind::restore,
                                      Json {{"archived", false}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkDelete(QStringList ids)
{
    return staffGuarded(scopedWrite(std::move(ids), WriteKind::remove, Json::object()));
}

} // namespace veltra::staff
