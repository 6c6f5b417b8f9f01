// The rules of the access table beyond the matrix: the users document, queries, unapproved accounts,
// listeners, transactions, previews and collections without a rule.
#include "access_test_support.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/recurring_tasks.h"

#include <QTest>

using namespace veltra;
using namespace veltra::platform;

namespace {

class AccessRulesTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        put(QStringLiteral("users/teacher1"),
            Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"mustChangePassword", true}});
        put(QStringLiteral("students/a"), Json {{"schoolId", "S1"}, {"name", "A"}, {"classId", "10A"}});
        put(QStringLiteral("students/b"), Json {{"schoolId", "S2"}, {"name", "B"}, {"classId", "10A"}});
        // The teachers of these tests teach class 10A, so they read its students.
        for (const char *teacher : {"teacher1", "newbie"}) {
            put(QStringLiteral("teachers/") + QLatin1String(teacher),
                Json {{"schoolId", "S1"}, {"userId", teacher}, {"assignedClassIds", {"10A"}}});
        }
    }

    // A stored record is changed from the version it was read at, as every writer of one does.
    PlatformResult<void> write(const QString &path, Json data, bool merge = true)
    {
        const auto held = wait(raw->get(path));
        if (merge && held && held->exists) {
            return wait(heldChange(path, std::move(data), false));
        }
        return wait(store->set(path, std::move(data), SetOptions {merge}));
    }

    Json stored(const QString &path) { return wait(raw->get(path))->data; }
};

} // namespace

TEST_F(AccessRulesTest, CollectionWithoutRuleIsRefusedByName)
{
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    const auto got = wait(store->get(QStringLiteral("inventory_drafts/x")));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().toString(), QStringLiteral("permission-denied: no access rule for inventory_drafts"));
    const auto sub = wait(store->runQuery(Query(QStringLiteral("schools/S1/visitor_drafts"))));
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error().toString(), QStringLiteral("permission-denied: no access rule for schools/*/visitor_drafts"));
    WriteBatch batch;
    batch.set(QStringLiteral("students/c"), Json {{"schoolId", "S1"}});
    batch.set(QStringLiteral("unknown_things/1"), Json::object());
    const auto committed = wait(store->commit(batch));
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().toString(), QStringLiteral("permission-denied: no access rule for unknown_things"));
    EXPECT_FALSE(wait(raw->get(QStringLiteral("students/c")))->exists) << "a refused batch writes nothing";
}

TEST_F(AccessRulesTest, UsersDocumentProtectedFields)
{
    // A user edits their own name, but neither their role nor their school nor their approval.
    signInAs(QStringLiteral("teacher2"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(write(QStringLiteral("users/teacher2"), Json {{"firstName", "Ravi"}}).has_value());
    for (const Json &patch : {Json {{"role", "superadmin"}}, Json {{"role", "schooladmin"}}, Json {{"schoolId", "S2"}},
                              Json {{"approved", false}}, Json {{"permissions", Json::array({"platformManage"})}},
                              Json {{"role", cloud::deleteField()}}}) {
        const auto refused = write(QStringLiteral("users/teacher2"), patch);
        ASSERT_FALSE(refused.has_value()) << patch.dump();
        EXPECT_TRUE(denied(refused.error()));
    }
    EXPECT_FALSE(wait(store->update(QStringLiteral("users/teacher2"), Json {{"role", "principal"}})).has_value());
    EXPECT_EQ(stored(QStringLiteral("users/teacher2"))["role"], "teacher");

    // Another user's forced password change is not theirs to clear; their own ends only once the account
    // has changed its password itself.
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), Json {{"mustChangePassword", false}}).has_value());
    EXPECT_EQ(stored(QStringLiteral("users/teacher1"))["mustChangePassword"], true);
    signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
    const Json changed {{"mustChangePassword", false}, {"passwordChangedAt", cloud::serverTimestamp()}};
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), changed).has_value()) << "the user's word is not enough";
    identity->standing.passwordSetByUser = true;
    EXPECT_TRUE(write(QStringLiteral("users/teacher1"), changed).has_value());
    identity->standing.passwordSetByUser = false;

    // A school administrator manages their school's accounts, never making an operator.
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(write(QStringLiteral("users/teacher1"), Json {{"role", "classteacher"}, {"mustChangePassword", true}})
                    .has_value());
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), Json {{"role", "superadmin"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), Json {{"permissions", Json::array({"platformManage"})}})
                     .has_value());
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), Json {{"schoolId", "S2"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("users/admin1"), Json {{"role", "superadmin"}}).has_value());
    EXPECT_EQ(stored(QStringLiteral("users/teacher1"))["role"], "classteacher");

    // The operator may.
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(write(QStringLiteral("users/admin1"), Json {{"role", "principal"}}).has_value());
}

TEST_F(AccessRulesTest, SignUpCreatesOnlyAnUnapprovedOwnProfile)
{
    identity->signIn(QStringLiteral("newbie"), QStringLiteral("newbie@school.in"));
    const Json pending {{"email", "newbie@school.in"}, {"role", "teacher"}, {"schoolId", "S1"},
                        {"approved", false}, {"approvalStatus", "pending_school_approval"}};
    Json approved = pending;
    approved["approved"] = true;
    approved["approvalStatus"] = "approved";
    Json operatorRole = pending;
    operatorRole["role"] = "superadmin";
    EXPECT_FALSE(write(QStringLiteral("users/newbie"), approved, false).has_value());
    EXPECT_FALSE(write(QStringLiteral("users/newbie"), operatorRole, false).has_value());
    EXPECT_FALSE(write(QStringLiteral("users/someone_else"), pending, false).has_value());
    EXPECT_TRUE(write(QStringLiteral("users/newbie"), pending, false).has_value());

    // Waiting for approval, the applicant sees none of the school's records.
    const auto students = wait(store->runQuery(Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1")));
    ASSERT_FALSE(students.has_value());
    EXPECT_TRUE(denied(students.error()));
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/a"))).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("users/newbie"))).has_value());

    // Once the school's administrator approves, the same session reads them.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("users/newbie"), Json {{"approved", true}, {"approvalStatus", "approved"}},
                              SetOptions {true}))
                    .has_value());
    ASSERT_TRUE(test::waitUntil([&] { return wait(store->get(QStringLiteral("students/a"))).has_value(); }, 3000));
}

