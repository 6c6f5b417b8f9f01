// The school's JSON backup and its restore: what the file holds, what a restore writes and skips, in
// batches, with time stamps kept, and refused without administrator access.
#include "core/session/app_user.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_records.h"
#include "features/library/domain/library_records.h"
#include "features/settings/data/school_backup_service.h"
#include "veltra/foundation/money.h"
#include "veltra/platform/record_catalogue.h"
#include "support/race_store.h"
#include "tasks_test_support.h"
#include "veltra/foundation/json_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace veltra;
using veltra::settings::SchoolBackupService;

namespace {

auth::AppUser userOf(auth::UserRole role, const QString &school = QStringLiteral("S1"))
{
    auth::AppUser user;
    user.uid = QStringLiteral("u_admin");
    user.role = role;
    user.schoolId = school;
    user.approved = true;
    return user;
}

class SchoolBackupTest : public test::TasksTest
{
protected:
    SchoolBackupService service() { return SchoolBackupService(writes, folder.path(), [] { return qint64(1700000000000); }); }

    Json readFile(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return json::parseTextOrThrow(file.readAll().toStdString());
    }

    // A backup file of `count` students of `school`.
    static QByteArray studentsFile(int count, const QString &school)
    {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            list.push_back(Json {{"id", "st" + std::to_string(i)},
                                 {"data", Json {{"schoolId", school.toStdString()}, {"name", "Student " + std::to_string(i)}}}});
        }
        return SchoolBackupService::encodeFile(Json {{"students", list}});
    }

    Result<settings::RestoreOutcome> restoreBytes(const QByteArray &bytes, const auth::AppUser &user)
    {
        auto svc = service();
        auto plan = wait(svc.planRestore(user, bytes));
        if (!plan) {
            return std::unexpected(plan.error());
        }
        return wait(svc.restore(user, std::move(*plan), {}));
    }

    QByteArray backupBytes()
    {
        auto svc = service();
        const auto written = wait(svc.backup(admin, {}));
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message().toStdString());
        QFile saved(written ? written->path : QString());
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        return saved.readAll();
    }

    // The fee desk of the school's administrator, over the same store.
    fees::FeeCollectionService feeDesk()
    {
        fees::FeeCollectionService::Collaborators c;
        c.documents = writes;
        c.actor = [] {
            fees::FeeActor actor;
            actor.uid = QStringLiteral("u_admin");
            actor.role = QStringLiteral("schoolAdmin");
            actor.schoolId = QStringLiteral("S1");
            actor.canView = actor.canCollect = actor.canManage = true;
            return std::optional<fees::FeeActor>(actor);
        };
        return fees::FeeCollectionService(std::move(c));
    }

    fees::FeeLedger ledgerOf(const QString &id)
    {
        Json data = doc(QStringLiteral("fee_ledgers/") + id).value_or(Json::object());
        data["id"] = id.toStdString();
        return fees::FeeLedger::fromJson(data);
    }

    // A ledger of ₹10,000.00 with nothing paid.
    void openLedger(const QString &id)
    {
        put(QStringLiteral("fee_ledgers/") + id,
            Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"academicYear", "2026-2027"}, {"feeStructureId", "fs1"},
                  {"totalAmount", 10000}, {"paidAmount", 0}, {"pendingAmount", 10000}, {"discountApplied", 0},
                  {"fineApplied", 0}, {"status", "Pending"}});
    }

    // ₹amount collected at the fee desk into the ledger.
    fees::FeePayment collect(const QString &ledger, double amount)
    {
        auto desk = feeDesk();
        const auto paid = wait(desk.collectPayment(ledgerOf(ledger), Money::fromRupees(amount), QStringLiteral("Cash"), QString()));
        EXPECT_TRUE(paid.has_value()) << (paid ? "" : paid.error().message().toStdString());
        return paid ? *paid : fees::FeePayment {};
    }

    // The payment a receipt of the school names.
    std::string receiptPayment(const QString &number)
    {
        return doc(QStringLiteral("fee_receipts/S1_") + number).value_or(Json::object()).value("paymentId", std::string());
    }

    QTemporaryDir folder;
    const auth::AppUser admin = userOf(auth::UserRole::schoolAdmin);
};

// A restored record as the file held it: without the version the restore gives it.
std::optional<Json> withoutVersion(std::optional<Json> record)
{
    if (record) {
        record->erase("syncRevision");
    }
    return record;
}

TEST_F(SchoolBackupTest, EmptySchoolGivesAnEmptyListPerBackedUpCollectionInAPrivateFile)
{
    QStringList statuses;
    auto svc = service();
    const auto path = wait(svc.backup(admin, [&](const QString &s) { statuses << s; }));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    // Named by the day and time it was taken, never by a number of the machine's; a second one within the same
    // second is kept beside it.
    const QString day = QDateTime::fromMSecsSinceEpoch(1700000000000).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(QFileInfo(path->path).fileName().startsWith(QStringLiteral("school_backup_") + day + QLatin1Char('_')))
        << path->path.toStdString();
    EXPECT_FALSE(path->path.contains(QStringLiteral("1700000000")));
    const auto second = wait(svc.backup(admin, {}));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->path, path->path);
    EXPECT_TRUE(QFileInfo::exists(path->path));
    // One of a kind is counted in the singular.
    const QString one = SchoolBackupService::summary({{QStringLiteral("teachers"), 1}, {QStringLiteral("fee_refunds"), 2}});
    EXPECT_TRUE(one.startsWith(QStringLiteral("3 records: 0 students, "))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral(", 1 teacher, "))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral(", 2 refunds, "))) << one.toStdString();
    EXPECT_EQ(SchoolBackupService::summary({{QStringLiteral("examinations"), 1}}).left(8), QStringLiteral("1 record"));
    const auto mode = QFile::permissions(path->path);
    EXPECT_EQ(mode & 0x00FF, 0) << "group and others have no access";
    EXPECT_TRUE(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Json file = readFile(path->path);
    // After the collections, the heading: whose backup it is.
    ASSERT_EQ(file.size(), size_t(SchoolBackupService::collections().size()) + 1);
    EXPECT_EQ(file[SchoolBackupService::kHeadingKey],
              Json::array({Json {{"schoolId", "S1"}, {"schoolName", ""}, {"schoolCode", ""}}}));
    file.erase(SchoolBackupService::kHeadingKey);
    int i = 0;
    for (auto it = file.begin(); it != file.end(); ++it, ++i) {
        EXPECT_EQ(QString::fromStdString(it.key()), SchoolBackupService::collections().at(i));
        EXPECT_EQ(it.value(), Json::array());
    }
    EXPECT_EQ(statuses.first(), QStringLiteral("Starting backup..."));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Backing up library_books...")));
}

