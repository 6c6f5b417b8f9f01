/*
 * Fills in the default sessions, classes and sections of one school, reading what is there before
 * creating the rest. The stages run in a fixed order because each feeds the next: a new class
 * stores the id of the current session, and sections are made for the class ids gathered in the
 * class stage. Records are matched by canonical or normalised name, so one stored under another id
 * still counts as existing. A failed read or write ends the run but leaves the documents written
 * so far, which the next run finds and counts as existing.
 */
#include "features/structure/data/structure_master_seeder.h"

#include "features/structure/data/detail/structure_store_access.h"
#include "features/structure/data/structure_master_validator.h"
#include "features/structure/domain/structure_master_catalog.h"
#include "features/structure/domain/structure_records.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::structure {

using namespace detail;
using Catalog = StructureMasterCatalog;
using platform::Query;

namespace {

constexpr int kSeederReadLimit = 500;

// Names mapped to document ids in the order they were first mapped; the smallest id wins per name.
class SeederIdMap
{
public:
    // Keeps one id per name: a second offer replaces the id only when it sorts lower, and the
    // entry stays in its place. Offering "X" with "y9" and then "y2" leaves "y2"; a later "y5"
    // changes nothing. The validator picks the document to keep from a duplicate group by the same
    // comparison.
    void offer(const QString &name, const QString &id)
    {
        // A record without a name can't stand for a default, and skipping it also keeps it out of
        // first().
        if (name.isEmpty()) {
            return;
        }
        for (auto &entry : m_entries) {
            if (entry.first == name) {
                if (id < entry.second) {
                    entry.second = id;
                }
                return;
            }
        }
        m_entries.emplace_back(name, id);
    }
    std::optional<QString> find(const QString &name) const
    {
        for (const auto &entry : m_entries) {
            if (entry.first == name) {
                return entry.second;
            }
        }
        return std::nullopt;
    }
    // The id of the name mapped first, which need not be the lowest id in the map; empty only when
    // nothing was mapped.
    std::optional<QString> first() const
    {
        return m_entries.empty() ? std::nullopt : std::optional<QString>(m_entries.front().second);
    }

private:
    std::vector<std::pair<QString, QString>> m_entries;
};

Query seederSchoolQuery(const char *collection, const QString &schoolId)
{
    return Query(QString::fromLatin1(collection))
        .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
        .limit(kSeederReadLimit);
}

Json seederTimestamp(const QDateTime &dateTime)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(dateTime));
}

// Writes the document unless it exists; answers whether it was written.
QCoro::Task<Result<bool>> seederCreateUnlessPresent(std::shared_ptr<platform::DocumentStore> documents, QString path,
                                                   Json data)
{
    auto existing = co_await getStructureDocument(documents, path);
    if (!existing) {
        co_return fail(existing.error());
    }
    // Presence alone decides: an existing document is left as it is, whatever its fields say.
    if (existing->exists) {
        co_return false;
    }
    // Written only while still missing: a record another desk made meanwhile stays as it is.
    platform::WriteOperation create;
    create.kind = platform::WriteOperation::Kind::Set;
    create.path = path;
    create.data = std::move(data);
    create.precondition = platform::WritePrecondition {false, {}, Json()};
    platform::WriteBatch batch;
    batch.write(std::move(create));
    auto written = co_await documents->commit(std::move(batch));
    if (!written) {
        // Another writer made the document between the read above and this commit. That is the
        // wanted state, so it answers false, as for a document found by the read, instead of
        // ending the run.
        if (written.error().is("failed-precondition")) {
            co_return false;
        }
        co_return fail(storeFailure(written.error()));
    }
    co_return true;
}

} // namespace

const QStringList &StructureMasterSeeder::counterNames()
{
    // The strings passed to add() must match these, since StructureCounters appends an unknown
    // name as a new counter instead of refusing it.
    static const QStringList names {"sessions_created",  "classes_created",  "sections_created",
                                    "sessions_existing", "classes_existing", "sections_existing"};
    return names;
}