TEST_F(AccessRulesTest, QueriesMustStayInTheCallersSchool)
{
    signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
    const Query all(QStringLiteral("students"));
    for (const Query &query : {all, all.whereEqualTo(QStringLiteral("schoolId"), "S2"),
                               all.where(QStringLiteral("schoolId"), FilterOp::In, Json::array({"S1", "S2"})),
                               all.where(QStringLiteral("schoolId"), FilterOp::NotEqual, "S2")}) {
        const auto result = wait(store->runQuery(query));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(denied(result.error()));
        EXPECT_FALSE(wait(store->count(query)).has_value());
    }
    const auto own = wait(store->runQuery(all.whereEqualTo(QStringLiteral("schoolId"), "S1")));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->size(), 1);
    EXPECT_EQ(wait(store->count(all.where(QStringLiteral("schoolId"), FilterOp::In, Json::array({"S1"})))), 1);

    // Where the filters cannot decide, every returned document is checked: one of another school is left
    // out without a trace.
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"schoolCode", "ONE"}});
    put(QStringLiteral("schools/S2"), Json {{"active", true}, {"schoolCode", "TWO"}});
    const Query schools(QStringLiteral("schools"));
    const auto mixed = wait(store->runQuery(schools.whereEqualTo(QStringLiteral("active"), true)));
    ASSERT_TRUE(mixed.has_value());
    ASSERT_EQ(mixed->size(), 1);
    EXPECT_EQ(mixed->docs.front().id, QStringLiteral("S1"));
    EXPECT_EQ(wait(store->count(schools.whereEqualTo(QStringLiteral("active"), true))), 1);
    EXPECT_EQ(wait(store->runQuery(schools.whereEqualTo(QStringLiteral("schoolCode"), "ONE")))->size(), 1);
}

TEST_F(AccessRulesTest, WritesAreCheckedOnStoredAndNewDocument)
{
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    // Moving a record into one's own school, or out of it, is a write in the other school.
    EXPECT_FALSE(write(QStringLiteral("students/b"), Json {{"schoolId", "S1"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("students/a"), Json {{"schoolId", "S2"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("students/b"), Json {{"schoolId", "S1"}, {"name", "Mine"}}, false).has_value());
    EXPECT_FALSE(wait(store->update(QStringLiteral("students/a"), Json {{"schoolId", "S2"}})).has_value());
    EXPECT_FALSE(wait(store->remove(QStringLiteral("students/b"))).has_value());
    EXPECT_FALSE(write(QStringLiteral("students/new"), Json {{"name", "no school"}}, false).has_value());
    EXPECT_TRUE(wait(store->add(QStringLiteral("students"), Json {{"schoolId", "S1"}, {"name", "C"}})).has_value());
    EXPECT_EQ(stored(QStringLiteral("students/b"))["schoolId"], "S2");
    EXPECT_EQ(stored(QStringLiteral("students/a"))["schoolId"], "S1");

    // In a transaction: reads of another school fail at once; writes are decided when it commits.
    const auto crossRead = wait(store->runTransaction([](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        const auto other = co_await tx.get(QStringLiteral("students/b"));
        if (!other) {
            co_return std::unexpected(other.error());
        }
        co_return PlatformResult<void> {};
    }));
    ASSERT_FALSE(crossRead.has_value());
    EXPECT_TRUE(denied(crossRead.error()));
    const auto crossWrite = wait(store->runTransaction([](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        const auto mine = co_await tx.get(QStringLiteral("students/a"));
        if (!mine) {
            co_return std::unexpected(mine.error());
        }
        tx.update(QStringLiteral("students/a"), Json {{"name", "A2"}});
        tx.set(QStringLiteral("students/b"), Json {{"name", "stolen"}}, SetOptions {true});
        co_return PlatformResult<void> {};
    }));
    ASSERT_FALSE(crossWrite.has_value());
    EXPECT_TRUE(denied(crossWrite.error()));
    EXPECT_EQ(stored(QStringLiteral("students/a"))["name"], "A") << "nothing of a refused transaction is written";
}

TEST_F(AccessRulesTest, OperatorPreviewNarrowsToThePreviewedSchool)
{
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(wait(store->runQuery(Query(QStringLiteral("students")))).has_value());
    access->setPreviewSchool(QStringLiteral(" S2 "));
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/b"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/a"))).has_value());
    EXPECT_FALSE(wait(store->runQuery(Query(QStringLiteral("students")))).has_value());
    EXPECT_EQ(access->signedInSchoolNow(), QStringLiteral("S2"));

    // The preview belongs to the operator's session: nobody else inherits it.
    signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/b"))).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/a"))).has_value());
    access->setPreviewSchool(QStringLiteral("S2"));
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/b"))).has_value()) << "only an operator previews";
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/a"))).has_value()) << "a new sign-in starts without preview";
}

// A replacing writer is its owners' alone, also where the collection's rule lets the caller change the record, in a
// transaction as in a batch: an operator previewing a school restores its records but seeds none until the preview
// ends; the school's administrator restores its records and seeds none; nobody sends a repair.
TEST_F(AccessRulesTest, AReplacingWriterIsItsOwnersAlone)
{
    put(QStringLiteral("fee_structures/f1"), Json {{"schoolId", "S1"}, {"name", "Tuition"}});
    put(QStringLiteral("fee_structures/f2"), Json {{"schoolId", "S2"}, {"name", "Tuition"}});
    const auto replace = [&](const char *path, const char *writer, bool inTransaction) {
        WriteOperation op;
        op.path = QString::fromLatin1(path);
        op.data = Json {{"name", writer}};
        op.merge = true;
        op.replacing = QString::fromLatin1(writer);
        if (!inTransaction) {
            WriteBatch batch;
            batch.write(op);
            return wait(store->commit(std::move(batch)));
        }
        return wait(store->runTransaction([op](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
            const auto read = co_await tx.get(op.path);
            if (!read) {
                co_return std::unexpected(read.error());
            }
            tx.write(op);
            co_return PlatformResult<void> {};
        }));
    };
    const auto refusal = [](const char *writer, const char *path, const char *reason) {
        return QStringLiteral("permission-denied: The \"%1\" writer may not write %2: %3")
            .arg(QLatin1String(writer), QLatin1String(path), QLatin1String(reason));
    };
    const char *const kRepairs = "repairs are the back end's own and are never sent by a caller";
    const char *const kSeeds = "only the operator seeds records";
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "in a batch");
        signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
        access->setPreviewSchool(QStringLiteral("S2"));
        EXPECT_TRUE(replace("fee_structures/f2", "restore", inTransaction).has_value());
        auto refused = replace("fee_structures/f2", "seeding", inTransaction);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().toString(), refusal("seeding", "fee_structures/f2", kSeeds));
        EXPECT_EQ(stored(QStringLiteral("fee_structures/f2"))["name"], "restore");
        access->setPreviewSchool(std::nullopt);
        EXPECT_TRUE(replace("fee_structures/f2", "seeding", inTransaction).has_value());
        refused = replace("fee_structures/f2", "repair", inTransaction);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().toString(), refusal("repair", "fee_structures/f2", kRepairs));
        EXPECT_EQ(stored(QStringLiteral("fee_structures/f2"))["name"], "seeding");

        signInAs(QStringLiteral("head1"), Json {{"role", "schoolAdmin"}, {"schoolId", "S1"}, {"approved", true}});
        EXPECT_TRUE(replace("fee_structures/f1", "restore", inTransaction).has_value());
        for (const char *writer : {"seeding", "repair"}) {
            refused = replace("fee_structures/f1", writer, inTransaction);
            ASSERT_FALSE(refused.has_value()) << writer;
            EXPECT_EQ(refused.error().toString(),
                      refusal(writer, "fee_structures/f1", QLatin1String(writer) == QLatin1String("seeding") ? kSeeds : kRepairs));
        }
        EXPECT_FALSE(replace("fee_structures/f2", "restore", inTransaction).has_value()) << "another school's record";
        EXPECT_EQ(stored(QStringLiteral("fee_structures/f1"))["name"], "restore");
        EXPECT_EQ(stored(QStringLiteral("fee_structures/f2"))["name"], "seeding");
    }
}

