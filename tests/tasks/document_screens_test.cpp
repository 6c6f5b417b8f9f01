// The documents dashboard, list, preview and upload offscreen, as a teacher of S1 behind the access rules,
// with (when VELTRA_SCREENSHOT_DIR names a folder) their pictures in the light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_tasks_tests --gtest_filter='DocumentScreens*'
#include "core/cloud/school_name_provider.h"
#include "features/students/presentation/student_providers.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "gallery_snapshots.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/documents/data/document_providers.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/document_screens.h"
#include "features/reports/presentation/report_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_providers.h"
#include "support/test_env.h"
#include "tasks_test_support.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/url_launcher.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

using namespace veltra;
using namespace veltra::documents;

namespace {

// Runs the document screens as local objects against a real repository over the test store, with
// file dialogs, link launcher and some data providers replaced. The fixture builds a provider
// container that holds these replacements and a signed-in teacher. Each test hands a screen that
// container where it needs one, plus the go callback, which records routes in visited instead of
// navigating. Loading, uploading and deleting finish asynchronously, so tests wait on a visible
// result before checking the store, the launcher or the visited routes.
class DocumentScreens : public test::TasksTest
{
protected:
    void SetUp() override
    {
        TasksTest::SetUp();
        signInRole(QStringLiteral("teacher"));
        // The student the documents are filed about: a member files only about a student of her school.
        put(QStringLiteral("students/st1"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}, {"lastName", "Kumar"}});
        // A fresh random folder name per test, so uploaded files from one test can't turn up in
        // the storage of another.
        files = std::make_shared<platform::EmbeddedFileStorage>(QDir(test::veltraHome()).filePath(
            QStringLiteral("storage-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
        dialogs = std::make_shared<platform::ScriptedFileDialogs>();
        launcher = std::make_shared<platform::RecordingUrlLauncher>();
        // Comes last because makeContainer wraps files in the repository and puts dialogs and
        // launcher into the overrides; all three must exist by then.
        makeContainer(QStringLiteral("S1"));
    }

    // Builds the repository, the overrides and the signed-in user for one school; an empty name
    // stands for a member without a school. A test may call it again to change the school or the
    // sessions, but before it creates a screen, because screens take the container by reference
    // and the old one is destroyed here.
    void makeContainer(const QString &school)
    {
        container.reset();
        // Uploads pass through the access-checking wrapper around files, while the fixture keeps
        // its own pointer to the storage underneath.
        auto repository = std::make_shared<DocumentRepository>(
            store, std::make_shared<platform::AuthorizedFileStorage>(files, access, nullptr, raw), school);
        std::vector<providers::Override> overrides;
        overrides.push_back(documentRepositoryProvider.overrideWithValue(repository));
        // The casts give the override a pointer to the interface; the fixture keeps the concrete
        // type, which it needs for queueAnswer and requests, and for opened on the launcher.
        overrides.push_back(presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs)));
        overrides.push_back(presentation::urlLauncherProvider.overrideWithValue(std::static_pointer_cast<platform::UrlLauncher>(launcher)));
        // Left empty for every school, so the school argument takes effect only through the
        // repository and the user's schoolId.
        overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>()));
        // The school and the student as the office named them.
        overrides.push_back(saas::schoolNameProvider.overrideWith([](providers::Ref, QString id) -> QCoro::Task<QString> {
            co_return id == QLatin1String("S1") ? QStringLiteral("Green Valley School") : QString();
        }));
        // Answers Asha Kumar for whatever id is asked, so the name a screen shows comes from here
        // and not from the stored students/st1 record.
        overrides.push_back(students::studentDetailProvider.overrideWith(
            [](providers::Ref, QString id) -> QCoro::Task<students::Student> {
                students::Student s;
                s.id = id;
                s.firstName = QStringLiteral("Asha");
                s.lastName = QStringLiteral("Kumar");
                co_return s;
            }));
        // With no sessions the provider is left alone, and the upload screen then shows a dash for
        // the session. The lambda keeps its own copy of years, so filling the vector after this
        // point changes nothing until makeContainer runs again.
        if (!years.empty()) {
            overrides.push_back(structure::academicYearListProvider.overrideWith(
                [list = years](providers::Ref &) -> QCoro::Task<std::vector<structure::AcademicYear>> { co_return list; }));
        }
        // The notifier gets null collaborators because no sign-in runs through it; its state is
        // set directly below, once the container exists.
        overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        auth::AppUser user;
        user.uid = QStringLiteral("u_teacher");
        user.firstName = QStringLiteral("Meera");
        user.lastName = QStringLiteral("Iyer");
        user.role = auth::UserRole::teacher;
        // Without a school the field stays unset instead of holding an empty string.
        if (!school.isEmpty()) {
            user.schoolId = school;
        }
        user.approved = true;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }

    // Stores five documents for S1 and one for S2. The S1 rows run from the newest upload to the
    // oldest, which is also the order the list tests expect, so index 1 is d2 and index 2 is d3.
    // All five belong to u_schooladmin, not to the signed-in teacher, and the refused star depends
    // on that.
    void seed()
    {
        struct Row { const char *id; const char *title; const char *category; const char *type; int size; bool favourite; const char *day; };
        const Row rows[] = {
            {"d1", "Fire safety NOC 2026", "Certificate", "PDF", 734003, true, "2026-12-10T09:00:00Z"},
            {"d2", "Admission policy", "Policy", "DOCX", 52480, false, "2026-12-08T09:00:00Z"},
            {"d3", "Joining letter - K. Rao", "Joining", "PDF", 181000, false, "2026-12-05T09:00:00Z"},
            {"d4", "Aadhaar Card - Arjun", "Student", "Image", 402000, true, "2026-11-28T09:00:00Z"},
            {"d5", "Building plan", "General", "File", 2621440, false, "2026-11-20T09:00:00Z"},
        };
        for (const Row &r : rows) {
            put(QStringLiteral("documents/") + QString::fromLatin1(r.id),
                Json {{"schoolId", "S1"}, {"title", r.title}, {"category", r.category}, {"fileType", r.type},
                      {"sizeBytes", r.size}, {"isFavorite", r.favourite}, {"uploadedAt", r.day}, {"uploadedBy", "u_schooladmin"},
                      {"downloadUrl", std::string("https://files.example.org/") + r.id}});
        }
        // Shares the category Certificate with d1, so a list filtered by category but not by
        // school would show two entries instead of one.
        put(QStringLiteral("documents/x1"), Json {{"schoolId", "S2"}, {"title", "Another school's"}, {"category", "Certificate"}});
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(test::veltraHome()).filePath(name);
        // Closed and flushed when it goes out of scope, so the bytes are on disk before the caller
        // uses the path. The check is an EXPECT because ASSERT can't be used in a function that
        // returns a value.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The school's sessions as the structure lists them; none: the program's own provider.
    std::vector<structure::AcademicYear> years;
    std::shared_ptr<platform::EmbeddedFileStorage> files;
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs;
    std::shared_ptr<platform::RecordingUrlLauncher> launcher;
    std::unique_ptr<providers::ProviderContainer> container;
    QStringList visited;
    // Captures this, so a screen holding a copy must not outlive the fixture; the tests keep their
    // screens as locals.
    std::function<void(const QString &)> go = [this](const QString &location) { visited.append(location); };
};

