/*
 * Checks how a device copy and a cloud copy of one record are reconciled. The record type selects
 * a policy from a registry, the policy decides between local, remote and merge, and the result
 * carries winner, policy and merged document together. Laying one side over the other is a static
 * step that needs no registry, while the field merge is reached through the resolver and depends
 * on whether the device copy is dirty. Each test builds its own resolver and documents, so none
 * relies on another.
 */
#include "core/sync/conflict_resolver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using veltra::Json;
using namespace veltra::sync;

namespace {

// The defaults must be in the registry before it is moved into the resolver; the local registry is
// not used after that.
ConflictResolver makeResolver()
{
    ConflictStrategyRegistry registry;
    registry.applyEnterpriseDefaults();
    return ConflictResolver(std::move(registry));
}

// In the "parent" row the device's version 3 beats version 2 although the cloud's time is five
// months later. In "fin_journal" both versions are 1, so the later time, 2 January, decides for
// the device.
TEST(ConflictResolverTest, WinnerByPolicyTable)
{
    // In the "attendance" row 15:30 at +05:30 is 10:00 UTC, so times and versions are both equal
    // and the device wins the tie; compared as plain text, the cloud would look later. In
    // "homeworks" an unreadable date is no error: no time decides, and the tie again goes to the
    // device.
    const ConflictResolver resolver = makeResolver();
    const struct
    {
        // Type names are matched with their case: "Students" falls under last write wins here,
        // while "students" is merged field by field in a later test.
        const char *type;
        Json local;
        Json remote;
        const char *winner;
        // The policy is checked beside the winner because different policies can pick the same
        // side; a type moved to another policy would otherwise go unnoticed.
        ConflictPolicy policy;
    } cases[] = {
        // Last write wins: versions first, then time; ties go to the cloud.
        {"parent",
         {{"version", 3}, {"updatedAt", "2025-01-01T10:00:00"}},
         {{"version", 2}, {"updatedAt", "2025-06-01T10:00:00"}},
         "local",
         ConflictPolicy::lastWriteWins},
        {"staff", Json::object(), Json::object(), "remote", ConflictPolicy::lastWriteWins},
        {"fin_journal",
         {{"version", 1}, {"updatedAt", "2025-01-02T00:00:00Z"}},
         {{"version", 1}, {"updatedAt", "2025-01-01T00:00:00Z"}},
         "local",
         ConflictPolicy::lastWriteWins},
        {"Students", {{"version", 1}}, {{"version", 1}}, "remote", ConflictPolicy::lastWriteWins},
        // Newest time stamp: time first, then version with ties to the device.
        {"attendance",
         {{"version", 1}, {"updatedAt", "2025-01-01T10:00:00Z"}},
         {{"version", 1}, {"updatedAt", "2025-01-01T15:30:00+05:30"}},
         "local",
         ConflictPolicy::newestTimestamp},
        {"fee_ledger",
         {{"updatedAt", "2025-03-01T10:00:00"}},
         {{"updatedAt", "2025-03-01T10:00:01"}},
         "remote",
         ConflictPolicy::newestTimestamp},
        {"homeworks",
         {{"updatedAt", "not a date"}},
         Json::object(),
         "local",
         ConflictPolicy::newestTimestamp},
        // Fixed sides.
        {"fee_payment", {{"version", 9}}, {{"version", 1}}, "remote", ConflictPolicy::serverWins},
        {"school_profile", {{"version", 9}}, Json::object(), "remote", ConflictPolicy::serverWins},
        {"chat_message", Json::object(), {{"version", 9}}, "local", ConflictPolicy::clientWins},
        {"teachers", Json::object(), Json::object(), "merge", ConflictPolicy::fieldMerge},
        // A student's mark is weighed field by field, as a student's record is.
        {"student_marks",
         {{"version", 1}, {"updatedAt", "2025-01-01T10:00:00Z"}},
         {{"version", 2}, {"updatedAt", "2025-01-01T10:00:00Z"}},
         "merge",
         ConflictPolicy::fieldMerge},
    };
    for (const auto &c : cases) {
        const auto result = resolver.resolveDocuments(QString::fromLatin1(c.type), c.local, c.remote);
        EXPECT_EQ(result.winner, c.winner) << c.type;
        EXPECT_EQ(result.policy, c.policy) << c.type;
    }
}

TEST(ConflictResolverTest, PreferringOneSideLaysItOverTheOther)
{
    // "name" is on both sides, "a" just on the device and "b" just in the cloud, so one result
    // shows who wins a shared field and that unshared ones survive.
    const Json local = {{"name", "L"}, {"a", 1}, {"version", 4}};
    const Json remote = {{"name", "R"}, {"b", 2}};
    const Json localWins = ConflictResolver::mergePreferWinner(local, remote, ConflictWinner::local);
    EXPECT_EQ(localWins["name"], "L");
    EXPECT_EQ(localWins["b"], 2);
    // With the device's values on top, the result still has to reach the cloud: it is marked dirty
    // and version 4 becomes 5.
    EXPECT_EQ(localWins["dirty"], true);
    EXPECT_EQ(localWins["version"], 5);

    const Json remoteWins = ConflictResolver::mergePreferWinner(local, remote, ConflictWinner::remote);
    EXPECT_EQ(remoteWins["name"], "R");
    EXPECT_EQ(remoteWins["a"], 1);
    // With the cloud on top there is nothing to send, so the copy is clean and the version stays
    // at 4, the only one given.
    EXPECT_EQ(remoteWins["dirty"], false);
    EXPECT_EQ(remoteWins["version"], 4);

    const Json neither
        = ConflictResolver::mergePreferWinner(Json::object(), Json::object(), ConflictWinner::remote);
    // Two copies without a version still produce a record with version 1.
    EXPECT_EQ(neither["version"], 1);
    EXPECT_EQ(neither["dirty"], false);
    EXPECT_EQ(local["name"], "L"); // inputs untouched
}

TEST(ConflictResolverTest, FieldMergeOfCleanAndDirtyCopies)
{
    const ConflictResolver resolver = makeResolver();
    const Json remote = {{"id", "st1"},
                         {"name", "Cloud"},
                         {"phone", nullptr},
                         {"version", 5},
                         {"updatedAt", "2025-02-01T10:00:00.000Z"},
                         {"payload", {{"name", "Cloud"}, {"rollNo", 7}}}};
    // The device copy is clean but has the later time, so the result shows that the dirty flag,
    // not the time, decides who keeps a shared field.
    Json local = {{"id", "local-id"},
                  {"name", "Device"},
                  {"phone", "999"},
                  {"email", "d@x"},
                  {"version", 2},
                  {"dirty", false},
                  {"updatedAt", "2025-03-01T10:00:00.000Z"},
                  {"note", nullptr},
                  {"payload", {{"name", "Device"}, {"house", "Blue"}}}};

    const Json clean = resolver.resolveDocuments("student", local, remote).merged;
    EXPECT_EQ(clean["name"], "Cloud"); // the cloud value stays for a clean copy
    EXPECT_EQ(clean["phone"], "999"); // taken where the cloud holds null
    EXPECT_EQ(clean["email"], "d@x"); // taken where the cloud lacks it
    EXPECT_FALSE(clean.contains("note")); // local nulls are skipped
    // The payload is merged member by member and the device wins there even when clean: its "name"
    // replaces the cloud's, "house" is added and "rollNo" is kept.
    EXPECT_EQ(clean["payload"], (Json {{"name", "Device"}, {"rollNo", 7}, {"house", "Blue"}}));
    // The later of the two times is kept.
    EXPECT_EQ(clean["updatedAt"], "2025-03-01T10:00:00.000Z");
    // The version goes one above the higher of the two: 5 and 2 give 6. The merged record is dirty
    // although the device copy was not.
    EXPECT_EQ(clean["version"], 6);
    EXPECT_EQ(clean["dirty"], true);
    EXPECT_EQ(clean["id"], "st1");

    local["dirty"] = true;
    // Now the device has the earlier time, yet its name wins below because it is dirty; the time
    // kept is then the cloud's.
    local["updatedAt"] = "2025-01-01T10:00:00";
    const Json dirty = resolver.resolveDocuments("students", local, remote).merged;
    EXPECT_EQ(dirty["name"], "Device"); // a dirty copy overwrites every non-null field
    EXPECT_EQ(dirty["updatedAt"], "2025-02-01T10:00:00.000Z");
    EXPECT_EQ(dirty["version"], 6);
}

TEST(ConflictResolverTest, AVersionThatIsNotAnIntegerIsATypeError)
{
    const ConflictResolver resolver = makeResolver();
    // The text "2" is not converted to a number but refused, whereas a null version is accepted.
    EXPECT_THROW(resolver.resolveDocuments("parent", {{"version", "2"}}, Json::object()),
                 std::invalid_argument);
    EXPECT_NO_THROW(resolver.resolveDocuments("parent", {{"version", nullptr}}, Json::object()));
}

} // namespace