TEST_F(AccessRulesTest, ListenersDeliverOnlyWhatTheCallerMayRead)
{
    signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
    std::vector<PlatformResult<DocumentSnapshot>> own;
    std::vector<PlatformResult<DocumentSnapshot>> other;
    auto ownListener = store->listenDocument(QStringLiteral("students/a"),
                                             [&](const PlatformResult<DocumentSnapshot> &r) { own.push_back(r); });
    auto otherListener = store->listenDocument(QStringLiteral("students/b"),
                                               [&](const PlatformResult<DocumentSnapshot> &r) { other.push_back(r); });
    ASSERT_TRUE(test::waitUntil([&] { return !own.empty() && !other.empty(); }, 3000));
    ASSERT_TRUE(own.front().has_value());
    EXPECT_EQ(own.front()->data["name"], "A");
    ASSERT_FALSE(other.front().has_value());
    EXPECT_TRUE(denied(other.front().error()));

    // The refused listener stays ended; the allowed one follows changes.
    put(QStringLiteral("students/b"), Json {{"schoolId", "S2"}, {"name", "B2"}});
    put(QStringLiteral("students/a"), Json {{"schoolId", "S1"}, {"name", "A2"}, {"classId", "10A"}});
    ASSERT_TRUE(test::waitUntil([&] { return own.size() >= 2; }, 3000));
    EXPECT_EQ(own.back()->data["name"], "A2");
    QTest::qWait(100);
    EXPECT_EQ(other.size(), 1u);

    // A document that moves to another school is no longer delivered.
    std::vector<PlatformResult<QuerySnapshot>> results;
    auto queryListener = store->listenQuery(Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1"),
                                            [&](const PlatformResult<QuerySnapshot> &r) { results.push_back(r); });
    ASSERT_TRUE(test::waitUntil([&] { return !results.empty(); }, 3000));
    ASSERT_TRUE(results.front().has_value());
    EXPECT_EQ(results.front()->size(), 1);
    put(QStringLiteral("students/a"), Json {{"schoolId", "S2"}, {"name", "A3"}, {"classId", "10A"}});
    ASSERT_TRUE(test::waitUntil([&] { return own.size() >= 3; }, 3000));
    EXPECT_FALSE(own.back().has_value());
}

TEST_F(AccessRulesTest, RoleChangesReachTheNextRequest)
{
    signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
    EXPECT_FALSE(write(QStringLiteral("students/a"), Json {{"name", "by teacher"}}).has_value());
    ASSERT_TRUE(wait(raw->set(QStringLiteral("users/teacher1"), Json {{"role", "principal"}}, SetOptions {true})).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return write(QStringLiteral("students/a"), Json {{"name", "by principal"}}).has_value(); },
                                3000));
    identity->signOutNow();
    const auto signedOut = wait(store->get(QStringLiteral("students/a")));
    ASSERT_FALSE(signedOut.has_value());
    EXPECT_TRUE(denied(signedOut.error()));
    EXPECT_FALSE(access->signedInSchoolNow().has_value());
}

