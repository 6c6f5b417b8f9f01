#include "features/events_calendar/data/events_calendar_repository_impl.h"

#include "features/academics/data/academic_repository_impl.h"
#include "features/events_calendar/data/events_calendar_dtos.h"
#include "features/structure/data/detail/structure_store_access.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::events_calendar {

using academics::academicsNoSchoolFailure;
using academics::calendarDocumentMap;
using academics::calendarSchoolOf;
using platform::DocumentStore;
using veltra::guardedResult;
using structure::detail::isUsableDocumentId;
using structure::detail::storeFailure;

namespace {

// The non-empty text of a key, else nothing.
std::optional<QString> eventsAddressee(const Json &data, const char *key)
{
    const auto found = data.is_object() ? data.find(key) : data.end();
    if (!data.is_object() || found == data.end() || !found->is_string() || found->get<std::string>().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

bool eventsIsOwn(const Json &data, const QString &userId)
{
    return !userId.isEmpty() && eventsAddressee(data, "userId") == userId;
}

bool eventsIsSchoolNotice(const Json &data)
{
    return !eventsAddressee(data, "userId") && !eventsAddressee(data, "email");
}

QCoro::Task<Result<std::vector<SchoolEvent>>> eventsList(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    auto snapshot = co_await documents->runQuery(platform::Query(QString::fromLatin1(collections::kEvents))
                                                     .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()));
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    std::vector<SchoolEvent> events;
    for (const auto &doc : snapshot->docs) {
        auto dto = SchoolEventDto::fromJson(calendarDocumentMap(doc.id, doc.data));
        if (!dto) {
            co_return fail(dto.error());
        }
        events.push_back(dto->toDomain());
    }
    co_return events;
}

QCoro::Task<Result<std::vector<NotificationMessage>>> eventsNotifications(std::shared_ptr<DocumentStore> documents,
                                                                          QString schoolId, QString userId)
{
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    const QString collection = QString::fromLatin1(collections::kNotifications);
    auto snapshot = co_await documents->runQuery(
        platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()));
    if (!snapshot && snapshot.error().code == QLatin1String("permission-denied") && !userId.isEmpty()) {
        // A member who may not read other people's notifications of the school reads the own ones.
        snapshot = co_await documents->runQuery(
            platform::Query(collection).whereEqualTo(QStringLiteral("userId"), userId.toStdString()));
    }
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    std::vector<NotificationMessage> messages;
    for (const auto &doc : snapshot->docs) {
        if (calendarSchoolOf(doc.data) != schoolId || !(eventsIsOwn(doc.data, userId) || eventsIsSchoolNotice(doc.data))) {
            continue;
        }
        auto dto = NotificationMessageDto::fromJson(calendarDocumentMap(doc.id, doc.data));
        if (!dto) {
            co_return fail(dto.error());
        }
        messages.push_back(dto->toDomain());
    }
    co_return messages;
}

QCoro::Task<Result<EventsUnit>> eventsMarkRead(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                               QString userId, QString id)
{
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    const Failure notFound = GenericFailure(QStringLiteral("Notification not found"));
    if (!isUsableDocumentId(id)) {
        co_return fail(notFound);
    }
    const QString path = QString::fromLatin1(collections::kNotifications) + QLatin1Char('/') + id;
    auto doc = co_await documents->get(path);
    if (!doc) {
        co_return fail(storeFailure(doc.error()));
    }
    if (!doc->exists || calendarSchoolOf(doc->data) != schoolId) {
        co_return fail(notFound);
    }
    if (!eventsIsOwn(doc->data, userId)) {
        co_return fail(ServerFailure(QStringLiteral("Only your own notifications can be marked read")));
    }
    Json fields = Json::object();
    fields["isRead"] = true;
    auto written = co_await documents->update(path, std::move(fields));
    if (!written) {
        co_return fail(storeFailure(written.error()));
    }
    co_return EventsUnit {};
}

} // namespace

EventsCalendarRepositoryImpl::EventsCalendarRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                           QString userId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
    , m_userId(std::move(userId))
{
}

QCoro::Task<Result<std::vector<SchoolEvent>>> EventsCalendarRepositoryImpl::getEvents(EventQueryParams params)
{
    (void)params;
    return guardedResult(eventsList(m_documents, m_schoolId));
}

QCoro::Task<Result<std::vector<NotificationMessage>>> EventsCalendarRepositoryImpl::getNotifications()
{
    return guardedResult(eventsNotifications(m_documents, m_schoolId, m_userId));
}

QCoro::Task<Result<EventsUnit>> EventsCalendarRepositoryImpl::markNotificationAsRead(QString id)
{
    return guardedResult(eventsMarkRead(m_documents, m_schoolId, m_userId, std::move(id)));
}

} // namespace veltra::events_calendar