TEST_F(SchoolBackupTest, TimeStampsAreTaggedAndRestoredEqual)
{
    const Json stamp = platform::cloud::timestampValue(Timestamp::fromMicros(1765000000123456));
    const Json original {{"schoolId", "S1"}, {"name", "Asha"}, {"admittedAt", stamp}, {"history", Json::array({Json {{"at", stamp}}})}};
    put(QStringLiteral("students/a1"), original);
    put(QStringLiteral("students/b2"), Json {{"schoolId", "S2"}, {"name", "Other"}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    const Json file = readFile(path->path);
    ASSERT_EQ(file["students"].size(), 1u);
    EXPECT_EQ(file["students"][0]["data"]["admittedAt"], (Json {{"__timestamp", "2025-12-06T05:46:40.123456Z"}}));

    wait(raw->remove(QStringLiteral("students/a1")));
    QFile read(path->path);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const auto restored = restoreBytes(read.readAll(), admin);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->restored, 1);
    // Stamped with the restore's time and a version of its own besides, for the desktops to download it and
    // edit it afterwards.
    Json back = doc(QStringLiteral("students/a1")).value_or(Json::object());
    EXPECT_TRUE(platform::cloud::asTimestamp(back.value("updatedAt", Json()))) << back.dump();
    EXPECT_TRUE(back.value("syncRevision", Json()).is_string()) << back.dump();
    back.erase("updatedAt");
    back.erase("syncRevision");
    EXPECT_EQ(back, original);
}

TEST_F(SchoolBackupTest, RestoresInBatchesOfFourHundred)
{
    struct Case { int count; qsizetype restored; int commits; };
    const Case cases[] = {{450, 450, 2}, {400, 400, 1}};
    for (const Case &c : cases) {
        writes->commits = 0;
        const auto outcome = restoreBytes(studentsFile(c.count, QStringLiteral("S1")), admin);
        ASSERT_TRUE(outcome.has_value()) << c.count;
        EXPECT_EQ(outcome->restored, c.restored) << c.count;
        EXPECT_EQ(writes->commits, c.commits) << c.count;
        EXPECT_EQ(outcome->skipped, 0);
    }
    EXPECT_EQ(docsWhere(QStringLiteral("students"), "schoolId", "S1").size(), 450u);
    // Another school's file is not written without the office's word (see the restore across schools).
    writes->commits = 0;
    const auto other = restoreBytes(studentsFile(30, QStringLiteral("S2")), admin);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(writes->commits, 0);
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S2").empty());
}

TEST_F(SchoolBackupTest, CraftedKeysAndOtherSchoolsDocumentsAreSkipped)
{
    put(QStringLiteral("students/theirs"), Json {{"schoolId", "S2"}, {"name", "Kept"}});
    put(QStringLiteral("students/mine"), Json {{"schoolId", "S1"}, {"name", "Old"}, {"roll", 7}});
    const Json crafted {
        {"users", Json::array({Json {{"id", "u_admin"}, {"data", Json {{"schoolId", "S1"}, {"role", "superadmin"}}}}})},
        {"students", Json::array({
                         Json {{"id", "theirs"}, {"data", Json {{"schoolId", "S1"}, {"name", "Taken"}}}},
                         Json {{"id", "mine"}, {"data", Json {{"schoolId", "S1"}, {"name", "New"}}}},
                         Json {{"id", "x"}, {"data", Json {{"schoolId", "S2"}}}},
                         Json {{"id", "a/b"}, {"data", Json {{"schoolId", "S1"}}}},
                         Json {{"id", "inc"}, {"data", Json {{"schoolId", "S1"}, {"n", platform::cloud::increment(qint64(5))}}}},
                     })},
    };
    const auto outcome = restoreBytes(SchoolBackupService::encodeFile(crafted), admin);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message().toStdString();
    EXPECT_EQ(outcome->restored, 1);
    EXPECT_EQ(outcome->skipped, 5);
    // What was skipped, and why.
    EXPECT_EQ(outcome->skips.describe(),
              QStringLiteral("1 entry under \"users\", which holds no school records, 1 record of another school, "
                             "2 malformed entries, 1 record whose id another school holds"));
    Json theirs = doc(QStringLiteral("students/theirs")).value_or(Json::object());
    theirs.erase("syncRevision");
    EXPECT_EQ(theirs, (Json {{"schoolId", "S2"}, {"name", "Kept"}}));
    // Merged: the roll number absent from the backup stays.
    Json mine = doc(QStringLiteral("students/mine")).value_or(Json::object());
    mine.erase("updatedAt");
    mine.erase("syncRevision");
    EXPECT_EQ(mine, (Json {{"schoolId", "S1"}, {"name", "New"}, {"roll", 7}}));
    EXPECT_EQ(doc(QStringLiteral("users/u_admin")), std::nullopt);
}

// The backup holds the collections the program writes a school's attendance and marks into; a collection the
// store refuses fails the backup instead of leaving an empty list.
TEST_F(SchoolBackupTest, AttendanceAndMarksAreBackedUpAndARefusedCollectionFails)
{
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"status", "present"}});
    put(QStringLiteral("student_marks/m1"), Json {{"schoolId", "S1"}, {"marksObtained", 40}});
    put(QStringLiteral("report_cards/r1"), Json {{"schoolId", "S1"}, {"percentage", 80}});
    put(QStringLiteral("students/st1"), Json {{"schoolId", "S1"}, {"name", "Asha"}});
    // The dues of a restored school come from its ledgers and structures, not from the payments alone.
    put(QStringLiteral("fee_structures/fs1"), Json {{"schoolId", "S1"}, {"tuitionFee", 20000}});
    put(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"totalAmount", 24000}, {"paidAmount", 6000}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    const Json file = readFile(path->path);
    for (const char *collection : {"attendance", "student_marks", "report_cards", "students", "fee_structures", "fee_ledgers"}) {
        ASSERT_TRUE(file.contains(collection)) << collection;
        EXPECT_EQ(file[collection].size(), 1u) << collection;
    }
    EXPECT_FALSE(file.contains("student_attendance"));
    EXPECT_FALSE(file.contains("exam_results"));

    writes->refuseQuery = QStringLiteral("student_marks");
    const auto refused = wait(svc.backup(admin, {}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QLatin1String("student_marks"))) << refused.error().message().toStdString();
}

