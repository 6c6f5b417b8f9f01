// A reader of only some fields of rows held as text (the sorted lists) gets exactly those fields of what the
// full reading of the text gives, whatever the text holds before or around them, also when one projection
// is refilled row after row.
#include "core/database/detail/row_text.h"
#include "local_store_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

using namespace veltra;
using namespace veltra::database;
namespace fieldsdb = veltra::database::detail;

namespace {

// Row texts as a table file may hold them, in table order: escapes in keys and values, the selected names
// inside nested values before the real key, non-ASCII names, missing and null fields, repeated keys, and
// payloads that are objects, other values or missing, one after the other.
const std::vector<std::pair<std::string, std::string>> &rowFieldsTexts()
{
    static const std::vector<std::pair<std::string, std::string>> texts {
        {"a", R"({"id":"a","schoolId":"S1","payload":{"notes":{"firstName":"nested","list":[{"name":"x"},"name"]},"firstName":"Aarav","name":"Aarav Sharma","active":true}})"},
        {"b", R"({"id":"b","schoolId":"S1","firstName":"Top \"quoted\" \\ name","payload":"text"})"},
        {"c", R"({"id":"c","schoolId":"S1","payload":{"tags":["firstName",{"archived":true}],"first\u004eame":"\u00c9mile \ud83d\ude00","archived":null}})"},
        {"d", R"({"id":"d","schoolId":"S1","name":"Row Only","nbme":"not it","archivex":true,"active":"yes","extra":{"payload":{"firstName":"deep"}}})"},
        {"e", R"({"id":"e","schoolId":"S1","payload":{"firstName":"First","firstName":"Last","name":null},"payload":{"firstName":"Second payload"}})"},
        {"f", R"({"id":"f","schoolId":"S1","payload":{},"firstName":"beside an empty payload"})"},
        {"g", R"({"id":"g","schoolId":"S1","payload":{"studentName":"Ñandú","student_name":"x","archived":false,"firstNames":"not it","firstNam":"nor this","firstNbme":"nor","activa":1,"nome":"no"}})"},
        {"h", R"({"id":"h","schoolId":"S1","payload":null,"firstName":"null payload","archived":true})"},
        {"i", R"({"id":"i","schoolId":"S1","payload":{"a\"b":"q","firstName":"after an escaped key","\\":1}})"},
        {"j", R"({"id":"j","schoolId":"S1","payload":[{"firstName":"in a list"}],"name":"list payload"})"},
        {"k", R"({"id":"k","schoolId":"S1","payload":{"firstName":12,"active":0,"name":{"first":"x"}}})"},
    };
    return texts;
}

// The selection of RowFields applied to the row as the full reading gives it.
Json rowFieldsExpected(const Json &row, const fieldsdb::RowFields &selection)
{
    if (!row.is_object()) {
        return row;
    }
    const auto named = [](const std::vector<std::string> &names, const std::string &key) {
        return std::find(names.begin(), names.end(), key) != names.end();
    };
    const auto payload = row.find("payload");
    const bool onlyPayload = selection.payloadElseRow && payload != row.end() && payload->is_object();
    Json out = Json::object();
    for (const auto &[key, value] : row.items()) {
        if (onlyPayload ? key != "payload" : !selection.allFields && !named(selection.fields, key)) {
            continue;
        }
        if (key != "payload" || !value.is_object()) {
            out[key] = value;
            continue;
        }
        Json kept = Json::object();
        for (const auto &[inner, innerValue] : value.items()) {
            if (named(selection.payloadFields, inner)) {
                kept[inner] = innerValue;
            }
        }
        out[key] = kept;
    }
    return out;
}

} // namespace

