// The record catalogue against the access rules and the sources that name collections: every collection with
// a rule has a catalogue entry and the other way round; the sync download, the backup and the readers of the
// application name only catalogued collections; collections sharing a local table are told apart.
#include "core/cache/cache_keys.h"
#include "core/database/local_entity_type.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/record_catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <map>

using namespace veltra;
using platform::RecordCatalogue;

namespace {

// The collections that the sources under app/ query or read by a literal name ("Query(QStringLiteral("x"))",
// the statistics' and analytics' "...OfSchool(QStringLiteral("x")", a repository's collection("x")), with
// the file that names each.
std::map<QString, QString> collectionsNamedInApp()
{
    static const QRegularExpression named(
        QStringLiteral(R"re((?:Query|OfSchool|collection)\(QStringLiteral\("([A-Za-z_/*]+)"\))re"));
    std::map<QString, QString> found;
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
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = named.globalMatch(text); match.hasNext();) {
            found.emplace(match.next().captured(1), root.relativeFilePath(path));
        }
    }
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
    for (const auto &[table, entries] : byTable) {
        if (entries.size() < 2 || !entries.front()->downloaded) {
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

} // namespace
