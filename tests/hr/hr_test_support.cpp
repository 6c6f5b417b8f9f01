/*
 * Runs HR repository tests on an embedded back end that lives in a temporary folder, with a fixed
 * clock, sequential ids and a selectable actor. The repository works through cloud, the fault
 * decorator, whereas putDoc, doc and docs talk to the embedded store beneath it, so faults a test
 * switches on do not disturb its own preparation and checks. Repository and audit logger both look
 * at currentActor when they are called, so assigning it changes who acts without rebuilding
 * anything.
 */
#include "hr_test_support.h"

namespace veltra::test {

hr::HrActorContext hrActor(auth::UserRole role, const QString &school, const QString &uid)
{
    hr::HrActorContext actor;
    actor.uid = uid;
    actor.role = auth::UserRoleX::storedText(role);
    actor.schoolId = school;
    actor.permissions = auth::UserRolePermissions::defaultPermissions(role);
    return actor;
}

HrBackendTest::HrBackendTest() = default;
HrBackendTest::~HrBackendTest() = default;

void HrBackendTest::SetUp()
{
    auto opened = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    cloud = std::make_shared<platform::FaultyDocumentStore>(embedded);
    storage = std::make_shared<platform::EmbeddedFileStorage>(folder.filePath(QStringLiteral("storage")));
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 15), Qt::LocalTime));
    // The fake clock and id generator are installed before the repository is built, so nothing it
    // does can see the real ones.
    Clock::setInstance(clock);
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    currentActor = hrActor(auth::UserRole::hrManager);
    repo = repository(cloud);
}

void HrBackendTest::TearDown()
{
    repo.reset();
    // Both instances are process-wide; left in place, this test's fakes would reach the tests that
    // follow.
    Clock::setInstance(nullptr);
    IdGenerator::setInstance(nullptr);
}

std::shared_ptr<hr::HrRepositoryImpl> HrBackendTest::repository(std::shared_ptr<platform::DocumentStore> documents)
{
    hr::HrRepositoryCollaborators c;
    c.documents = documents;
    c.storage = storage;
    // The audit entries go to the same store as the repository's records, so a decorator passed in
    // here sits in front of both.
    c.auditLogger = std::make_shared<enterprise::AuditLogger>(documents, auditSubject());
    // The lambda holds the fixture itself, so a repository made here must not outlive the test.
    c.actor = [this] { return currentActor; };
    return std::make_shared<hr::HrRepositoryImpl>(std::move(c));
}

enterprise::AuditLogger::SubjectSource HrBackendTest::auditSubject()
{
    // The audit entries carry the account the test acts as.
    return [this] {
        // With no current actor an empty one stands in: its uid is empty, and so the subject has
        // no profile.
        const hr::HrActorContext actor = currentActor.value_or(hr::HrActorContext {});
        platform::AccessSubject subject;
        subject.uid = actor.uid;
        subject.hasProfile = !actor.uid.isEmpty();
        subject.role = actor.role;
        subject.schoolId = actor.schoolId;
        subject.approved = true;
        return enterprise::AuditLogger::fixedSubject(subject)();
    };
}

void HrBackendTest::wait(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

void HrBackendTest::putDoc(const QString &path, Json data)
{
    // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    // Written to the embedded store and not to cloud, which keeps preparation clear of switched-on
    // faults.
    auto written = QCoro::waitFor(embedded->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::optional<Json> HrBackendTest::doc(const QString &path)
{
    auto read = QCoro::waitFor(embedded->get(path));
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}

std::vector<platform::DocumentSnapshot> HrBackendTest::docs(const char *collection)
{
    auto snapshot = QCoro::waitFor(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
}

QStringList HrBackendTest::auditActions()
{
    QStringList actions;
    for (const auto &entry : docs("audit_logs")) {
        // An entry without an action adds an empty string, so the list has one item per audit
        // document.
        actions << QString::fromStdString(entry.data.value("action", std::string()));
    }
    return actions;
}

hr::HrEmployee HrBackendTest::employee(const QString &code, const QString &first, const QString &school)
{
    // The id stays unset here; putEmployee supplies it through the document path.
    hr::HrEmployee e;
    e.schoolId = school;
    e.employeeCode = code;
    e.firstName = first;
    e.lastName = QStringLiteral("Nair");
    e.department = QStringLiteral("Science");
    e.designation = QStringLiteral("TGT");
    e.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::LocalTime);
    return e;
}

void HrBackendTest::putEmployee(const QString &id, const QString &school, const QString &userId)
{
    // An id of 7 gives the code E-7 and the name Emp 7 Nair.
    hr::HrEmployee e = employee(QStringLiteral("E-") + id, QStringLiteral("Emp ") + id, school);
    if (!userId.isEmpty()) {
        e.userId = userId;
    }
    putDoc(QStringLiteral("hr_employees/") + id, e.toFirestore());
}

} // namespace veltra::test
