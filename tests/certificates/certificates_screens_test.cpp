#include "core/presentation/desktop_services.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/id_cards/presentation/id_card_screens.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/certificates/presentation/certificate_screens.h"
#include "features/structure/data/structure_repositories_impl.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/domain/structure_repositories.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "support/await_task.h"
#include "support/gallery_themes.h"
#include "support/shown_toast.h"
#include "support/student_writes_stub.h"
#include "support/test_env.h"

#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::certificates;

namespace {

// Students by id; updates are counted and fail while `failUpdates` is set.
class CertFakeStudents : public test::StudentWritesKeepNothing
{
public:
    QHash<QString, students::Student> byId;
    int updates = 0;
    bool failUpdates = false;

    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams) override
    {
        // The query is ignored. Iterating a QHash yields its values in no fixed order, so tests
        // shouldn't depend on the order of this list.
        co_return std::vector<students::Student>(byId.begin(), byId.end());
    }
    QCoro::Task<Result<students::Student>> getStudentById(QString id) override
    {
        if (!byId.contains(id)) {
            co_return std::unexpected(Failure(ServerFailure(QStringLiteral("Student not found"))));
        }
        co_return byId.value(id);
    }
    QCoro::Task<Result<students::Student>> updateStudent(students::Student s) override
    {
        // Counted before the failure check, so a refused update still counts as one attempt;
        // FailedTransferOpensNoPreview relies on this.
        ++updates;
        if (failUpdates) {
            co_return std::unexpected(Failure(ServerFailure(QStringLiteral("offline"))));
        }
        // Only a successful update reaches the map, which lets a test read back changes such as
        // the archived flag.
        byId.insert(s.id, s);
        co_return s;
    }
};

// One school, whatever id is asked for.
class CertFakeSchools : public structure::SchoolRepository
{
public:
    structure::School school;

    QCoro::Task<Result<std::vector<structure::School>>> getSchools(structure::StructureQueryParams) override
    {
        co_return std::vector<structure::School> {school};
    }
    QCoro::Task<Result<structure::School>> getSchoolById(QString) override { co_return school; }
    // Returns the second school, the new state, but doesn't store it in the field.
    QCoro::Task<Result<structure::School>> updateSchool(structure::School, structure::School s) override { co_return s; }
    QCoro::Task<Result<structure::Unit>> deleteSchool(QString) override { co_return structure::Unit {}; }
};

// Printing whose dialog the user cancels.
class CertCancelledPrinting : public platform::RecordingPrinting
{
public:
    // False is a normal result, not an error, so the screen has to tell a cancelled dialog from a
    // failed print.
    QCoro::Task<platform::PlatformResult<bool>> print(platform::PrintDocument) override { co_return false; }
};

// Hides toasts so that the next wait for a non-empty toast can't be met by the message of an
// earlier step. allWidgets() also covers toasts that are children of a screen.
void certCloseToasts()
{
    for (QWidget *w : QApplication::allWidgets()) {
        if (auto *toast = qobject_cast<presentation::Toast *>(w)) {
            toast->hide();
        }
    }
}

