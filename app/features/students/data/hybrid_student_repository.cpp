#include "features/students/data/hybrid_student_repository.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"
#include "core/database/local_database.h"
#include "core/database/sorted_page.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/field_change.h"
#include "core/sync/sync_queue_store.h"
#include "features/students/data/student_dto.h"
#include "features/students/data/student_repository_impl.h"
#include "features/students/domain/student_class_key.h"
#include "features/students/domain/student_list_rules.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <memory_resource>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace veltra::students {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

enum class HybridBulkKind { archive, restore, remove };

StudentListRules hybridRules(std::shared_ptr<QSet<QString>> classIds)
{
    StudentListRules rules;
    rules.applyEmptyPlacementFilters = true;
    rules.trimSearch = false;
    rules.searchId = false;
    rules.customValues = desktop::EntityExtrasStore::valueTexts;
    rules.classForm = [classIds](const QString &value) { return StudentClassKey::storedForm(value, *classIds); };
    return rules;
}

QString hybridCacheKey(const QString &schoolId)
{
    return cache::CacheKeys::schoolScoped(cache::CacheKeys::students, schoolId);
}

Json hybridText(const QString &text)
{
    return Json(text.toStdString());
}

// studentFromMap of a local row's record (`isRow`) or of a payload, read by the batch's reader; plain
// records are read where they lie rather than normalised into a copy first.
Student hybridReadStudent(StudentBatchReader &reader, const Json &map, bool isRow)
{
    Student student;
    if (isRow) {
        if (const auto view = EntityJsonCodec::domainView(map)) {
            student = reader.read(*view->map, view->id);
            desktop::EntityExtrasStore::instance().putAllFromDoc(student.id, *view->map);
            return student;
        }
    } else if (EntityJsonCodec::isNormal(map)) {
        student = reader.read(map);
        desktop::EntityExtrasStore::instance().putAllFromDoc(student.id, map);
        return student;
    }
    const Json plain = isRow ? EntityJsonCodec::domainMap(map) : EntityJsonCodec::normalize(map);
    student = reader.read(plain);
    desktop::EntityExtrasStore::instance().putAllFromDoc(student.id, plain);
    return student;
}

// The fields of a stored row that StudentBatchReader::readListFields reads for `listFields` (and the flags
// of the row or its record), wherever the row keeps them: a row held as its stored text is read for these
// alone, not built whole.
const database::detail::RowFields &hybridListRowFields(unsigned listFields)
{
    static std::unordered_map<unsigned, database::detail::RowFields> selections;
    auto found = selections.find(listFields);
    if (found != selections.end()) {
        return found->second;
    }
    using R = StudentBatchReader;
    const std::vector<std::pair<unsigned, std::vector<std::string>>> keysOf {
        {R::firstNameField, {"firstName", "name", "studentName", "student_name"}},
        {R::rollNumberField, {"rollNumber", "rollNo", "roll"}},
        {R::admissionDateField, {"admissionDate", "dateOfBirth"}},
        {R::placementFields, {"classId", "class", "className", "sectionId", "section", "sectionName"}},
        {R::genderField, {"gender"}},
        {R::categoryField, {"category", "caste"}},
    };
    std::vector<std::string> keys {"active", "archived"};
    for (const auto &[field, names] : keysOf) {
        if (listFields & field) {
            keys.insert(keys.end(), names.begin(), names.end());
        }
    }
    database::detail::RowFields selection;
    selection.fields = keys;
    selection.fields.push_back("payload");
    selection.payloadFields = std::move(keys);
    // The list reads the record (domainView) and its flags from the payload when it is an object.
    selection.payloadElseRow = true;
    return selections.emplace(listFields, std::move(selection)).first->second;
}

// "active" and "archived" as a sorted list reads them from a stored row: from the record itself, as rows
// that the sync manager downloads carry them only in their payload; a record without them is active and
// not archived.
bool hybridRowFlag(const Json &row, const char *key, bool fallback)
{
    const auto payload = row.find("payload");
    const Json *source = payload != row.end() && payload->is_object() ? &*payload : &row;
    const auto it = source->find(key);
    return studentFlagValue(it == source->end() ? nullptr : &*it, fallback);
}

// The kept list keys of a stored row (see database::detail::RowKeys): a byte of flags, the admission date
// in milliseconds since the epoch (64 bits, little-endian), then the first name, roll number, gender,
// category, class and section as UTF-8 texts, each after its length (32 bits, little-endian).
constexpr unsigned hybridKeyRowArchived = 1;
constexpr unsigned hybridKeyRowActive = 2;
constexpr unsigned hybridKeyActive = 4;
constexpr unsigned hybridKeyArchived = 8;
constexpr unsigned hybridKeyRoll = 16;
constexpr unsigned hybridKeyCategory = 32;
constexpr size_t kHybridKeyTexts = 6;

