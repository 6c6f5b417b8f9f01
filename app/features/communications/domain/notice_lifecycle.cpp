/*
 * Holds the rules for a notice's life: which status changes are allowed, when a notice is due or
 * expired, which roles see it, and how inbox rows are ordered. NoticeLifecycle carries the stored
 * state to and from JSON, and the engine's methods judge it without changing it. Visibility builds
 * on the due and expiry checks and ends with the audience match. The overloads without a time take
 * it from the shared Clock and pass it on, so one call uses a single moment throughout.
 */
#include "features/communications/domain/notice_lifecycle.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/safe_date.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace veltra::communications {

namespace {

// Indexed by the numeric value of NoticeLifecycleStatus, so the order must follow the enumeration:
// draft is 0, scheduled 4, expired 5. These texts are also what is stored; changing one would make
// documents holding the old text read as published.
constexpr std::array<const char *, 6> kLifecycleStatusNames {"draft",    "pendingApproval", "published",
                                                              "archived", "scheduled",       "expired"};

Json lifecycleList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &entry : list) {
        array.push_back(entry.toStdString());
    }
    return array;
}

// More lenient than the lists of a notice: null counts as absent, and an element that is not a
// text is kept as its JSON form, so the number 7 becomes "7".
QStringList lifecycleReadList(const Json &json, const char *key)
{
    QStringList list;
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return list;
    }
    if (!it->is_array()) {
        throw NoticeFormatError(std::string("Lifecycle field \"") + key + "\" is not a list");
    }
    for (const Json &element : *it) {
        list.append(element.is_string() ? QString::fromStdString(element.get<std::string>())
                                        : QString::fromStdString(element.dump()));
    }
    return list;
}

// Absent and null both give nothing, but an empty text is a value. The defaults in fromJson
// therefore do not replace it: a stored "scope" of "" stays empty instead of becoming "school".
std::optional<QString> lifecycleOptionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw NoticeFormatError(std::string("Lifecycle field \"") + key + "\" is not a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QDateTime> lifecycleDate(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    return SafeDate::tryParse(*it, QString::fromLatin1(key));
}