// A restore backs the school up first, leaves copies on the shelf to the open loans, and a failure says how
// far it got and where the backup of the school before it is.
TEST_F(SchoolBackupTest, RestoreKeepsAPreRestoreBackupAndRecountsCopiesOnTheShelf)
{
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", "S1"}, {"title", "Atlas"}, {"quantity", 5}, {"availableCopies", 5}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value());
    QFile saved(path->path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    for (const char *loan : {"l1", "l2"}) {
        put(QStringLiteral("library_transactions/") + QLatin1String(loan),
            Json {{"schoolId", "S1"}, {"bookId", "b1"}, {"status", "Issued"}});
    }
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", "S1"}, {"title", "Atlas"}, {"quantity", 5}, {"availableCopies", 3}});
    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ((*doc(QStringLiteral("library_books/b1")))["availableCopies"], 3);
    ASSERT_FALSE(restored->preRestoreBackup.isEmpty());
    const Json before = readFile(restored->preRestoreBackup);
    ASSERT_EQ(before["library_books"].size(), 1u);
    EXPECT_EQ(before["library_books"][0]["data"]["availableCopies"], 3);

    writes->writesLeft = 1;
    const auto failed = restoreBytes(studentsFile(450, QStringLiteral("S1")), admin);
    ASSERT_FALSE(failed.has_value());
    const QString message = failed.error().message();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Restored 400 of 450 records before the error; the pre-restore backup is ")
                                   + folder.path()))
        << message.toStdString();
}

// The backup holds every collection the school owns, among them those a restored school could not do without.
TEST_F(SchoolBackupTest, TheBackupHoldsEveryRecordTheSchoolOwnsAndNamesWhatItLeavesOut)
{
    for (const char *collection :
         {"library_transactions", "library_renewals", "library_reservations", "parents", "staff", "homeworks",
          "payment_transactions", "fee_receipts", "fee_receipt_sequences", "fee_refunds", "fin_journal_entries",
          "fin_accounts", "hr_employees", "hr_payslips", "notices", "notice_lifecycle", "daily_tasks", "documents",
          "schools/*/inventory_items", "transport_routes", "visitor_entries", "school_profile"}) {
        EXPECT_TRUE(SchoolBackupService::collections().contains(QLatin1String(collection))) << collection;
    }
    // Computed from other records: recounted after a restore instead.
    for (const char *collection : {"library_member_loans", "fin_account_balances", "school_stats", "users"}) {
        EXPECT_FALSE(SchoolBackupService::collections().contains(QLatin1String(collection))) << collection;
    }
    const auto &ledgers = platform::RecordCatalogue::standard().at(QStringLiteral("fee_ledgers"));
    EXPECT_EQ(ledgers.fieldsOf(platform::FieldForm::derived),
              (QStringList {QStringLiteral("paidAmount"), QStringLiteral("pendingAmount"), QStringLiteral("status"),
                            QStringLiteral("discountApplied"), QStringLiteral("fineApplied")}));
    EXPECT_EQ(ledgers.formOf(QStringLiteral("paidAmount")), platform::FieldForm::rupees);
    EXPECT_TRUE(settings::kBackupLeftOut.contains(QLatin1String("files kept in storage")));

    // A document under the school's own document and the school's profile document go into the file too.
    put(QStringLiteral("schools/S1/inventory_items/i1"), Json {{"name", "Chalk"}});
    put(QStringLiteral("schools/S2/inventory_items/i2"), Json {{"name", "Theirs"}});
    put(QStringLiteral("school_profile/S1"), Json {{"name", "Green Valley"}});
    auto svc = service();
    const auto written = wait(svc.backup(admin, {}));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    const Json file = readFile(written->path);
    ASSERT_EQ(file["schools/*/inventory_items"].size(), 1u);
    EXPECT_EQ(file["schools/*/inventory_items"][0]["id"], "i1");
    ASSERT_EQ(file["school_profile"].size(), 1u);
    wait(raw->remove(QStringLiteral("schools/S1/inventory_items/i1")));
    const auto restored = restoreBytes(SchoolBackupService::encodeFile(file), admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(withoutVersion(doc(QStringLiteral("schools/S1/inventory_items/i1"))), (Json {{"name", "Chalk"}}));
}

// Sections carry no school: the backup takes the sections of the school's classes, counts them in its
// summary, and a restore takes only sections whose class the file holds for the school.
TEST_F(SchoolBackupTest, TheSectionsOfTheSchoolsClassesAreBackedUpAndCounted)
{
    for (int c = 0; c < 3; ++c) {
        const QString classId = QStringLiteral("c%1").arg(c);
        put(QStringLiteral("classes/") + classId, Json {{"schoolId", c < 2 ? "S1" : "S2"}, {"name", "Class"}});
        for (int n = 0; n < 30; ++n) {
            put(QStringLiteral("sections/%1_%2").arg(classId).arg(n), Json {{"classId", classId.toStdString()}, {"name", "A"}});
        }
    }
    auto svc = service();
    const auto written = wait(svc.backup(admin, {}));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    const auto sections = std::ranges::find_if(written->counts, [](const auto &c) { return c.first == QLatin1String("sections"); });
    ASSERT_NE(sections, written->counts.end());
    EXPECT_EQ(sections->second, 60);
    const QString summary = SchoolBackupService::summary(written->counts);
    EXPECT_TRUE(summary.contains(QLatin1String("60 sections"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QLatin1String("2 classes"))) << summary.toStdString();
    Json file = readFile(written->path);
    ASSERT_EQ(file["sections"].size(), 60u);

    // Into an empty school: the classes, then their sections; a section of a class the file does not hold
    // for the school is skipped.
    file["sections"].push_back(Json {{"id", "c2_99"}, {"data", Json {{"classId", "c2"}, {"name", "Z"}}}});
    for (const auto &entry : file["sections"]) {
        wait(raw->remove(QStringLiteral("sections/") + QString::fromStdString(entry["id"].get<std::string>())));
    }
    for (const char *id : {"c0", "c1"}) {
        wait(raw->remove(QStringLiteral("classes/") + QLatin1String(id)));
    }
    const auto plan = SchoolBackupService::parseFile(SchoolBackupService::encodeFile(file), QStringLiteral("S1"));
    EXPECT_TRUE(SchoolBackupService::summary(SchoolBackupService::countsOf(plan)).contains(QLatin1String("60 sections")));
    const auto restored = restoreBytes(SchoolBackupService::encodeFile(file), admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(docsWhere(QStringLiteral("sections"), "classId", "c0").size(), 30u);
    EXPECT_EQ(docsWhere(QStringLiteral("sections"), "classId", "c1").size(), 30u);
    EXPECT_EQ(doc(QStringLiteral("sections/c2_99")), std::nullopt);
}

// A restore over a live school leaves each ledger to the payments and refunds it holds now: money taken and
// given back after the backup stays on the ledger, whatever the file says it had paid (files of the previous
// version carry those figures too).
TEST_F(SchoolBackupTest, ARestoreOverTheLiveSchoolKeepsLaterPaymentsAndRefundsOnTheLedger)
{
    put(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"academicYear", "2025-2026"},
                                                {"totalAmount", 24000}, {"paidAmount", 6000}, {"pendingAmount", 18000},
                                                {"discountApplied", 0}, {"fineApplied", 0}, {"status", "Partial Payment"}});
    put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"ledgerId", "l1"}, {"studentId", "kid0"}, {"amount", 6000}});
    auto svc = service();
    const auto written = wait(svc.backup(admin, {}));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    QFile saved(written->path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();

    // After the backup: ₹18,000.00 more, and ₹1,000.00 of the first payment given back.
    put(QStringLiteral("fee_payments/p2"), Json {{"schoolId", "S1"}, {"ledgerId", "l1"}, {"studentId", "kid0"}, {"amount", 18000}});
    put(QStringLiteral("fee_refunds/r1"), Json {{"schoolId", "S1"}, {"paymentId", "p1"}, {"ledgerId", "l1"}, {"amount", 1000}});
    // An undone refund gives nothing back.
    put(QStringLiteral("fee_refunds/r2"), Json {{"schoolId", "S1"}, {"paymentId", "p2"}, {"ledgerId", "l1"}, {"amount", 500}, {"status", "failed"}});
    put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"ledgerId", "l1"}, {"studentId", "kid0"}, {"amount", 6000},
                                                 {"refundedAmount", 1000}});
    put(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"academicYear", "2025-2026"},
                                                {"totalAmount", 24000}, {"paidAmount", 23000}, {"pendingAmount", 1000},
                                                {"discountApplied", 0}, {"fineApplied", 0}, {"status", "Partial Payment"}});

    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    const auto ledger = doc(QStringLiteral("fee_ledgers/l1"));
    ASSERT_TRUE(ledger.has_value());
    ASSERT_TRUE(ledger->contains("paidAmount")) << ledger->dump();
    EXPECT_EQ(Money::fromRupees((*ledger)["paidAmount"].get<double>()), Money::fromRupees(23000));
    EXPECT_EQ(Money::fromRupees((*ledger)["pendingAmount"].get<double>()), Money::fromRupees(1000));
    EXPECT_EQ((*ledger)["status"], "Partial Payment");
    EXPECT_EQ(doc(QStringLiteral("fee_payments/p1")).value_or(Json::object()).value("refundedAmount", 0.0), 1000.0);

    // Restored into an emptied school, the ledger is counted from the one payment the file holds.
    for (const char *path : {"fee_ledgers/l1", "fee_payments/p1", "fee_payments/p2", "fee_refunds/r1", "fee_refunds/r2"}) {
        wait(raw->remove(QLatin1String(path)));
    }
    ASSERT_TRUE(restoreBytes(bytes, admin).has_value());
    const auto fresh = doc(QStringLiteral("fee_ledgers/l1"));
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(fresh->contains("paidAmount")) << fresh->dump();
    EXPECT_EQ(Money::fromRupees((*fresh)["paidAmount"].get<double>()), Money::fromRupees(6000));
    EXPECT_EQ(Money::fromRupees((*fresh)["pendingAmount"].get<double>()), Money::fromRupees(18000));
    EXPECT_EQ((*fresh)["status"], "Partial Payment");
}

