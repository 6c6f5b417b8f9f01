#include "students_screens_support.h"

#include "veltra/platform/document_semantics.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace veltra::test {

StudentsBackendTest::StudentsBackendTest() = default;
StudentsBackendTest::~StudentsBackendTest() = default;

void StudentsBackendTest::SetUp()
{
    desktop::EntityExtrasStore::instance().clear();
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    platform = std::make_unique<HybridPlatform>();
    platform->setOnline(false);
    bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
    run(bootstrap->ensureInitialized());
    cloudRepo = std::make_shared<students::StudentRepositoryImpl>(platform->cloud, QStringLiteral("s1"));
    students::HybridStudentRepository::Collaborators c;
    c.cloud = cloudRepo;
    c.localDb = bootstrap->localDb();
    c.connectivity = bootstrap->connectivity();
    c.queue = bootstrap->syncQueue();
    c.cache = bootstrap->cache();
    c.syncInBackground = [this] { ++backgroundSyncs; };
    hybridRepo = std::make_shared<students::HybridStudentRepository>(std::move(c));
}

void StudentsBackendTest::TearDown()
{
    hybridRepo.reset();
    run(bootstrap->syncManager()->dispose());
    bootstrap.reset();
    platform.reset();
    IdGenerator::setInstance(nullptr);
    desktop::EntityExtrasStore::instance().clear();
}

void StudentsBackendTest::setOnline(bool online)
{
    platform->setOnline(online);
    ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
}