// Writes an explicit null for a missing date, so the key is there in every document; lifecycleDate
// reads that null back as no date.
Json lifecycleDateJson(const std::optional<QDateTime> &date)
{
    return date ? Json(date->toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
}

Json lifecycleTextJson(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

QString noticeLifecycleStatusName(NoticeLifecycleStatus status)
{
    // There is no range check: the status must be one of the enumerators, as a number cast from
    // elsewhere could index past the table.
    return QString::fromLatin1(kLifecycleStatusNames[size_t(status)]);
}

NoticeLifecycleStatus noticeLifecycleStatusFromName(const QString &name)
{
    for (size_t i = 0; i < kLifecycleStatusNames.size(); ++i) {
        // The comparison is case-sensitive, so "Draft" does not match "draft" and falls through to
        // published.
        if (name == QLatin1String(kLifecycleStatusNames[i])) {
            return NoticeLifecycleStatus(i);
        }
    }
    return NoticeLifecycleStatus::published;
}

Json NoticeLifecycle::toJson() const
{
    Json json = Json::object();
    json["noticeId"] = noticeId.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["status"] = noticeLifecycleStatusName(status).toStdString();
    json["scope"] = scope.toStdString();
    json["departmentIds"] = lifecycleList(departmentIds);
    json["classIds"] = lifecycleList(classIds);
    json["sectionIds"] = lifecycleList(sectionIds);
    json["roleAudience"] = lifecycleList(roleAudience);
    json["expiresAt"] = lifecycleDateJson(expiresAt);
    json["scheduledAt"] = lifecycleDateJson(scheduledAt);
    json["publishedAt"] = lifecycleDateJson(publishedAt);
    json["approvedBy"] = lifecycleTextJson(approvedBy);
    json["createdBy"] = lifecycleTextJson(createdBy);
    json["pinned"] = pinned;
    json["priority"] = priority.toStdString();
    return json;
}

NoticeLifecycle NoticeLifecycle::fromJson(const Json &json)
{
    if (!json.is_object()) {
        throw NoticeFormatError("A lifecycle is not a map");
    }
    NoticeLifecycle lifecycle;
    // The "id" key stands in when "noticeId" is absent or null. The argument of value_or is
    // evaluated in either case, so an "id" that is not a text throws even when "noticeId" is
    // present.
    lifecycle.noticeId = lifecycleOptionalText(json, "noticeId").value_or(lifecycleOptionalText(json, "id").value_or(QString()));
    lifecycle.schoolId = lifecycleOptionalText(json, "schoolId").value_or(QString());
    // A missing status becomes an empty name and so reads as published, whereas a NoticeLifecycle
    // made in code starts as draft.
    lifecycle.status = noticeLifecycleStatusFromName(lifecycleOptionalText(json, "status").value_or(QString()));
    lifecycle.scope = lifecycleOptionalText(json, "scope").value_or(QStringLiteral("school"));
    lifecycle.departmentIds = lifecycleReadList(json, "departmentIds");
    lifecycle.classIds = lifecycleReadList(json, "classIds");
    lifecycle.sectionIds = lifecycleReadList(json, "sectionIds");
    lifecycle.roleAudience = lifecycleReadList(json, "roleAudience");
    lifecycle.expiresAt = lifecycleDate(json, "expiresAt");
    lifecycle.scheduledAt = lifecycleDate(json, "scheduledAt");
    lifecycle.publishedAt = lifecycleDate(json, "publishedAt");
    lifecycle.approvedBy = lifecycleOptionalText(json, "approvedBy");
    lifecycle.createdBy = lifecycleOptionalText(json, "createdBy");
    const auto pinned = json.find("pinned");
    if (pinned != json.end() && !pinned->is_null()) {
        if (!pinned->is_boolean()) {
            throw NoticeFormatError("Lifecycle field \"pinned\" is not a flag");
        }
        lifecycle.pinned = pinned->get<bool>();
    }
    lifecycle.priority = lifecycleOptionalText(json, "priority").value_or(QStringLiteral("Normal"));
    return lifecycle;
}

// Leaving out the time or the approver keeps the old value, so this method cannot clear either of
// them. It does not check the move itself; that is what validateTransition is for.
NoticeLifecycle NoticeLifecycle::copyWith(NoticeLifecycleStatus newStatus, std::optional<QDateTime> newPublishedAt,
                                          std::optional<QString> newApprovedBy) const
{
    NoticeLifecycle copy = *this;
    copy.status = newStatus;
    if (newPublishedAt) {
        copy.publishedAt = newPublishedAt;
    }
    if (newApprovedBy) {
        copy.approvedBy = newApprovedBy;
    }
    return copy;
}

std::optional<QString> CommunicationPlatformEngine::validateTransition(NoticeLifecycleStatus from,
                                                                       NoticeLifecycleStatus to) const
{
    using S = NoticeLifecycleStatus;
    // Staying in the same status is allowed, so repeating an action such as publishing is not an
    // error.
    if (from == to) {
        return std::nullopt;
    }
    bool allowed = false;
    // An archived notice can only return to draft, so publishing it again takes two moves,
    // archived to draft and draft to published. A published one cannot go back to draft directly.
    // No case allows a move into expired from another status. An enumerator added without a case
    // here would have its moves to other statuses refused, because allowed starts as false.
    switch (from) {
    case S::draft:
        allowed = to == S::pendingApproval || to == S::scheduled || to == S::published || to == S::archived;
        break;
    case S::pendingApproval:
    case S::scheduled:
        allowed = to == S::published || to == S::draft || to == S::archived;
        break;
    case S::published:
    case S::expired:
        allowed = to == S::archived;
        break;
    case S::archived:
        allowed = to == S::draft;
        break;
    }
    if (allowed) {
        return std::nullopt;
    }
    return QStringLiteral("Invalid transition ") + noticeLifecycleStatusName(from) + QStringLiteral(" \u2192 ")
        + noticeLifecycleStatusName(to);
}

bool CommunicationPlatformEngine::isExpired(const NoticeLifecycle &lifecycle, const QDateTime &now) const
{
    // Negating "later than" makes the boundary count: with an expiry of 10:00 the notice is
    // already expired at exactly 10:00. Without an expiry the answer is false.
    return lifecycle.expiresAt && !(*lifecycle.expiresAt > now);
}

bool CommunicationPlatformEngine::isDueToPublish(const NoticeLifecycle &lifecycle, const QDateTime &now) const
{
    // Only a scheduled notice can be due, so a draft that holds a past scheduledAt is not.
    if (lifecycle.status != NoticeLifecycleStatus::scheduled) {
        return false;
    }
    // A scheduled notice without a time is due at once, and one whose time equals now is due as
    // well.
    return !lifecycle.scheduledAt || !(*lifecycle.scheduledAt > now);
}

bool CommunicationPlatformEngine::isDueToPublish(const NoticeLifecycle &lifecycle) const
{
    return isDueToPublish(lifecycle, Clock::instance().now());
}

bool CommunicationPlatformEngine::isVisibleToAudience(const std::optional<NoticeLifecycle> &lifecycle,
                                                      const Notice &notice, const QString &role,
                                                      const QDateTime &now) const
{
    using S = NoticeLifecycleStatus;
    if (lifecycle) {
        const S status = lifecycle->status;
        // These statuses hide the notice whatever its dates or audience say.
        if (status == S::draft || status == S::pendingApproval || status == S::archived) {
            return false;
        }
        // Once its time has come a scheduled notice is shown even though its status still says
        // scheduled, so visibility does not wait for the status to be updated.
        if (status == S::scheduled && !isDueToPublish(*lifecycle, now)) {
            return false;
        }
        // Checked for each status that got this far, so a published notice disappears at its
        // expiry without a status change.
        if (isExpired(*lifecycle, now)) {
            return false;
        }
    }
    return audienceMatches(notice.audience, role);
}

bool CommunicationPlatformEngine::isVisibleToAudience(const std::optional<NoticeLifecycle> &lifecycle,
                                                      const Notice &notice, const QString &role) const
{
    return isVisibleToAudience(lifecycle, notice, role, Clock::instance().now());
}

// Compares lower-case texts by the words they contain, so plurals and compound names match: the
// audience "Students" fits the role "student". A failed test falls through to the next, so a label
// naming two groups, such as "Teachers and Parents", admits either.
bool CommunicationPlatformEngine::audienceMatches(const QString &audienceLabel, const QString &roleName)
{
    const QString audience = audienceLabel.toLower();
    const QString role = roleName.toLower();
    const auto has = [](const QString &text, const char *part) { return text.contains(QLatin1String(part)); };
    if (audience == QLatin1String("all") || audience.isEmpty()) {
        return true;
    }
    if (has(audience, "student") && has(role, "student")) {
        return true;
    }
    // A role containing "class" counts as a teacher here even without the word "teacher" in its
    // name.
    if (has(audience, "teacher") && (has(role, "teacher") || has(role, "class"))) {
        return true;
    }
    if (has(audience, "parent") && has(role, "parent")) {
        return true;
    }
    // Staff covers several roles: "schoolAdmin" becomes "schooladmin", contains "admin" and so
    // sees a notice for "Staff". The reverse does not hold, as an "Admin" notice needs "admin" in
    // the role.
    if (has(audience, "staff")
        && (has(role, "staff") || has(role, "admin") || has(role, "hr") || has(role, "accountant"))) {
        return true;
    }
    if (has(audience, "admin") && has(role, "admin")) {
        return true;
    }
    // A label with none of the words above has to equal the whole role name, ignoring case.
    return audience == role;
}

// Case is ignored, so "Urgent" and "high" both weigh 3 and "Normal" weighs 2. Anything else,
// including an empty or unknown label, weighs 1 and sorts last.
int CommunicationPlatformEngine::priorityWeight(const QString &priority)
{
    const QString label = priority.toLower();
    if (label == QLatin1String("high") || label == QLatin1String("urgent")) {
        return 3;
    }
    return label == QLatin1String("normal") ? 2 : 1;
}

QList<UnifiedInboxItem> CommunicationPlatformEngine::sortInbox(const QList<UnifiedInboxItem> &items) const
{
    QList<UnifiedInboxItem> sorted = items;
    // Each key decides only when the ones before it are equal: a pinned row of weight 1 comes
    // before an unpinned urgent one, and dates matter only between rows of the same pin state and
    // weight. Rows equal in all three compare false both ways, as the sort requires, and the
    // stable sort keeps them in their incoming order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const UnifiedInboxItem &a, const UnifiedInboxItem &b) {
        if (a.pinned != b.pinned) {
            return a.pinned;
        }
        const int wa = priorityWeight(a.priority);
        const int wb = priorityWeight(b.priority);
        if (wa != wb) {
            return wa > wb;
        }
        return a.createdAt > b.createdAt;
    });
    return sorted;
}

} // namespace veltra::communications