// The list keys of a row (its fieldsView on hybridListRowFields(allListFields), or the row itself), read
// as a sorted list reads a row that has none kept.
std::string hybridListKeyText(const Json &row)
{
    Student s;
    StudentBatchReader reader;
    if (const auto view = EntityJsonCodec::domainView(row)) {
        reader.readListFields(*view->map, s);
    } else {
        reader.readListFields(EntityJsonCodec::domainMap(row), s);
    }
    unsigned flags = 0;
    flags |= hybridRowFlag(row, "archived", false) ? hybridKeyRowArchived : 0;
    flags |= hybridRowFlag(row, "active", true) ? hybridKeyRowActive : 0;
    flags |= s.active ? hybridKeyActive : 0;
    flags |= s.archived ? hybridKeyArchived : 0;
    flags |= s.rollNumber ? hybridKeyRoll : 0;
    flags |= s.category ? hybridKeyCategory : 0;
    std::string key;
    key.push_back(char(flags));
    const auto admitted = std::uint64_t(s.admissionDate.toMSecsSinceEpoch());
    for (int i = 0; i < 8; ++i) {
        key.push_back(char(std::uint8_t(admitted >> (8 * i))));
    }
    const QString empty;
    const QString *const texts[kHybridKeyTexts] = {&s.firstName, s.rollNumber ? &*s.rollNumber : &empty, &s.gender,
                                                   s.category ? &*s.category : &empty, &s.classId, &s.sectionId};
    for (const QString *text : texts) {
        const QByteArray utf8 = text->toUtf8();
        const auto size = std::uint32_t(utf8.size());
        for (int i = 0; i < 4; ++i) {
            key.push_back(char(std::uint8_t(size >> (8 * i))));
        }
        key.append(utf8.constData(), size_t(utf8.size()));
    }
    return key;
}

// The student table's kept list keys, kept by the store from the first use on. Their form names the local
// time zone: an admission date stored without an offset is read in it.
const std::shared_ptr<const database::detail::RowKeys> &hybridStudentRowKeys()
{
    static const std::shared_ptr<const database::detail::RowKeys> keys = [] {
        auto made = std::make_shared<database::detail::RowKeys>();
        const char *zone = std::getenv("TZ");
        made->form = "student-list-keys/1;" + QTimeZone::systemTimeZoneId().toStdString() + ";"
            + (zone ? std::string(zone) : std::string());
        made->fields = &hybridListRowFields(StudentBatchReader::allListFields);
        made->keyOf = [](const Json &view) { return hybridListKeyText(view); };
        database::detail::keepRowKeys(LocalEntityType::student, made);
        return std::shared_ptr<const database::detail::RowKeys>(std::move(made));
    }();
    return keys;
}

// Kept from the start, so that a program that writes students before it lists them keeps their keys too.
[[maybe_unused]] const bool hybridStudentKeysKept = hybridStudentRowKeys() != nullptr;

} // namespace

// The list fields of stored rows by row. Stored rows are never changed in place (a write stores a new row),
// so what was read of a row holds as long as that row is the one stored; an entry whose row is gone is
// dropped when the table has been read again.
struct HybridStudentRepository::ListKeys
{
    // The members of Student that StudentBatchReader::readListFields reads, kept without the rest of a
    // Student for every stored row.
    struct Fields
    {
        QString firstName;
        std::optional<QString> rollNumber;
        QString gender;
        std::optional<QString> category;
        QString classId;
        QString sectionId;
        QDateTime admissionDate;
        // The admission date's milliseconds since the epoch, the sorted lists' key (an entry read from
        // kept keys has only this).
        qint64 admissionMs = 0;
        bool active = true;
        bool archived = false;

        // Copies those of `fields` (StudentBatchReader::ListField members) into the student.
        void copyTo(Student &student, unsigned fields = StudentBatchReader::allListFields) const
        {
            using R = StudentBatchReader;
            if (fields & R::firstNameField) {
                student.firstName = firstName;
            }
            if (fields & R::rollNumberField) {
                student.rollNumber = rollNumber;
            }
            if (fields & R::genderField) {
                student.gender = gender;
            }
            if (fields & R::categoryField) {
                student.category = category;
            }
            if (fields & R::placementFields) {
                student.classId = classId;
                student.sectionId = sectionId;
            }
            if (fields & R::admissionDateField) {
                student.admissionDate = admissionDate;
            }
            if (fields & R::flagFields) {
                student.active = active;
                student.archived = archived;
            }
        }
        void takeFrom(Student &student)
        {
            firstName = std::move(student.firstName);
            rollNumber = std::move(student.rollNumber);
            gender = std::move(student.gender);
            category = std::move(student.category);
            classId = std::move(student.classId);
            sectionId = std::move(student.sectionId);
            admissionDate = std::move(student.admissionDate);
            active = student.active;
            archived = student.archived;
        }
    };
    struct Entry
    {
        std::weak_ptr<const database::detail::StoredRow> row;
        bool rowArchived = false;
        bool rowActive = true;
        // The StudentBatchReader::ListField members read into `fields` so far: a list reads those its
        // filters and order need, and another list adds what it needs more.
        unsigned read = 0;
        Fields fields;