// Shared state for the screen tests. The fields hold both the collaborators that container()
// injects and the lists that navigation() fills, so a test can change the first before it acts and
// read the second afterwards.
class CertificateScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store gets a new database file per test, since each test has its own fixture and
        // temporary directory. If it can't be opened, the assertion ends the test here.
        auto backend = platform::EmbeddedBackend::open(dir.filePath(QStringLiteral("cloud.db")));
        ASSERT_TRUE(backend.has_value());
        documents = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        students::Student s;
        s.id = QStringLiteral("stu-000042");
        s.schoolId = QStringLiteral("s1");
        s.admissionNumber = QStringLiteral("A-42");
        s.firstName = QStringLiteral("Asha");
        s.lastName = QStringLiteral("Rao");
        fake->byId.insert(s.id, s);
        students::StudentLifecycleRepository::Collaborators c;
        c.documents = documents;
        // The lifecycle repository writes through the same fake that the screens read, so a
        // transfer shows up in its update count and in the stored student.
        c.students = fake;
        lifecycle = std::make_shared<students::StudentLifecycleRepository>(c);
    }

    // Builds the container from the fields as they are at the time of the call. Set printing,
    // schoolRepo and withStructure first; replacing them later doesn't reach a container that
    // already exists. The role decides what the signed-in user may see.
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role = auth::UserRole::schoolAdmin)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(students::studentRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<students::StudentRepository>(fake)));
        overrides.push_back(students::studentLifecycleRepositoryProvider.overrideWithValue(lifecycle));
        // Must match the school id of the sample student and of the documents that tests write.
        overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(presentation::printingProvider.overrideWithValue(printing));
        // Left alone when unset, so a test without a school repository gets the provider's own
        // behaviour.
        if (schoolRepo) {
            overrides.push_back(structure::schoolRepositoryProvider.overrideWithValue(schoolRepo));
        }
        // These two read classes and sections from the embedded store, so a test that turns this
        // on should also write the documents that its student points to.
        if (withStructure) {
            overrides.push_back(structure::classRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<structure::ClassRepository>(std::make_shared<structure::ClassRepositoryImpl>(documents, QStringLiteral("s1")))));
            overrides.push_back(structure::sectionRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<structure::SectionRepository>(std::make_shared<structure::SectionRepositoryImpl>(documents, QStringLiteral("s1")))));
        }
        overrides.push_back(presentation::fileDialogsProvider.overrideWithValue(
            std::static_pointer_cast<platform::FileDialogs>(dialogs)));
        // The notifier gets null collaborators because no real sign-in takes place; its state is
        // set directly further down.
        overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        auto c = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        auth::AppUser user;
        user.uid = QStringLiteral("u1");
        user.firstName = QStringLiteral("Office");
        user.lastName = QStringLiteral("Clerk");
        user.role = role;
        user.schoolId = QStringLiteral("s1");
        // Done before any screen is built, so that screens find a signed-in user from the start.
        // The first and last name together give the "Office Clerk" that the preview test expects
        // as generatedBy.
        c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
        return c;
    }

    // Returns three callbacks: one for replacing the location, one for pushing, and one for
    // pushing with a payload. They capture the fixture, so a screen that holds them must not
    // outlive it.
    CertificateNavigation navigation()
    {
        return {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; },
                [this](const QString &l, std::any extra) {
                    pushed << l;
                    // The pointer form of any_cast gives null for another payload type instead of
                    // throwing, so the location is recorded in any case and the request only when
                    // it really is one.
                    if (auto *r = std::any_cast<CertificateRequest>(&extra)) {
                        requests << *r;
                    }
                }};
    }

    // Declared first so that it is destroyed last, after the members that hold the store whose
    // database lies in this directory.
    QTemporaryDir dir;
    std::shared_ptr<platform::DocumentStore> documents;
    // Kept by its concrete type, because tests read the update count and set failures through it.
    std::shared_ptr<CertFakeStudents> fake = std::make_shared<CertFakeStudents>();
    std::shared_ptr<students::StudentLifecycleRepository> lifecycle;
    std::shared_ptr<structure::SchoolRepository> schoolRepo;
    // Off by default; only tests that need class and section names turn it on.
    bool withStructure = false;
    std::shared_ptr<platform::Printing> printing = std::make_shared<platform::RecordingPrinting>();
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    QStringList went;
    QStringList pushed;
    QList<CertificateRequest> requests;
};

} // namespace