// Loans come back with the books; copies on the shelf and each member's open loans are counted from them.
TEST_F(SchoolBackupTest, LoansAreRestoredAndShelvesAndMembersOpenLoansRecounted)
{
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", "S1"}, {"title", "Atlas"}, {"quantity", 3}, {"availableCopies", 1}});
    put(QStringLiteral("library_transactions/l1"),
        Json {{"schoolId", "S1"}, {"bookId", "b1"}, {"memberId", "kid0"}, {"status", "Issued"}, {"returnDate", nullptr}});
    put(QStringLiteral("library_transactions/l2"),
        Json {{"schoolId", "S1"}, {"bookId", "b1"}, {"memberId", "kid0"}, {"status", "Overdue"}, {"returnDate", nullptr}});
    put(QStringLiteral("library_transactions/l3"),
        Json {{"schoolId", "S1"}, {"bookId", "b1"}, {"memberId", "kid1"}, {"status", "Returned"}, {"returnDate", "2026-12-01T10:00:00.000"}});
    const QString kid0 = QStringLiteral("library_member_loans/") + library::libraryMemberLoansId(QStringLiteral("S1"), QStringLiteral("kid0"));
    const QString kid1 = QStringLiteral("library_member_loans/") + library::libraryMemberLoansId(QStringLiteral("S1"), QStringLiteral("kid1"));
    auto svc = service();
    const auto written = wait(svc.backup(admin, {}));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    QFile saved(written->path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();

    for (const char *path : {"library_books/b1", "library_transactions/l1", "library_transactions/l2", "library_transactions/l3"}) {
        wait(raw->remove(QLatin1String(path)));
    }
    // A counter left from before names a loan the school no longer has open.
    put(kid1, Json {{"schoolId", "S1"}, {"memberId", "kid1"}, {"openLoanIds", Json::array({"l3"})}});
    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(docsWhere(QStringLiteral("library_transactions"), "schoolId", "S1").size(), 3u);
    EXPECT_EQ((*doc(QStringLiteral("library_books/b1")))["availableCopies"], 1);
    EXPECT_EQ(doc(kid0).value_or(Json::object()).value("openLoanIds", Json()), Json::array({"l1", "l2"}));
    EXPECT_EQ(doc(kid1).value_or(Json::object()).value("openLoanIds", Json()), Json::array());
    EXPECT_GE(restored->recomputed, 3);
}

TEST_F(SchoolBackupTest, MalformedFilesAndRefusedUsersWriteNothing)
{
    struct Case { QByteArray bytes; std::optional<auth::AppUser> user; const char *message; };
    const Case cases[] = {
        {"{not json", admin, "not valid JSON"},
        {"[1,2]", admin, "top level is not an object"},
        {R"({"students": [], "classes": {"id": 1}})", admin, "is not a list"},
        {studentsFile(3, QStringLiteral("S1")), userOf(auth::UserRole::teacher), "permission-denied"},
        {studentsFile(3, QStringLiteral("S1")), std::nullopt, "Not authenticated"},
    };
    for (const Case &c : cases) {
        const auto outcome = restoreBytes(c.bytes, c.user ? *c.user : auth::AppUser {});
        ASSERT_FALSE(outcome.has_value()) << c.message;
        EXPECT_TRUE(outcome.error().message().contains(QLatin1String(c.message))) << outcome.error().message().toStdString();
    }
    auto svc = service();
    EXPECT_FALSE(wait(svc.backup(userOf(auth::UserRole::teacher), {})).has_value());
    EXPECT_EQ(writes->commits, 0);
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S1").empty());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// A restore over a live school counts every fee figure that another record decides from that record as it
// stands: a late fee charged and a concession granted after the backup stay on the ledger (and the late fee
// is not charged twice), an online payment keeps what its gateway said since, and the receipt counter does not
// go back to number a receipt again.
TEST_F(SchoolBackupTest, ARestoreOverTheLiveSchoolKeepsLaterConcessionsLateFeesAndGatewayAnswers)
{
    put(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"academicYear", "2026-2027"},
                                                {"feeStructureId", "fs1"}, {"totalAmount", 10000}, {"paidAmount", 0}, {"pendingAmount", 10000},
                                                {"discountApplied", 0}, {"fineApplied", 0}, {"status", "Pending"}});
    put(QStringLiteral("payment_transactions/t1"), Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"amount", 500},
                                                         {"status", "success"}, {"collected", true}, {"refundAmount", 0}});
    put(QStringLiteral("fee_receipt_sequences/S1_20261216"), Json {{"schoolId", "S1"}, {"dateKey", "S1_20261216"}, {"seq", 3}});
    const QByteArray bytes = backupBytes();

    auto desk = feeDesk();
    const auto fine = wait(desk.applyLateFee(QDateTime(QDate(2026, 11, 1), QTime(0, 0)), ledgerOf(QStringLiteral("l1"))));
    ASSERT_TRUE(fine.has_value()) << fine.error().message().toStdString();
    ASSERT_TRUE(fine->isPositive());
    const auto concession = wait(desk.requestConcession(ledgerOf(QStringLiteral("l1")), 10, QStringLiteral("Sibling")));
    ASSERT_TRUE(concession.has_value()) << concession.error().message().toStdString();
    // Refunded at the gateway, and two more receipts issued today.
    put(QStringLiteral("payment_transactions/t1"), Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"amount", 500},
                                                         {"status", "refunded"}, {"collected", true}, {"refundAmount", 500}});
    put(QStringLiteral("fee_receipt_sequences/S1_20261216"), Json {{"schoolId", "S1"}, {"dateKey", "S1_20261216"}, {"seq", 5}});

    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(restored->keptPayments, 1);
    const fees::FeeLedger ledger = ledgerOf(QStringLiteral("l1"));
    EXPECT_EQ(ledger.discountApplied, Money::fromRupees(1000));
    EXPECT_EQ(ledger.fineApplied, *fine);
    EXPECT_EQ(ledger.pendingAmount, Money::fromRupees(9000) + *fine);
    const Json transaction = doc(QStringLiteral("payment_transactions/t1")).value_or(Json::object());
    EXPECT_EQ(transaction.value("status", std::string()), "refunded");
    EXPECT_EQ(transaction.value("refundAmount", 0.0), 500.0);
    EXPECT_EQ(doc(QStringLiteral("fee_receipt_sequences/S1_20261216")).value_or(Json::object()).value("seq", 0), 5);
    // The charge stands: pressed again, the late fee adds nothing.
    const auto again = wait(desk.applyLateFee(QDateTime(QDate(2026, 11, 1), QTime(0, 0)), ledgerOf(QStringLiteral("l1"))));
    ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
    EXPECT_EQ(*again, Money());
    EXPECT_EQ(ledgerOf(QStringLiteral("l1")).fineApplied, *fine);

    // Restored into an emptied school, the ledger reads as the file's records make it.
    for (const char *path : {"fee_ledgers/l1", "payment_transactions/t1"}) {
        wait(raw->remove(QLatin1String(path)));
    }
    for (const char *collection : {"fee_late_fees", "fee_concessions"}) {
        const auto found = wait(raw->runQuery(platform::Query(QLatin1String(collection))));
        ASSERT_TRUE(found.has_value());
        for (const auto &charged : found->docs) {
            wait(raw->remove(charged.path));
        }
    }
    ASSERT_TRUE(restoreBytes(bytes, admin).has_value());
    EXPECT_EQ(ledgerOf(QStringLiteral("l1")).pendingAmount, Money::fromRupees(10000));
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/t1")).value_or(Json::object()).value("status", std::string()), "success");
}