TEST_F(DocumentScreens, ListLinesSizesAndContentTypes)
{
    DocumentFile file;
    file.category = QStringLiteral("Policy");
    // 2621440 / 1048576 = 2.5, shown with two decimals as 2.50 MB; the KB form below uses one
    // decimal, 1536 / 1024 = 1.5.
    file.sizeBytes = 2621440;
    file.uploadedAt = QDateTime(QDate(2026, 12, 8), QTime(10, 0));
    EXPECT_EQ(documentListLine(file), QStringLiteral("Policy | 2.50 MB\nUploaded: 08/12/2026"));
    EXPECT_EQ(documentSizeKb(1536), QStringLiteral("1.5 KB"));
    // The mixed case checks that the suffix is matched without regard to case, and that jpg and
    // jpeg share one type.
    const std::pair<const char *, const char *> types[] = {{"a.PDF", "application/pdf"}, {"b.png", "image/png"},
                                                           {"c.JPG", "image/jpeg"}, {"d.jpeg", "image/jpeg"}};
    for (const auto &[name, type] : types) {
        EXPECT_EQ(uploadContentType(QString::fromLatin1(name)), QString::fromLatin1(type)) << name;
    }
    // A suffix without a known type gives no value at all, rather than a generic type.
    EXPECT_FALSE(uploadContentType(QStringLiteral("e.docx")));
    EXPECT_FALSE(uploadContentType(QStringLiteral("f.webp")));
}