TEST_F(CertificateScreensTest, DashboardListsKindsOnlyForIssuers)
{
    auto c = container();
    CertificatesDashboardScreen screen(*c, navigation());
    // Cards are counted by object name prefix, so a new kind of certificate changes the expected
    // number of 9 for a school admin.
    int cards = 0;
    for (QWidget *w : screen.findChildren<QWidget *>()) {
        cards += w->objectName().startsWith(QStringLiteral("certificateCard_")) ? 1 : 0;
    }
    EXPECT_EQ(cards, 9);
    auto *transfer = screen.findChild<QWidget *>(QStringLiteral("certificateCard_transfer"));
    ASSERT_NE(transfer, nullptr);
    // Invoked by name through the meta-object system, so the test needn't know the card's class or
    // send mouse events.
    QMetaObject::invokeMethod(transfer, "tapped");
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/certificates/generate?type=transfer")});

    // A second container with another role; the admin's stays alive because the first screen still
    // refers to it.
    auto student = container(auth::UserRole::student);
    CertificatesDashboardScreen mine(*student, navigation());
    auto *none = mine.findChild<QLabel *>(QStringLiteral("certificatesNone"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No certificates issued yet."));
    EXPECT_EQ(mine.findChild<QWidget *>(QStringLiteral("certificateCard_transfer")), nullptr);
}

// The first press archives the student and creates the number, and the preview request carries
// that number. The wait is on the recorded request, since the transfer finishes after generate()
// has returned.
TEST_F(CertificateScreensTest, TransferHandOffOncePerStudentAndStoredNumberTravels)
{
    auto c = container();
    CertificateGeneratorScreen screen(*c, navigation(),
                                      {CertificateType::transfer, false, QStringLiteral("stu-000042"), QStringLiteral("Asha Rao"), true});
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; }));
    EXPECT_EQ(fake->updates, 1);
    EXPECT_TRUE(fake->byId.value(QStringLiteral("stu-000042")).archived);
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(requests[0].tcNumber.has_value());
    EXPECT_TRUE(requests[0].tcNumber->startsWith(QStringLiteral("TC-")));
    EXPECT_EQ(requests[0].personId, QStringLiteral("stu-000042"));
    EXPECT_EQ(pushed.last(), QStringLiteral("/dashboard/certificates/preview"));

    // A second press opens another preview without a second transfer, with the same number.
    screen.generate();
    // The second request comes with the count still at 1, so the number was reused and not made
    // again. Both the count and the number are checked, since either alone could hide a repeated
    // transfer.
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(fake->updates, 1);
    EXPECT_EQ(requests[1].tcNumber, requests[0].tcNumber);
}

// The transfer's student card names the class and section, and shows no internal id.
TEST_F(CertificateScreensTest, TheStudentCardNamesClassAndSection)
{
    // A reference into the map, so these changes are in place before the container and the screen
    // read the student.
    students::Student &asha = fake->byId[QStringLiteral("stu-000042")];
    asha.classId = QStringLiteral("cls_5");
    asha.sectionId = QStringLiteral("sec_5a");
    ASSERT_TRUE(test::awaitTask(documents->set(QStringLiteral("classes/cls_5"),
                                         Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}, {"active", true}})));
    ASSERT_TRUE(test::awaitTask(documents->set(QStringLiteral("sections/sec_5a"),
                                         Json {{"schoolId", "s1"}, {"classId", "cls_5"}, {"name", "A"}, {"active", true}})));
    // Has to be set before container() is called, like schoolRepo below; otherwise the class and
    // section repositories aren't injected.
    withStructure = true;
    auto schools = std::make_shared<CertFakeSchools>();
    schools->school.id = QStringLiteral("s1");
    schools->school.schoolName = QStringLiteral("Hill View School");
    schoolRepo = schools;
    auto c = container();
    CertificateGeneratorScreen screen(*c, navigation(),
                                      {CertificateType::transfer, false, QStringLiteral("stu-000042"), QStringLiteral("Asha Rao"), true});
    // Collects the texts of the labels that would be visible. isVisibleTo() is used because the
    // screen itself is never shown, which makes isVisible() false for all its children. The later
    // contains() calls on this list compare whole label texts, so "A" has to be a label of its
    // own.
    const auto shown = [&screen] {
        QStringList texts;
        for (const QLabel *label : screen.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&screen)) {
                texts << label->text();
            }
        }
        return texts;
    };
    // Class, section and school names arrive from asynchronous reads, so the absence checks only
    // mean something after the names have appeared.
    ASSERT_TRUE(test::waitUntil([&] { return shown().contains(QStringLiteral("Class 5")) && shown().contains(QStringLiteral("A")); }, 10000))
        << shown().join(u'|').toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("From the student's record")));
    for (const char *hidden : {"cls_5", "sec_5a", "Student ID", "stu-000042"}) {
        EXPECT_FALSE(shown().contains(QString::fromLatin1(hidden))) << hidden;
    }
    // The school by its name, and the search's rows by class and section names: no id anywhere on screen.
    ASSERT_TRUE(test::waitUntil([&] { return shown().contains(QStringLiteral("School: Hill View School")); }, 10000))
        << shown().join(u'|').toStdString();
    for (const QListWidget *list : screen.findChildren<QListWidget *>()) {
        for (int row = 0; row < list->count(); ++row) {
            for (const char *hidden : {"cls_5", "sec_5a", "s1"}) {
                // Here the check is for a substring, as a row can join several values in one text.
                EXPECT_FALSE(list->item(row)->text().contains(QString::fromLatin1(hidden))) << list->item(row)->text().toStdString();
            }
        }
    }
    EXPECT_FALSE(shown().contains(QStringLiteral("School: s1")));
}

