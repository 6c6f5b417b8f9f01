/*
 * Loads what the dashboards list: recent activities of the platform or of one school, and one card
 * per class. The three loaders are free coroutines without shared state; the store and the current
 * time come from the caller, and a read that finally fails becomes a ServerFailure. The activity
 * loaders ask for the back end's order first and fall back to an unordered read sorted here. The
 * class loader merges documents of the same name, looks up substitutes for the teachers that
 * remain, then sorts.
 */
#include "features/analytics/data/dashboard_data.h"

#include "features/analytics/domain/executive_analytics_engine.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace veltra::analytics {

using platform::Query;

namespace {

void dashboardNewestFirst(std::vector<ActivityItem> &items)
{
    // Stable, so activities with the same timestamp keep the order in which the store returned
    // them.
    std::stable_sort(items.begin(), items.end(),
                     [](const ActivityItem &a, const ActivityItem &b) { return a.timestamp > b.timestamp; });
}

std::vector<ActivityItem> dashboardItems(const platform::QuerySnapshot &snapshot, const QDateTime &now)
{
    std::vector<ActivityItem> items;
    for (const auto &doc : snapshot.docs) {
        items.push_back(ActivityItem::fromJson(doc.data, now));
    }
    return items;
}

// The first present field as trimmed text (numbers in their text form); none when none is present.
std::optional<QString> dashboardText(const Json &map, std::initializer_list<const char *> fields)
{
    // A null field is passed over like a missing one, but an empty string counts as present and
    // ends the search. A number goes through dump(), so a stored 12 gives "12".
    for (const char *field : fields) {
        const auto it = map.find(field);
        if (it == map.end() || it->is_null()) {
            continue;
        }
        return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    }
    return std::nullopt;
}

QString dashboardClassKey(const QString &name)
{
    // Lower case and single blanks give "Class  5" and "class 5" the same key. The ends are not
    // trimmed here; the caller passes a trimmed name.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return name.toLower().replace(blanks, QStringLiteral(" "));
}

} // namespace

Json ClassCard::toMap() const
{
    // The two optional ids are left out when unset instead of being written as null, so a reader
    // has to test for the key.
    Json map = Json::object();
    map["grade"] = grade.toStdString();
    map["teacher"] = teacher.toStdString();
    map["students"] = students;
    map["color"] = color;
    if (classTeacherId) {
        map["classTeacherId"] = classTeacherId->toStdString();
    }
    map["substituteTeacher"] = substituteTeacher.toStdString();
    if (effectiveTeacherId) {
        map["effectiveTeacherId"] = effectiveTeacherId->toStdString();
    }
    return map;
}

QCoro::Task<Result<std::vector<ActivityItem>>> loadPlatformActivities(std::shared_ptr<platform::DocumentStore> store,
                                                                      QDateTime now)
{
    const Query all(QStringLiteral("platform_activities"));
    auto ordered = co_await store->runQuery(all.orderBy(QStringLiteral("timestamp"), true).limit(10));
    if (ordered) {
        co_return dashboardItems(*ordered, now);
    }
    // The error of the ordered query is dropped; the caller sees a failure only when this simpler
    // query fails as well.
    auto plain = co_await store->runQuery(all.limit(10));
    if (!plain) {
        co_return fail(ServerFailure(plain.error().toString()));
    }
    auto items = dashboardItems(*plain, now);
    dashboardNewestFirst(items);
    co_return items;
}

QCoro::Task<Result<std::vector<ActivityItem>>> loadSchoolActivities(std::shared_ptr<platform::DocumentStore> store,
                                                                    QString schoolId, QDateTime now)
{
    if (schoolId.trimmed().isEmpty()) {
        co_return std::vector<ActivityItem> {};
    }
    // The newest first: every audited step of the school adds one, so after a day's work the first thirty in
    // the store's order are not the latest. Read as stored when the ordered query is not answered.
    const Query school = Query(QStringLiteral("activities")).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    auto read = co_await store->runQuery(school.orderBy(QStringLiteral("timestamp"), true).limit(10));
    if (!read) {
        read = co_await store->runQuery(school.limit(30));
    }
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    auto items = dashboardItems(*read, now);
    dashboardNewestFirst(items);
    // Matters after the fallback, which may bring up to thirty. The cut must follow the sort, or
    // newer items could be lost.
    if (items.size() > 10) {
        items.resize(10);
    }
    co_return items;
}