StructureMasterSeeder::StructureMasterSeeder(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<StructureCounters>> StructureMasterSeeder::seedIfMissing(QString schoolId)
{
    // Starts each run from zero. The counters are a member that is updated across suspensions, so
    // one seeder should carry only one run at a time.
    m_counters = StructureCounters(counterNames());
    const auto key = structureSchoolKey(schoolId);
    if (!key) {
        co_return fail(key.error());
    }
    const QString sid = *key;
    const auto documents = m_documents;

    // Sessions.
    auto years = co_await runStructureQuery(documents, seederSchoolQuery(collections::kAcademicYears, sid));
    if (!years) {
        co_return fail(years.error());
    }
    SeederIdMap sessions;
    for (const auto &doc : years->docs) {
        sessions.offer(Catalog::canonicalSessionName(fieldText(doc.data, "name")), doc.id);
    }
    // Made canonical like the names it is compared with below; otherwise isCurrent and the lookup
    // of the current session could miss.
    const QString currentName = Catalog::canonicalSessionName(Catalog::currentSessionName());
    for (const QString &name : Catalog::ensureSessionNames()) {
        const QString canonical = Catalog::canonicalSessionName(name);
        if (sessions.find(canonical)) {
            m_counters.add(QStringLiteral("sessions_existing"));
            continue;
        }
        const QString id = Catalog::stableSessionDocId(sid, canonical);
        Json data = Json::object();
        data["schoolId"] = sid.toStdString();
        data["name"] = canonical.toStdString();
        data["startDate"] = seederTimestamp(Catalog::sessionStart(canonical));
        data["endDate"] = seederTimestamp(Catalog::sessionEnd(canonical));
        data["active"] = true;
        data["isCurrent"] = canonical == currentName;
        data["seeded"] = true;
        data["createdAt"] = platform::cloud::serverTimestamp();
        auto created = co_await seederCreateUnlessPresent(documents, structurePath(collections::kAcademicYears, id),
                                                          std::move(data));
        if (!created) {
            co_return fail(created.error());
        }
        // Offered even when the write found the document already there, so that the lookup of the
        // current session below can find its id.
        sessions.offer(canonical, id);
        m_counters.add(*created ? QStringLiteral("sessions_created") : QStringLiteral("sessions_existing"));
    }
    // New classes are tied to this session: the current one, else the first one mapped, else an
    // empty id.
    const QString currentSessionId = sessions.find(currentName).value_or(sessions.first().value_or(QString()));

    // Classes.
    auto classDocs = co_await runStructureQuery(documents, seederSchoolQuery(collections::kClasses, sid));
    if (!classDocs) {
        co_return fail(classDocs.error());
    }
    SeederIdMap classes;
    for (const auto &doc : classDocs->docs) {
        classes.offer(Catalog::normalizeLabel(firstFieldText(doc.data, "name", "className")), doc.id);
    }
    QStringList classIds;
    const QStringList &labels = Catalog::defaultClasses();
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString &label = labels[i];
        // An existing class gives its own id, which may differ from the stable one, so that
        // missing sections are attached to the class already stored. Its active flag is not looked
        // at: a default class that was switched off is not created again.
        if (const auto existing = classes.find(Catalog::normalizeLabel(label))) {
            classIds << *existing;
            m_counters.add(QStringLiteral("classes_existing"));
            continue;
        }
        const QString id = Catalog::stableClassDocId(sid, label);
        Json data = Json::object();
        data["schoolId"] = sid.toStdString();
        data["academicYearId"] = currentSessionId.toStdString();
        data["name"] = label.toStdString();
        // Counts from 1 in catalogue order: the label at index 0 gets 1 and the one at index 14
        // gets 15.
        data["displayOrder"] = int(i + 1);
        data["active"] = true;
        data["seeded"] = true;
        data["createdAt"] = platform::cloud::serverTimestamp();
        auto created
            = co_await seederCreateUnlessPresent(documents, structurePath(collections::kClasses, id), std::move(data));
        if (!created) {
            co_return fail(created.error());
        }
        classIds << id;
        m_counters.add(*created ? QStringLiteral("classes_created") : QStringLiteral("classes_existing"));
    }

    // Sections of those classes.
    auto sectionDocs = co_await queryFieldIn(documents, QString::fromLatin1(collections::kSections),
                                             QStringLiteral("classId"), classIds, kSeederReadLimit);
    if (!sectionDocs) {
        co_return fail(sectionDocs.error());
    }
    // Holds "classId|name", so that the same letter in two classes stays apart. Inactive sections
    // are entered too and are therefore not created again.
    QSet<QString> knownSections;
    for (const auto &doc : *sectionDocs) {
        const QString classId = fieldText(doc.data, "classId");
        const QString name = Catalog::normalizeLabel(firstFieldText(doc.data, "name", "sectionName"));
        if (!classId.isEmpty() && !name.isEmpty()) {
            knownSections.insert(classId + QLatin1Char('|') + name);
        }
    }
    // Covers found and newly created classes alike. A class that has sections A and B counts two
    // as existing and gets C and D.
    for (const QString &classId : std::as_const(classIds)) {
        for (const QString &letter : Catalog::defaultSections()) {
            if (knownSections.contains(classId + QLatin1Char('|') + Catalog::normalizeLabel(letter))) {
                m_counters.add(QStringLiteral("sections_existing"));
                continue;
            }
            Json data = Json::object();
            // The class id is the section's only tie to its school, as no school id is stored with
            // it.
            data["classId"] = classId.toStdString();
            data["name"] = letter.toStdString();
            data["active"] = true;
            data["seeded"] = true;
            data["createdAt"] = platform::cloud::serverTimestamp();
            const QString path = structurePath(collections::kSections, Catalog::stableSectionDocId(classId, letter));
            auto created = co_await seederCreateUnlessPresent(documents, path, std::move(data));
            if (!created) {
                co_return fail(created.error());
            }
            m_counters.add(*created ? QStringLiteral("sections_created") : QStringLiteral("sections_existing"));
        }
    }

    qInfo().noquote() << QStringLiteral("[StructureMasterSeeder] ") + m_counters.toString()
            + QStringLiteral(" schoolId=") + sid;
    StructureCounters copy = m_counters;
    co_return copy;
}

} // namespace veltra::structure