TEST_F(DocumentScreens, DashboardCardsLeadToTheUploadAndTheLists)
{
    DocumentsDashboardScreen dashboard(go);
    const std::pair<const char *, const char *> cards[] = {
        {"Upload Document", "/dashboard/documents/upload"},
        {"All Documents", "/dashboard/documents/list"},
        {"Certificates", "/dashboard/documents/list?category=Certificate"},
        {"Policies", "/dashboard/documents/list?category=Policy"},
        {"Joining Docs", "/dashboard/documents/list?category=Joining"},
        {"Favorites", "/dashboard/documents/list?favorites=true"},
    };
    for (const auto &[title, route] : cards) {
        // Cards are found by object name, a fixed prefix plus the title with its spaces, so
        // renaming a card breaks this lookup. The ASSERT stops the test before a null card is
        // used.
        auto *card = dashboard.findChild<presentation::DashboardCard *>(QStringLiteral("documentsCard_") + QString::fromLatin1(title));
        ASSERT_NE(card, nullptr) << title;
        emit card->tapped();
        EXPECT_EQ(visited.last(), QString::fromLatin1(route)) << title;
    }
    // Six cards and six visits: a tap that navigated twice would pass the checks on last() but
    // fail here.
    EXPECT_EQ(visited.size(), 6);
}

TEST_F(DocumentScreens, TheListFiltersByCategoryAndFavouritesAndTogglesTheStar)
{
    seed();
    struct Case { const char *category; bool favourites; QStringList ids; };
    // The two filters combine: Joining alone would match d3, but d3 isn't a favourite, so the last
    // case is empty and the panel has to say so.
    const Case cases[] = {
        {"", false, {"d1", "d2", "d3", "d4", "d5"}},
        {"Certificate", false, {"d1"}},
        {"", true, {"d1", "d4"}},
        {"Joining", true, {}},
    };
    for (const Case &c : cases) {
        DocumentListScreen list(*container, go, QString::fromLatin1(c.category), c.favourites);
        ASSERT_TRUE(test::waitUntil([&] { return list.panelText() != QLatin1String("loading"); }));
        QStringList ids;
        for (const DocumentFile &f : list.shown()) {
            ids.append(f.id);
        }
        EXPECT_EQ(ids, c.ids) << c.category << c.favourites;
        if (c.ids.isEmpty()) {
            EXPECT_EQ(list.panelText(), QStringLiteral("empty"));
        }
    }
    DocumentListScreen all(*container, go, QString(), false);
    ASSERT_TRUE(test::waitUntil([&] { return all.shown().size() == 5; }));
    // The teacher stars an administrator's entry: refused, so it stays as it was.
    all.toggleFavoriteAt(1);
    // The condition never holds, so this just keeps events running for the full wait. A refused
    // write leaves no signal to wait for, and checking at once could pass before the write was
    // even tried.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(doc(QStringLiteral("documents/d2"))->at("isFavorite"), false);
    all.openAt(2);
    EXPECT_EQ(visited.last(), QStringLiteral("/dashboard/documents/preview/d3"));
}