        // Reads those of `wanted` (and the row's flags, when `fresh`) from the row's kept keys (see
        // hybridListKeyText); false, with nothing read, when the keys are not of that form.
        bool readKept(std::string_view key, unsigned wanted, bool fresh)
        {
            if (key.size() < 9) {
                return false;
            }
            std::string_view texts[kHybridKeyTexts];
            size_t at = 9;
            for (std::string_view &text : texts) {
                if (key.size() - at < 4) {
                    return false;
                }
                std::uint32_t size = 0;
                for (int i = 3; i >= 0; --i) {
                    size = (size << 8) | std::uint8_t(key[at + size_t(i)]);
                }
                at += 4;
                if (key.size() - at < size) {
                    return false;
                }
                text = key.substr(at, size);
                at += size;
            }
            if (at != key.size()) {
                return false;
            }
            const auto flags = unsigned(std::uint8_t(key[0]));
            const auto utf8 = [](std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); };
            if (fresh) {
                rowArchived = flags & hybridKeyRowArchived;
                rowActive = flags & hybridKeyRowActive;
            }
            using R = StudentBatchReader;
            if (wanted & R::firstNameField) {
                fields.firstName = utf8(texts[0]);
            }
            if (wanted & R::rollNumberField) {
                fields.rollNumber = flags & hybridKeyRoll ? std::optional<QString>(utf8(texts[1])) : std::nullopt;
            }
            if (wanted & R::genderField) {
                fields.gender = utf8(texts[2]);
            }
            if (wanted & R::categoryField) {
                fields.category = flags & hybridKeyCategory ? std::optional<QString>(utf8(texts[3])) : std::nullopt;
            }
            if (wanted & R::placementFields) {
                fields.classId = utf8(texts[4]);
                fields.sectionId = utf8(texts[5]);
            }
            if (wanted & R::admissionDateField) {
                std::uint64_t admitted = 0;
                for (int i = 8; i >= 1; --i) {
                    admitted = (admitted << 8) | std::uint8_t(key[size_t(i)]);
                }
                fields.admissionMs = qint64(admitted);
            }
            if (wanted & R::flagFields) {
                fields.active = flags & hybridKeyActive;
                fields.archived = flags & hybridKeyArchived;
            }
            return true;
        }
    };
    // The entries come from a pool: a first read makes one per stored row, too many for one allocation each.
    std::pmr::unsynchronized_pool_resource pool;
    std::pmr::unordered_map<const database::detail::StoredRow *, Entry> rows {&pool};
};

namespace {

// The list keys of one local database's student rows, shared by the repositories made over it on one thread:
// a repository made afresh (the list opened again, another sign-in) starts from what an earlier one read.
// The keys describe stored rows only (an entry holds while its row is the stored one), so any repository over
// the same rows may use them. Those of a database that is gone are dropped at the next look-up.
template <typename Keys>
std::shared_ptr<Keys> hybridKeptListKeys(const std::shared_ptr<database::LocalDatabase> &db)
{
    if (!db) {
        return std::make_shared<Keys>();
    }
    struct Kept
    {
        std::weak_ptr<database::LocalDatabase> db;
        std::thread::id thread;
        std::shared_ptr<Keys> keys;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;
    const std::lock_guard lock(mutex);
    std::erase_if(kept, [](const Kept &k) { return k.db.expired(); });
    const auto thread = std::this_thread::get_id();
    for (const Kept &k : kept) {
        if (k.thread == thread && !k.db.owner_before(db) && !db.owner_before(k.db)) {
            return k.keys;
        }
    }
    auto keys = std::make_shared<Keys>();
    kept.push_back(Kept {db, thread, keys});
    return keys;
}

} // namespace

HybridStudentRepository::HybridStudentRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
    , m_listKeys(hybridKeptListKeys<ListKeys>(m_c.localDb))
{
    hybridStudentRowKeys();
}

bool HybridStudentRepository::online() const
{
    return m_c.connectivity && m_c.connectivity->isOnline();
}

const QString &HybridStudentRepository::schoolId() const
{
    return m_c.cloud->schoolId();
}

Json HybridStudentRepository::studentPayload(const Student &student)
{
    // The record's own JSON is the stored form: its values are plain, nothing in it is a cloud value.
    Json payload = StudentDto::fromDomain(student).toJson();
    Json custom = Json::object();
    for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(student.id)) {
        custom[key.toStdString()] = value;
    }
    if (!custom.empty()) {
        payload["customFields"] = custom;
    }
    return payload;
}

Json HybridStudentRepository::studentLocalRow(const Json &payload, bool dirty)
{
    const auto text = [&payload](const char *key) -> Json {
        const auto it = payload.find(key);
        return it == payload.end() ? Json(nullptr) : *it;
    };
    const auto flag = [&payload](const char *key, bool fallback) {
        const auto it = payload.find(key);
        return it == payload.end() || it->is_null() ? fallback : EntityJsonCodec::asBool(*it);
    };
    Json row = Json::object();
    QString id = EntityJsonCodec::asString(text("id"));
    if (id.isEmpty()) {
        id = IdGenerator::instance().uuidV4();
    }
    row["id"] = hybridText(id);
    row["schoolId"] = hybridText(EntityJsonCodec::asString(text("schoolId")));
    row["name"] = hybridText((EntityJsonCodec::asString(text("firstName")) + QLatin1Char(' ')
                              + EntityJsonCodec::asString(text("lastName")))
                                 .trimmed());
    row["firstName"] = text("firstName");
    row["lastName"] = text("lastName");
    row["admissionNo"] = text("admissionNumber");
    row["rollNumber"] = text("rollNumber");
    row["classId"] = text("classId");
    row["sectionId"] = text("sectionId");
    const bool active = flag("active", true);
    row["active"] = active;
    row["archived"] = flag("archived", false);
    row["status"] = active ? "active" : "inactive";
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    if (const auto custom = payload.find("customFields"); custom != payload.end() && custom->is_object()) {
        row["customFields"] = *custom;
    }
    row["payload"] = payload;
    const Json updated = text("updatedAt");
    row["updatedAt"] = updated.is_string() ? updated : hybridText(Timestamp::now().toLocalIso());
    return row;
}