// A file of an earlier version lacks the records some figures are counted from (refunds, concessions, late
// fees): restored into an empty school, those figures are the file's, and the ledger is counted with them.
TEST_F(SchoolBackupTest, AFileWithoutTheRecordsAFigureIsCountedFromKeepsItsFigure)
{
    const Json file {
        {"fee_ledgers", Json::array({Json {{"id", "l1"},
                                           {"data", Json {{"schoolId", "S1"}, {"studentId", "kid0"}, {"academicYear", "2026-2027"},
                                                          {"feeStructureId", "fs1"}, {"totalAmount", 10000},
                                                          {"paidAmount", 1600}, {"pendingAmount", 7900},
                                                          {"discountApplied", 1000}, {"fineApplied", 500},
                                                          {"status", "Partial Payment"}}}}})},
        {"fee_payments", Json::array({Json {{"id", "p1"},
                                            {"data", Json {{"schoolId", "S1"}, {"ledgerId", "l1"}, {"studentId", "kid0"},
                                                           {"amount", 2000}, {"refundedAmount", 400}}}}})},
    };
    const auto restored = restoreBytes(SchoolBackupService::encodeFile(file), admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("fee_payments/p1")).value_or(Json::object()).value("refundedAmount", 0.0), 400.0);
    const fees::FeeLedger ledger = ledgerOf(QStringLiteral("l1"));
    EXPECT_EQ(ledger.paidAmount, Money::fromRupees(1600));
    EXPECT_EQ(ledger.discountApplied, Money::fromRupees(1000));
    EXPECT_EQ(ledger.fineApplied, Money::fromRupees(500));
    EXPECT_EQ(ledger.pendingAmount, Money::fromRupees(7900));
    EXPECT_EQ(ledger.status, QStringLiteral("Partial Payment"));

    // Over the live school, the school's own figure stands: a refund and a concession made since count.
    put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"ledgerId", "l1"}, {"studentId", "kid0"},
                                                 {"amount", 2000}, {"refundedAmount", 600}});
    Json live = *doc(QStringLiteral("fee_ledgers/l1"));
    live["discountApplied"] = 1500;
    put(QStringLiteral("fee_ledgers/l1"), live);
    ASSERT_TRUE(restoreBytes(SchoolBackupService::encodeFile(file), admin).has_value());
    EXPECT_EQ(doc(QStringLiteral("fee_payments/p1")).value_or(Json::object()).value("refundedAmount", 0.0), 600.0);
    EXPECT_EQ(ledgerOf(QStringLiteral("l1")).paidAmount, Money::fromRupees(1400));
    EXPECT_EQ(ledgerOf(QStringLiteral("l1")).pendingAmount, Money::fromRupees(7600));
}

