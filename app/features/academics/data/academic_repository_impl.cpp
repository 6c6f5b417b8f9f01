#include "features/academics/data/academic_repository_impl.h"

#include "core/sync/field_change.h"
#include "features/academics/data/academic_dtos.h"
#include "features/structure/data/detail/structure_store_access.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::academics {

namespace cloud = platform::cloud;
using platform::DocumentStore;
using veltra::guardedResult;
using structure::detail::isUsableDocumentId;
using structure::detail::storeFailure;

Failure academicsNoSchoolFailure()
{
    return ServerFailure(QStringLiteral("No school selected: terms, exams, events and timetables are kept only "
                                        "for the signed-in user's school"));
}

Json calendarDocumentMap(const QString &documentId, const Json &data, bool withId)
{
    Json map = data.is_object() ? data : Json::object();
    for (auto &item : map.items()) {
        if (const auto stamp = cloud::asTimestamp(item.value())) {
            item.value() = stamp->toLocalIso().toStdString();
        }
    }
    if (withId) {
        map["id"] = documentId.toStdString();
    }
    return map;
}

QString calendarSchoolOf(const Json &data)
{
    if (!data.is_object()) {
        return {};
    }
    const auto found = data.find("schoolId");
    return found != data.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

namespace {

// What differs between terms and exams.
template<typename Record> struct AcademicKind;

template<> struct AcademicKind<Term>
{
    static constexpr const char *collection = collections::kTerms;
    static constexpr const char *what = "term";
    static QString notFound() { return QStringLiteral("Term not found"); }
    static Result<Term> read(const Json &map)
    {
        auto dto = TermDto::fromJson(map);
        if (!dto) {
            return fail(dto.error());
        }
        return dto->toDomain();
    }
    static Json write(const Term &term) { return TermDto::fromDomain(term).toJson(); }
};

template<> struct AcademicKind<Exam>
{
    static constexpr const char *collection = collections::kExams;
    static constexpr const char *what = "exam";
    static QString notFound() { return QStringLiteral("Exam not found"); }
    static Result<Exam> read(const Json &map)
    {
        auto dto = ExamDto::fromJson(map);
        if (!dto) {
            return fail(dto.error());
        }
        return dto->toDomain();
    }
    static Json write(const Exam &exam) { return ExamDto::fromDomain(exam).toJson(); }
};

QString academicPath(const char *collection, const QString &id)
{
    return QString::fromLatin1(collection) + QLatin1Char('/') + id;
}

template<typename Record>
QCoro::Task<Result<std::vector<Record>>> academicList(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    using Kind = AcademicKind<Record>;
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    auto snapshot = co_await documents->runQuery(
        platform::Query(QString::fromLatin1(Kind::collection)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()));
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    std::vector<Record> records;
    for (const auto &doc : snapshot->docs) {
        auto record = Kind::read(calendarDocumentMap(doc.id, doc.data));
        if (!record) {
            co_return fail(record.error());
        }
        records.push_back(std::move(*record));
    }
    co_return records;
}

// The stored document of the school's record, or the kind's "not found".
template<typename Record>
QCoro::Task<Result<platform::DocumentSnapshot>> academicOwnDocument(std::shared_ptr<DocumentStore> documents,
                                                                    QString schoolId, QString id)
{
    using Kind = AcademicKind<Record>;
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    if (!isUsableDocumentId(id)) {
        co_return fail(GenericFailure(Kind::notFound()));
    }
    auto doc = co_await documents->get(academicPath(Kind::collection, id));
    if (!doc) {
        co_return fail(storeFailure(doc.error()));
    }
    if (!doc->exists || calendarSchoolOf(doc->data) != schoolId) {
        co_return fail(GenericFailure(Kind::notFound()));
    }
    co_return std::move(*doc);
}

template<typename Record>
QCoro::Task<Result<Record>> academicGet(std::shared_ptr<DocumentStore> documents, QString schoolId, QString id)
{
    auto doc = co_await academicOwnDocument<Record>(documents, schoolId, id);
    if (!doc) {
        co_return fail(doc.error());
    }
    co_return AcademicKind<Record>::read(calendarDocumentMap(doc->id, doc->data));
}

// The stored fields of a record: the JSON form without "id", dates as time stamps.
template<typename Record> Json academicStoredFields(const Record &record)
{
    Json json = AcademicKind<Record>::write(record);
    json.erase("id");
    json.erase("createdAt");
    json.erase("updatedAt");
    json["startDate"] = cloud::timestampValue(Timestamp::fromDateTime(record.startDate));
    json["endDate"] = cloud::timestampValue(Timestamp::fromDateTime(record.endDate));
    return json;
}

template<typename Record>
QCoro::Task<Result<Record>> academicCreate(std::shared_ptr<DocumentStore> documents, QString schoolId, Record record)
{
    using Kind = AcademicKind<Record>;
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    // The record's own id is not used: the database names the new document.
    const QString path = documents->newDocumentPath(QString::fromLatin1(Kind::collection));
    Json json = academicStoredFields(record);
    json["schoolId"] = schoolId.toStdString();
    json["createdAt"] = cloud::serverTimestamp();
    json["updatedAt"] = cloud::serverTimestamp();
    auto written = co_await documents->set(path, std::move(json));
    if (!written) {
        co_return fail(storeFailure(written.error()));
    }
    co_return co_await academicGet<Record>(documents, schoolId, platform::documentpath::documentId(path));
}

// The form's save of the record it opened (`opened`): only the fields it changed are written, held to their values
// then and to the version read, so another desk's change of another field stays.
template<typename Record>
QCoro::Task<Result<Record>> academicUpdate(std::shared_ptr<DocumentStore> documents, QString schoolId, Record opened,
                                           Record record)
{
    using Kind = AcademicKind<Record>;
    auto stored = co_await academicOwnDocument<Record>(documents, schoolId, record.id);
    if (!stored) {
        co_return fail(stored.error());
    }
    // "createdAt" and "schoolId" stay as stored.
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = academicPath(Kind::collection, record.id);
    change.what = QString::fromLatin1(Kind::what);
    change.opened = academicStoredFields(opened);
    change.edited = academicStoredFields(record);
    change.heldTo = [schoolId](const Json &held) -> std::optional<Failure> {
        if (calendarSchoolOf(held) != schoolId) {
            return GenericFailure(Kind::notFound());
        }
        return std::nullopt;
    };
    auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return co_await academicGet<Record>(documents, schoolId, record.id);
}

} // namespace

AcademicRepositoryImpl::AcademicRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

QCoro::Task<Result<std::vector<Term>>> AcademicRepositoryImpl::getTerms(AcademicQueryParams params)
{
    (void)params;
    return guardedResult(academicList<Term>(m_documents, m_schoolId));
}

QCoro::Task<Result<Term>> AcademicRepositoryImpl::getTermById(QString id)
{
    return guardedResult(academicGet<Term>(m_documents, m_schoolId, std::move(id)));
}

QCoro::Task<Result<Term>> AcademicRepositoryImpl::createTerm(Term term)
{
    return guardedResult(academicCreate<Term>(m_documents, m_schoolId, std::move(term)));
}

QCoro::Task<Result<Term>> AcademicRepositoryImpl::updateTerm(Term opened, Term term)
{
    return guardedResult(academicUpdate<Term>(m_documents, m_schoolId, std::move(opened), std::move(term)));
}

QCoro::Task<Result<std::vector<Exam>>> AcademicRepositoryImpl::getExams(AcademicQueryParams params)
{
    (void)params;
    return guardedResult(academicList<Exam>(m_documents, m_schoolId));
}

QCoro::Task<Result<Exam>> AcademicRepositoryImpl::getExamById(QString id)
{
    return guardedResult(academicGet<Exam>(m_documents, m_schoolId, std::move(id)));
}

QCoro::Task<Result<Exam>> AcademicRepositoryImpl::createExam(Exam exam)
{
    return guardedResult(academicCreate<Exam>(m_documents, m_schoolId, std::move(exam)));
}

QCoro::Task<Result<Exam>> AcademicRepositoryImpl::updateExam(Exam opened, Exam exam)
{
    return guardedResult(academicUpdate<Exam>(m_documents, m_schoolId, std::move(opened), std::move(exam)));
}

} // namespace veltra::academics