// A student who left in an earlier visit: the generator makes no second transfer, and both the preview
// opened from it and one opened without a number show the stored number, on screen and in the PDF.
TEST_F(CertificateScreensTest, EarlierTransferKeepsItsStoredNumber)
{
    const QString stored = QStringLiteral("TC-202401-000042");
    // Writes a transfer document directly into the store, as if the student had left in an earlier
    // visit. The call waits for the write, so both documents exist before the screen looks for
    // them.
    auto transferDoc = [&](const QString &id, const QString &tc, const QString &date) {
        return test::awaitTask(documents->set(QStringLiteral("student_transfers/") + id,
                                              Json {{"id", id.toStdString()}, {"schoolId", "s1"},
                                                    {"studentId", "stu-000042"}, {"type", "transfer"},
                                                    {"tcNumber", tc.toStdString()},
                                                    {"effectiveDate", date.toStdString()}}));
    };
    // The older of two transfers. With effective dates in January 2023 and January 2024, the later
    // one has to win, so TC-202401-000042 is expected rather than TC-202301-000042.
    ASSERT_TRUE(transferDoc(QStringLiteral("t-old"), QStringLiteral("TC-202301-000042"),
                            QStringLiteral("2023-01-10T09:00:00Z")));
    ASSERT_TRUE(transferDoc(QStringLiteral("t-new"), stored, QStringLiteral("2024-01-10T09:00:00Z")));
    auto c = container();
    CertificateGeneratorScreen screen(*c, navigation(),
                                      {CertificateType::transfer, false, QStringLiteral("stu-000042"), QString(), true});
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; }));
    // Zero updates shows that the number came from the stored document and that no transfer was
    // made.
    EXPECT_EQ(fake->updates, 0);
    EXPECT_EQ(requests[0].tcNumber, std::optional<QString>(stored));

    // Has a person but no number, so the preview must look the number up itself.
    CertificateRequest bare;
    bare.type = CertificateType::transfer;
    bare.personId = QStringLiteral("stu-000042");
    for (const CertificateRequest &request : {requests[0], bare}) {
        CertificatePreviewScreen preview(*c, navigation(), request);
        preview.show();
        ASSERT_TRUE(test::waitUntil([&] { return !preview.isLoading(); }));
        EXPECT_EQ(preview.document().number, stored);
        const QString path = dir.filePath(QStringLiteral("earlier.pdf"));
        // Removes the previous pass's file, so the text read below can only come from this export.
        QFile::remove(path);
        dialogs->queueAnswer(QStringList {path});
        preview.exportPdf();
        ASSERT_TRUE(test::waitUntil([&] { return !test::shownToast().isEmpty(); }));
        // Stops the test here if the export failed, since there would be no PDF to read.
        ASSERT_EQ(test::shownToast(), QStringLiteral("PDF ready — save or share from the system dialog."));
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        ASSERT_TRUE(pdftotext.waitForFinished(30000));
        EXPECT_TRUE(QString::fromUtf8(pdftotext.readAllStandardOutput()).contains(QStringLiteral("TC No: ") + stored));
        // Without this, the second pass would find the first pass's toast and go on before its own
        // export had finished.
        certCloseToasts();
    }
}

