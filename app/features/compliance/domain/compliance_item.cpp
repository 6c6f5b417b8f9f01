/*
 * Turns stored compliance documents into items and back, and derives from them the overdue state,
 * the dashboard figures and the storage names of evidence files. Reading goes through a few field
 * helpers that treat a missing or null field as absent; in an item's own text, list, number and
 * boolean fields a value of the wrong type throws, while dates and evidence versions fall back to
 * defaults. The current time decides whether an item is overdue, so the same document can read
 * differently from one day to the next. The summary works on items already read and asks each one
 * again whether it is overdue.
 */
#include "features/compliance/domain/compliance_item.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace veltra::compliance {

namespace {

// The position in each name and label array is the numeric value of the enum, so the enumerators
// and both arrays of a pair must keep the same order. The names are what gets stored: changing one
// makes existing documents fall to the default on reading.
constexpr std::array<const char *, 4> kPortalNames {"udise", "saras", "psp", "general"};
constexpr std::array<const char *, 4> kPortalLabels {"UDISE+", "CBSE SARAS", "PSP Portal", "General"};
constexpr std::array<const char *, 4> kStatusNames {"pending", "inProgress", "completed", "overdue"};
constexpr std::array<const char *, 4> kStatusLabels {"Pending", "In Progress", "Completed", "Overdue"};

QDateTime complianceNow()
{
    return Clock::instance().now();
}

// The returned pointer points into `data` and is valid just as long as `data` lives unchanged.
// Null counts as absent, so a field cleared to null gets the same default as one that was not
// written.
const Json *itemField(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return nullptr;
    }
    const auto it = data.find(key);
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

// Throwing gives up the whole item instead of replacing the mistyped value with a default, which a
// later save could write over the stored one.
[[noreturn]] void itemTypeError(const char *key, const Json &value, const char *expected)
{
    throw std::invalid_argument(std::string("compliance_items field \"") + key + "\" holds " + value.type_name()
                                + ", not " + expected);
}

std::optional<QString> itemText(const Json &data, const char *key)
{
    const Json *value = itemField(data, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        itemTypeError(key, *value, "text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// Unlike itemText this does not throw: text that does not parse, or a value that is neither text
// nor a timestamp, gives no date. A caller therefore cannot tell an unreadable date from a missing
// one.
std::optional<QDateTime> itemDate(const Json *value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        const auto parsed = Timestamp::parseIso(QString::fromStdString(value->get<std::string>()));
        return parsed ? std::optional<QDateTime>(parsed->toDateTime()) : std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(*value)) {
        return stamp->toDateTime();
    }
    return std::nullopt;
}

// Converts to local time first, so dates held in UTC and in local time are written in the same
// form.
QString itemIso(const QDateTime &dateTime)
{
    return toLocalIsoString(dateTime.toLocalTime());
}

} // namespace

// Accepts the stored name or the display label, matched exactly and with case: "saras" and "CBSE
// SARAS" both match at index 1 and give that portal, while "Saras" matches neither and ends as
// general.
CompliancePortal CompliancePortalX::from(const std::optional<QString> &text)
{
    if (text) {
        for (size_t i = 0; i < kPortalNames.size(); ++i) {
            if (*text == QLatin1String(kPortalNames[i]) || *text == QString::fromUtf8(kPortalLabels[i])) {
                return static_cast<CompliancePortal>(i);
            }
        }
    }
    return CompliancePortal::general;
}
QString CompliancePortalX::name(CompliancePortal portal) { return QString::fromLatin1(kPortalNames[size_t(portal)]); }
QString CompliancePortalX::label(CompliancePortal portal) { return QString::fromUtf8(kPortalLabels[size_t(portal)]); }

ComplianceItemStatus ComplianceItemStatusX::from(const std::optional<QString> &text)
{
    // Lower case and no spaces let names and labels meet: "In Progress" and "inProgress" both
    // become "inprogress". Underscores stay, hence the separate "in_progress" test. Missing or
    // unknown text ends as pending.
    QString t = text.value_or(QStringLiteral("pending")).toLower();
    t.remove(QLatin1Char(' '));
    if (t == QLatin1String("inprogress") || t == QLatin1String("in_progress")) {
        return ComplianceItemStatus::inProgress;
    }
    if (t == QLatin1String("completed") || t == QLatin1String("complete")) {
        return ComplianceItemStatus::completed;
    }
    if (t == QLatin1String("overdue") || t == QLatin1String("expired")) {
        return ComplianceItemStatus::overdue;
    }
    return ComplianceItemStatus::pending;
}
QString ComplianceItemStatusX::name(ComplianceItemStatus status)
{
    return QString::fromLatin1(kStatusNames[size_t(status)]);
}
QString ComplianceItemStatusX::label(ComplianceItemStatus status)
{
    return QString::fromLatin1(kStatusLabels[size_t(status)]);
}

// With 15 titles here, 13 for SARAS and 7 for PSP, the catalog has 35 items. Some titles occur in
// two lists ("Library", "Sports", "School Profile"), so a title identifies an item only together
// with its portal.
const QStringList &ComplianceCatalog::udiseItems()
{
    static const QStringList items {
        QStringLiteral("School Profile"), QStringLiteral("Infrastructure"), QStringLiteral("Teachers"),
        QStringLiteral("Students"),       QStringLiteral("Enrollment"),     QStringLiteral("Results"),
        QStringLiteral("Scholarships"),   QStringLiteral("Library"),        QStringLiteral("Labs"),
        QStringLiteral("Electricity"),    QStringLiteral("Internet"),       QStringLiteral("Toilets"),
        QStringLiteral("Boundary Wall"),  QStringLiteral("Sports"),         QStringLiteral("Transport")};
    return items;
}

const QStringList &ComplianceCatalog::sarasItems()
{
    static const QStringList items {
        QStringLiteral("Affiliation"),        QStringLiteral("Mandatory Documents"), QStringLiteral("Staff Qualification"),
        QStringLiteral("Teacher Ratio"),      QStringLiteral("Building Safety"),     QStringLiteral("Fire NOC"),
        QStringLiteral("Health Certificate"), QStringLiteral("Lab Details"),         QStringLiteral("Library"),
        QStringLiteral("Sports"),             QStringLiteral("Financial Records"),   QStringLiteral("Student Records"),
        QStringLiteral("Inspection Documents")};
    return items;
}

const QStringList &ComplianceCatalog::pspItems()
{
    static const QStringList items {QStringLiteral("School Profile"),        QStringLiteral("Staff"),
                                    QStringLiteral("Student Data"),          QStringLiteral("Scholarship"),
                                    QStringLiteral("Recognition"),           QStringLiteral("Financial Information"),
                                    QStringLiteral("Required Documents")};
    return items;
}

// Reads leniently: a field that is missing or of the wrong type keeps its default, so one damaged
// entry does not cost the item its other versions.
ComplianceDocumentVersion ComplianceDocumentVersion::fromMap(const Json &map)
{
    ComplianceDocumentVersion v;
    if (const Json *version = itemField(map, "version"); version && version->is_number()) {
        v.version = int(version->get<double>());
    }
    auto textOf = [&map](const char *key) {
        const Json *value = itemField(map, key);
        return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
    };
    v.fileName = textOf("fileName");
    v.storagePath = textOf("storagePath");
    v.downloadUrl = textOf("downloadUrl");
    // Without a readable upload date the time of reading stands in, so such a version shows a new
    // date at each read.
    v.uploadedAt = itemDate(itemField(map, "uploadedAt")).value_or(complianceNow());
    if (const Json *by = itemField(map, "uploadedBy"); by && by->is_string()) {
        v.uploadedBy = QString::fromStdString(by->get<std::string>());
    }
    return v;
}

Json ComplianceDocumentVersion::toMap() const
{
    Json out = Json::object();
    out["version"] = version;
    out["fileName"] = fileName.toStdString();
    out["storagePath"] = storagePath.toStdString();
    out["downloadUrl"] = downloadUrl.toStdString();
    out["uploadedAt"] = itemIso(uploadedAt).toStdString();
    // An unknown uploader leaves the key out, which fromMap reads back as no uploader.
    if (uploadedBy) {
        out["uploadedBy"] = uploadedBy->toStdString();
    }
    return out;
}

ComplianceItem ComplianceItem::fromFirestore(const QString &id, const Json &data)
{
    ComplianceItem item;
    item.id = id;
    item.schoolId = itemText(data, "schoolId").value_or(QString());
    item.portal = CompliancePortalX::from(itemText(data, "portal"));
    const auto title = itemText(data, "title");
    const auto category = itemText(data, "category");
    // Title and category stand in for each other. A document with just the category "Fire NOC"
    // gets that as its title too; with neither, the title is "Item" and the category stays empty.
    item.title = title ? *title : category.value_or(QStringLiteral("Item"));
    item.category = category ? *category : title.value_or(QString());
    item.remarks = itemText(data, "remarks").value_or(QString());
    item.responsiblePerson = itemText(data, "responsiblePerson").value_or(QString());
    // "expiryDate" is consulted when "deadline" is absent or null. A deadline that is present but
    // unreadable gives no deadline and does not fall back.
    const Json *deadline = itemField(data, "deadline");
    item.deadline = itemDate(deadline ? deadline : itemField(data, "expiryDate"));
    item.status = ComplianceItemStatusX::from(itemText(data, "status"));
    // A passed deadline overrides any stored status but completed. This has to come before the
    // progress default below, which depends on the status: an item stored as in progress, past its
    // deadline and without a percentage, gets 0 and not 50.
    if (item.status != ComplianceItemStatus::completed && item.deadline && *item.deadline < complianceNow()) {
        item.status = ComplianceItemStatus::overdue;
    }
    if (const Json *days = itemField(data, "reminderDays")) {
        if (!days->is_array()) {
            itemTypeError("reminderDays", *days, "a list");
        }
        // The defaults of the item are dropped once a list is stored, so a stored empty list means
        // no reminder days, while a missing field keeps the defaults.
        item.reminderDays.clear();
        for (const Json &day : *days) {
            if (!day.is_number()) {
                itemTypeError("reminderDays", day, "a number");
            }
            // Fractions are cut toward zero, so 7.9 becomes 7.
            item.reminderDays.append(day.is_number_integer() ? int(day.get<qint64>()) : int(std::trunc(day.get<double>())));
        }
    }
    if (const Json *documents = itemField(data, "documents")) {
        if (!documents->is_array()) {
            itemTypeError("documents", *documents, "a list");
        }
        for (const Json &version : *documents) {
            item.documents.append(ComplianceDocumentVersion::fromMap(version));
        }
    }
    if (const Json *progress = itemField(data, "progressPercent")) {
        // Stricter than the reminder days: a number stored as floating point, such as 50.0, is
        // refused. The range is not checked.
        if (!progress->is_number_integer()) {
            itemTypeError("progressPercent", *progress, "an integer");
        }
        item.progressPercent = int(progress->get<qint64>());
    } else {
        item.progressPercent = item.status == ComplianceItemStatus::completed ? 100
            : item.status == ComplianceItemStatus::inProgress                 ? 50
                                                                               : 0;
    }
    if (const Json *demo = itemField(data, "isDemo")) {
        if (!demo->is_boolean()) {
            itemTypeError("isDemo", *demo, "a boolean");
        }
        item.isDemo = demo->get<bool>();
    }
    item.createdAt = itemDate(itemField(data, "createdAt"));
    item.updatedAt = itemDate(itemField(data, "updatedAt"));
    return item;
}

// The id is not part of the map, and an absent deadline or creation date is left out rather than
// written as null. The status goes out as it stands in the item, including an overdue that
// fromFirestore derived from the deadline.
Json ComplianceItem::toFirestore() const
{
    Json out = Json::object();
    out["schoolId"] = schoolId.toStdString();
    out["portal"] = CompliancePortalX::name(portal).toStdString();
    out["title"] = title.toStdString();
    out["category"] = category.toStdString();
    out["status"] = ComplianceItemStatusX::name(status).toStdString();
    out["remarks"] = remarks.toStdString();
    out["responsiblePerson"] = responsiblePerson.toStdString();
    if (deadline) {
        out["deadline"] = itemIso(*deadline).toStdString();
    }
    Json days = Json::array();
    for (const int day : reminderDays) {
        days.push_back(day);
    }
    out["reminderDays"] = std::move(days);
    Json versions = Json::array();
    for (const ComplianceDocumentVersion &version : documents) {
        versions.push_back(version.toMap());
    }
    out["documents"] = std::move(versions);
    out["progressPercent"] = progressPercent;
    out["isDemo"] = isDemo;
    // Stamped with the current time, not with the item's own updatedAt, so two calls on an
    // unchanged item can differ.
    out["updatedAt"] = itemIso(complianceNow()).toStdString();
    if (createdAt) {
        out["createdAt"] = itemIso(*createdAt).toStdString();
    }
    return out;
}

// The deadline outranks the status: an item marked overdue whose deadline lies ahead is not
// overdue. The status decides just when there is no deadline.
bool ComplianceItem::isOverdue() const
{
    if (status == ComplianceItemStatus::completed) {
        return false;
    }
    if (!deadline) {
        return status == ComplianceItemStatus::overdue;
    }
    return *deadline < complianceNow();
}

ComplianceDashboardSummary ComplianceDashboardSummary::fromItems(const QList<ComplianceItem> &items)
{
    ComplianceDashboardSummary s;
    int inProgress = 0;
    int waiting = 0;
    for (const ComplianceItem &item : items) {
        const bool overdue = item.isOverdue();
        if (item.status == ComplianceItemStatus::completed) {
            ++s.completed;
        }
        if (overdue) {
            ++s.overdue;
        }
        // Work in progress counts as pending even past its deadline, and is then in the overdue
        // count as well, so completed, pending and overdue can add up to more than the total.
        if (item.status == ComplianceItemStatus::inProgress) {
            ++inProgress;
        } else if (item.status != ComplianceItemStatus::completed && !overdue) {
            ++waiting;
        }
        // Requiring a deadline here is what allows the sort below to dereference it unchecked.
        if (item.deadline && item.status != ComplianceItemStatus::completed && !overdue) {
            s.upcoming.append(item);
        }
    }
    s.pending = waiting + inProgress;
    s.total = int(items.size());
    s.completionPercent = s.total == 0 ? 0.0 : s.completed * 100.0 / s.total;
    // Sorting has to precede the cut to ten, so that the nearest deadlines remain. Items with
    // equal deadlines keep their order from the list.
    std::stable_sort(s.upcoming.begin(), s.upcoming.end(),
                     [](const ComplianceItem &a, const ComplianceItem &b) { return *a.deadline < *b.deadline; });
    if (s.upcoming.size() > 10) {
        s.upcoming.resize(10);
    }
    // The tests run from worst to best. Of 10 items, 7 completed and none overdue give 70 percent
    // and Low; one overdue makes it Medium, and with 3 completed it is High. An empty list has 0
    // percent and is therefore High.
    if (s.overdue > 3 || s.completionPercent < 40) {
        s.risk = QStringLiteral("High");
    } else if (s.overdue > 0 || s.completionPercent < 70) {
        s.risk = QStringLiteral("Medium");
    } else {
        s.risk = QStringLiteral("Low");
    }
    return s;
}

// Replaces path separators, spaces and other signs one for one, so the result stays a single path
// segment: "Fire NOC (2).pdf" becomes "Fire_NOC__2_.pdf". Letters of any script are kept.
// Different names can give the same result, as "a b" and "a_b" do, so it is not a unique key.
QString safeStorageName(const QString &fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        const bool keep = c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('-');
        out.append(keep ? c : QLatin1Char('_'));
    }
    // A name of dots alone, such as "..", would pass the filter unchanged and could be taken for a
    // folder reference in a path.
    if (out.isEmpty() || std::all_of(out.begin(), out.end(), [](QChar c) { return c == QLatin1Char('.'); })) {
        return QStringLiteral("file");
    }
    return out;
}

} // namespace veltra::compliance
