#include "features/helpdesk/data/helpdesk_repository_impl.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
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
    Json fields = Json::object();
    fields["status"] = status.toStdString();
    if (which == HelpdeskRegister::complaints) {
        fields["resolutionNotes"] = remark.isEmpty() ? Json() : Json(remark.toStdString());
        fields["resolvedDate"] = complaintIsOpen(status)
            ? Json()
            : Json(Timestamp::fromMicros(Clock::instance().nowMicros()).toLocalIso().toStdString());
    } else {
        fields["remarks"] = remark.isEmpty() ? Json() : Json(remark.toStdString());
    }
    try {
        // An update, never a set: the entry must exist, and its school and submitter are not touched.
        auto written = co_await m_documents->update(QString::fromLatin1(collection) + QLatin1Char('/') + change.id,
                                                    std::move(fields));
        if (!written) {
            if (written.error().is("not-found")) {
                co_return fail(GenericFailure(QStringLiteral("This entry was removed; the register is read again.")));
            }
            if (written.error().is("permission-denied")) {
                co_return fail(GenericFailure(kRegisterUpdateNeedsAdmin));
            }
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::helpdesk