// The page shows the school's logo once it is fetched, and keeps the school icon when it cannot be.
TEST_F(CertificateScreensTest, PreviewShowsTheFetchedLogoElseTheIcon)
{
    // Pure red survives the lossless PNG format, so one exact pixel comparison can tell the logo
    // from the icon.
    QImage red(20, 20, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const QString logoPath = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(red.save(logoPath));
    // One file that exists, one that doesn't, and one address on the local machine where no server
    // is expected to answer. Only the first may show the logo.
    const struct
    {
        QString url;
        bool logo;
    } cases[] = {{QUrl::fromLocalFile(logoPath).toString(), true},
                 {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png"))).toString(), false},
                 {QStringLiteral("http://127.0.0.1:1/logo.png"), false}};
    for (const auto &c : cases) {
        auto schools = std::make_shared<CertFakeSchools>();
        schools->school.id = QStringLiteral("s1");
        schools->school.schoolName = QStringLiteral("Hill View School");
        schools->school.logoUrl = c.url;
        // Replaced before container() in each pass, so each preview gets a school with its own
        // logo address.
        schoolRepo = schools;
        auto withSchool = container();
        CertificateRequest request;
        request.type = CertificateType::bonafide;
        request.personId = QStringLiteral("stu-000042");
        CertificatePreviewScreen preview(*withSchool, navigation(), request);
        preview.show();
        // Loading and fetching the logo are separate steps; waiting for loading alone could read
        // the label while the fetch is still under way.
        ASSERT_TRUE(test::waitUntil([&] { return !preview.isLoading() && !preview.isFetchingLogo(); }))
            << c.url.toStdString();
        auto *logo = preview.findChild<QLabel *>(QStringLiteral("certificateLogo"));
        ASSERT_NE(logo, nullptr);
        const QImage shown = logo->pixmap().toImage();
        // Holds for the failing addresses too: the label has to keep an icon and not become empty.
        ASSERT_FALSE(shown.isNull()) << c.url.toStdString();
        // Compares the centre pixel, and demands red exactly when a logo is expected.
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(255, 0, 0), c.logo)
            << c.url.toStdString();
    }
}

// A logo server that takes the connection and never answers: the fetch ends at its time limit with the icon.
TEST_F(CertificateScreensTest, SilentLogoServerEndsAtTheTimeLimit)
{
    QTcpServer silent;
    // No port is given, so the system picks a free one, which goes into the logo address below.
    // The server listens but never accepts or answers.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto schools = std::make_shared<CertFakeSchools>();
    schools->school.id = QStringLiteral("s1");
    schools->school.logoUrl = QStringLiteral("http://127.0.0.1:%1/logo.png").arg(silent.serverPort());
    schoolRepo = schools;
    auto c = container();
    CertificateRequest request;
    request.type = CertificateType::bonafide;
    CertificatePreviewScreen preview(*c, navigation(), request);
    // The page must finish loading while the logo is still outstanding, so a slow server can't
    // hold up the certificate.
    ASSERT_TRUE(test::waitUntil([&] { return !preview.isLoading(); }));
    // A pending connection proves that the request really went out; otherwise the fetch might have
    // ended for some other reason.
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }));
    EXPECT_TRUE(preview.isFetchingLogo());
    // Allows three seconds beyond the fetch's own limit, so a slow test machine doesn't fail the
    // test.
    ASSERT_TRUE(test::waitUntil([&] { return !preview.isFetchingLogo(); }, kCertificateLogoTimeoutMs + 3000));
    auto *logo = preview.findChild<QLabel *>(QStringLiteral("certificateLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_NE(logo->pixmap().toImage().pixelColor(24, 24), QColor(255, 0, 0));
}

TEST_F(CertificateScreensTest, FailedTransferOpensNoPreview)
{
    fake->failUpdates = true;
    auto c = container();
    CertificateGeneratorScreen screen(*c, navigation(),
                                      {CertificateType::transfer, false, QStringLiteral("stu-000042"), QString(), true});
    screen.show();
    screen.generate();
    // Waits on the busy flag because a failed transfer records no navigation to wait for.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }));
    // One attempt was made and refused; it isn't repeated.
    EXPECT_EQ(fake->updates, 1);
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(pushed.isEmpty());
    // Only the start is compared, as the rest of the message comes from the failure.
    EXPECT_TRUE(test::shownToast().startsWith(QStringLiteral("Transfer failed: "))) << test::shownToast().toStdString();
    certCloseToasts();
}

TEST_F(CertificateScreensTest, GeneratorAsksForAPersonFirst)
{
    auto c = container();
    CertificateGeneratorScreen staffScreen(*c, navigation(), {CertificateType::experience, false, {}, {}, false});
    staffScreen.show();
    staffScreen.generate();
    // Read straight after the call without a wait, so the missing person has to be reported before
    // any asynchronous work starts.
    EXPECT_EQ(test::shownToast(), QStringLiteral("Select a teacher or staff member"));
    certCloseToasts();
    // A bulk request needs nobody and shows no class filter for a staff kind.
    CertificateGeneratorScreen bulk(*c, navigation(), {CertificateType::experience, true, {}, {}, false});
    EXPECT_EQ(bulk.findChild<QWidget *>(QStringLiteral("certificateClassFilter")), nullptr);
    bulk.generate();
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; }));
    EXPECT_TRUE(requests[0].bulk);
    // The bulk request must leave the person unset rather than pass an empty id.
    EXPECT_FALSE(requests[0].personId.has_value());
}

