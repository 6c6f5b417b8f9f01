// Homework offline-first: the record forms, the cache per class, section and subject, writes and their
// queue items, and the submissions and uploads that need a connection.
#include "classroom_test_support.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "veltra/platform/cloud_values.h"

#include <QFile>

using namespace veltra;
using namespace veltra::homework;
using database::LocalEntityType;
using test::waitUntil;

namespace {

// The tests read through homeworkRepo, the repository that answers from the cache, the local table
// or the back end, while putCloudHomework writes to the back end directly. A test can therefore
// make the two sides differ on purpose and then check which one a read came from.
class HomeworkTest : public test::ClassroomTest
{
protected:
    // The school is fixed to "s1". An unset subject means no filter by subject: class 5 queried
    // that way returns its Art and its Maths homework together.
    static HomeworkQuery queryOf(std::optional<QString> classId, std::optional<QString> subject = std::nullopt)
    {
        HomeworkQuery query;
        query.schoolId = QStringLiteral("s1");
        query.classId = std::move(classId);
        query.subject = std::move(subject);
        return query;
    }
    // The expectation does not stop the test, so a failed read is recorded and an empty list
    // handed back. A test that expects an empty list therefore still fails when the read went
    // wrong, instead of passing by accident.
    std::vector<Homework> list(HomeworkQuery query)
    {
        auto got = wait(homeworkRepo->getHomeworks(std::move(query)));
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message().toStdString());
        return got ? *got : std::vector<Homework> {};
    }
    // A cloud document differs from toJson in two ways: its id is the last part of the path and
    // not a field, and its dates are timestamp values. The id argument decides where the document
    // goes, whatever h.id holds, so callers may leave h.id unset.
    void putCloudHomework(const QString &id, const Homework &h)
    {
        Json doc = h.toJson();
        doc.erase("id");
        doc["dueDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(h.dueDate));
        doc["createdAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(h.createdAt));
        putCloud(QStringLiteral("homeworks/") + id, doc);
    }
};

} // namespace

TEST_F(HomeworkTest, RecordsReadTheirJsonWithDefaults)
{
    Homework h = homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"));
    h.id = QStringLiteral("h1");
    h.attachments = {QStringLiteral("https://files/a.pdf")};
    EXPECT_EQ(Homework::fromJson(h.toJson()), h);
    // One field is missing and another is present but null, because both forms must fall back to a
    // default: no attachments and the status "Active".
    Json bare = h.toJson();
    bare.erase("attachments");
    bare["status"] = nullptr;
    const Homework read = Homework::fromJson(bare);
    EXPECT_TRUE(read.attachments.isEmpty());
    EXPECT_EQ(read.status, QStringLiteral("Active"));
    // The due date has no default. A record without one is refused with an exception and not read
    // with an invented date.
    bare.erase("dueDate");
    EXPECT_THROW(Homework::fromJson(bare), std::invalid_argument);

    HomeworkSubmission s;
    // The id is derived from the homework and the student, here "h1" and "kid1" giving "h1_kid1",
    // so the same pair leads to the same submission each time.
    s.id = HomeworkSubmission::idFor(QStringLiteral("h1"), QStringLiteral("kid1"));
    s.schoolId = QStringLiteral("s1");
    s.homeworkId = QStringLiteral("h1");
    s.studentId = QStringLiteral("kid1");
    s.status = QStringLiteral("completed");
    s.markedAt = QDateTime(QDate(2026, 3, 6), QTime(18, 0), Qt::UTC);
    EXPECT_EQ(s.id, QStringLiteral("h1_kid1"));
    EXPECT_EQ(HomeworkSubmission::fromJson(s.toJson()), s);
}

TEST_F(HomeworkTest, WritesQueueTheirItemsAndDropTheCache)
{
    // The cache key carries the school but no class or subject. The planted entry is no real
    // answer, only something to be dropped: its presence or absence is what the checks below look
    // at.
    const QString key = cache::CacheKeys::schoolScoped(cache::CacheKeys::homework, QStringLiteral("s1"));
    wait(bootstrap->cache()->putJson(key, Json {{"query", "x"}, {"records", Json::array()}}));
    auto created = wait(homeworkRepo->createHomework(homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"))));
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created->id.isEmpty());
    // The time comes from the fixture's clock, which is why it can be compared exactly.
    EXPECT_EQ(created->updatedAt, clock->now());
    EXPECT_FALSE(cacheEntry(key).has_value());
    const auto stored = row(LocalEntityType::homework, created->id);
    ASSERT_TRUE(stored);
    // The local row keeps the homework's title under "name", so a lookup by "title" in the row
    // would not match this record.
    EXPECT_EQ((*stored)["name"], "Fractions");
    EXPECT_EQ((*stored)["subject"], "Maths");
    // The row is written while offline, and dirty marks it as holding a change that the back end
    // does not have yet.
    EXPECT_EQ((*stored)["dirty"], true);

    Homework changed = *created;
    changed.title = QStringLiteral("Fractions II");
    ASSERT_TRUE(wait(homeworkRepo->updateHomework(changed)).has_value());
    // The update is queued behind the insert and not folded into it, so both items wait in the
    // order they were made.
    EXPECT_EQ(operationsOf(created->id), (QStringList {QStringLiteral("INSERT"), QStringLiteral("UPDATE")}));
    // Inserts and updates share priority 3 here, while the deletes checked further down carry 2.
    for (const auto &item : queueItems()) {
        EXPECT_EQ(item.entityType, QStringLiteral("homework"));
        EXPECT_EQ(item.priority, 3);
        EXPECT_EQ(item.schoolId, QStringLiteral("s1"));
    }

    // A delete queues the row as it stood; one of a homework never stored queues only its id and leaves
    // the cache alone.
    const Json before = *row(LocalEntityType::homework, created->id);
    ASSERT_TRUE(wait(homeworkRepo->deleteHomework(created->id)).has_value());
    // The entry is planted again between the two deletes, so the second delete is the only write
    // that could drop it.
    wait(bootstrap->cache()->putJson(key, Json {{"query", "x"}, {"records", Json::array()}}));
    ASSERT_TRUE(wait(homeworkRepo->deleteHomework(QStringLiteral("never"))).has_value());
    EXPECT_TRUE(cacheEntry(key).has_value());
    for (const auto &item : queueItems()) {
        // The insert and the update from above are still in the queue with their own priority, so
        // only the deletes are checked here.
        if (item.operation != QLatin1String("DELETE")) {
            continue;
        }
        EXPECT_EQ(item.priority, 2);
        if (item.entityId == created->id) {
            EXPECT_EQ(item.payload, before);
            EXPECT_EQ(item.schoolId, QStringLiteral("s1"));
        } else {
            // There was no stored row to copy from, so the payload has nothing but the id and the
            // item's school stays empty.
            EXPECT_EQ(item.payload, (Json {{"id", "never"}}));
            EXPECT_TRUE(item.schoolId.isEmpty());
        }
    }
    EXPECT_TRUE(list(queryOf(std::nullopt)).empty());

    // The flag belongs to the fixture and is set back right after this check. Left false, the
    // schoolless homework below would be refused for the missing sign-in and would prove nothing
    // about the school.
    signedIn = false;
    const auto refused = wait(homeworkRepo->createHomework(homeworkOf(QStringLiteral("X"), QStringLiteral("5"), QStringLiteral("Maths"))));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Failed to create homework: Not authenticated"));
    signedIn = true;
    Homework schoolless = homeworkOf(QStringLiteral("X"), QStringLiteral("5"), QStringLiteral("Maths"));
    schoolless.schoolId.clear();
    EXPECT_FALSE(wait(homeworkRepo->createHomework(schoolless)).has_value());
    // The cloud repository is asked directly as well, so the rule that homework needs a school is
    // checked on both layers and not just on the one the screens call.
    EXPECT_FALSE(wait(homeworkCloud->createHomework(schoolless)).has_value());
}

TEST_F(HomeworkTest, TheCacheAnswersOnlyItsClassSectionAndSubject)
{
    Homework maths5 = homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"));
    maths5.id = QStringLiteral("h5");
    putCloudHomework(QStringLiteral("h5"), maths5);
    setOnline(true);
    // The local table has no homework yet, so this online read must bring h5 from the back end. It
    // also leaves the cached answer that the offline reads below depend on.
    ASSERT_EQ(list(queryOf(QStringLiteral("5"))).size(), 1u);
    setOnline(false);
    // With the local row gone, the cached list is the only offline source left. The one record
    // still returned for class 5 can come from nowhere else, and the empty answers show the cache
    // is not used for a different query.
    wait(bootstrap->localDb()->hardDelete(LocalEntityType::homework, QStringLiteral("h5")));
    // Class 5's cached list answers class 5 only: class 6 and another subject of class 5 get nothing.
    EXPECT_EQ(list(queryOf(QStringLiteral("5"))).size(), 1u);
    EXPECT_TRUE(list(queryOf(QStringLiteral("6"))).empty());
    EXPECT_TRUE(list(queryOf(QStringLiteral("5"), QStringLiteral("Science"))).empty());
    EXPECT_TRUE(list(queryOf(std::nullopt)).empty());
    // Online, a class without local homework waits for the cloud.
    Homework maths6 = homeworkOf(QStringLiteral("Decimals"), QStringLiteral("6"), QStringLiteral("Maths"));
    putCloudHomework(QStringLiteral("h6"), maths6);
    setOnline(true);
    const auto six = list(queryOf(QStringLiteral("6")));
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].id, QStringLiteral("h6"));
    // The due date went out as a cloud timestamp and was read back, so equality shows that the
    // conversion loses nothing.
    EXPECT_EQ(six[0].dueDate, maths6.dueDate);
}