// The list's query starts at its defaults; the repository receives it and lists every document of the school
// all the same.
TEST_F(DocumentScreens, TheQueryStartsAtItsDefaultsAndTheListStillShowsEveryDocument)
{
    seed();
    const DocumentQueryParams start = container->read(documentQueryParamsProvider);
    EXPECT_EQ(start, DocumentQueryParams {});
    EXPECT_EQ(start.offset, 0);
    EXPECT_EQ(start.limit, 20);
    // No seeded document meets all of these: d1 has Fire in its title but is a Certificate, and d2
    // is a Policy but no favourite. If the list applied the query, it could never reach five
    // entries.
    DocumentQueryParams narrowed;
    narrowed.searchQuery = QStringLiteral("Fire");
    narrowed.category = QStringLiteral("Policy");
    narrowed.favoritesOnly = true;
    narrowed.limit = 1;
    container->read(documentQueryParamsProvider.notifier()).setState(narrowed);
    DocumentListScreen all(*container, go, QString(), false);
    ASSERT_TRUE(test::waitUntil([&] { return all.shown().size() == 5; })) << all.shown().size();
}

TEST_F(DocumentScreens, UploadFillsTheFormFromItsLinkAndOpensThePreview)
{
    DocumentUploadScreen::Params params;
    // Free text in the link is resolved to a known kind: this one becomes Aadhaar, which also
    // supplies the title Aadhaar Card and the category Student.
    params.kind = QStringLiteral("aadhaar card copy");
    params.ownerId = QStringLiteral("st1");
    params.lockCategory = true;
    DocumentUploadScreen screen(*container, params, go);
    EXPECT_EQ(screen.titleText(), QStringLiteral("Aadhaar Card"));
    EXPECT_EQ(screen.category(), QStringLiteral("Student"));
    EXPECT_EQ(screen.kind(), QStringLiteral("Aadhaar"));
    EXPECT_TRUE(screen.categoryLocked());
    // The student and the school by name, never their ids.
    ASSERT_TRUE(test::waitUntil([&] { return screen.contextText().contains(QStringLiteral("Green Valley")); }))
        << screen.contextText().toStdString();
    EXPECT_EQ(screen.contextText(),
              QStringLiteral("Student: Asha Kumar · School: Green Valley School · Session: — · Type: Aadhaar"));
    screen.upload();
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Pick a file first"));

    // The answer must be queued before chooseFile asks for it. The 2048 bytes give the 2.0 KB
    // checked below, and the awkward file name is there for the storage path check.
    dialogs->queueAnswer(QStringList {writeFile(QStringLiteral("my file (1).pdf"), QByteArray(2048, 'p'))});
    screen.chooseFile();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.chosenText().isEmpty(); }));
    EXPECT_TRUE(screen.chosenText().contains(QStringLiteral("Size: 2.0 KB")));
    ASSERT_EQ(dialogs->requests().size(), 1);
    EXPECT_TRUE(dialogs->requests().front().options.nameFilters.join(QString()).contains(QStringLiteral("*.webp")));
    screen.upload();
    // Navigation marks the end of the upload, so the stored entry is read only after it.
    ASSERT_TRUE(test::waitUntil([&] { return !visited.isEmpty(); }));
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Document uploaded"));
    const auto entries = docsWhere(QStringLiteral("documents"), "schoolId", "S1");
    // This test doesn't call seed, so the single S1 entry has to be the one just uploaded.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().at("title"), "Aadhaar Card");
    EXPECT_EQ(entries.front().at("uploadedBy"), "u_teacher");
    EXPECT_EQ(entries.front().at("ownerId"), "st1");
    // The space and both brackets each become an underscore, so "my file (1).pdf" is stored as
    // "my_file__1_.pdf"; the dot of the suffix stays.
    EXPECT_TRUE(QString::fromStdString(entries.front().at("storagePath").get<std::string>()).endsWith(QStringLiteral("/my_file__1_.pdf")));
    EXPECT_TRUE(visited.last().startsWith(QStringLiteral("/dashboard/documents/preview/")));
}