TEST_F(CertificateScreensTest, PreviewLoadsStudentPrintsAndExports)
{
    auto c = container();
    CertificateRequest request;
    request.type = CertificateType::transfer;
    request.personId = QStringLiteral("stu-000042");
    // Given in the request and different from anything the current date would produce, so the
    // preview has to keep it unchanged.
    request.tcNumber = QStringLiteral("TC-202512-000042");
    CertificatePreviewScreen screen(*c, navigation(), request);
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }));
    EXPECT_EQ(screen.document().pupilName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(screen.document().number, QStringLiteral("TC-202512-000042"));
    EXPECT_EQ(screen.document().generatedBy, QStringLiteral("Office Clerk"));

    // Three actions follow on one screen: a print that works, a print without a printer, and an
    // export. Each starts with the earlier toast closed.
    screen.printNow();
    ASSERT_TRUE(test::waitUntil([&] { return !test::shownToast().isEmpty(); }));
    EXPECT_EQ(test::shownToast(), QStringLiteral("Print dialog opened (AirPrint / Wi‑Fi / USB / network)"));
    // The field has the interface type, so it is cast back to read the job titles. This is valid
    // only while the test leaves the default RecordingPrinting in place.
    EXPECT_EQ(std::static_pointer_cast<platform::RecordingPrinting>(printing)->printed(),
              QStringList {QStringLiteral("Transfer Certificate")});
    certCloseToasts();

    // Takes effect in the existing container because both hold the same object; only replacing the
    // pointer would need a new container.
    std::static_pointer_cast<platform::RecordingPrinting>(printing)->setCanPrint(false);
    screen.printNow();
    ASSERT_TRUE(test::waitUntil([&] { return !test::shownToast().isEmpty(); }));
    EXPECT_EQ(test::shownToast(), QStringLiteral("Print failed: No printer is installed"));
    certCloseToasts();

    const QString path = dir.filePath(QStringLiteral("tc.pdf"));
    // Queued before the export, since a dialog with no answer waiting counts as cancelled.
    dialogs->queueAnswer(QStringList {path});
    screen.exportPdf();
    ASSERT_TRUE(test::waitUntil([&] { return !test::shownToast().isEmpty(); }));
    EXPECT_EQ(test::shownToast(), QStringLiteral("PDF ready — save or share from the system dialog."));
    EXPECT_EQ(dialogs->requests().last().options.suggestedName, QStringLiteral("TC_A-42_Asha_Rao.pdf"));
    EXPECT_TRUE(QFile::exists(path));
    certCloseToasts();
}