Student HybridStudentRepository::studentFromMap(const Json &map, bool normalized)
{
    const Json converted = normalized ? Json() : EntityJsonCodec::normalize(map);
    const Json &plain = normalized ? map : converted;
    Student student = StudentJsonMapper::fromLooseMap(plain).toDomain();
    desktop::EntityExtrasStore::instance().putAllFromDoc(student.id, plain);
    return student;
}

// ---- reads ----

QCoro::Task<Result<std::vector<Student>>> HybridStudentRepository::localStudents(StudentQueryParams query)
{
    const QString school = query.schoolId.value_or(QString()).trimmed();
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kStudentNoSchool));
    }
    const StudentListRules rules = hybridRules(m_classIds);
    try {
        const bool searching = query.searchQuery && !query.searchQuery->isEmpty();
        if (!searching && query.offset == 0 && m_c.cache) {
            // The cached page answers only the query it was filled for.
            const auto cached = co_await m_c.cache->getJson(hybridCacheKey(school));
            if (cached && cached->value("query", std::string()) == studentQueryKey(query).toStdString()) {
                const auto list = cached->find("students");
                if (list != cached->end() && list->is_array() && !list->empty()) {
                    StudentBatchReader reader;
                    std::vector<Student> students;
                    students.reserve(list->size());
                    for (const Json &payload : *list) {
                        try {
                            students.push_back(hybridReadStudent(reader, payload, false));
                        } catch (const std::exception &error) {
                            qWarning().noquote() << QStringLiteral("[HybridStudent] skip cached record ")
                                    + (payload.is_object() ? EntityJsonCodec::asString(payload.value("id", Json())) : QString())
                                    + QStringLiteral(": ")
                                    + QString::fromUtf8(error.what());
                        }
                    }
                    co_return studentFilteredPage(std::move(students), query, rules);
                }
            }
        }

        database::LocalQuery local;
        local.schoolId = school;
        local.search = query.searchQuery;
        local.searchFields = {QStringLiteral("name"), QStringLiteral("admissionNo"), QStringLiteral("firstName"),
                              QStringLiteral("lastName"), QStringLiteral("rollNumber")};
        local.offset = 0;
        local.limit = 10000;
        if (query.classId) {
            local.filters.emplace_back(QStringLiteral("classId"), hybridText(rules.classForm(*query.classId)));
        }
        if (query.sectionId) {
            local.filters.emplace_back(QStringLiteral("sectionId"), hybridText(*query.sectionId));
        }
        // Without a sort the page is the first matches in the store's order: rows are converted one by one
        // and the reading stops once the page is complete. With nothing left for the memory filter (no
        // gender, category or search) the rows before the page are not even converted.
        const bool unsorted = !query.sortBy || (*query.sortBy != QLatin1String("name")
                                                && *query.sortBy != QLatin1String("admissionDate")
                                                && *query.sortBy != QLatin1String("rollNumber"));
        const bool byDate = !unsorted && *query.sortBy == QLatin1String("admissionDate");
        const bool byRoll = !unsorted && *query.sortBy == QLatin1String("rollNumber");
        // The list fields a sorted page filters and sorts on (studentMatchesFilters, the order).
        using R = StudentBatchReader;
        unsigned needed = R::flagFields | (byDate ? R::admissionDateField : byRoll ? R::rollNumberField : R::firstNameField);
        if (query.classId || query.sectionId) {
            needed |= R::placementFields;
        }
        if (query.gender) {
            needed |= R::genderField;
        }
        if (query.category) {
            needed |= R::categoryField;
        }
        const std::string &keysForm = hybridStudentRowKeys()->form;
        // The list fields of a stored row for a sorted page: read once per row and kept while the row is
        // stored, from the row's projection on those fields when one is at hand, else from the row.
        auto keys = m_listKeys;
        StudentBatchReader keyReader;
        Json scratch;
        Student listScratch;
        const auto listEntry = [&](const database::detail::RowPtr &stored, const Json *projection) -> ListKeys::Entry & {
            auto known = keys->rows.find(stored.get());
            const bool fresh = known == keys->rows.end() || known->second.row.lock() != stored;
            if (!fresh && (known->second.read & needed) == needed) {
                return known->second;
            }
            if (fresh) {
                // Made in place: an entry left by a row that was stored at the same address is started again.
                const auto [slot, inserted] = keys->rows.try_emplace(stored.get());
                if (!inserted) {
                    slot->second = ListKeys::Entry {};
                }
                known = slot;
            }
            ListKeys::Entry &entry = known->second;
            entry.row = stored;
            const unsigned missing = needed & ~entry.read;
            // A row loaded with kept keys is not read at all.
            if (const std::string_view kept = stored->keptKeys(keysForm);
                !kept.empty() && entry.readKept(kept, missing, fresh)) {
                entry.read |= missing;
                return entry;
            }
            const Json &row = projection && projection->is_object()
                ? *projection
                : stored->fieldsView(scratch, hybridListRowFields(missing));
            if (fresh) {
                entry.rowArchived = hybridRowFlag(row, "archived", false);
                entry.rowActive = hybridRowFlag(row, "active", true);
            }
            // Read through a Student that holds the entry's fields, as readListFields leaves the others.
            entry.fields.copyTo(listScratch);
            if (const auto view = EntityJsonCodec::domainView(row)) {
                keyReader.readListFields(*view->map, listScratch, missing);
            } else {
                keyReader.readListFields(EntityJsonCodec::domainMap(row), listScratch, missing);
            }
            entry.fields.takeFrom(listScratch);
            if (missing & R::admissionDateField) {
                entry.fields.admissionMs = entry.fields.admissionDate.toMSecsSinceEpoch();
            }
            entry.read |= missing;
            return entry;
        };
        // A sorted page whose rows were mostly not read before (the first of a session) has the store hand
        // over each row's list fields, taken from its text in the same reading that filters it, unless
        // the rows were loaded with their keys kept.
        std::vector<database::detail::RowPtr> rows;
        std::exception_ptr keyFailure;
        const size_t storedCount = size_t(std::max(0, m_c.localDb->count(LocalEntityType::student)));
        const bool keysKept = m_c.localDb->store().keptKeysForm(LocalEntityType::student) == keysForm;
        if (!unsorted && !searching && !keysKept && m_listKeys->rows.size() < storedCount / 2) {
            keys->rows.reserve(storedCount);
            rows = co_await m_c.localDb->queryRowsVisiting(
                LocalEntityType::student, local, &hybridListRowFields(needed),
                [&](const database::detail::RowPtr &row, const Json *projection) {
                    if (keyFailure) {
                        return;
                    }
                    try {
                        listEntry(row, projection);
                    } catch (...) {
                        // Kept for the page below, which then reads the rows the long way.
                        keyFailure = std::current_exception();
                    }
                });
        } else {
            rows = co_await m_c.localDb->queryRows(LocalEntityType::student, local);
        }
        const bool pageOnly = unsorted && !searching && !query.gender && !query.category;
        const int first = std::max(0, query.offset);
        const int last = first + std::max(0, query.limit);
        QString needle = query.searchQuery.value_or(QString()).toLower();
        std::vector<Student> students;
        StudentBatchReader reader;
        if (!unsorted && !searching) {
            // A sorted page: each stored row gives only the fields the list filters and sorts on (read once
            // per row and kept while the row is stored), the page's rows come from a partial sort of their
            // keys (ties in store order, as a stable sort leaves them), and only those rows become students.
            // A row that cannot be read sends the list the long way.
            try {
                if (keyFailure) {
                    std::rethrow_exception(keyFailure);
                }
                std::vector<size_t> kept;
                std::vector<QString> textKeys;
                std::vector<qint64> dateKeys;
                // studentMatchesFilters reads the flags and the fields of the filters the query sets, which
                // are among those read for it.
                const unsigned filtered = needed & ~(R::firstNameField | R::rollNumberField | R::admissionDateField);
                kept.reserve(rows.size());
                if (byDate) {
                    dateKeys.reserve(rows.size());
                } else {
                    textKeys.reserve(rows.size());
                }
                for (size_t i = 0; i < rows.size(); ++i) {
                    const ListKeys::Entry &entry = listEntry(rows[i], nullptr);
                    if (entry.rowArchived != query.archived || (query.active && entry.rowActive != *query.active)) {
                        continue;
                    }
                    entry.fields.copyTo(listScratch, filtered);
                    if (!studentMatchesFilters(listScratch, query, rules)) {
                        continue;
                    }
                    kept.push_back(i);
                    if (byDate) {
                        dateKeys.push_back(entry.fields.admissionMs);
                    } else {
                        textKeys.push_back(byRoll ? entry.fields.rollNumber.value_or(QString()) : entry.fields.firstName);
                    }
                }
                if (keys->rows.size() > 2 * rows.size() + 1024) {
                    std::erase_if(keys->rows, [](const auto &item) { return item.second.row.expired(); });
                }
                const auto positions = byDate
                    ? database::sortedPagePositions(dateKeys, query.offset, query.limit, query.sortAscending)
                    : database::sortedPagePositions(textKeys, query.offset, query.limit, query.sortAscending);
                students.reserve(positions.size());
                for (const size_t position : positions) {
                    students.push_back(hybridReadStudent(reader, rows[kept[position]]->jsonView(scratch), true));
                }
                co_return students;
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[HybridStudent] sorted page read in full: ")
                        + QString::fromUtf8(error.what());
                students.clear();
            }
        }
        students.reserve(unsorted ? std::min(rows.size(), size_t(std::max(0, query.limit))) : rows.size());
        int matching = 0;
        for (const auto &stored : rows) {
            if (unsorted && matching >= last) {
                break;
            }
            const Json &row = stored->jsonView(scratch);
            if (hybridRowFlag(row, "archived", false) != query.archived
                || (query.active && hybridRowFlag(row, "active", true) != *query.active)) {
                continue;
            }
            if (pageOnly && matching < first) {
                ++matching;
                continue;
            }
            try {
                Student student = hybridReadStudent(reader, row, true);
                if (unsorted) {
                    if (!studentMatchesFilters(student, query, rules)
                        || (!needle.isEmpty() && !studentMatchesSearch(student, needle, rules))) {
                        continue;
                    }
                    if (matching++ < first) {
                        continue;
                    }
                }
                students.push_back(std::move(student));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[HybridStudent] skip local row ")
                        + EntityJsonCodec::asString(row.value("id", Json())) + QStringLiteral(": ")
                        + QString::fromUtf8(error.what());
            }
        }
        if (unsorted) {
            co_return students;
        }
        co_return studentFilteredPage(std::move(students), query, rules);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<> HybridStudentRepository::cacheCloudList(StudentQueryParams query, std::vector<Student> students)
{
    const QString school = query.schoolId.value_or(QString()).trimmed();
    if (school.isEmpty()) {
        co_return;
    }
    std::vector<Json> rows;
    for (const Student &student : students) {
        const Json payload = studentPayload(student);
        // A row with a change not yet uploaded keeps it: the cloud copy does not overwrite it.
        const auto stored = m_c.localDb->store().rowNow(LocalEntityType::student, student.id);
        if (stored && stored->value("dirty", false) == true) {
            continue;
        }
        rows.push_back(studentLocalRow(payload, false));
    }
    co_await m_c.localDb->putAllNormalized(LocalEntityType::student, std::move(rows));
    if (!m_c.cache) {
        co_return;
    }
    // The entry answers later reads in place of the local table, so it holds what the table answers now:
    // the back end's copies and this desktop's students not uploaded yet (or uploaded after the back end
    // was read), never the back end's list alone.
    co_await m_c.cache->invalidate(hybridCacheKey(school));
    const auto local = co_await localStudents(query);
    if (!local) {
        co_return;
    }
    Json payloads = Json::array();
    for (const Student &student : *local) {
        payloads.push_back(studentPayload(student));
    }
    Json entry = Json::object();
    entry["query"] = studentQueryKey(query).toStdString();
    entry["students"] = std::move(payloads);
    co_await m_c.cache->putJson(hybridCacheKey(school), std::move(entry));
}

QCoro::Task<Result<std::vector<Student>>> HybridStudentRepository::refreshFromCloud(StudentQueryParams query)
{
    *m_classIds = co_await m_c.cloud->classDocumentIds(query.schoolId.value_or(QString()).trimmed());
    auto result = co_await m_c.cloud->getStudents(query);
    if (result) {
        co_await cacheCloudList(query, *result);
    }
    co_return result;
}

namespace {

QCoro::Task<> hybridBackgroundRefresh(std::weak_ptr<HybridStudentRepository> weak, StudentQueryParams query)
{
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const auto result = co_await self->refreshFromCloud(query);
    if (!result) {
        throw std::runtime_error(result.error().message().toStdString());
    }
}

} // namespace

QCoro::Task<Result<std::vector<Student>>> HybridStudentRepository::getStudents(StudentQueryParams query)
{
    auto local = co_await localStudents(query);
    if (!online()) {
        co_return local;
    }
    if (local && !local->empty()) {
        hybrid::HybridReadPolicy::silentRefresh(std::bind(hybridBackgroundRefresh, weak_from_this(), query));
        co_return local;
    }
    // Nothing local: the cloud read is awaited (once; a second read in the background would fetch the same).
    co_return co_await refreshFromCloud(query);
}

QCoro::Task<Result<std::vector<Student>>> HybridStudentRepository::processingRoster(QString schoolId, QString classId,
                                                                                   QString sectionId)
{
    // This desktop's copy may lack a student admitted or moved on another desktop: the roster is the back
    // end's, as the marks are.
    if (!online()) {
        co_return fail(ServerFailure(kRosterNeedsConnection));
    }
    try {
        *m_classIds = co_await m_c.cloud->classDocumentIds(schoolId.trimmed());
        // This desktop's changes not uploaded yet stand over the back end's copies: a student admitted, moved
        // or archived here counts as this desktop has it, and one deleted here does not count. They are read
        // before the back end's roster: one uploaded meanwhile is then in the back end's answer, or still
        // among them.
        database::LocalQuery unsentQuery;
        unsentQuery.schoolId = schoolId;
        unsentQuery.filters.emplace_back(QStringLiteral("dirty"), Json(true));
        unsentQuery.limit = std::numeric_limits<int>::max();
        const std::vector<Json> unsent = co_await m_c.localDb->query(LocalEntityType::student, std::move(unsentQuery));
        auto cloud = co_await m_c.cloud->processingRoster(schoolId, classId, sectionId);
        if (!cloud) {
            co_return cloud;
        }
        const StudentQueryParams query = rosterQuery(schoolId, classId, sectionId, 0);
        const StudentListRules rules = hybridRules(m_classIds);
        QSet<QString> changedHere;
        std::vector<Student> roster;
        for (const Json &row : unsent) {
            const QString id = EntityJsonCodec::asString(row.value("id", Json()));
            changedHere.insert(id);
            try {
                Student student = studentFromMap(EntityJsonCodec::domainMap(row));
                if (studentMatchesFilters(student, query, rules)) {
                    roster.push_back(std::move(student));
                }
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[HybridStudent] skip unsent record ") + id + QStringLiteral(": ")
                        + QString::fromUtf8(error.what());
            }
        }
        const auto &store = m_c.localDb->store();
        for (Student &student : *cloud) {
            if (changedHere.contains(student.id)) {
                continue;
            }
            const auto stored = store.rowNow(LocalEntityType::student, student.id);
            if (stored && stored->value("dirty", false) == true && stored->value("deletedAt", Json()).is_string()) {
                continue;
            }
            roster.push_back(std::move(student));
        }
        co_return roster;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Student>> HybridStudentRepository::localStudent(QString id)
{
    const auto row = co_await m_c.localDb->getById(LocalEntityType::student, id);
    if (!row || row->value("deletedAt", Json()).is_string()) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    Student student = studentFromMap(EntityJsonCodec::domainMap(*row));
    // A read by id answers only a record of this repository's school.
    if (schoolId().isEmpty() || student.schoolId != schoolId()) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    co_return student;
}

QCoro::Task<Result<Student>> HybridStudentRepository::getStudentById(QString id)
{
    try {
        if (online()) {
            auto cloud = co_await m_c.cloud->getStudentById(id);
            if (cloud) {
                const auto stored = m_c.localDb->store().rowNow(LocalEntityType::student, id);
                if (!stored || stored->value("dirty", false) != true) {
                    co_await writeRow(*cloud, false);
                }
                co_return cloud;
            }
        }
        co_return co_await localStudent(id);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---- writes ----

QCoro::Task<> HybridStudentRepository::writeRow(Student student, bool dirty)
{
    co_await m_c.localDb->putNormalized(LocalEntityType::student, studentLocalRow(studentPayload(student), dirty));
}

QCoro::Task<> HybridStudentRepository::invalidate(QString school)
{
    if (!m_c.cache) {
        co_return;
    }
    co_await m_c.cache->invalidate(cache::CacheKeys::schoolScoped(cache::CacheKeys::students, school));
    co_await m_c.cache->invalidate(cache::CacheKeys::schoolScoped(cache::CacheKeys::dashboard, school));
}

QCoro::Task<> HybridStudentRepository::enqueue(QString id, QString schoolId, QString operation, Json payload,
                                               int priority, std::optional<Json> baseValues)
{
    sync::SyncQueueStore::Enqueue item {.entityId = std::move(id), .entityType = QStringLiteral("student"),
                                        .operation = std::move(operation), .payload = std::move(payload),
                                        .priority = priority, .schoolId = std::move(schoolId),
                                        .baseValues = std::move(baseValues)};
    co_await m_c.queue->enqueue(std::move(item));
}

QCoro::Task<Result<Student>> HybridStudentRepository::createStudent(Student student)
{
    try {
        if (student.id.isEmpty()) {
            student.id = IdGenerator::instance().uuidV4();
        }
        const QDateTime now = Clock::instance().now();
        student.createdAt = now;
        student.updatedAt = now;
        student.classId = StudentClassKey::storedForm(student.classId, *m_classIds);
        const Json payload = studentPayload(student);
        co_await m_c.localDb->putNormalized(LocalEntityType::student, studentLocalRow(payload, true));
        co_await enqueue(student.id, student.schoolId, QStringLiteral("INSERT"), payload, 3);
        co_await invalidate(student.schoolId);
        if (online() && m_c.syncInBackground) {
            m_c.syncInBackground();
        }
        co_return student;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Student>> HybridStudentRepository::updateStudent(Student student)
{
    return writeEdit(std::nullopt, std::move(student));
}

QCoro::Task<Result<Student>> HybridStudentRepository::updateStudentFrom(Student opened, Student edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

namespace {

// A student's record as its fields compare (custom values aside: they live beside the record).
Json hybridComparableRecord(const Student &student)
{
    Json record = StudentDto::fromDomain(student).toJson();
    record.erase("customFields");
    return record;
}

// The student of a local row's payload, read without touching the extras store.
Student hybridHeldStudent(const Json &payload)
{
    return StudentJsonMapper::fromLooseMap(EntityJsonCodec::normalize(payload)).toDomain();
}

} // namespace

QCoro::Task<Result<Student>> HybridStudentRepository::updateStudentFromForm(Student opened, Json openedCustom, Student edited)
{
    return writeEdit(std::move(opened), std::move(edited), std::move(openedCustom));
}

QCoro::Task<Result<Student>> HybridStudentRepository::writeEdit(std::optional<Student> opened, Student student,
                                                                std::optional<Json> openedCustom)
{
    try {
        const auto row = co_await m_c.localDb->getById(LocalEntityType::student, student.id);
        const bool held = row && row->contains("payload") && (*row)["payload"].is_object()
            && !row->value("deletedAt", Json()).is_string();
        if (online()) {
            // Without the copy the edit was made from, it was made from this desk's copy, custom values included.
            if (!opened && held) {
                const Json heldPayload = EntityJsonCodec::normalize((*row)["payload"]);
                opened = hybridHeldStudent(heldPayload);
                if (!openedCustom) {
                    openedCustom = heldPayload.value("customFields", Json::object());
                }
            }
            Result<Student> cloud = fail(GenericFailure(kStudentNotFound));
            if (opened && openedCustom) {
                cloud = co_await m_c.cloud->updateStudentFromForm(*opened, *openedCustom, student);
            } else if (opened) {
                cloud = co_await m_c.cloud->updateStudentFrom(*opened, student);
            } else {
                cloud = co_await m_c.cloud->updateStudent(student);
            }
            if (cloud) {
                co_await writeRow(*cloud, false);
                co_await invalidate(cloud->schoolId);
            }
            co_return cloud;
        }
        student.updatedAt = Clock::instance().now();
        student.classId = StudentClassKey::storedForm(student.classId, *m_classIds);
        Json payload = studentPayload(student);
        std::optional<Json> baseValues;
        if (held) {
            // The change is weighed against this desk's copy as it is now (a download may have changed it since
            // the form opened): a field changed both here and there refuses the save; the copy keeps what it
            // holds beside the fields the edit changed, and the queue carries those fields with their values
            // before the edit. Custom values live beside the record: each key the form changed goes with the
            // value this desk's copy holds.
            const Json heldPayload = EntityJsonCodec::normalize((*row)["payload"]);
            Json heldRecord = hybridComparableRecord(hybridHeldStudent(heldPayload));
            if (const auto heldCustom = heldPayload.find("customFields"); heldCustom != heldPayload.end()) {
                heldRecord["customFields"] = *heldCustom;
            }
            Json edited = hybridComparableRecord(student);
            if (opened && !openedCustom) {
                // An edit from an opened copy without its custom values (a promotion, a transfer) changes none.
                if (const auto heldCustom = heldRecord.find("customFields"); heldCustom != heldRecord.end()) {
                    edited["customFields"] = *heldCustom;
                }
            } else if (const auto custom = payload.find("customFields"); custom != payload.end()) {
                edited["customFields"] = *custom;
            }
            std::optional<Json> openedRecord;
            if (opened) {
                openedRecord = hybridComparableRecord(*opened);
                if (openedCustom && openedCustom->is_object()) {
                    (*openedRecord)["customFields"] = *openedCustom;
                } else if (const auto heldCustom = heldRecord.find("customFields"); heldCustom != heldRecord.end()) {
                    (*openedRecord)["customFields"] = *heldCustom;
                }
            }
            auto change = sync::weighHeldChange(openedRecord, edited, heldRecord, QStringLiteral("student"));
            if (!change) {
                co_return fail(change.error());
            }
            Json next = std::move(change->record);
            next["updatedAt"] = payload["updatedAt"];
            next["id"] = student.id.toStdString();
            payload = std::move(next);
            baseValues = std::move(change->baseValues);
        }
        co_await m_c.localDb->putNormalized(LocalEntityType::student, studentLocalRow(payload, true));
        co_await enqueue(student.id, student.schoolId, QStringLiteral("UPDATE"), payload, 3, std::move(baseValues));
        co_await invalidate(student.schoolId);
        co_return held ? studentFromMap(payload) : student;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HybridStudentRepository::setArchived(QString id, bool archived)
{
    try {
        if (online()) {
            Result<void> cloud;
            if (archived) {
                cloud = co_await m_c.cloud->archiveStudent(id);
            } else {
                cloud = co_await m_c.cloud->restoreStudent(id);
            }
            // A failed cloud write leaves the local store as it was, as for updates and deletes.
            if (cloud) {
                auto student = co_await getStudentById(id);
                if (student) {
                    student->archived = archived;
                    co_await writeRow(*student, false);
                    co_await invalidate(student->schoolId);
                }
            }
            co_return cloud;
        }
        auto student = co_await localStudent(id);
        if (!student) {
            co_return fail(student.error());
        }
        // The change is the flag alone, with its value before: what another desk changed meanwhile is kept.
        const Json held = studentPayload(*student);
        Json edited = held;
        edited["archived"] = archived;
        auto change = sync::weighHeldChange(std::nullopt, edited, held, QStringLiteral("student"));
        if (!change) {
            co_return fail(change.error());
        }
        student->updatedAt = Clock::instance().now();
        Json payload = std::move(change->record);
        payload["updatedAt"] = studentPayload(*student)["updatedAt"];
        co_await m_c.localDb->putNormalized(LocalEntityType::student, studentLocalRow(payload, true));
        co_await enqueue(student->id, student->schoolId, QStringLiteral("UPDATE"), payload, 4,
                         std::move(change->baseValues));
        co_await invalidate(student->schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HybridStudentRepository::archiveStudent(QString id)
{
    return setArchived(std::move(id), true);
}

QCoro::Task<Result<void>> HybridStudentRepository::restoreStudent(QString id)
{
    return setArchived(std::move(id), false);
}

QCoro::Task<Result<void>> HybridStudentRepository::deleteStudent(QString id)
{
    try {
        if (online()) {
            // The student is read first: only a record of this school is deleted.
            auto student = co_await getStudentById(id);
            if (!student) {
                co_return fail(student.error());
            }
            auto cloud = co_await m_c.cloud->deleteStudent(id);
            if (cloud) {
                co_await m_c.localDb->hardDelete(LocalEntityType::student, id);
                co_await invalidate(student->schoolId);
            }
            co_return cloud;
        }
        auto student = co_await localStudent(id);
        if (!student) {
            co_return fail(student.error());
        }
        co_await m_c.localDb->softDelete(LocalEntityType::student, id);
        Json stub = Json::object();
        stub["id"] = id.toStdString();
        stub["schoolId"] = student->schoolId.toStdString();
        co_await enqueue(id, student->schoolId, QStringLiteral("DELETE"), std::move(stub), 2);
        co_await invalidate(student->schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HybridStudentRepository::bulk(QStringList ids, int kind)
{
    std::vector<QCoro::Task<Result<void>>> running;
    running.reserve(size_t(ids.size()));
    for (const QString &id : ids) {
        switch (HybridBulkKind(kind)) {
        case HybridBulkKind::archive:
            running.push_back(archiveStudent(id));
            break;
        case HybridBulkKind::restore:
            running.push_back(restoreStudent(id));
            break;
        case HybridBulkKind::remove:
            running.push_back(deleteStudent(id));
            break;
        }
    }
    std::optional<Failure> first;
    for (auto &task : running) {
        auto outcome = co_await std::move(task);
        if (!outcome && !first) {
            first = outcome.error();
        }
    }
    if (first) {
        co_return fail(*first);
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HybridStudentRepository::bulkArchive(QStringList ids)
{
    return bulk(std::move(ids), int(HybridBulkKind::archive));
}

QCoro::Task<Result<void>> HybridStudentRepository::bulkRestore(QStringList ids)
{
    return bulk(std::move(ids), int(HybridBulkKind::restore));
}

QCoro::Task<Result<void>> HybridStudentRepository::bulkDelete(QStringList ids)
{
    return bulk(std::move(ids), int(HybridBulkKind::remove));
}

} // namespace veltra::students