TEST(LocalStoreRowFields, ProjectionsOfStoredTextsAreThoseOfTheFullReading)
{
    QTemporaryDir home;
    std::string table = "{";
    for (const auto &[id, text] : rowFieldsTexts()) {
        table += (table.size() > 1 ? ",\"" : "\"") + id + "\":" + text;
    }
    table += "}";
    ASSERT_NO_FATAL_FAILURE(
        test::writeWholeFile(test::tableFile(home.path(), QStringLiteral("student")), QByteArray::fromStdString(table)));
    auto store = test::openStore(home.path());
    // A row written in this run, held as an object: it gets no projection.
    test::run(store->put(LocalEntityType::student, Json {{"id", "z"}, {"schoolId", "S1"}, {"firstName", "Written"}}));

    const std::vector<std::string> names {"active", "archived", "firstName", "name", "studentName", "student_name"};
    const auto selection = [&names](bool payloadElseRow, bool allFields, std::vector<std::string> payloadFields) {
        fieldsdb::RowFields fields;
        fields.fields = names;
        fields.fields.push_back("payload");
        fields.allFields = allFields;
        fields.payloadFields = std::move(payloadFields);
        fields.payloadElseRow = payloadElseRow;
        return fields;
    };
    const std::vector<std::pair<const char *, fieldsdb::RowFields>> selections {
        {"list fields, payload else row", selection(true, false, names)},
        {"list fields from row and payload", selection(false, false, names)},
        {"every field, payload trimmed", selection(false, true, {"firstName"})},
        {"payload kept empty", selection(true, false, {})},
    };
    LocalQuery query;
    query.schoolId = QStringLiteral("S1");
    for (const auto &[name, fields] : selections) {
        std::map<std::string, Json> visited;
        std::vector<std::string> objects;
        const auto rows = store->store().queryRowsNow(
            LocalEntityType::student, query, fields, [&](const fieldsdb::RowPtr &row, const Json *projection) {
                if (projection) {
                    visited[row->id] = *projection;
                } else {
                    objects.push_back(row->id);
                }
            });
        EXPECT_EQ(rows, store->store().queryRowsNow(LocalEntityType::student, query)) << name;
        EXPECT_EQ(objects, std::vector<std::string> {"z"}) << name;
        ASSERT_EQ(visited.size(), rowFieldsTexts().size()) << name;
        Json scratch;
        for (const auto &[id, text] : rowFieldsTexts()) {
            const Json full = Json::parse(text);
            const Json expected = rowFieldsExpected(full, fields);
            EXPECT_EQ(visited[id].dump(), expected.dump()) << name << " " << id;
            const auto stored = store->store().storedRowNow(LocalEntityType::student, QString::fromStdString(id));
            ASSERT_TRUE(stored && stored->isText()) << id;
            EXPECT_EQ(stored->fieldsView(scratch, fields).dump(), expected.dump()) << name << " " << id;
            EXPECT_EQ(fieldsdb::rowTextToJson(stored->text).dump(), full.dump()) << id;
        }
    }
}

TEST(LocalStoreRowFields, AReadOfAWholeTableVisitsEveryMatchingRowOnceInTableOrder)
{
    // A school's worth of rows, read in blocks on several threads: each matching row is handed over once,
    // in table order, with its own projection; rows of another school and deleted rows never are.
    QTemporaryDir home;
    const auto &texts = rowFieldsTexts();
    std::string table = "{";
    std::vector<std::pair<std::string, Json>> expected; // id, projection source, in table order
    for (int i = 0; i < 3000; ++i) {
        Json row = Json::parse(texts[size_t(i) % texts.size()].second);
        const std::string id = "r" + std::to_string(i);
        row["id"] = id;
        row["schoolId"] = i % 7 == 3 ? "S2" : "S1";
        if (i % 13 == 5) {
            row["deletedAt"] = "2026-01-01T00:00:00.000";
        }
        row["updatedAt"] = "2026-01-0" + std::to_string(1 + i % 9) + "T00:00:00.000";
        table += (table.size() > 1 ? ",\"" : "\"") + id + "\":" + row.dump();
        if (i % 7 != 3 && i % 13 != 5) {
            expected.emplace_back(id, row);
        }
    }
    table += "}";
    ASSERT_NO_FATAL_FAILURE(
        test::writeWholeFile(test::tableFile(home.path(), QStringLiteral("student")), QByteArray::fromStdString(table)));
    auto store = test::openStore(home.path());
    fieldsdb::RowFields fields;
    fields.fields = {"firstName", "name", "active", "payload"};
    fields.payloadFields = {"firstName", "archived"};
    fields.payloadElseRow = true;
    LocalQuery query;
    query.schoolId = QStringLiteral("S1");
    std::vector<std::pair<std::string, std::string>> visited;
    const auto rows = store->store().queryRowsNow(
        LocalEntityType::student, query, fields, [&](const fieldsdb::RowPtr &row, const Json *projection) {
            visited.emplace_back(row->id, projection ? projection->dump() : std::string("no projection"));
        });
    EXPECT_EQ(rows, store->store().queryRowsNow(LocalEntityType::student, query));
    ASSERT_EQ(visited.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(visited[i].first, expected[i].first) << i;
        EXPECT_EQ(visited[i].second, rowFieldsExpected(expected[i].second, fields).dump()) << expected[i].first;
    }
}