TEST_F(AccessRulesTest, SchoolDirectoryIsPublicAndGlobalRecordsBelongToTheOperator)
{
    put(QStringLiteral("school_directory/S1"), Json {{"active", true}, {"schoolName", "Green Valley"}});
    put(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"status", "active"}, {"schoolCode", "GV"}});
    put(QStringLiteral("saas_tenants/T2"), Json {{"schoolId", "S2"}, {"status", "active"}, {"schoolCode", "OT"}});
    // Before anyone signs in, the sign-up screen lists the directory and nothing else.
    EXPECT_TRUE(wait(store->runQuery(Query(QStringLiteral("school_directory")).whereEqualTo(QStringLiteral("active"), true)))
                    .has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("saas_tenants/T1"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/teacher1"))).has_value());

    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_FALSE(write(QStringLiteral("school_directory/S1"), Json {{"active", false}}).has_value());
    EXPECT_TRUE(wait(store->runQuery(Query(QStringLiteral("saas_tenants")).whereEqualTo(QStringLiteral("schoolCode"), "GV")))
                    .has_value());
    EXPECT_EQ(wait(store->runQuery(Query(QStringLiteral("saas_tenants")).whereEqualTo(QStringLiteral("schoolCode"), "OT")))
                  ->size(),
              0);
    EXPECT_FALSE(write(QStringLiteral("saas_tenants/T1"), Json {{"status", "active"}, {"plan", "gold"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("schools/S1"), Json {{"active", false}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("schools/S1"), Json {{"address", "Main Road"}}).has_value());

    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(write(QStringLiteral("saas_tenants/T2"), Json {{"status", "suspended"}}).has_value());
    EXPECT_TRUE(write(QStringLiteral("school_directory/S1"), Json {{"active", false}}).has_value());
}

TEST_F(AccessRulesTest, CommunicationRecordsStayInTheirSchool)
{
    // The outbound queue is written by those who manage the school's messages, each item under its creator;
    // a delivery log is created by any member under its own uid and changed only by the administrators.
    put(QStringLiteral("communication_queue/queued"), Json {{"schoolId", "S1"}, {"status", "queued"},
                                                           {"createdBy", "admin1"}, {"body", "Fees due"}});
    put(QStringLiteral("communication_logs/logged"), Json {{"schoolId", "S1"}, {"status", "sent"},
                                                          {"createdBy", "admin1"}});
    struct Case
    {
        const char *who;
        const char *path;
        Json data;
        bool merge;
        bool allowed;
    };
    const Json teacher = stored(QStringLiteral("users/teacher1"));
    const Json admin {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}};
    const Case cases[] = {
        {"teacher1", "communication_queue/t", Json {{"schoolId", "S1"}, {"status", "queued"}, {"createdBy", "teacher1"}}, false, false},
        {"teacher1", "communication_queue/queued", Json {{"recipientAddress", "x@example.org"}}, true, false},
        {"teacher1", "communication_logs/own", Json {{"schoolId", "S1"}, {"status", "sent"}, {"createdBy", "teacher1"}}, false, true},
        {"teacher1", "communication_logs/forged", Json {{"schoolId", "S1"}, {"status", "sent"}, {"createdBy", "admin1"}}, false, false},
        {"teacher1", "communication_logs/nameless", Json {{"schoolId", "S1"}, {"status", "sent"}}, false, false},
        {"teacher1", "communication_logs/other", Json {{"schoolId", "S2"}, {"status", "sent"}, {"createdBy", "teacher1"}}, false, false},
        {"teacher1", "communication_logs/logged", Json {{"status", "failed"}}, true, false},
        {"admin1", "communication_queue/a", Json {{"schoolId", "S1"}, {"status", "queued"}, {"createdBy", "admin1"}}, false, true},
        {"admin1", "communication_queue/forged", Json {{"schoolId", "S1"}, {"status", "queued"}, {"createdBy", "admin2"}}, false, false},
        {"admin1", "communication_queue/nameless", Json {{"schoolId", "S1"}, {"status", "queued"}}, false, false},
        {"admin1", "communication_queue/other", Json {{"schoolId", "S2"}, {"status", "queued"}, {"createdBy", "admin1"}}, false, false},
        {"admin1", "communication_queue/queued", Json {{"status", "processing"}}, true, true},
        {"admin1", "communication_queue/queued", Json {{"createdBy", "admin9"}}, true, false},
        {"admin1", "communication_logs/logged", Json {{"status", "failed"}}, true, true},
    };
    for (const Case &c : cases) {
        signInAs(QString::fromLatin1(c.who), QLatin1String(c.who) == QLatin1String("admin1") ? admin : teacher);
        const auto written = write(QString::fromLatin1(c.path), c.data, c.merge);
        EXPECT_EQ(written.has_value(), c.allowed) << c.who << " " << c.path << " " << c.data.dump();
    }
    signInAs(QStringLiteral("teacher1"), teacher);
    for (const char *path : {"communication_queue/queued", "communication_logs/logged"}) {
        const auto removed = wait(store->remove(QString::fromLatin1(path)));
        ASSERT_FALSE(removed.has_value()) << path;
        EXPECT_TRUE(denied(removed.error()));
    }
    signInAs(QStringLiteral("admin1"), admin);
    EXPECT_TRUE(wait(store->remove(QStringLiteral("communication_logs/logged"))).has_value());
    signInAs(QStringLiteral("teacher1"), teacher);
    // The configuration document of a school (its channels' credentials) is its administrators'.
    put(QStringLiteral("communication_config/S1"), Json {{"schoolId", "S1"}});
    EXPECT_FALSE(wait(store->get(QStringLiteral("communication_config/S1"))).has_value());
    const auto teacherWrite = write(QStringLiteral("communication_config/S1"), Json {{"sms", Json::object()}});
    ASSERT_FALSE(teacherWrite.has_value());
    EXPECT_TRUE(denied(teacherWrite.error()));
    EXPECT_FALSE(wait(store->get(QStringLiteral("communication_config/S2"))).has_value());
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(wait(store->get(QStringLiteral("communication_config/S1"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("communication_config/S2"))).has_value());
}

TEST_F(AccessRulesTest, NotificationsBelongToTheirAddressee)
{
    const auto seed = [this] {
        put(QStringLiteral("notifications/mine"),
            Json {{"userId", "teacher1"}, {"schoolId", "S1"}, {"title", "Leave approved"}, {"isRead", false}});
        put(QStringLiteral("notifications/peer"),
            Json {{"userId", "teacher2"}, {"schoolId", "S1"}, {"title", "Fee due"}, {"isRead", false}});
        put(QStringLiteral("notifications/notice"), Json {{"schoolId", "S1"}, {"title", "Holiday"}, {"read", false}});
        put(QStringLiteral("notifications/elsewhere"), Json {{"schoolId", "S2"}, {"title", "Holiday"}});
        put(QStringLiteral("notifications/operator"),
            Json {{"email", "root@school.in"}, {"schoolId", "S1"}, {"title", "New school"}});
    };
    const Json admin {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}};
    const Json teacher {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}};
    enum class Op { read, markRead, edit, readdress, remove, markOwn, markOther };
    const struct
    {
        const char *actor;
        const char *id;
        Op op;
        bool allowed;
    } cases[] = {
        // The addressee does everything with their own notification, but cannot hand it to someone else.
        {"teacher1", "mine", Op::read, true},       {"teacher1", "mine", Op::markRead, true},
        {"teacher1", "mine", Op::edit, true},       {"teacher1", "mine", Op::remove, true},
        {"teacher1", "mine", Op::readdress, false},
        // A colleague's notification is not theirs to read, change or delete.
        {"teacher1", "peer", Op::read, false},      {"teacher1", "peer", Op::markRead, false},
        {"teacher1", "peer", Op::remove, false},
        // A notice to the school: its members read it and mark it read or archived for themselves ("readBy",
        // "archivedBy"), never for everybody ("isRead"), nothing more; other schools not at all.
        {"teacher1", "notice", Op::read, true},     {"teacher1", "notice", Op::markRead, false},
        {"teacher1", "notice", Op::markOwn, true},  {"teacher1", "notice", Op::markOther, false},
        {"teacher1", "elsewhere", Op::markOwn, false},
        {"teacher1", "notice", Op::edit, false},    {"teacher1", "notice", Op::remove, false},
        {"teacher1", "elsewhere", Op::read, false}, {"teacher1", "elsewhere", Op::markRead, false},
        {"teacher1", "operator", Op::read, false},
        // The school's administrator reads the school's addressed notifications, but changes none of them.
        {"admin1", "peer", Op::read, true},         {"admin1", "peer", Op::markRead, false},
        {"admin1", "peer", Op::remove, false},      {"admin1", "operator", Op::read, false},
        {"admin1", "elsewhere", Op::read, false},
        // A notice addressed by e-mail belongs to that account; the operator passes everywhere.
        {"root", "operator", Op::read, true},       {"root", "operator", Op::markRead, true},
        {"root", "peer", Op::remove, true},
    };
    for (const auto &c : cases) {
        seed();
        const QString actor = QString::fromLatin1(c.actor);
        signInAs(actor, actor == QLatin1String("root") ? Json {{"role", "superadmin"}}
                        : actor == QLatin1String("admin1") ? admin
                                                           : teacher);
        const QString path = QStringLiteral("notifications/") + QString::fromLatin1(c.id);
        PlatformResult<void> result;
        switch (c.op) {
        case Op::read: {
            const auto got = wait(store->get(path));
            result = got ? PlatformResult<void> {} : std::unexpected(got.error());
            break;
        }
        case Op::markRead:
            result = wait(store->update(path, Json {{"isRead", true}, {"read", true}}));
            break;
        case Op::edit:
            result = wait(store->update(path, Json {{"title", "Changed"}}));
            break;
        case Op::readdress:
            result = wait(store->update(path, Json {{"userId", "teacher2"}}));
            break;
        case Op::remove:
            result = wait(store->remove(path));
            break;
        case Op::markOwn:
        case Op::markOther: {
            const Json who = Json::array({c.op == Op::markOwn ? actor.toStdString() : std::string("teacher2")});
            Json fields = Json::object();
            fields["readBy"] = cloud::arrayUnion(who);
            fields["archivedBy"] = cloud::arrayUnion(who);
            result = wait(store->update(path, fields));
            break;
        }
        }
        EXPECT_EQ(result.has_value(), c.allowed) << c.actor << ' ' << c.id << " op " << int(c.op);
        if (!result) {
            EXPECT_TRUE(denied(result.error())) << result.error().toString().toStdString();
        }
    }
}

// A deleted notification's mark is read as the notification was: one addressed by e-mail alone by that address's
// account only, never as a notice to the whole school.
TEST_F(AccessRulesTest, TheMarkOfANotificationAddressedByEmailIsTheAddressees)
{
    put(QStringLiteral("notifications/byMail"),
        Json {{"email", "parent1@school.in"}, {"schoolId", "S1"}, {"title", "Your account"}});
    put(QStringLiteral("notifications/notice"), Json {{"schoolId", "S1"}, {"title", "Holiday"}});
    for (const char *id : {"byMail", "notice"}) {
        ASSERT_TRUE(wait(raw->remove(QStringLiteral("notifications/") + QLatin1String(id))));
    }
    const struct
    {
        const char *actor;
        const char *role;
        const char *mark;
        bool reads;
    } cases[] = {
        {"parent1", "parent", "byMail", true},
        {"teacher1", "teacher", "byMail", false},
        {"admin1", "schooladmin", "byMail", false},
        {"teacher1", "teacher", "notice", true},
    };
    for (const auto &c : cases) {
        signInAs(QString::fromLatin1(c.actor), Json {{"role", c.role}, {"schoolId", "S1"}, {"approved", true}});
        const auto got = wait(store->get(QStringLiteral("notifications__deletions/") + QLatin1String(c.mark)));
        EXPECT_EQ(got.has_value() && got->exists, c.reads) << c.actor << ' ' << c.mark;
        if (!got) {
            EXPECT_TRUE(denied(got.error())) << got.error().toString().toStdString();
        }
    }
}

// An assignee's commit that completes a recurring task may make its next occurrence only when the task is still
// completed at the commit's end: completed, the occurrence made and the task set back to pending is refused.
TEST_F(AccessRulesTest, ATasksNextOccurrenceNeedsTheTaskCompletedAtTheCommitsEnd)
{
    const Json duty {{"schoolId", "S1"},        {"title", "Duty"},          {"status", "pending"},
                     {"progressPercent", 0},    {"recurrence", "weekly"},   {"dueDate", "2026-12-14T10:00:00.000"},
                     {"assigneeIds", {"teacher1"}}, {"archived", false},    {"isDemo", false}};
    Json next = duty;
    next["dueDate"] = "2026-12-21T10:00:00.000";
    next["parentTaskId"] = "duty";
    const QString nextPath = QStringLiteral("daily_tasks/") + rules::recurringTaskNextId(QStringLiteral("duty"));
    for (const bool setBack : {false, true}) {
        put(QStringLiteral("daily_tasks/duty"), duty);
        (void)wait(raw->remove(nextPath));
        signInAs(QStringLiteral("teacher1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
        WriteBatch batch;
        batch.write(asRead(QStringLiteral("daily_tasks/duty"), Json {{"status", "completed"}, {"progressPercent", 100}}, true));
        batch.set(nextPath, next);
        if (setBack) {
            batch.set(QStringLiteral("daily_tasks/duty"), Json {{"status", "pending"}, {"progressPercent", 0}},
                      SetOptions {true});
        }
        const auto written = wait(store->commit(batch));
        EXPECT_EQ(written.has_value(), !setBack) << (written ? "" : written.error().toString().toStdString());
        EXPECT_EQ(wait(raw->get(nextPath))->exists, !setBack);
    }
}

TEST_F(AccessRulesTest, NotificationQueriesAndNewNotifications)
{
    put(QStringLiteral("notifications/mine"), Json {{"userId", "teacher1"}, {"schoolId", "S1"}, {"isRead", false}});
    put(QStringLiteral("notifications/peer"), Json {{"userId", "teacher2"}, {"schoolId", "S1"}, {"isRead", false}});
    put(QStringLiteral("notifications/notice"), Json {{"schoolId", "S1"}, {"isRead", false}});
    const Query all(QStringLiteral("notifications"));
    const struct
    {
        const char *actor;
        Query query;
        int rows; // -1: refused
    } cases[] = {
        {"teacher1", all.whereEqualTo(QStringLiteral("userId"), "teacher1"), 1},
        {"teacher1", all.whereEqualTo(QStringLiteral("userId"), "teacher1").whereEqualTo(QStringLiteral("isRead"), false), 1},
        {"teacher1", all.whereEqualTo(QStringLiteral("userId"), "teacher2"), -1},
        {"teacher1", all, -1},
        // The school's list holds a colleague's notification, which a teacher's answer leaves out.
        {"teacher1", all.whereEqualTo(QStringLiteral("schoolId"), "S1"), 2},
        {"admin1", all.whereEqualTo(QStringLiteral("schoolId"), "S1"), 3},
        {"admin1", all.whereEqualTo(QStringLiteral("schoolId"), "S2"), -1},
        {"root", all, 3},
    };
    for (const auto &c : cases) {
        const QString actor = QString::fromLatin1(c.actor);
        signInAs(actor, actor == QLatin1String("root")
                            ? Json {{"role", "superadmin"}}
                            : Json {{"role", actor == QLatin1String("admin1") ? "schooladmin" : "teacher"},
                                    {"schoolId", "S1"},
                                    {"approved", true}});
        const auto result = wait(store->runQuery(c.query));
        if (c.rows < 0) {
            ASSERT_FALSE(result.has_value()) << c.actor << ' ' << int(&c - cases);
            EXPECT_TRUE(denied(result.error()));
        } else {
            ASSERT_TRUE(result.has_value()) << c.actor << ' ' << int(&c - cases) << ": "
                                            << result.error().toString().toStdString();
            EXPECT_EQ(result->size(), c.rows) << c.actor << ' ' << int(&c - cases);
        }
    }

    identity->signOutNow();
    const auto signedOut = wait(store->add(QStringLiteral("notifications"), Json {{"userId", "admin1"}}));
    ASSERT_FALSE(signedOut.has_value());
    EXPECT_TRUE(denied(signedOut.error()));
}

TEST_F(AccessRulesTest, GlobalCommunicationConfigurationIsTheOperators)
{
    put(QStringLiteral("communication_config/global"), Json {{"fcm", {{"enabled", true}}}});
    // Every signed-in account reads it, even one waiting for approval; only the operator writes it.
    for (const Json &profile : {Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}},
                                Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false}}}) {
        signInAs(QStringLiteral("someone"), profile);
        EXPECT_TRUE(wait(store->get(QStringLiteral("communication_config/global"))).has_value()) << profile.dump();
        const auto written = write(QStringLiteral("communication_config/global"), Json {{"sms", {{"enabled", false}}}});
        ASSERT_FALSE(written.has_value()) << profile.dump();
        EXPECT_TRUE(denied(written.error()));
    }
    identity->signOutNow();
    EXPECT_FALSE(wait(store->get(QStringLiteral("communication_config/global"))).has_value());
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(write(QStringLiteral("communication_config/global"), Json {{"sms", {{"enabled", false}}}}).has_value());
    EXPECT_EQ(stored(QStringLiteral("communication_config/global"))["sms"]["enabled"], false);
}