// Every session may be marked in use; the upload names the one whose dates hold today (16 December 2026).
TEST_F(DocumentScreens, UploadNamesTheCurrentSession)
{
    // Four sessions, all active, so the flag can't decide between them. Each runs from 1 April to
    // 31 March of the next year; 16 December 2026 lies only in the one from 1 April 2026 to 31
    // March 2027, named 2026-27 because 2027 % 100 = 27.
    for (int start : {2024, 2025, 2026, 2027}) {
        structure::AcademicYear year;
        year.schoolId = QStringLiteral("S1");
        year.name = QStringLiteral("%1-%2").arg(start).arg((start + 1) % 100);
        year.startDate = QDateTime(QDate(start, 4, 1), QTime(0, 0));
        year.endDate = QDateTime(QDate(start + 1, 3, 31), QTime(23, 59));
        year.active = true;
        years.push_back(year);
    }
    // SetUp built its container while years was still empty, so it has to be rebuilt for the
    // sessions to reach the screen.
    makeContainer(QStringLiteral("S1"));
    DocumentUploadScreen::Params params;
    params.ownerId = QStringLiteral("st1");
    DocumentUploadScreen screen(*container, params, go);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.contextText().contains(QStringLiteral("Session: \u2014")); }))
        << screen.contextText().toStdString();
    EXPECT_TRUE(screen.contextText().contains(QStringLiteral("Session: 2026-27"))) << screen.contextText().toStdString();
}

TEST_F(DocumentScreens, WithoutASchoolTheUploadIsRefused)
{
    makeContainer(QString());
    DocumentUploadScreen screen(*container, {}, go);
    EXPECT_EQ(screen.category(), QStringLiteral("Student"));
    EXPECT_FALSE(screen.categoryLocked());
    // Sets the file without going through the dialog. With no kind in the link, the title is taken
    // from the file name.
    screen.setChosenFile(QStringLiteral("a.pdf"), QByteArray("x"));
    EXPECT_EQ(screen.titleText(), QStringLiteral("a.pdf"));
    screen.upload();
    // Read straight after upload without waiting, so the refusal has to come before any
    // asynchronous work.
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("No school selected"));
    EXPECT_TRUE(visited.isEmpty());
}

