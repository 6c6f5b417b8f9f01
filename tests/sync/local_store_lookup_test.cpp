// A lookup of a table's rows by a key made from their fields: the index is built from the rows on its first
// use, kept with every later write and removal, and answers rows loaded from a table file as it answers rows
// written in this run.
#include "core/database/detail/row_text.h"
#include "local_store_fixture.h"

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

const database::detail::RowFields &lookupTestFields()
{
    static const database::detail::RowFields fields = [] {
        database::detail::RowFields f;
        f.fields = {"schoolId", "payload"};
        f.payloadFields = {"ref"};
        return f;
    }();
    return fields;
}

// Rows by school and the payload's "ref".
const database::detail::RowLookup kLookupTestByRef {&lookupTestFields(), [](const Json &view) -> std::string {
    const auto payload = view.find("payload");
    if (payload == view.end() || !payload->is_object() || !payload->contains("ref")) {
        return {};
    }
    return view.value("schoolId", std::string()) + "|" + (*payload)["ref"].get<std::string>();
}};

Json lookupTestRow(const char *id, const char *school, const char *ref)
{
    return Json {{"id", id}, {"schoolId", school}, {"payload", {{"ref", ref}, {"note", "kept"}}}};
}

QStringList lookupTestIds(LocalDatabase &db, const char *key)
{
    QStringList ids;
    for (const auto &row : run(db.lookupRows(LocalEntityType::finJournal, kLookupTestByRef, key))) {
        ids << QString::fromStdString(row->id) + (row->deleted ? QStringLiteral("(deleted)") : QString());
    }
    return ids;
}

} // namespace

TEST(LocalStoreLookup, FindsRowsByTheirFieldsThroughEveryChange)
{
    QTemporaryDir home;
    {
        auto db = test::openStore(home.path());
        run(db->putAll(LocalEntityType::finJournal,
                       {lookupTestRow("a", "s1", "r1"), lookupTestRow("b", "s1", "r2"), lookupTestRow("c", "s2", "r1"),
                        Json {{"id", "d"}, {"schoolId", "s1"}}}));
        EXPECT_EQ(lookupTestIds(*db, "s1|r1"), QStringList {"a"});
        EXPECT_EQ(lookupTestIds(*db, "s2|r1"), QStringList {"c"});
        EXPECT_TRUE(lookupTestIds(*db, "s1|r9").isEmpty());

        // Written after the index was built: a new row, a row whose key changes, a removal, a soft deletion.
        run(db->put(LocalEntityType::finJournal, lookupTestRow("e", "s1", "r1")));
        run(db->put(LocalEntityType::finJournal, Json {{"id", "b"}, {"payload", {{"ref", "r1"}}}}));
        run(db->hardDelete(LocalEntityType::finJournal, QStringLiteral("a")));
        run(db->softDelete(LocalEntityType::finJournal, QStringLiteral("c")));
        EXPECT_EQ(lookupTestIds(*db, "s1|r1"), (QStringList {"b", "e"}));
        EXPECT_TRUE(lookupTestIds(*db, "s1|r2").isEmpty());
        EXPECT_EQ(lookupTestIds(*db, "s2|r1"), QStringList {"c(deleted)"});
        run(db->flush());
    }
    // Loaded again from the table file, the rows are held as text: the same answers.
    auto reopened = test::openStore(home.path());
    EXPECT_EQ(lookupTestIds(*reopened, "s1|r1"), (QStringList {"b", "e"}));
    EXPECT_EQ(lookupTestIds(*reopened, "s2|r1"), QStringList {"c(deleted)"});
    run(reopened->put(LocalEntityType::finJournal, lookupTestRow("f", "s1", "r2")));
    EXPECT_EQ(lookupTestIds(*reopened, "s1|r2"), QStringList {"f"});
}
