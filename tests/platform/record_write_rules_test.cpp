// The write rule of every collection of the record catalogue, held by the back end: generated from the catalogue,
// run on every document store engine (this executable's cloud_test_support says which one).
#include "cloud_test_support.h"
#include "core/sync/field_change.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/record_catalogue.h"

#include <set>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::CloudStoreTest;

namespace {

using RecordWriteRules = CloudStoreTest;

// A document path of the collection, its "*" segments a school's id.
QString documentIn(const QString &collection, const char *id)
{
    QString path = collection;
    path.replace(QStringLiteral("*"), QStringLiteral("S1"));
    return path + QLatin1Char('/') + QString::fromLatin1(id);
}

Json revisionOf(const PlatformResult<DocumentSnapshot> &read)
{
    return read && read->exists ? read->data.value(documentsemantics::kSyncRevisionField, Json()) : Json();
}

WriteOperation heldTo(const QString &path, Json data, Json revision)
{
    WriteOperation op;
    op.path = path;
    op.data = std::move(data);
    op.merge = true;
    op.precondition = WritePrecondition {true, QString::fromLatin1(documentsemantics::kSyncRevisionField),
                                         std::move(revision)};
    return op;
}

} // namespace

TEST(RecordWriteRulesCatalogue, EveryCollectionHasAWriteRule)
{
    for (const CatalogueEntry &entry : RecordCatalogue::standard().entries()) {
        EXPECT_NE(entry.writeRule, WriteRule::unset) << entry.collection.toStdString() << " has no write rule";
    }
    // The catalogue names the replacing writers, and a write naming another is refused whole.
    EXPECT_EQ(RecordCatalogue::replacingWriters(),
              (QStringList {QStringLiteral("restore"), QStringLiteral("seeding"), QStringLiteral("repair")}));
    WriteBatch unknown;
    unknown.replace(QStringLiteral("students/st1"), Json::object(), QStringLiteral("import"));
    EXPECT_FALSE(documentsemantics::validateBatch(unknown).has_value());
}

// Every collection written from opened copies: a write naming no version of an existing record is refused; an
// edit from an older copy is merged field by field, or refused with the other desk's value; a write held to the
// current version, a store transaction that read the record and a replacing writer go in; the version is new
// after every commit.
TEST_F(RecordWriteRules, EveryCollectionWrittenFromOpenedCopiesHoldsItsRule)
{
    const auto opened = RecordCatalogue::standard().writtenFromOpenedCopies();
    ASSERT_FALSE(opened.empty());
    for (const CatalogueEntry *entry : opened) {
        const QString path = documentIn(entry->collection, "rule1");
        SCOPED_TRACE(path.toStdString());
        const auto read = [&] { return wait(store->get(path)); };
        std::set<Json> versions;
        const auto renewed = [&](const char *step) {
            const Json revision = revisionOf(read());
            EXPECT_TRUE(revision.is_string()) << step;
            EXPECT_TRUE(versions.insert(revision).second) << step << ": the version was not renewed";
            return revision;
        };
        ASSERT_TRUE(wait(store->set(path, Json {{"schoolId", "S1"}, {"name", "Asha"}, {"note", "first"}})));
        const Json first = renewed("created");
        const Json copy = read()->data;

        // No version named: refused, whatever the kind of write.
        WriteBatch whole;
        whole.set(path, Json {{"schoolId", "S1"}, {"name", "Blind"}});
        const std::vector<std::pair<const char *, std::function<PlatformResult<void>()>>> unnamed {
            {"update", [&] { return wait(store->update(path, Json {{"name", "Blind"}})); }},
            {"merged set", [&] { return wait(store->set(path, Json {{"name", "Blind"}}, SetOptions {true})); }},
            {"whole set in a batch", [&] { return wait(store->commit(whole)); }},
            {"unread write in a transaction", [&] {
                 return wait(store->runTransaction([&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
                     tx.set(path, Json {{"name", "Blind"}}, SetOptions {true});
                     co_return PlatformResult<void> {};
                 }));
             }},
        };
        for (const auto &[name, write] : unnamed) {
            const auto refused = write();
            ASSERT_FALSE(refused.has_value()) << name;
            EXPECT_TRUE(refused.error().is("failed-precondition")) << name << ": " << refused.error().toString().toStdString();
        }
        EXPECT_EQ(read()->data.value("name", std::string()), "Asha");
        EXPECT_EQ(revisionOf(read()), first);

        // The form's writer from the copy it opened; then two edits from that copy, now older.
        sync::OnlineFieldChange change;
        change.documents = store;
        change.path = path;
        change.what = QStringLiteral("record");
        change.opened = copy;
        change.edited = copy;
        change.edited["note"] = "second";
        ASSERT_TRUE(QCoro::waitFor(sync::writeFieldChange(change)).has_value());
        renewed("edited from the opened copy");
        change.edited = copy;
        change.edited["name"] = "Asha Rao";
        ASSERT_TRUE(QCoro::waitFor(sync::writeFieldChange(change)).has_value());
        EXPECT_EQ(read()->data.value("name", std::string()), "Asha Rao");
        EXPECT_EQ(read()->data.value("note", std::string()), "second");
        const Json merged = renewed("merged from an older copy");
        change.edited = copy;
        change.edited["note"] = "third";
        const auto clash = QCoro::waitFor(sync::writeFieldChange(change));
        ASSERT_FALSE(clash.has_value());
        EXPECT_TRUE(clash.error().message().contains(QStringLiteral("second"))) << clash.error().message().toStdString();
        EXPECT_EQ(read()->data.value("note", std::string()), "second");

        // Held to an older version: refused, the other value kept. Held to the current one: written, renewed, also
        // when the write names the version it replaces as its own.
        WriteBatch stale;
        stale.write(heldTo(path, Json {{"note", "stale"}}, first));
        const auto refused = wait(store->commit(stale));
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().is("failed-precondition"));
        EXPECT_EQ(read()->data.value("note", std::string()), "second");
        WriteBatch current;
        current.write(heldTo(path, Json {{"note", "kept"}, {"syncRevision", merged}}, merged));
        ASSERT_TRUE(wait(store->commit(current)));
        EXPECT_EQ(read()->data.value("note", std::string()), "kept");
        renewed("held to the current version");

        // A store transaction that reads the record names the version it read.
        ASSERT_TRUE(wait(store->runTransaction([&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
            auto now = co_await tx.get(path);
            if (!now) {
                co_return std::unexpected(now.error());
            }
            tx.update(path, Json {{"note", "counted"}});
            co_return PlatformResult<void> {};
        })));
        EXPECT_EQ(read()->data.value("note", std::string()), "counted");
        renewed("in a transaction that read it");

        // A restore replaces it, and the version it carries from the file is not the one it gets.
        WriteBatch restore;
        restore.replace(path, Json {{"schoolId", "S1"}, {"name", "Restored"}, {"syncRevision", first}},
                        QStringLiteral("restore"));
        ASSERT_TRUE(wait(store->commit(restore)));
        EXPECT_EQ(read()->data.value("name", std::string()), "Restored");
        renewed("restored");
    }
}