QCoro::Task<Result<std::vector<ClassCard>>> loadSchoolClassCards(std::shared_ptr<platform::DocumentStore> store,
                                                                 QString schoolId, QDateTime now)
{
    if (schoolId.trimmed().isEmpty()) {
        co_return std::vector<ClassCard> {};
    }
    auto read = co_await store->runQuery(
        Query(QStringLiteral("classes")).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()));
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    std::vector<ClassCard> cards;
    std::vector<QString> keys;
    for (const auto &doc : read->docs) {
        // Documents with neither field become "Unknown" and so merge into one card; a name that is
        // present but blank drops the document.
        const QString name = dashboardText(doc.data, {"name", "className"}).value_or(QStringLiteral("Unknown")).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        ClassCard card;
        card.grade = name;
        // contains() comes first because operator[] on a const Json must not be given a missing
        // key. The count is cut toward zero: 31.9 gives 31, and a value that is no number gives 0.
        const auto count = doc.data.contains("studentCount")
            ? ExecutiveAnalyticsEngine::numberFromValue(&doc.data["studentCount"])
            : std::nullopt;
        card.students = count ? qint64(std::trunc(*count)) : 0;
        card.teacher = dashboardText(doc.data, {"classTeacherName", "teacherName"}).value_or(QStringLiteral("No Teacher"));
        card.classTeacherId = dashboardText(doc.data, {"classTeacherId", "teacherId", "primaryTeacherId"});
        card.substituteTeacher = dashboardText(doc.data, {"substituteTeacher"}).value_or(QStringLiteral("—"));
        const QString key = dashboardClassKey(name);
        // keys[i] belongs to cards[i], so both grow together and a position found in one indexes
        // the other. With counts 28, 30 and 30 under one name, the second document's card stays,
        // since only a larger count replaces it.
        const auto same = std::find(keys.begin(), keys.end(), key);
        if (same == keys.end()) {
            keys.push_back(key);
            cards.push_back(std::move(card));
        } else if (card.students > cards[size_t(same - keys.begin())].students) {
            cards[size_t(same - keys.begin())] = std::move(card);
        }
    }

    QStringList teacherIds;
    for (const ClassCard &card : cards) {
        if (card.classTeacherId && !card.classTeacherId->isEmpty()) {
            teacherIds << *card.classTeacherId;
        }
    }
    if (!teacherIds.isEmpty()) {
        teachers::TeacherSubstituteService substitutes(store, schoolId);
        const auto covers = co_await substitutes.resolveMap(teacherIds, now);
        for (ClassCard &card : cards) {
            if (!card.classTeacherId || card.classTeacherId->isEmpty()) {
                continue;
            }
            const auto cover = covers.value(*card.classTeacherId);
            const QString substitute = cover ? cover->substituteTeacherId.value_or(QString()) : QString();
            if (substitute.isEmpty()) {
                continue;
            }
            // The card receives the substitute's id here, in place of the stored text or the dash.
            // effectiveTeacherId stays unset when the substitute is the class teacher.
            card.substituteTeacher = substitute;
            if (substitute != *card.classTeacherId) {
                card.effectiveTeacherId = substitute;
            }
        }
    }

    // Has to stay behind the merge, because sorting breaks the match between keys and cards. Equal
    // ranks fall back to a case-sensitive comparison of the names.
    std::stable_sort(cards.begin(), cards.end(), [](const ClassCard &a, const ClassCard &b) {
        const int ra = classSortRank(a.grade);
        const int rb = classSortRank(b.grade);
        return ra != rb ? ra < rb : a.grade < b.grade;
    });
    co_return cards;
}

} // namespace veltra::analytics