TEST_F(AccessRulesTest, CustomFieldDefinitionsAreTheSchoolsOwn)
{
    for (const char *collection : {"entity_custom_fields", "student_custom_fields"}) {
        const QString name = QString::fromLatin1(collection);
        put(name + QStringLiteral("/own"), Json {{"schoolId", "S1"}, {"fieldKey", "cf_bus"}});
        put(name + QStringLiteral("/theirs"), Json {{"schoolId", "S2"}, {"fieldKey", "cf_bus"}});
        // Members of the school read its definitions; only its administrators change them.
        signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
        const auto listed = wait(store->runQuery(Query(name).whereEqualTo(QStringLiteral("schoolId"), "S1")));
        ASSERT_TRUE(listed.has_value()) << collection;
        EXPECT_EQ(listed->size(), 1) << collection;
        EXPECT_FALSE(wait(store->get(name + QStringLiteral("/theirs"))).has_value()) << collection;
        const auto teacherWrite = write(name + QStringLiteral("/own"), Json {{"label", "Bus"}});
        ASSERT_FALSE(teacherWrite.has_value()) << collection;
        EXPECT_TRUE(denied(teacherWrite.error()));
        signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
        EXPECT_TRUE(write(name + QStringLiteral("/own"), Json {{"label", "Bus"}}).has_value()) << collection;
        EXPECT_FALSE(write(name + QStringLiteral("/theirs"), Json {{"label", "Bus"}}).has_value()) << collection;
    }
}

