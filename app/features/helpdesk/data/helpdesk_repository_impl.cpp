#include "features/helpdesk/data/helpdesk_repository_impl.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::helpdesk {

namespace {

template<typename T>
QCoro::Task<Result<QList<T>>> registerRead(std::shared_ptr<platform::DocumentStore> documents, HelpdeskViewer viewer,
                                           QString collection)
{
    if (viewer.schoolId.isEmpty()) {
        co_return QList<T> {};
    }
    try {
        platform::Query query
            = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json(viewer.schoolId.toStdString()));
        if (!viewer.seesAll) {
            query = query.whereEqualTo(QStringLiteral("userId"), Json(viewer.uid.toStdString()));
        }
        auto snapshot = co_await documents->runQuery(query);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        QList<T> records;
        for (const auto &document : snapshot->docs) {
            Json data = document.data;
            data["id"] = document.id.toStdString();
            records.append(T::fromJson(data));
        }
        co_return records;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<void>> registerWrite(std::shared_ptr<platform::DocumentStore> documents, HelpdeskViewer viewer,
                                        QString collection, QString id, Json data)
{
    if (viewer.schoolId.isEmpty()) {
        co_return fail(ServerFailure(kRegisterNeedsSchool));
    }
    try {
        data["schoolId"] = viewer.schoolId.toStdString();
        data["userId"] = viewer.uid.toStdString();
        auto written = co_await documents->set(collection + QLatin1Char('/') + id, data, platform::SetOptions {true});
        if (!written) {
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// A stored field's value, null when the entry does not hold it.
Json storedValue(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it == data.end() ? Json() : *it;
}

std::optional<QString> textOf(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return std::nullopt;
}

Failure updateFailure(const platform::PlatformError &error)
{
    if (error.is("not-found")) {
        return GenericFailure(kRegisterEntryGone);
    }
    if (error.is("failed-precondition")) {
        return GenericFailure(kRegisterEntryChanged);
    }
    if (error.is("permission-denied")) {
        return GenericFailure(kRegisterUpdateNeedsAdmin);
    }
    return ServerFailure(error.toString());
}

} // namespace

HelpdeskRepositoryImpl::HelpdeskRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                               HelpdeskViewer viewer)
    : m_documents(std::move(documents))
    , m_viewer(std::move(viewer))
{
}

QCoro::Task<Result<QList<Complaint>>> HelpdeskRepositoryImpl::getComplaints()
{
    return registerRead<Complaint>(m_documents, m_viewer, QString::fromLatin1(kComplaints));
}

QCoro::Task<Result<void>> HelpdeskRepositoryImpl::saveComplaint(Complaint complaint)
{
    return registerWrite(m_documents, m_viewer, QString::fromLatin1(kComplaints), complaint.id, complaint.toJson());
}

QCoro::Task<Result<QList<Suggestion>>> HelpdeskRepositoryImpl::getSuggestions()
{
    return registerRead<Suggestion>(m_documents, m_viewer, QString::fromLatin1(kSuggestions));
}

QCoro::Task<Result<void>> HelpdeskRepositoryImpl::saveSuggestion(Suggestion suggestion)
{
    return registerWrite(m_documents, m_viewer, QString::fromLatin1(kSuggestions), suggestion.id, suggestion.toJson());
}

QCoro::Task<Result<QList<ServiceRequest>>> HelpdeskRepositoryImpl::getServiceRequests()
{
    return registerRead<ServiceRequest>(m_documents, m_viewer, QString::fromLatin1(kServiceRequests));
}

QCoro::Task<Result<void>> HelpdeskRepositoryImpl::saveServiceRequest(ServiceRequest request)
{
    return registerWrite(m_documents, m_viewer, QString::fromLatin1(kServiceRequests), request.id, request.toJson());
}

QCoro::Task<Result<void>> HelpdeskRepositoryImpl::updateStatus(HelpdeskRegister which, HelpdeskStatusChange change)
{
    if (m_viewer.schoolId.isEmpty()) {
        co_return fail(ServerFailure(kRegisterNeedsSchool));
    }
    if (!m_viewer.seesAll) {
        co_return fail(GenericFailure(kRegisterUpdateNeedsAdmin));
    }
    const QString status = change.status.trimmed();
    if (status.isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Choose a status.")));
    }
    const QString remark = change.remark.trimmed();
    const char *collection = which == HelpdeskRegister::complaints ? kComplaints
        : which == HelpdeskRegister::suggestions                   ? kSuggestions
                                                                   : kServiceRequests;
    const char *remarkField = which == HelpdeskRegister::complaints ? "resolutionNotes" : "remarks";
    const QString path = QString::fromLatin1(collection) + QLatin1Char('/') + change.id;
    Json fields = Json::object();
    fields["status"] = status.toStdString();
    if (which == HelpdeskRegister::complaints) {
        fields["resolvedDate"] = complaintIsOpen(status)
            ? Json()
            : Json(Timestamp::fromMicros(Clock::instance().nowMicros()).toLocalIso().toStdString());
    }
    try {
        auto read = co_await m_documents->get(path);
        if (!read) {
            co_return fail(updateFailure(read.error()));
        }
        if (!read->exists) {
            co_return fail(GenericFailure(kRegisterEntryGone));
        }
        // The answer is given to the status and remark the office saw; the entry as stored now must still hold
        // them, and the commit holds each to the value read here.
        const Json storedStatus = storedValue(read->data, "status");
        const Json storedRemark = storedValue(read->data, remarkField);
        if (textOf(storedStatus).value_or(QStringLiteral("Pending")) != change.openedStatus
            || textOf(storedRemark).value_or(QString()) != change.openedRemark) {
            co_return fail(GenericFailure(kRegisterEntryChanged));
        }
        // An update, never a set: the entry must exist, and its school and submitter are not touched. It is held
        // to the version read, so that a status or remark another desk gave since refuses it.
        fields[remarkField] = remark.isEmpty() ? Json() : Json(remark.toStdString());
        const auto version = read->data.find(platform::documentsemantics::kSyncRevisionField);
        platform::WriteOperation statusWrite;
        statusWrite.kind = platform::WriteOperation::Kind::Update;
        statusWrite.path = path;
        statusWrite.data = std::move(fields);
        statusWrite.precondition
            = platform::WritePrecondition {true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField),
                                           version != read->data.end() ? *version : Json()};
        platform::WriteBatch batch;
        batch.write(std::move(statusWrite));
        auto written = co_await m_documents->commit(std::move(batch));
        if (!written) {
            co_return fail(updateFailure(written.error()));
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::helpdesk