// A backup names its school; the backup of another school (a school whose back end was lost) is restored
// into the signed-in school once the office confirms, every school id in it mapped: fields, document ids,
// paths and references, the collections under the school's document and the school's own documents.
TEST_F(SchoolBackupTest, AnotherSchoolsBackupIsRestoredIntoThisSchoolOnceConfirmed)
{
    const Json file {
        {"classes", Json::array({Json {{"id", "cls_OLD_10"}, {"data", Json {{"schoolId", "OLD"}, {"name", "Class 10"}}}}})},
        {"sections", Json::array({Json {{"id", "sec_cls_OLD_10_a"}, {"data", Json {{"classId", "cls_OLD_10"}, {"name", "A"}}}}})},
        {"students", Json::array({Json {{"id", "st1"},
                                        {"data", Json {{"schoolId", "OLD"}, {"name", "Asha Golden"}, {"classId", "cls_OLD_10"},
                                                       {"photoPath", "schools/OLD/students/st1.jpg"}, {"motto", "BOLD"}}}}})},
        {"fee_receipts", Json::array({Json {{"id", "OLD_FEE-20261201-0001"},
                                            {"data", Json {{"schoolId", "OLD"}, {"receiptNumber", "FEE-20261201-0001"}}}}})},
        {"school_profile", Json::array({Json {{"id", "OLD"}, {"data", Json {{"name", "Lakeside School"}}}}})},
        {"schools/*/inventory_items", Json::array({Json {{"id", "i1"}, {"data", Json {{"name", "Chalk"}}}}})},
        {SchoolBackupService::kHeadingKey,
         Json::array({Json {{"schoolId", "OLD"}, {"schoolName", "Lakeside School"}, {"schoolCode", "LK01"}}})},
    };
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Lakeside School"}, {"schoolCode", "LK02"}});
    // The school made again has its own profile, which it keeps.
    put(QStringLiteral("school_profile/S1"), Json {{"name", "Lakeside School"}, {"phone", "111"}});
    auto svc = service();
    auto plan = wait(svc.planRestore(admin, SchoolBackupService::encodeFile(file)));
    ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
    EXPECT_TRUE(plan->otherSchool);
    EXPECT_EQ(plan->from.describe(), QStringLiteral("Lakeside School (code LK01)"));
    EXPECT_EQ(plan->into.describe(), QStringLiteral("Lakeside School (code LK02)"));
    EXPECT_EQ(plan->entries.size(), 6u);

    const auto unconfirmed = wait(svc.restore(admin, *plan, {}));
    ASSERT_FALSE(unconfirmed.has_value());
    EXPECT_TRUE(unconfirmed.error().message().contains(QLatin1String("Lakeside School (code LK01)")))
        << unconfirmed.error().message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("students/st1")), std::nullopt);

    plan->otherSchoolConfirmed = true;
    const auto restored = wait(svc.restore(admin, *plan, {}));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(restored->restored, 5);
    EXPECT_EQ(restored->skipped, 1);
    Json student = doc(QStringLiteral("students/st1")).value_or(Json::object());
    student.erase("updatedAt");
    student.erase("syncRevision");
    EXPECT_EQ(student, (Json {{"schoolId", "S1"}, {"name", "Asha Golden"}, {"classId", "cls_S1_10"},
                              {"photoPath", "schools/S1/students/st1.jpg"}, {"motto", "BOLD"}}));
    EXPECT_EQ(doc(QStringLiteral("classes/cls_S1_10")).value_or(Json::object()).value("schoolId", std::string()), "S1");
    EXPECT_EQ(doc(QStringLiteral("sections/sec_cls_S1_10_a")).value_or(Json::object()).value("classId", std::string()), "cls_S1_10");
    EXPECT_TRUE(doc(QStringLiteral("fee_receipts/S1_FEE-20261201-0001")).has_value());
    EXPECT_EQ(withoutVersion(doc(QStringLiteral("school_profile/S1"))), (Json {{"name", "Lakeside School"}, {"phone", "111"}}));
    EXPECT_EQ(withoutVersion(doc(QStringLiteral("schools/S1/inventory_items/i1"))), (Json {{"name", "Chalk"}}));
    for (const char *left : {"classes/cls_OLD_10", "school_profile/OLD", "schools/OLD/inventory_items/i1"}) {
        EXPECT_EQ(doc(QLatin1String(left)), std::nullopt) << left;
    }

    // A file of an earlier version has no heading: its school is the one its records name, by its profile.
    Json earlier = file;
    earlier.erase(SchoolBackupService::kHeadingKey);
    const auto parsed = SchoolBackupService::parseFile(SchoolBackupService::encodeFile(earlier), QStringLiteral("S1"));
    EXPECT_TRUE(parsed.otherSchool);
    EXPECT_EQ(parsed.from.describe(), QStringLiteral("Lakeside School"));
    EXPECT_EQ(parsed.entries.size(), 6u);
    // This school's own file is no other school's.
    EXPECT_FALSE(SchoolBackupService::parseFile(studentsFile(2, QStringLiteral("S1")), QStringLiteral("S1")).otherSchool);
}