TEST_F(AccessRulesTest, StudentLifecycleRecordsAreTheSchoolsOwn)
{
    // Teachers read the student records their screens show, not the office's runs, transfers and admissions.
    const std::pair<const char *, bool> adminOnly[] = {
        {"academic_session_state", true}, {"student_promotion_runs", false}, {"student_transfers", false},
        {"student_status_history", true}, {"student_profile_extensions", true}, {"teacher_assignments", true}};
    const std::pair<const char *, bool> officeToo[] = {{"admissions", false}, {"admission_history", false}};
    const auto check = [&](const std::pair<const char *, bool> &entry, bool receptionistWrites) {
        const char *collection = entry.first;
        const QString name = QString::fromLatin1(collection);
        // About a student of the class the teacher teaches (10A): the class link lets the teacher read it.
        put(name + QStringLiteral("/own"), Json {{"schoolId", "S1"}, {"studentId", "a"}});
        put(name + QStringLiteral("/theirs"), Json {{"schoolId", "S2"}});
        signInAs(QStringLiteral("teacher1"), stored(QStringLiteral("users/teacher1")));
        EXPECT_EQ(wait(store->get(name + QStringLiteral("/own"))).has_value(), entry.second) << collection;
        EXPECT_FALSE(wait(store->get(name + QStringLiteral("/theirs"))).has_value()) << collection;
        EXPECT_FALSE(write(name + QStringLiteral("/own"), Json {{"note", "x"}}).has_value()) << collection;
        signInAs(QStringLiteral("desk1"), Json {{"role", "receptionist"}, {"schoolId", "S1"}, {"approved", true}});
        EXPECT_EQ(write(name + QStringLiteral("/own"), Json {{"note", "x"}}).has_value(), receptionistWrites) << collection;
        signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
        EXPECT_TRUE(write(name + QStringLiteral("/own"), Json {{"note", "y"}}).has_value()) << collection;
        EXPECT_FALSE(write(name + QStringLiteral("/theirs"), Json {{"note", "y"}}).has_value()) << collection;
    };
    for (const auto &entry : adminOnly) {
        check(entry, false);
    }
    for (const auto &entry : officeToo) {
        check(entry, true);
    }
}