TEST_F(CertificateScreensTest, CancelledPrintSaysNothing)
{
    // Replaces the default before container() runs, so the screen gets the cancelling version.
    printing = std::make_shared<CertCancelledPrinting>();
    auto c = container();
    CertificateRequest request;
    request.type = CertificateType::bonafide;
    CertificatePreviewScreen screen(*c, navigation(), request);
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }));
    // With no person in the request, the sentence keeps a line of underscores to be filled in by
    // hand.
    EXPECT_TRUE(screen.document().sentence.contains(QStringLiteral("________________")));
    screen.printNow();
    // There is no toast to wait for, so the event loop gets two turns in which a wrong one could
    // appear.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::shownToast().isEmpty());
}

TEST(CertificateNavigationRequest, QueryFormAcceptsNamesOnly)
{
    // Stands in for the query lookup: it returns the given text for "type" and a null string for
    // other names.
    auto args = [](QString type) {
        return [type](const QString &name) { return name == QLatin1String("type") ? type : QString(); };
    };
    // The label "transfer certificate" isn't a type name, so it falls back to bonafide.
    // "Migration" is accepted although it starts with a capital.
    EXPECT_EQ(certificateRequestFromNavigation({}, args(QStringLiteral("transfer certificate"))).type, CertificateType::bonafide);
    EXPECT_EQ(certificateRequestFromNavigation({}, args(QStringLiteral("Migration"))).type, CertificateType::migration);
    // With no type in the query, the type passed as a payload is used.
    EXPECT_EQ(certificateRequestFromNavigation(std::any(CertificateType::fee), args(QString())).type, CertificateType::fee);
}

// Renders the certificate and ID card screens in both themes:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_certificates_tests --gtest_filter='*Gallery*'
TEST_F(CertificateScreensTest, GalleryInBothThemes)
{
    // This local hides the fixture's temporary directory of the same name, so the images go to the
    // folder from the environment and stay there after the test.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    auto c = container();
    // The screens are created inside the callback, so each theme gets new ones built while it is
    // active; the container is shared by both.
    test::inBothThemes(dir, {QSize(1280, 860), 600}, [&](const test::GallerySaver &save) {
        CertificatesDashboardScreen dashboard(*c, navigation());
        save(&dashboard, QStringLiteral("certificates_dashboard"));
        CertificateGeneratorScreen generator(*c, navigation(),
                                             {CertificateType::transfer, false, QStringLiteral("stu-000042"), {}, false});
        save(&generator, QStringLiteral("certificate_generator"));
        CertificateRequest request;
        request.type = CertificateType::transfer;
        request.personId = QStringLiteral("stu-000042");
        CertificatePreviewScreen transfer(*c, navigation(), request);
        save(&transfer, QStringLiteral("certificate_preview_transfer"));
        // The request is reused, so the student stays set and only the kind and session change.
        request.type = CertificateType::bonafide;
        request.session = QStringLiteral("2025-26");
        CertificatePreviewScreen bonafide(*c, navigation(), request);
        save(&bonafide, QStringLiteral("certificate_preview_bonafide"));
        // Both callbacks do nothing, because the dashboard is only drawn here.
        id_cards::IdCardDashboardScreen cards({[](const QString &) {}, [](const QString &, std::any) {}});
        save(&cards, QStringLiteral("id_cards_dashboard"));
        id_cards::IdCardPreviewScreen front(*c, {});
        save(&front, QStringLiteral("id_card_front"));
        id_cards::IdCardPreviewScreen back(*c, {});
        // Turned to the back before saving; otherwise this image would match the front.
        back.setShowFront(false);
        save(&back, QStringLiteral("id_card_back"));
        id_cards::QrVerificationScreen verify(*c);
        // The first three parts match the sample student's id, admission number and name from
        // SetUp.
        verify.verify(QStringLiteral("stu-000042|A-42|Asha Rao|null|null"));
        save(&verify, QStringLiteral("qr_verification"));
    });
}