TEST_F(HomeworkTest, LocalListsAreFilteredSortedAndNotCut)
{
    std::vector<Json> rows;
    // Odd numbers are Maths and even ones Art, so 5,020 rows split into 2,510 each. Each createdAt
    // is i seconds later than the first, which makes h5019 the newest, and finding it at the front
    // shows the list runs from newest to oldest.
    for (int i = 0; i < 5'020; ++i) {
        Homework h = homeworkOf(QStringLiteral("H%1").arg(i), QStringLiteral("5"), i % 2 ? QStringLiteral("Maths") : QStringLiteral("Art"));
        h.id = QStringLiteral("h%1").arg(i);
        h.createdAt = h.createdAt.addSecs(i);
        rows.push_back(HybridHomeworkRepository::localRow(h, false));
    }
    // The rows go straight into the local table in one batch and not through createHomework, which
    // would also queue an item for each of them.
    wait(bootstrap->localDb()->putAll(LocalEntityType::homework, std::move(rows)));
    const auto all = list(queryOf(QStringLiteral("5")));
    ASSERT_EQ(all.size(), 5'020u);
    EXPECT_EQ(all.front().id, QStringLiteral("h5019"));
    EXPECT_EQ(list(queryOf(QStringLiteral("5"), QStringLiteral("Maths"))).size(), 2'510u);
}

TEST_F(HomeworkTest, SubmissionsAndUploadsNeedAConnection)
{
    // Offline, reading submissions succeeds with an empty list, while marking one and uploading a
    // file fail with a message. A caller cannot tell "offline" from "none" by this read.
    EXPECT_TRUE(wait(homeworkRepo->getSubmissions(QStringLiteral("s1"), std::nullopt, std::nullopt))->empty());
    HomeworkSubmission s;
    s.schoolId = QStringLiteral("s1");
    s.homeworkId = QStringLiteral("h1");
    s.studentId = QStringLiteral("kid1");
    s.status = QStringLiteral("completed");
    const auto marked = wait(homeworkRepo->markSubmission(s));
    ASSERT_FALSE(marked.has_value());
    EXPECT_EQ(marked.error().message(), QStringLiteral("Marking submissions requires a connection"));
    // The path does not exist, yet the error speaks of the connection: the connection is checked
    // before the file matters.
    const auto uploaded = wait(homeworkRepo->uploadFile(QStringLiteral("homework_submissions/s1/x.txt"), QStringLiteral("/nonexistent")));
    ASSERT_FALSE(uploaded.has_value());
    EXPECT_EQ(uploaded.error().message(), QStringLiteral("File upload requires a connection"));

    // Online: one submission per homework and student, under "<homeworkId>_<studentId>", whatever id came.
    setOnline(true);
    s.id = QStringLiteral("something-else");
    ASSERT_TRUE(wait(homeworkRepo->markSubmission(s)).has_value());
    s.status = QStringLiteral("graded");
    s.grade = QStringLiteral("A");
    // The second marking lands on the same document as the first, so the list below has one
    // submission with the grade and not two entries.
    ASSERT_TRUE(wait(homeworkRepo->markSubmission(s)).has_value());
    const auto all = wait(homeworkRepo->getSubmissions(QStringLiteral("s1"), QStringLiteral("h1"), std::nullopt));
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().id, QStringLiteral("h1_kid1"));
    EXPECT_EQ(all->front().grade, QStringLiteral("A"));
    // The test never sets markedAt, so the value found here was filled in on the way to the back
    // end or back.
    EXPECT_TRUE(all->front().markedAt.has_value());

    // A failed cloud read reads as no submissions; the cloud repository says what failed.
    faulty->setUnreachable(true);
    EXPECT_TRUE(wait(homeworkRepo->getSubmissions(QStringLiteral("s1"), std::nullopt, std::nullopt))->empty());
    const auto failed = wait(homeworkCloud->getSubmissions(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("Failed to get submissions: unavailable")));
    faulty->clearFaults();

    // The upload takes a path and reads the file itself, so the file must be written and closed
    // first. Otherwise the text could still sit in the write buffer.
    QFile file(platform->folder.filePath(QStringLiteral("essay.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("my essay");
    file.close();
    const auto url = wait(homeworkRepo->uploadFile(QStringLiteral("homework_submissions/s1/essay.txt"), file.fileName()));
    ASSERT_TRUE(url.has_value()) << url.error().message().toStdString();
    EXPECT_FALSE(url->isEmpty());
}

// A submission graded from the copy a list showed writes only what the grading changed: the student's work sent
// again on another desk stays beside the grade, and a grade given there too refuses the second with the other
// desk's value.
TEST_F(HomeworkTest, ASubmissionMarkedFromAnOlderCopyKeepsAnotherDesksWork)
{
    setOnline(true);
    HomeworkSubmission sent;
    sent.schoolId = QStringLiteral("s1");
    sent.homeworkId = QStringLiteral("h1");
    sent.studentId = QStringLiteral("kid1");
    sent.status = QStringLiteral("submitted");
    sent.studentRemarks = QStringLiteral("First draft");
    ASSERT_TRUE(wait(homeworkRepo->markSubmission(sent)).has_value());
    const auto listed = wait(homeworkRepo->getSubmissions(QStringLiteral("s1"), QStringLiteral("h1"), std::nullopt));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // This copy is the base for both gradings below. It must be taken before the student's second
    // sending, since the test is about grading from a copy that has gone stale.
    const HomeworkSubmission shown = listed->front();

    // The student sends her work again, then the teacher grades the copy the list showed before.
    HomeworkSubmission again = sent;
    again.studentRemarks = QStringLiteral("Final version");
    again.studentAttachments = {QStringLiteral("https://files/final.pdf")};
    ASSERT_TRUE(wait(homeworkRepo->markSubmission(again)).has_value());
    HomeworkSubmission graded = shown;
    graded.status = QStringLiteral("graded");
    graded.grade = QStringLiteral("A");
    graded.teacherRemarks = QStringLiteral("Well argued");
    // The shown copy and the graded one differ in status, grade and teacher remarks, so only these
    // are written. Both still say "First draft" in the student's remarks, which counts as
    // unchanged and leaves the stored "Final version" in place.
    const auto marked = wait(homeworkRepo->markSubmissionFrom(shown, graded));
    ASSERT_TRUE(marked.has_value()) << marked.error().message().toStdString();
    const auto stored = cloudDoc(QStringLiteral("homework_submissions/h1_kid1"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["studentRemarks"], "Final version");
    EXPECT_EQ((*stored)["studentAttachments"], Json::array({"https://files/final.pdf"}));
    EXPECT_EQ((*stored)["grade"], "A");
    EXPECT_EQ((*stored)["status"], "graded");

    // Another teacher grading the same older copy differently is refused with the grade given.
    HomeworkSubmission other = shown;
    other.status = QStringLiteral("graded");
    other.grade = QStringLiteral("B");
    // The shown copy has no grade, this teacher wants "B" and the stored document already says
    // "A". The same field was changed on both sides, so the write is refused and the message gives
    // both values.
    const auto refused = wait(homeworkRepo->markSubmissionFrom(shown, other));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Grade is now \"A\" there (yours: \"B\")")))
        << refused.error().message().toStdString();
    EXPECT_EQ((*cloudDoc(QStringLiteral("homework_submissions/h1_kid1")))["grade"], "A");
}

namespace {

// A sync run that downloads homework drops the school's cached answers of it: an offline read then sees
// the downloaded record, not the answer cached before the run.
TEST_F(HomeworkTest, ASyncRunThatWritesHomeworkDropsItsCachedAnswers)
{
    setOnline(true);
    putCloudHomework(QStringLiteral("h1"), homeworkOf(QStringLiteral("Fractions"), QStringLiteral("10"), QStringLiteral("Maths")));
    ASSERT_EQ(list(queryOf(QStringLiteral("10"))).size(), 1u);
    // The online read may leave a refresh running in the background. It has to end before h2 is
    // written, or it could pick up h2 itself and the test would no longer show what the sync run
    // does.
    ASSERT_TRUE(waitUntil([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 10000));
    putCloudHomework(QStringLiteral("h2"), homeworkOf(QStringLiteral("Decimals"), QStringLiteral("10"), QStringLiteral("Maths")));
    // A run already going when h2 was written may have missed it: runs follow until one has brought it.
    ASSERT_TRUE(waitUntil([&] {
        // A run is started only when none is going and h2 has not arrived. The wait ends once the
        // row is there and the run has finished, so no sync is still writing when the connection
        // is cut.
        if (!bootstrap->syncManager()->status().isRunning && !row(LocalEntityType::homework, QStringLiteral("h2"))) {
            awaitTask(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
        }
        return row(LocalEntityType::homework, QStringLiteral("h2")) && !bootstrap->syncManager()->status().isRunning;
    }, 20000));
    setOnline(false);
    // The answer cached before the run held one record. Two records offline mean that older answer
    // was not used.
    EXPECT_EQ(list(queryOf(QStringLiteral("10"))).size(), 2u);
}

} // namespace

// Homework set on this desktop and not uploaded yet stays listed after a read refreshed the list from the back
// end, which knows only the other desk's homework.
TEST_F(HomeworkTest, AListRefreshedFromTheBackEndKeepsTheHomeworkNotUploadedYet)
{
    Homework there = homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"));
    there.id = QStringLiteral("h-there");
    putCloudHomework(there.id, there);
    // This homework is created before the connection is switched on, so it starts out only on this
    // desktop, while the other one exists only on the back end.
    ASSERT_TRUE(wait(homeworkRepo->createHomework(homeworkOf(QStringLiteral("Decimals"), QStringLiteral("5"), QStringLiteral("Maths")))).has_value());
    setOnline(true);
    // Every call makes a fresh read, and the titles are sorted so that the comparison does not
    // depend on the order of the list.
    const auto titles = [&] {
        QStringList out;
        for (const Homework &h : list(queryOf(QStringLiteral("5")))) {
            out << h.title;
        }
        out.sort();
        return out;
    };
    // Answered from the local table; the refresh from the back end runs behind the reader's back.
    EXPECT_EQ(titles(), QStringList {QStringLiteral("Decimals")});
    const QString key = cache::CacheKeys::schoolScoped(cache::CacheKeys::homework, QStringLiteral("s1"));
    // Creating the homework dropped the cached answer, so an entry under this key shows that the
    // background refresh has stored its result. Only then can the next read be expected to include
    // the other desk's homework.
    ASSERT_TRUE(waitUntil([&] { return cacheEntry(key).has_value(); }));
    EXPECT_EQ(titles(), (QStringList {QStringLiteral("Decimals"), QStringLiteral("Fractions")}));
}