TEST_F(AccessRulesTest, APendingApplicantReadsNoDeciderAndTakesBackItsOwnSignUp)
{
    put(QStringLiteral("users/head"), Json {{"email", "head@s1.in"}, {"role", "principal"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/clerk"), Json {{"email", "clerk@s1.in"}, {"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/other-head"), Json {{"email", "h@s2.in"}, {"role", "schooladmin"}, {"schoolId", "S2"}, {"approved", true}});
    put(QStringLiteral("users/operator"), Json {{"email", "ops@veltra.in"}, {"role", "superadmin"}, {"approved", true}});
    signInAs(QStringLiteral("applicant"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                                {"approvalStatus", "pending_school_approval"}});
    put(QStringLiteral("user_approvals/applicant"), Json {{"userId", "applicant"}, {"schoolId", "S1"}, {"status", "pending"}});

    // Who decides is named by uid through the identity service; the applicant reads no one's profile.
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/head"))).has_value()) << "an administrator of the school";
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/clerk"))).has_value()) << "not an administrator";
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/other-head"))).has_value()) << "another school's";
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/operator"))).has_value()) << "the operator is a school owner's decider";

    EXPECT_FALSE(wait(store->remove(QStringLiteral("users/head"))).has_value());
    EXPECT_TRUE(wait(store->remove(QStringLiteral("user_approvals/applicant"))).has_value());
    EXPECT_TRUE(wait(store->remove(QStringLiteral("users/applicant"))).has_value());

    // Once approved, the account and its request stay.
    signInAs(QStringLiteral("member"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                             {"approvalStatus", "approved"}});
    put(QStringLiteral("user_approvals/member"), Json {{"userId", "member"}, {"schoolId", "S1"}, {"status", "approved"}});
    EXPECT_FALSE(wait(store->remove(QStringLiteral("users/member"))).has_value());
    EXPECT_FALSE(wait(store->remove(QStringLiteral("user_approvals/member"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/clerk"))).has_value()) << "a member reads no other profiles";

    signInAs(QStringLiteral("owner"), Json {{"role", "schooladmin"}, {"schoolId", "S9"}, {"approved", false},
                                            {"approvalStatus", "pending_tenant"}});
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/operator"))).has_value()) << "nor a school owner the operator's";
    const auto byEmail = wait(store->runQuery(
        Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("email"), "ops@veltra.in")));
    EXPECT_TRUE(!byEmail || byEmail->empty()) << "nor by the operator's e-mail";
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/head"))).has_value());
}

// Before its e-mail is verified an account writes nothing of a sign-up and reads no profile or notification under
// its e-mail; verified, it signs up as before. Neither reads who decides on it.
TEST_F(AccessRulesTest, ASignUpWaitsForAVerifiedEmailAndNeverReadsItsDeciders)
{
    put(QStringLiteral("users/head"), Json {{"email", "head@s1.in"}, {"role", "principal"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/operator"), Json {{"email", "ops@veltra.in"}, {"role", "superadmin"}, {"approved", true}});
    for (const bool verified : {false, true}) {
        SCOPED_TRACE(verified ? "verified" : "unverified");
        const QString tag = verified ? QStringLiteral("v") : QStringLiteral("u");
        const QString email = QStringLiteral("applicant-") + tag + QStringLiteral("@mail.in");
        // A profile someone stored under the applicant's e-mail, before the account existed.
        put(QStringLiteral("users/kept-") + tag, Json {{"email", email.toStdString()}, {"role", "teacher"}, {"schoolId", "S1"}});

        const QString applicant = QStringLiteral("applicant-") + tag;
        identity->signIn(applicant, email, verified);
        access->invalidateProfile();
        EXPECT_EQ(wait(store->get(QStringLiteral("users/kept-") + tag)).has_value(), verified) << "own e-mail's profile";
        // A notification addressed to the e-mail alone is the account's only once it has proved the address.
        put(QStringLiteral("notifications/mail-") + tag,
            Json {{"email", email.toStdString()}, {"schoolId", "S1"}, {"title", "Your account"}});
        EXPECT_EQ(wait(store->get(QStringLiteral("notifications/mail-") + tag)).has_value(), verified)
            << "a notification addressed by e-mail";
        EXPECT_EQ(write(QStringLiteral("notifications/mail-") + tag, Json {{"isRead", true}}, true).has_value(), verified)
            << "marking it read";
        const Json pending {{"email", email.toStdString()}, {"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                            {"approvalStatus", "pending_school_approval"}};
        EXPECT_EQ(write(QStringLiteral("users/") + applicant, pending, false).has_value(), verified) << "users";
        if (!verified) {
            put(QStringLiteral("users/") + applicant, pending);
            access->invalidateProfile();
        }
        EXPECT_EQ(write(QStringLiteral("user_approvals/") + applicant,
                        Json {{"userId", applicant.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}}, false)
                      .has_value(),
                  verified)
            << "user_approvals";
        EXPECT_FALSE(wait(store->get(QStringLiteral("users/head"))).has_value()) << "the school's administrator";
        EXPECT_EQ(wait(store->add(QStringLiteral("notifications"),
                                  Json {{"userId", "head"}, {"schoolId", "S1"}, {"title", "New Teacher Registration"}}))
                      .has_value(),
                  verified)
            << "the notice to a decider named by uid";

        // A school owner: the school, its tenant and code in one commit, then its profile.
        const QString owner = QStringLiteral("owner-") + tag;
        const QString school = QStringLiteral("school-") + tag;
        identity->signIn(owner, owner + QStringLiteral("@mail.in"), verified);
        access->invalidateProfile();
        const std::string code = "CODE" + tag.toUpper().toStdString();
        const std::string tenant = "tenant-" + tag.toStdString();
        WriteBatch signup;
        signup.set(QStringLiteral("schools/") + school,
                   Json {{"ownerUid", owner.toStdString()}, {"active", false}, {"tenantStatus", "pendingVerification"},
                         {"schoolName", "Green Valley"}, {"schoolCode", code}, {"tenantId", tenant},
                         {"source", "public_signup"}});
        signup.set(QStringLiteral("saas_tenants/") + QString::fromStdString(tenant),
                   Json {{"ownerUid", owner.toStdString()}, {"status", "pendingVerification"}, {"createdBy", "signup"},
                         {"schoolId", school.toStdString()}, {"schoolCode", code}, {"displayName", "Green Valley"}});
        signup.set(QStringLiteral("school_codes/") + QString::fromStdString(code),
                   Json {{"ownerUid", owner.toStdString()}, {"schoolId", school.toStdString()}, {"tenantId", tenant}});
        EXPECT_EQ(wait(store->commit(std::move(signup))).has_value(), verified) << "school, tenant and code";
        put(QStringLiteral("schools/") + school,
            Json {{"ownerUid", owner.toStdString()}, {"active", false}, {"tenantStatus", "pendingVerification"}});
        EXPECT_EQ(write(QStringLiteral("users/") + owner,
                        Json {{"role", "schooladmin"}, {"schoolId", school.toStdString()}, {"approved", false},
                              {"approvalStatus", "pending_tenant"}},
                        false)
                      .has_value(),
                  verified)
            << "the owner's profile";
        put(QStringLiteral("users/") + owner, Json {{"role", "schooladmin"}, {"schoolId", school.toStdString()},
                                                    {"approved", false}, {"approvalStatus", "pending_tenant"}});
        access->invalidateProfile();
        EXPECT_FALSE(wait(store->get(QStringLiteral("users/operator"))).has_value()) << "the operator's profile";
    }
}

// A sign-up's tenant and its code claim name only the school that the same caller creates with them, in the
// same commit, as that school names itself; a stranger's tenant never names an existing school, and the demo
// code is the operator's. Only the operator frees a claim.
TEST_F(AccessRulesTest, ASignUpsTenantAndCodeNameOnlyTheSchoolItCreatesInTheSameCommit)
{
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Sunrise"}, {"schoolCode", "SUN"}, {"tenantId", "T1"},
                                           {"active", true}, {"ownerUid", "head"}});
    put(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"schoolCode", "SUN"}, {"status", "active"}});
    struct Write
    {
        const char *path;
        Json data;
    };
    const auto school = [](const char *code, const char *tenant, Json extra = Json::object()) {
        Json doc {{"ownerUid", "fresh"}, {"active", false}, {"tenantStatus", "pendingVerification"},
                  {"schoolName", "Green Valley"}, {"schoolCode", code}, {"tenantId", tenant}, {"source", "public_signup"}};
        doc.update(extra);
        return doc;
    };
    const auto tenant = [](const char *schoolId, const char *code, const char *name) {
        return Json {{"ownerUid", "fresh"}, {"status", "pendingVerification"}, {"createdBy", "signup"},
                     {"schoolId", schoolId}, {"schoolCode", code}, {"displayName", name}};
    };
    const auto claim = [](const char *schoolId, const char *tenantId) {
        return Json {{"ownerUid", "fresh"}, {"schoolId", schoolId}, {"tenantId", tenantId}};
    };
    struct Case
    {
        const char *name;
        std::vector<Write> writes;
        bool allowed;
    };
    const std::vector<Case> cases {
        {"its own school, tenant and code", {{"schools/N1", school("GV1", "TN1")}, {"saas_tenants/TN1", tenant("N1", "GV1", "Green Valley")},
                                            {"school_codes/GV1", claim("N1", "TN1")}}, true},
        {"a tenant naming an existing school", {{"saas_tenants/TN2", tenant("S1", "SUN", "Sunrise")}}, false},
        {"a tenant naming an existing school beside a school of its own",
         {{"schools/N3", school("GV3", "TN3")}, {"saas_tenants/TN3", tenant("S1", "SUN", "Sunrise")}}, false},
        {"a tenant before its school", {{"saas_tenants/TN4", tenant("N4", "GV4", "Green Valley")}, {"schools/N4", school("GV4", "TN4")}}, false},
        {"a tenant of another code", {{"schools/N5", school("GV5", "TN5")}, {"saas_tenants/TN5", tenant("N5", "SUN", "Green Valley")}}, false},
        {"a tenant of another name", {{"schools/N6", school("GV6", "TN6")}, {"saas_tenants/TN6", tenant("N6", "GV6", "Sunrise")}}, false},
        {"a tenant the school does not name", {{"schools/N7", school("GV7", "TN0")}, {"saas_tenants/TN7", tenant("N7", "GV7", "Green Valley")}}, false},
        {"a school of someone else", {{"schools/N8", school("GV8", "TN8", Json {{"ownerUid", "other"}}) }}, false},
        {"a code alone", {{"school_codes/FREE", claim("S1", "T1")}}, false},
        {"a code of another school's", {{"schools/N9", school("GV9", "TN9")}, {"school_codes/SUN", claim("S1", "T1")}}, false},
        {"a code other than its school's", {{"schools/N10", school("GV10", "TN10")}, {"school_codes/OTHER", claim("N10", "TN10")}}, false},
        {"the demo code", {{"schools/N11", school("DEMO", "TN11")}, {"school_codes/DEMO", claim("N11", "TN11")}}, false},
        {"a school named with the demo code", {{"schools/N12", school("DEMO", "TN12")}}, false},
        {"a school id with an underscore", {{"schools/N_13", school("GV13", "TN13")}}, false},
        {"a school id that is a role", {{"schools/parent", school("GV14", "TN14")}}, false},
        {"a school id that is a platform word", {{"schools/USERS", school("GV15", "TN15")}}, false},
    };
    for (const Case &c : cases) {
        identity->signIn(QStringLiteral("fresh"), QStringLiteral("fresh@mail.in"));
        access->invalidateProfile();
        WriteBatch batch;
        for (const Write &w : c.writes) {
            batch.set(QString::fromLatin1(w.path), w.data);
        }
        const auto done = wait(store->commit(std::move(batch)));
        EXPECT_EQ(done.has_value(), c.allowed) << c.name;
        if (!c.allowed) {
            for (const Write &w : c.writes) {
                EXPECT_FALSE(wait(raw->get(QString::fromLatin1(w.path)))->exists) << c.name << ' ' << w.path;
            }
        }
    }
    // A school created in an earlier commit: its tenant comes too late.
    ASSERT_TRUE(wait(store->set(QStringLiteral("schools/N20"), school("GV20", "TN20"))).has_value());
    EXPECT_FALSE(wait(store->set(QStringLiteral("saas_tenants/TN20"), tenant("N20", "GV20", "Green Valley"))).has_value());
    EXPECT_FALSE(wait(store->set(QStringLiteral("school_codes/GV20"), claim("N20", "TN20"))).has_value());

    // Only the operator frees a claim.
    EXPECT_FALSE(wait(store->remove(QStringLiteral("school_codes/GV1"))).has_value());
    signInAs(QStringLiteral("op"), Json {{"role", "superadmin"}, {"approved", true}});
    EXPECT_TRUE(wait(store->remove(QStringLiteral("school_codes/GV1"))).has_value());
}

// School ids have a strict form; a school sends only to its own topics, and the platform-wide topics are the
// operator's.
TEST_F(AccessRulesTest, ASchoolSendsOnlyToItsOwnTopicsAndPlatformTopicsAreTheOperators)
{
    const struct
    {
        const char *id;
        bool strict;
    } ids[] = {{"S1", true}, {"aZ09-x", true}, {"a_b", false}, {"", false}, {"parent", false}, {"Teacher", false},
               {"all", false}, {"users", false}, {"role", false}, {"a/b", false}, {"a b", false}};
    for (const auto &c : ids) {
        EXPECT_EQ(AccessRules::isStrictSchoolId(QString::fromLatin1(c.id)), c.strict) << c.id;
    }
    const auto subjectOf = [](const char *role, const char *school) {
        AccessSubject s = accessSubjectOfProfile(QStringLiteral("u"), Json {{"role", role}, {"schoolId", school},
                                                                            {"approved", true},
                                                                            {"approvalStatus", "approved"}});
        return s;
    };
    const AccessSubject admin = subjectOf("schooladmin", "S1");
    // An administrator of a school whose id an earlier version let a sign-up choose.
    const AccessSubject parentSchool = subjectOf("schooladmin", "parent");
    const AccessSubject teacher = subjectOf("teacher", "S1");
    const AccessSubject op = accessSubjectOfProfile(QStringLiteral("op"), Json {{"role", "superadmin"}, {"approved", true}});
    const struct
    {
        const char *who;
        const AccessSubject *subject;
        const char *school;
        const char *topic;
        bool send;
    } sends[] = {
        {"admin", &admin, "S1", "school_S1", true},
        {"admin", &admin, "S1", "school_S1_parent", true},
        {"admin", &admin, "S1", "alerts_S1_teacher", true},
        {"admin", &admin, "S1", "school_S2", false},
        {"admin", &admin, "S1", "school_S1_nobody", false},
        {"admin", &admin, "S1", "all_users", false},
        {"admin", &admin, "S1", "role_parent", false},
        {"admin", &admin, "S1", "role_S1", false},
        {"admin", &admin, "S1", "all_S1", false},
        {"admin", &admin, "S1", "a-b_S1", false},
        {"admin", &admin, "S1", "_S1", false},
        {"admin of school parent", &parentSchool, "parent", "role_parent", false},
        {"admin of school parent", &parentSchool, "parent", "school_parent", false},
        {"teacher", &teacher, "S1", "school_S1", false},
        {"operator", &op, "S1", "school_S1", true},
        {"operator", &op, "", "all_users", true},
        {"operator", &op, "", "role_parent", true},
    };
    for (const auto &c : sends) {
        EXPECT_EQ(AccessRules::maySendToTopic(*c.subject, QString::fromLatin1(c.school), QString::fromLatin1(c.topic)),
                  c.send)
            << c.who << " to " << c.topic;
    }
    EXPECT_TRUE(AccessRules::maySubscribe(admin, QStringLiteral("school_S1_schooladmin")));
    EXPECT_FALSE(AccessRules::maySubscribe(admin, QStringLiteral("role_S1")));
    EXPECT_FALSE(AccessRules::maySubscribe(parentSchool, QStringLiteral("school_parent")));
    EXPECT_TRUE(AccessRules::maySubscribe(parentSchool, QStringLiteral("all_users")));
}