void StudentsBackendTest::putDoc(const QString &path, Json data)
{
    // Laid down as the back end's seeding writer: a record written from opened copies takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    auto written = QCoro::waitFor(platform->cloud->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::optional<Json> StudentsBackendTest::doc(const QString &path)
{
    auto read = QCoro::waitFor(platform->cloud->get(path));
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}

std::optional<Json> StudentsBackendTest::localRow(const QString &id)
{
    return bootstrap->localDb()->store().rowNow(database::LocalEntityType::student, id);
}

std::vector<sync::SyncQueueItemModel> StudentsBackendTest::queueItems()
{
    return QCoro::waitFor(bootstrap->syncQueue()->allItems());
}

students::Student StudentsBackendTest::student(const QString &first, const QString &classId, const QString &school)
{
    students::Student s;
    s.firstName = first;
    s.lastName = QStringLiteral("Sharma");
    s.schoolId = school;
    s.classId = classId;
    s.sectionId = QStringLiteral("A");
    s.gender = QStringLiteral("Female");
    s.admissionNumber = QStringLiteral("ADM-") + first;
    s.mobile = QStringLiteral("98765");
    return s;
}

QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> LifecycleFaultyStore::get(QString documentPath)
{
    if (beforeGet) {
        if (std::optional<Json> saved = beforeGet(documentPath)) {
            // The other desk's save, from the copy it read (held to that version).
            const auto read = co_await inner()->get(documentPath);
            if (!read) {
                co_return std::unexpected(read.error());
            }
            const char *version = platform::documentsemantics::kSyncRevisionField;
            platform::WriteOperation save;
            save.kind = platform::WriteOperation::Kind::Set;
            save.path = documentPath;
            save.data = std::move(*saved);
            save.merge = true;
            save.precondition = platform::WritePrecondition {true, QString::fromLatin1(version),
                                                             read->data.is_object() ? read->data.value(version, Json()) : Json()};
            platform::WriteBatch batch;
            batch.write(std::move(save));
            const auto written = co_await inner()->commit(std::move(batch));
            if (!written) {
                co_return std::unexpected(written.error());
            }
        }
    }
    co_return co_await FaultyDocumentStore::get(std::move(documentPath));
}

QCoro::Task<platform::PlatformResult<void>> LifecycleFaultyStore::set(QString documentPath, Json data,
                                                                      platform::SetOptions options)
{
    if (!failSetsInto.isEmpty() && platform::documentpath::collectionOf(documentPath) == failSetsInto
        && setsBeforeFailure-- <= 0) {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected write failure"));
    }
    co_return co_await FaultyDocumentStore::set(std::move(documentPath), std::move(data), options);
}

QCoro::Task<platform::PlatformResult<void>> LifecycleFaultyStore::runTransaction(platform::TransactionHandler handler,
                                                                                 platform::TransactionOptions options)
{
    const auto pause = pauseBeforeCommit;
    platform::TransactionHandler paused = [handler, pause](platform::Transaction &transaction) {
        return pausedAttempt(handler, transaction, pause);
    };
    co_return co_await FaultyDocumentStore::runTransaction(std::move(paused), options);
}

QCoro::Task<platform::PlatformResult<void>> LifecycleFaultyStore::pausedAttempt(platform::TransactionHandler handler,
                                                                                platform::Transaction &transaction,
                                                                                std::chrono::milliseconds pause)
{
    auto outcome = co_await handler(transaction);
    if (pause.count() > 0) {
        co_await QCoro::sleepFor(pause);
    }
    co_return outcome;
}

platform::AccessSubject lifecycleAuditSubject(const QString &schoolId, const QString &uid)
{
    platform::AccessSubject subject;
    subject.uid = uid;
    subject.hasProfile = true;
    subject.role = QStringLiteral("schoolAdmin");
    subject.schoolId = schoolId;
    subject.approved = true;
    return subject;
}

LifecycleBackendTest::LifecycleBackendTest() = default;
LifecycleBackendTest::~LifecycleBackendTest() = default;

void LifecycleBackendTest::SetUp()
{
    StudentsBackendTest::SetUp();
    faulty = std::make_shared<LifecycleFaultyStore>(platform->cloud);
    students::StudentLifecycleRepository::Collaborators c;
    c.documents = faulty;
    c.students = std::make_shared<students::StudentRepositoryImpl>(faulty, QStringLiteral("s1"));
    c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(faulty, QStringLiteral("s1"));
    c.localDb = bootstrap->localDb();
    c.auditLogger = std::make_shared<enterprise::AuditLogger>(
        faulty, enterprise::AuditLogger::fixedSubject(lifecycleAuditSubject(QStringLiteral("s1"))));
    c.actor = [this]() -> std::optional<students::LifecycleActor> {
        if (!signedIn) {
            return std::nullopt;
        }
        return students::LifecycleActor {QStringLiteral("schoolAdmin"), QStringLiteral("s1"), QStringLiteral("u-admin")};
    };
    lifecycle = std::make_shared<students::StudentLifecycleRepository>(std::move(c));
}

void LifecycleBackendTest::TearDown()
{
    lifecycle.reset();
    faulty.reset();
    StudentsBackendTest::TearDown();
}

void LifecycleBackendTest::putStructure()
{
    putDoc(QStringLiteral("classes/cls_5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}});
    putDoc(QStringLiteral("classes/cls_6"), Json {{"schoolId", "s1"}, {"name", "Class 6"}, {"displayOrder", 6}});
    putDoc(QStringLiteral("classes/cls_7"), Json {{"schoolId", "s1"}, {"name", "Class 7"}, {"displayOrder", 7}});
    putDoc(QStringLiteral("sections/sec_6a"), Json {{"classId", "cls_6"}, {"name", "A"}});
    putDoc(QStringLiteral("sections/sec_6b"), Json {{"classId", "cls_6"}, {"name", "B"}});
    putDoc(QStringLiteral("sections/sec_5a"), Json {{"classId", "cls_5"}, {"name", "A"}});
    putDoc(QStringLiteral("academic_years/ay_2025"),
           Json {{"schoolId", "s1"}, {"name", "2025-26"}, {"startDate", "2025-04-01T00:00:00.000"}});
    putDoc(QStringLiteral("academic_years/ay_2026"),
           Json {{"schoolId", "s1"}, {"name", "2026-27"}, {"startDate", "2026-04-01T00:00:00.000"}});
    putDoc(QStringLiteral("classes/cls_x"), Json {{"schoolId", "s2"}, {"name", "Class 6"}});
    putDoc(QStringLiteral("academic_years/ay_x"), Json {{"schoolId", "s2"}, {"name", "2026-27"}});
}

void LifecycleBackendTest::putStudent(const QString &id, bool active, bool archived)
{
    putDoc(QStringLiteral("students/") + id,
           Json {{"schoolId", "s1"}, {"firstName", id.toStdString()}, {"lastName", "Rao"}, {"classId", "cls_5"},
                 {"sectionId", "sec_5a"}, {"academicYearId", "ay_2025"}, {"active", active}, {"archived", archived}});
}

std::vector<platform::DocumentSnapshot> LifecycleBackendTest::where(const char *collection, const char *field, Json value)
{
    auto read = wait(platform->cloud->runQuery(platform::Query(QString::fromLatin1(collection)).whereEqualTo(field, value)));
    EXPECT_TRUE(read.has_value());
    return read ? read->docs : std::vector<platform::DocumentSnapshot> {};
}

std::vector<platform::DocumentSnapshot> LifecycleBackendTest::all(const char *collection)
{
    auto read = wait(platform->cloud->runQuery(platform::Query(QString::fromLatin1(collection))));
    EXPECT_TRUE(read.has_value());
    return read ? read->docs : std::vector<platform::DocumentSnapshot> {};
}

std::optional<Json> LifecycleBackendTest::lifecycleRow(const QString &id)
{
    return bootstrap->localDb()->store().rowNow(database::LocalEntityType::studentLifecycle, id);
}

admissions::Admission LifecycleBackendTest::admission(const QString &id, admissions::AdmissionStatus status)
{
    admissions::Admission a;
    a.id = id;
    a.admissionNumber = QStringLiteral("ADM-") + id;
    a.enquiryNumber = QStringLiteral("ENQ-") + id;
    a.firstName = QStringLiteral("Meera");
    a.lastName = QStringLiteral("Nair");
    a.fatherName = QStringLiteral("Ravi");
    a.motherName = QStringLiteral("Latha");
    a.previousSchool = QStringLiteral("Little Stars");
    a.dateOfBirth = QDateTime(QDate(2016, 8, 9), QTime(0, 0));
    a.gender = QStringLiteral("Female");
    a.bloodGroup = QStringLiteral("B+");
    a.mobile = QStringLiteral("9876543210");
    a.address = QStringLiteral("4 Lake View");
    a.emergencyContact = QStringLiteral("9000000001");
    a.classAppliedFor = QStringLiteral("II");
    a.academicSession = QStringLiteral("2026-27");
    a.status = status;
    a.createdAt = QDateTime(QDate(2026, 1, 5), QTime(10, 0));
    a.updatedAt = a.createdAt;
    return a;
}

void LifecycleBackendTest::putAdmission(const admissions::Admission &a, const char *school)
{
    Json doc = admissions::AdmissionDto::fromDomain(a).toJson();
    doc["schoolId"] = school;
    putDoc(QStringLiteral("admissions/") + a.id, doc);
}

StudentScreensTest::StudentScreensTest() = default;
StudentScreensTest::~StudentScreensTest() = default;

void StudentScreensTest::SetUp()
{
    LifecycleBackendTest::SetUp();
    putStructure();
    classes = {{QStringLiteral("cls_5"), QStringLiteral("s1"), {}, QStringLiteral("Class 5"), 5, true},
               {QStringLiteral("cls_6"), QStringLiteral("s1"), {}, QStringLiteral("Class 6"), 6, true},
               {QStringLiteral("cls_7"), QStringLiteral("s1"), {}, QStringLiteral("Class 7"), 7, true}};
    sections = {{QStringLiteral("sec_6a"), QStringLiteral("cls_6"), QStringLiteral("A"), true},
                {QStringLiteral("sec_6b"), QStringLiteral("cls_6"), QStringLiteral("B"), true},
                {QStringLiteral("sec_5a"), QStringLiteral("cls_5"), QStringLiteral("A"), true}};
    for (const auto &[id, name, year] : {std::tuple {"ay_2026", "2026-27", 2026}, std::tuple {"ay_2025", "2025-26", 2025}}) {
        structure::AcademicYear session;
        session.id = QString::fromLatin1(id);
        session.schoolId = QStringLiteral("s1");
        session.name = QString::fromLatin1(name);
        session.startDate = QDateTime(QDate(year, 4, 1), QTime(0, 0));
        years.push_back(session);
    }
}

std::unique_ptr<providers::ProviderContainer> StudentScreensTest::container(std::optional<QString> school,
                                                                           std::vector<providers::Override> extra)
{
    std::vector<providers::Override> overrides = std::move(extra);
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
    overrides.push_back(students::studentSchoolIdProvider.overrideWithValue(school));
    overrides.push_back(students::studentUserIdProvider.overrideWithValue(QStringLiteral("u-admin")));
    overrides.push_back(students::studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
    overrides.push_back(students::studentRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<students::StudentRepository>(cloudRepo)));
    overrides.push_back(students::studentLifecycleRepositoryProvider.overrideWithValue(lifecycle));
    overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
        std::static_pointer_cast<platform::Preferences>(preferences)));
    overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
        std::static_pointer_cast<platform::Preferences>(preferences)));
    overrides.push_back(students::studentModuleClassesProvider.overrideWith(
        [this](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> {
            if (!structureError.isEmpty()) {
                throw std::runtime_error(structureError.toStdString());
            }
            co_return std::vector<structure::ClassEntity>(classes);
        }));
    overrides.push_back(students::studentModuleSectionsProvider.overrideWith(
        [this](providers::Ref &) -> QCoro::Task<std::vector<structure::Section>> { co_return std::vector<structure::Section>(sections); }));
    overrides.push_back(structure::academicYearListProvider.overrideWith(
        [this](providers::Ref &) -> QCoro::Task<std::vector<structure::AcademicYear>> { co_return std::vector<structure::AcademicYear>(years); }));
    return std::make_unique<providers::ProviderContainer>(std::move(overrides));
}

void StudentScreensTest::putStudentDoc(const QString &id, Json fields)
{
    Json doc {{"schoolId", "s1"},       {"firstName", id.toStdString()}, {"lastName", "Rao"},
              {"admissionNumber", "1"}, {"classId", "cls_6"},          {"sectionId", "sec_6a"},
              {"gender", "Male"},       {"fatherName", "Ravi"},        {"motherName", "Latha"},
              {"mobile", "9876543210"}, {"address", "4 Lake View"},    {"city", "Pune"},
              {"state", "Maharashtra"}, {"country", "India"},          {"pincode", "411001"},
              {"academicYearId", "ay_2026"}, {"active", true},         {"archived", false},
              {"dateOfBirth", "2014-05-12"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        doc[it.key()] = it.value();
    }
    putDoc(QStringLiteral("students/") + id, doc);
}

void StudentScreensTest::answerNextConfirmation(bool confirm)
{
    QTimer::singleShot(30, [confirm] {
        QWidget *modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        const auto buttons = modal->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            if (button->text() == (confirm ? QStringLiteral("Confirm") : QStringLiteral("Cancel"))) {
                button->click();
                return;
            }
        }
        FAIL() << "no button to answer the confirmation";
    });
}

} // namespace veltra::test
