// The record catalogue against the access rules and the sources that name collections: every collection with
// a rule has a catalogue entry and the other way round; the sync download, the backup and the readers of the
// application name only catalogued collections; collections sharing a local table are told apart.
#include "core/cache/cache_keys.h"
#include "core/database/local_entity_type.h"
#include "core/sync/sync_manager_support.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/record_catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <optional>

using namespace veltra;
using platform::RecordCatalogue;

namespace {

// The sources under app/, by their path from app/ (the form their includes take).
std::map<QString, QString> appSources()
{
    std::map<QString, QString> sources;
    const QDir root(QStringLiteral(VELTRA_APP_SOURCE_DIR));
    QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        sources.emplace(root.relativeFilePath(path), QString::fromUtf8(file.readAll()));
    }
    return sources;
}

// The text constants ("kRoutes", "kCollection") that a source and the headers it includes, directly or through
// others, define, with their texts ("const char *const kRoutes = "transport_routes"",
// "static constexpr const char *kCollection = "notices"", "inline const QString kX = QStringLiteral("x")").
std::map<QString, QString> constantsSeenBy(const QString &source, const std::map<QString, QString> &sources)
{
    static const QRegularExpression defined(
        QStringLiteral(R"re(\b(k\w+)(?:\[\])?\s*(?:=|\{)\s*(?:QStringLiteral\(|QLatin1String\()?\s*"([^"]*)")re"));
    static const QRegularExpression included(QStringLiteral(R"re(#include "([^"]+)")re"));
    std::map<QString, QString> constants;
    QStringList pending {source};
    QSet<QString> visited;
    while (!pending.isEmpty()) {
        const QString file = pending.takeFirst();
        const auto text = sources.find(file);
        if (visited.contains(file) || text == sources.end()) {
            continue;
        }
        visited.insert(file);
        for (auto match = defined.globalMatch(text->second); match.hasNext();) {
            const auto found = match.next();
            // The source's own definition comes first; a header's does not replace it.
            constants.emplace(found.captured(1), found.captured(2));
        }
        for (auto match = included.globalMatch(text->second); match.hasNext();) {
            pending << match.next().captured(1);
        }
    }
    return constants;
}

// The collections that the sources under app/ query or read by name, with the file that names each: a query
// ("Query(...)"), the statistics' and analytics' "...OfSchool(...)", a repository's "collection(...)" or a
// catalogue look-up ("standard().at(...)"), given a literal ("QStringLiteral("x")") or a constant the file or
// its headers define ("kRoutes", "QString::fromLatin1(kEmployeesCollection)").
std::map<QString, QString> collectionsNamedInApp()
{
    static const QRegularExpression named(QStringLiteral(
        R"re(\b(?:Query|OfSchool|collection|standard\(\)\.at)\(\s*(?:QStringLiteral\("([A-Za-z_/*]+)"\)|(?:QString::fromLatin1\(|QLatin1String\()?(k\w+)\b))re"));
    const std::map<QString, QString> sources = appSources();
    std::map<QString, QString> found;
    int throughConstants = 0;
    for (const auto &[path, text] : sources) {
        std::optional<std::map<QString, QString>> constants;
        for (auto match = named.globalMatch(text); match.hasNext();) {
            const auto use = match.next();
            if (!use.captured(1).isEmpty()) {
                found.emplace(use.captured(1), path);
                continue;
            }
            if (!constants) {
                constants = constantsSeenBy(path, sources);
            }
            const auto constant = constants->find(use.captured(2));
            if (constant == constants->end()) {
                ADD_FAILURE() << path.toStdString() << " names a collection by " << use.captured(2).toStdString()
                              << ", a constant neither it nor its headers define";
                continue;
            }
            found.emplace(constant->second, path);
            ++throughConstants;
        }
    }
    EXPECT_GT(throughConstants, 0);
    return found;
}

TEST(RecordCatalogueTest, EveryCollectionWithAnAccessRuleIsCataloguedAndNoOther)
{
    const QStringList ruled = platform::AccessRules::standard().collections();
    const QStringList catalogued = RecordCatalogue::standard().collectionNames();
    for (const QString &collection : ruled) {
        EXPECT_TRUE(catalogued.contains(collection)) << "access rule without a catalogue entry: " << collection.toStdString();
    }
    for (const QString &collection : catalogued) {
        EXPECT_TRUE(ruled.contains(collection)) << "catalogue entry without an access rule: " << collection.toStdString();
        EXPECT_EQ(catalogued.count(collection), 1) << collection.toStdString();
    }
}

TEST(RecordCatalogueTest, SyncBackupAndReadersNameOnlyCataloguedCollections)
{
    const RecordCatalogue &catalogue = RecordCatalogue::standard();
    ASSERT_FALSE(catalogue.downloaded().empty());
    for (const platform::CatalogueEntry *entry : catalogue.downloaded()) {
        EXPECT_TRUE(database::localEntityTypeFromName(entry->localTable).has_value())
            << entry->collection.toStdString() << " downloads into an unknown table " << entry->localTable.toStdString();
    }
    for (const QString &collection : catalogue.schoolBackup()) {
        EXPECT_NE(catalogue.find(collection), nullptr) << collection.toStdString();
    }
    const auto named = collectionsNamedInApp();
    ASSERT_FALSE(named.empty());
    for (const auto &[collection, file] : named) {
        EXPECT_NE(catalogue.find(collection), nullptr)
            << file.toStdString() << " reads " << collection.toStdString() << ", which the catalogue lacks";
    }
}

TEST(RecordCatalogueTest, CollectionsSharingATableHaveTheirOwnKindAndPrefix)
{
    std::map<QString, std::vector<const platform::CatalogueEntry *>> byTable;
    const QStringList moduleKeys = cache::CacheKeys::moduleKeys();
    for (const auto &entry : RecordCatalogue::standard().entries()) {
        if (!entry.localTable.isEmpty()) {
            byTable[entry.localTable].push_back(&entry);
        }
        if (!entry.cacheKey.isEmpty()) {
            EXPECT_TRUE(moduleKeys.contains(entry.cacheKey)) << entry.collection.toStdString();
        }
    }
    // Every shared table, whether the synchronisation downloads it or a module keeps it on its own.
    for (const auto &[table, entries] : byTable) {
        if (entries.size() < 2) {
            continue;
        }
        QSet<QString> kinds;
        QSet<QString> prefixes;
        for (const auto *entry : entries) {
            EXPECT_FALSE(entry->rowKind.isEmpty()) << entry->collection.toStdString();
            EXPECT_FALSE(entry->idPrefix.isEmpty()) << entry->collection.toStdString();
            kinds.insert(entry->rowKind);
            prefixes.insert(entry->idPrefix);
        }
        EXPECT_EQ(size_t(kinds.size()), entries.size()) << table.toStdString();
        EXPECT_EQ(size_t(prefixes.size()), entries.size()) << table.toStdString();
    }
}

// An uploaded document finds its local row under whatever prefix its collection's rows carry.
TEST(RecordCatalogueTest, TheUploadLooksUpRowsUnderEveryPrefixOfTheCatalogue)
{
    for (const auto &entry : platform::RecordCatalogue::standard().entries()) {
        if (entry.idPrefix.isEmpty()) {
            continue;
        }
        const QString row = entry.idPrefix + QStringLiteral("d1");
        const auto found = sync::manager_support::firstStoredLocalId(
            QStringLiteral("some_type"), QStringLiteral("d1"), [&row](const QString &id) { return id == row; });
        EXPECT_EQ(found.value_or(QString()), row) << entry.collection.toStdString();
    }
}

} // namespace