// Another desk collects fees while the school is restored from its own backup: the payment taken while the
// restore writes the receipt counters keeps its receipt number (the next receipt is numbered after it), and
// the one taken while the restore counts the ledgers again stays on the ledger.
TEST_F(SchoolBackupTest, ACollectionDuringARestoreKeepsItsReceiptAndItsLedgerFigure)
{
    openLedger(QStringLiteral("l1"));
    const fees::FeePayment first = collect(QStringLiteral("l1"), 1000);
    ASSERT_EQ(first.receiptNumber, QStringLiteral("FEE-20261216-0001"));
    const QByteArray bytes = backupBytes();
    // A ledger an earlier release left short of its payments: the restore counts it again.
    Json shortLedger = *doc(QStringLiteral("fee_ledgers/l1"));
    shortLedger["paidAmount"] = 0;
    put(QStringLiteral("fee_ledgers/l1"), shortLedger);

    auto race = std::make_shared<test::RaceStore>(writes);
    std::vector<fees::FeePayment> meanwhile;
    const auto collecting = [&]() -> QCoro::Task<> {
        auto desk = feeDesk();
        const auto paid = co_await desk.collectPayment(ledgerOf(QStringLiteral("l1")), Money::fromRupees(1000),
                                                       QStringLiteral("Cash"), QString());
        if (paid) {
            meanwhile.push_back(*paid);
        }
    };
    // While the counters are written, and after the ledgers were read for their paid amount.
    race->before([](const platform::WriteOperation &op) { return op.path.startsWith(QLatin1String("fee_receipt_sequences/")); },
                 collecting);
    race->before([](const platform::WriteOperation &op) {
        return op.path.startsWith(QLatin1String("fee_ledgers/")) && op.kind == platform::WriteOperation::Kind::Update;
    }, collecting);
    SchoolBackupService svc(race, folder.path(), [] { return qint64(1700000000001); });
    auto plan = wait(svc.planRestore(admin, bytes));
    ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
    const auto restored = wait(svc.restore(admin, std::move(*plan), {}));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    ASSERT_EQ(race->ran, 2);
    ASSERT_EQ(meanwhile.size(), 2u);

    const fees::FeePayment after = collect(QStringLiteral("l1"), 1000);
    EXPECT_EQ(after.receiptNumber, QStringLiteral("FEE-20261216-0004"));
    const std::vector<fees::FeePayment> all {first, meanwhile[0], meanwhile[1], after};
    for (size_t i = 0; i < all.size(); ++i) {
        const QString number = QStringLiteral("FEE-20261216-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(all[i].receiptNumber, number) << i;
        EXPECT_EQ(receiptPayment(number), all[i].id.toStdString()) << number.toStdString();
    }
    const fees::FeeLedger ledger = ledgerOf(QStringLiteral("l1"));
    EXPECT_EQ(ledger.paidAmount, Money::fromRupees(4000));
    EXPECT_EQ(ledger.pendingAmount, Money::fromRupees(6000));
}

// Another school's ids are mapped where the record catalogue says a record names the school (its school field,
// ids made from the school id and the references to them, storage paths), never in other text: an admission
// number or a remark that holds the id, one-word text shaped like a path, an address that holds the number the
// school id is, or a number of another system in a field named like an id, stays as it was typed.
TEST_F(SchoolBackupTest, MappingAnotherSchoolsIdLeavesOrdinaryTextAsItWas)
{
    struct Case
    {
        const char *school;
        std::vector<std::pair<const char *, const char *>> kept;
    };
    const Case cases[] = {
        {"GV01", {{"admissionNumber", "GV01-2025-001"}, {"remarks", "Transferred from GV01 branch"}, {"house", "GV01"},
                  {"code", "GV01_2025"}, {"registerNumber", "ADM/GV01/001"}, {"transactionId", "pay_GV01_77"}}},
        {"12", {{"address", "Flat 12, Sector 12-B"}, {"rollNumber", "12"}, {"note", "12/12/2025"}, {"photoUrl", "photos/2026/12/a.jpg"},
                {"locker", "B/12/4"}, {"aadhaarId", "34_12_56"}}},
        {"34", {{"aadhaarId", "12_34_56"}, {"busPass", "R/34/9"}}},
    };
    for (const Case &c : cases) {
        const std::string from = c.school;
        // The class is in the file; the academic year, referred to by an id made from the school, is not.
        Json student {{"schoolId", from}, {"classId", "cls_" + from + "_10"}, {"academicYearId", "ay_" + from + "_2026-27"},
                      {"photoPath", "schools/" + from + "/students/st1.jpg"}};
        for (const auto &[field, text] : c.kept) {
            student[field] = text;
        }
        const Json file {
            {"classes", Json::array({Json {{"id", "cls_" + from + "_10"}, {"data", Json {{"schoolId", from}, {"name", "Class 10"}}}}})},
            {"students", Json::array({Json {{"id", "st1"}, {"data", student}}})},
            {"school_profile", Json::array({Json {{"id", from}, {"data", Json {{"name", "Lakeside"}}}}})},
            {SchoolBackupService::kHeadingKey, Json::array({Json {{"schoolId", from}, {"schoolName", "Lakeside"}, {"schoolCode", "LK"}}})},
        };
        const auto plan = SchoolBackupService::parseFile(SchoolBackupService::encodeFile(file), QStringLiteral("S1"));
        ASSERT_TRUE(plan.otherSchool) << c.school;
        ASSERT_EQ(plan.entries.size(), 3u) << c.school;
        const auto of = [&](const char *collection) {
            return *std::ranges::find_if(plan.entries, [&](const auto &e) { return e.collection == QLatin1String(collection); });
        };
        EXPECT_EQ(of("classes").id, QStringLiteral("cls_S1_10")) << c.school;
        EXPECT_EQ(of("school_profile").id, QStringLiteral("S1")) << c.school;
        const Json moved = of("students").data;
        EXPECT_EQ(moved["schoolId"], "S1") << c.school;
        EXPECT_EQ(moved["classId"], "cls_S1_10") << c.school;
        EXPECT_EQ(moved["academicYearId"], "ay_S1_2026-27") << c.school;
        EXPECT_EQ(moved["photoPath"], "schools/S1/students/st1.jpg") << c.school;
        for (const auto &[field, text] : c.kept) {
            EXPECT_EQ(moved[field], text) << c.school << " " << field;
        }
    }
}

// The backup of another school restored over a school that has issued receipts of the same numbers: the
// school's receipts keep naming its own payments, the file's receipt takes the next number of that day (its
// payment follows it), the next receipt at the desk comes after both, the same for refund notes, and the school
// keeps its own profile, payment settings and tenant.
TEST_F(SchoolBackupTest, AnotherSchoolsBackupOverASchoolWithReceiptsOfTheSameNumbers)
{
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Lakeside School"}, {"schoolCode", "LK02"}, {"tenantId", "T-S1"}});
    put(QStringLiteral("school_profile/S1"), Json {{"schoolId", "S1"}, {"name", "Lakeside School"}, {"phone", "111"}});
    put(QStringLiteral("payment_config/S1"), Json {{"schoolId", "S1"}, {"provider", "ours"}});
    openLedger(QStringLiteral("l1"));
    const fees::FeePayment own1 = collect(QStringLiteral("l1"), 1000);
    const fees::FeePayment own2 = collect(QStringLiteral("l1"), 500);
    ASSERT_EQ(own2.receiptNumber, QStringLiteral("FEE-20261216-0002"));
    // And gave back part of the second, on the day's first refund note.
    auto desk = feeDesk();
    const auto note = wait(desk.reversePayment(QStringLiteral("S1"), own2.id, Money::fromRupees(100), QStringLiteral("rOwn"),
                                               QStringLiteral("Overpaid")));
    ASSERT_TRUE(note.has_value()) << note.error().message().toStdString();
    ASSERT_EQ(note->refundNoteNumber, QStringLiteral("RFN-20261216-0001"));

    const Json file {
        {"students", Json::array({Json {{"id", "st9"}, {"data", Json {{"schoolId", "OLD"}, {"tenantId", "T-OLD"}, {"name", "Ravi"}}}}})},
        {"fee_ledgers", Json::array({Json {{"id", "OLD_2026-2027_st9"},
                                           {"data", Json {{"schoolId", "OLD"}, {"studentId", "st9"}, {"academicYear", "2026-2027"}, {"feeStructureId", "fs1"},
                                                          {"totalAmount", 5000}, {"paidAmount", 700}, {"pendingAmount", 4300},
                                                          {"discountApplied", 0}, {"fineApplied", 0}, {"status", "Partial Payment"}}}}})},
        {"fee_payments", Json::array({Json {{"id", "pOld"},
                                            {"data", Json {{"schoolId", "OLD"}, {"ledgerId", "OLD_2026-2027_st9"}, {"studentId", "st9"},
                                                           {"amount", 700}, {"receiptNumber", "FEE-20261216-0001"}}}}})},
        {"fee_receipts", Json::array({Json {{"id", "OLD_FEE-20261216-0001"},
                                            {"data", Json {{"schoolId", "OLD"}, {"receiptNumber", "FEE-20261216-0001"},
                                                           {"paymentId", "pOld"}, {"amount", 700}, {"status", "issued"}}}}})},
        {"fee_refunds", Json::array({Json {{"id", "rOld"},
                                           {"data", Json {{"schoolId", "OLD"}, {"paymentId", "pOld"}, {"ledgerId", "OLD_2026-2027_st9"},
                                                          {"amount", 100}, {"kind", "refund_note"}, {"receiptNumber", "FEE-20261216-0001"},
                                                          {"refundNoteNumber", "RFN-20261216-0001"}}}}})},
        {"fee_receipt_sequences", Json::array({Json {{"id", "OLD_20261216"},
                                                     {"data", Json {{"schoolId", "OLD"}, {"dateKey", "OLD_20261216"}, {"seq", 1}}}},
                                               Json {{"id", "OLD_20261216_refund"},
                                                     {"data", Json {{"schoolId", "OLD"}, {"dateKey", "OLD_20261216_refund"}, {"seq", 1}}}}})},
        {"school_profile", Json::array({Json {{"id", "OLD"}, {"data", Json {{"schoolId", "OLD"}, {"name", "Lakeside School"}, {"phone", "999"}}}}})},
        {"payment_config", Json::array({Json {{"id", "OLD"}, {"data", Json {{"schoolId", "OLD"}, {"provider", "theirs"}}}}})},
        {SchoolBackupService::kHeadingKey, Json::array({Json {{"schoolId", "OLD"}, {"schoolName", "Lakeside School"}, {"schoolCode", "LK01"}}})},
    };
    auto svc = service();
    auto plan = wait(svc.planRestore(admin, SchoolBackupService::encodeFile(file)));
    ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
    plan->otherSchoolConfirmed = true;
    const auto restored = wait(svc.restore(admin, std::move(*plan), {}));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(restored->renumbered, 2);

    EXPECT_EQ(receiptPayment(QStringLiteral("FEE-20261216-0001")), own1.id.toStdString());
    EXPECT_EQ(receiptPayment(QStringLiteral("FEE-20261216-0002")), own2.id.toStdString());
    EXPECT_EQ(receiptPayment(QStringLiteral("FEE-20261216-0003")), "pOld");
    EXPECT_EQ(doc(QStringLiteral("fee_payments/pOld")).value_or(Json::object()).value("receiptNumber", std::string()),
              "FEE-20261216-0003");
    EXPECT_EQ(collect(QStringLiteral("l1"), 100).receiptNumber, QStringLiteral("FEE-20261216-0004"));
    EXPECT_EQ(ledgerOf(QStringLiteral("S1_2026-2027_st9")).paidAmount, Money::fromRupees(600));
    // The refund note of the file follows this school's of that day; the refund names its renumbered receipt.
    EXPECT_EQ(doc(QStringLiteral("fee_refunds/rOwn")).value_or(Json::object()).value("refundNoteNumber", std::string()),
              "RFN-20261216-0001");
    const Json theirs = doc(QStringLiteral("fee_refunds/rOld")).value_or(Json::object());
    EXPECT_EQ(theirs.value("refundNoteNumber", std::string()), "RFN-20261216-0002");
    EXPECT_EQ(theirs.value("receiptNumber", std::string()), "FEE-20261216-0003");

    Json profile = doc(QStringLiteral("school_profile/S1")).value_or(Json::object());
    EXPECT_EQ(profile.value("phone", std::string()), "111") << profile.dump();
    EXPECT_EQ(doc(QStringLiteral("payment_config/S1")).value_or(Json::object()).value("provider", std::string()), "ours");
    EXPECT_EQ(doc(QStringLiteral("students/st9")).value_or(Json::object()).value("tenantId", std::string()), "T-S1");
    EXPECT_TRUE(restored->skips.describe().contains(QLatin1String("profile and settings documents of this school, kept as they are")))
        << restored->skips.describe().toStdString();

    // The same file restored again: its payment keeps the receipt it got, and no receipt is issued twice.
    auto again = wait(svc.planRestore(admin, SchoolBackupService::encodeFile(file)));
    ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
    again->otherSchoolConfirmed = true;
    const auto twice = wait(svc.restore(admin, std::move(*again), {}));
    ASSERT_TRUE(twice.has_value()) << twice.error().message().toStdString();
    EXPECT_EQ(twice->renumbered, 0);
    EXPECT_EQ(doc(QStringLiteral("fee_payments/pOld")).value_or(Json::object()).value("receiptNumber", std::string()),
              "FEE-20261216-0003");
    EXPECT_EQ(docsWhere(QStringLiteral("fee_receipts"), "paymentId", "pOld").size(), 1u);
    EXPECT_EQ(collect(QStringLiteral("l1"), 100).receiptNumber, QStringLiteral("FEE-20261216-0005"));
    EXPECT_EQ(doc(QStringLiteral("fee_refunds/rOld")).value_or(Json::object()).value("refundNoteNumber", std::string()),
              "RFN-20261216-0002");
    EXPECT_EQ(doc(QStringLiteral("fee_receipt_sequences/S1_20261216_refund")).value_or(Json::object()).value("seq", 0), 2);
}

// A receipt is cancelled exactly when its payment went back whole: a refund of the whole payment made after the
// backup leaves the receipt cancelled when the backup is restored.
TEST_F(SchoolBackupTest, ARestoreRecountsWhetherAReceiptIsCancelled)
{
    openLedger(QStringLiteral("l1"));
    const fees::FeePayment paid = collect(QStringLiteral("l1"), 1000);
    const QByteArray bytes = backupBytes();
    auto desk = feeDesk();
    const auto refunded = wait(desk.reversePayment(QStringLiteral("S1"), paid.id, Money::fromRupees(1000),
                                                   QStringLiteral("r1"), QStringLiteral("Left the school")));
    ASSERT_TRUE(refunded.has_value()) << refunded.error().message().toStdString();
    ASSERT_TRUE(refunded->receiptCancelled);
    const QString receipt = QStringLiteral("fee_receipts/S1_") + paid.receiptNumber;
    const Json cancelled = doc(receipt).value_or(Json::object());
    ASSERT_EQ(cancelled.value("status", std::string()), "cancelled");

    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    const Json after = doc(receipt).value_or(Json::object());
    EXPECT_EQ(after.value("status", std::string()), "cancelled") << after.dump();
    EXPECT_EQ(after.value("cancelReason", Json()), cancelled.value("cancelReason", Json()));
    EXPECT_EQ(ledgerOf(QStringLiteral("l1")).paidAmount, Money());
}

} // namespace