TEST_F(DocumentScreens, PreviewBodiesOpenAndDelete)
{
    seed();
    // Has no category, fileType or downloadUrl. The chips then fall back to General and File, and
    // opening it launches nothing. The teacher is its uploader, unlike the seeded rows, and this
    // is the entry deleted below.
    put(QStringLiteral("documents/bare"), Json {{"schoolId", "S1"}, {"title", "Metadata only"}, {"uploadedBy", "u_teacher"},
                                                {"documentKind", "Resume"}, {"sizeBytes", 1536}});
    struct Case { const char *id; const char *body; };
    // A document of another school (x1) and an id that doesn't exist give the same text, so the
    // preview doesn't reveal that x1 exists.
    const Case cases[] = {{"d1", "Use Open / Download to view this PDF."},
                          {"d2", "Use Open / Download to view this DOCX."},
                          {"bare", "No file attached (metadata only)."},
                          {"x1", "Document not found"},
                          {"missing", "Document not found"}};
    for (const Case &c : cases) {
        DocumentPreviewScreen preview(*container, QString::fromLatin1(c.id), go);
        ASSERT_TRUE(test::waitUntil([&] { return preview.bodyText() != QStringLiteral("Loading…"); })) << c.id;
        EXPECT_EQ(preview.bodyText(), QString::fromLatin1(c.body)) << c.id;
    }
    DocumentPreviewScreen pdf(*container, QStringLiteral("d1"), go);
    ASSERT_TRUE(test::waitUntil([&] { return pdf.document().has_value(); }));
    // 734003 / 1024 = 716.8, so a size below one megabyte is shown in KB.
    EXPECT_EQ(pdf.chipsText(), QStringLiteral("Certificate · PDF · 716.8 KB"));
    pdf.openDocument();
    ASSERT_TRUE(test::waitUntil([&] { return !launcher->opened().isEmpty(); }));
    ASSERT_EQ(launcher->opened().size(), 1);
    EXPECT_EQ(launcher->opened().front(), QUrl(QStringLiteral("https://files.example.org/d1")));

    DocumentPreviewScreen bare(*container, QStringLiteral("bare"), go);
    ASSERT_TRUE(test::waitUntil([&] { return bare.document().has_value(); }));
    EXPECT_EQ(bare.chipsText(), QStringLiteral("General · File · Resume · 1.5 KB"));
    bare.openDocument();
    // Still the one launch from d1: an entry without a link adds none.
    EXPECT_EQ(launcher->opened().size(), 1);
    // Cancel keeps the entry; confirming deletes it and returns to the list.
    bare.confirmDelete = [](QWidget *) { return false; };
    bare.deleteDocument();
    test::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(doc(QStringLiteral("documents/bare")));
    bare.confirmDelete = [](QWidget *) { return true; };
    bare.deleteDocument();
    // Nothing before this navigates, so the first visit can only come from the confirmed deletion.
    ASSERT_TRUE(test::waitUntil([&] { return !visited.isEmpty(); }));
    EXPECT_EQ(visited.last(), QStringLiteral("/dashboard/documents/list"));
    EXPECT_FALSE(doc(QStringLiteral("documents/bare")));
}

TEST_F(DocumentScreens, ScreensInBothThemes)
{
    seed();
    // Declared before the screens, so the theme binding outlives them.
    test::GallerySnapshots gallery(*container);
    std::vector<std::pair<QString, std::unique_ptr<QWidget>>> screens;
    screens.emplace_back(QStringLiteral("DocumentsDashboardScreen"), std::make_unique<DocumentsDashboardScreen>(go));
    auto list = std::make_unique<DocumentListScreen>(*container, go, QString(), false);
    // Taken before the move, which leaves list empty; the vector owns the screen, and this pointer
    // is used for the wait below.
    auto *listScreen = list.get();
    screens.emplace_back(QStringLiteral("DocumentListScreen"), std::move(list));
    auto preview = std::make_unique<DocumentPreviewScreen>(*container, QStringLiteral("d1"), go);
    auto *previewScreen = preview.get();
    screens.emplace_back(QStringLiteral("DocumentPreviewScreen"), std::move(preview));
    DocumentUploadScreen::Params params;
    params.kind = QStringLiteral("BirthCert");
    params.ownerId = QStringLiteral("st1");
    params.lockCategory = true;
    auto upload = std::make_unique<DocumentUploadScreen>(*container, params, go);
    upload->setChosenFile(QStringLiteral("birth-certificate.pdf"), QByteArray(84000, 'x'));
    screens.emplace_back(QStringLiteral("DocumentUploadScreen"), std::move(upload));
    // Waits for the data of the list and the preview, so their pictures show content and not the
    // loading state.
    ASSERT_TRUE(test::waitUntil([&] { return listScreen->shown().size() == 5 && previewScreen->document().has_value(); }));
    for (auto &[name, screen] : screens) {
        // The name is also the start of the picture's file name, so each screen needs its own or
        // it overwrites another's pictures.
        gallery.show(name, screen.get());
    }
}

} // namespace
