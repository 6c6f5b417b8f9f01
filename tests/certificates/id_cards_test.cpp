/*
 * Follows ID cards from the student record to paper: the QR text, the drawn card, the choice of
 * people, the verification of scanned text, and the printed or saved pages. Small in-memory
 * repositories and a recording printer take the place of the real services. The screen tests pass
 * these in as overrides of a ProviderContainer, which has to exist before the screens and outlive
 * them. The generator screen hands its chosen cards to a callback, and the preview screen takes
 * such a list and prints or saves it. Lists and the school record load asynchronously, so the
 * tests wait for them before reading cards.
 */
#include "core/forms/form_fields.h"
#include "core/presentation/desktop_services.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "features/id_cards/data/id_card_verifier.h"
#include "features/id_cards/presentation/id_card_screens.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "support/student_writes_stub.h"
#include "support/test_env.h"

#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>

#include <QCoro/QCoroTask>
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::id_cards;

namespace {

// The school record the cards are printed under.
class IdSchools : public structure::SchoolRepository
{
public:
    QCoro::Task<Result<std::vector<structure::School>>> getSchools(structure::StructureQueryParams) override
    {
        co_return std::vector<structure::School> {};
    }
    // Answers any id with the same school, so the lookup cannot fail. The four address parts are
    // what the preview later joins into "12 MG Road, Pune, Maharashtra - 411001".
    QCoro::Task<Result<structure::School>> getSchoolById(QString id) override
    {
        structure::School school;
        school.id = id;
        school.schoolName = QStringLiteral("Green Valley School");
        school.address = QStringLiteral("12 MG Road");
        school.city = QStringLiteral("Pune");
        school.state = QStringLiteral("Maharashtra");
        school.pincode = QStringLiteral("411001");
        co_return school;
    }
    QCoro::Task<Result<structure::School>> updateSchool(structure::School, structure::School school) override { co_return school; }
    QCoro::Task<Result<structure::Unit>> deleteSchool(QString) override { co_return structure::Unit {}; }
};

// Derives the number and name from the id, so expected QR texts can be written by hand: id "s9"
// gives number "ADM-s9" and name "Kid S9". Each id must be unique within a test for the numbers to
// differ.
students::Student idStudent(const QString &id, const QString &school, const QString &cls, const QString &section)
{
    students::Student s;
    s.id = id;
    s.schoolId = school;
    s.admissionNumber = QStringLiteral("ADM-") + id;
    s.firstName = QStringLiteral("Kid");
    s.lastName = id.toUpper();
    s.classId = cls;
    s.sectionId = section;
    return s;
}

// Students of every school by id; lists answer every student (the verifier must keep to its school).
class IdFakeStudents : public test::StudentWritesKeepNothing
{
public:
    // QHash keeps no fixed order, so tests on this repository must not depend on the order of
    // getStudents.
    QHash<QString, students::Student> byId;
    // While true, both reads fail with "cloud down". It can be switched in the middle of a test,
    // after the records are in place.
    bool broken = false;
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams) override
    {
        if (broken) {
            co_return std::unexpected(Failure(ServerFailure(QStringLiteral("cloud down"))));
        }
        co_return std::vector<students::Student>(byId.begin(), byId.end());
    }
    QCoro::Task<Result<students::Student>> getStudentById(QString id) override
    {
        if (broken) {
            co_return std::unexpected(Failure(ServerFailure(QStringLiteral("cloud down"))));
        }
        if (!byId.contains(id)) {
            // An unknown id fails with kStudentNotFound, a different failure from the "cloud down"
            // one, so a caller can tell a missing student from a broken source.
            co_return std::unexpected(Failure(GenericFailure(students::kStudentNotFound)));
        }
        co_return byId.value(id);
    }
};

// Keeps the page count of what it prints.
class IdPagePrinting : public platform::RecordingPrinting
{
public:
    // Holds the count of the latest document only, and stays 0 until something is printed.
    int pages = 0;
    QCoro::Task<platform::PlatformResult<bool>> print(platform::PrintDocument document) override
    {
        // The count is read before the document is moved into the base call, since a moved-from
        // document can't be relied on. The base class does the recording that printed() reports.
        pages = document.pageCount;
        co_return co_await platform::RecordingPrinting::print(std::move(document));
    }
};

// Draws the card and reads its QR code back from the pixels, which proves that the code is legible
// and not merely composed correctly. Returns an empty string when no valid code is found, so a
// failed read shows up as a mismatch in the caller's comparison.
QString idDecodeCard(const IdCardData &data)
{
    QImage image(540, 860, QImage::Format_ARGB32);
    // A new QImage has uninitialized pixels, so the paper has to be filled before drawing.
    image.fill(Qt::white);
    {
        // The inner block ends the painter, and with it all drawing, before the image is
        // converted.
        QPainter painter(&image);
        paintIdCard(painter, QRectF(0, 0, 540, 860), data, true);
    }
    // Grayscale8 stores one brightness byte per pixel, the layout that ImageFormat::Lum describes.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into gray, which must therefore stay alive until ReadBarcode returns.
    // The row length in bytes is passed because QImage pads rows to a multiple of four; at width
    // 540 there is no padding, but at 541 a row would take 544 bytes.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? QString::fromStdWString(result.text()) : QString();
}

} // namespace

TEST(IdCards, QrPayloadsDecodeFromTheDrawnCard)
{
    EXPECT_EQ(idCardQrPayload(sampleIdCardData()), QStringLiteral("123|ADM-1001|Aarav Sharma|10|A"));
    EXPECT_EQ(idDecodeCard(sampleIdCardData()), QStringLiteral("123|ADM-1001|Aarav Sharma|10|A"));
    // A student without a section gets the word "null" in the last place, so the payload still has
    // five fields.
    const IdCardData noSection = studentIdCardData(idStudent(QStringLiteral("s9"), QStringLiteral("s1"), QStringLiteral("7"), QString()));
    EXPECT_EQ(idCardQrPayload(noSection), QStringLiteral("s9|ADM-s9|Kid S9|7|null"));
    EXPECT_EQ(idDecodeCard(noSection), QStringLiteral("s9|ADM-s9|Kid S9|7|null"));
}

// The holder's name and the line under it ("Student") do not touch: a clear row of paper lies between the
// name's lowest ink (descenders) and the gold line's highest.
TEST(IdCards, TheNameAndTheLineUnderItDoNotOverlap)
{
    IdCardData data = sampleIdCardData();
    // The y, J and p of this name reach below the baseline, which makes it a demanding case for
    // the gap.
    data.insert(QStringLiteral("name"), QStringLiteral("Diya Jaypriya"));
    QImage image(540, 860, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paintIdCard(painter, QRectF(0, 0, 540, 860), data, true);
    }
    // Gold means a fairly bright red well above the blue: (200, 160, 60) passes with a difference
    // of 140, while white and gray fail because their red and blue are equal.
    const auto isGold = [](QColor c) { return c.red() > 140 && c.red() - c.blue() > 60; };
    // Both start values mean "nothing found". The two asserts after the scan reject them, since
    // otherwise -1 < 860 would pass on a blank card.
    int nameBottom = -1;
    int lineTop = image.height();
    // Only rows 345 to 454 and columns 20 to 519 are scanned, so ink elsewhere on the card cannot
    // shift either result. These bounds belong to the 540 by 860 drawing; a change of layout or
    // size has to move them too.
    for (int y = 345; y < 455; ++y) {
        for (int x = 20; x < 520; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Gold is tested first because a dark gold can also be below gray 110: (150, 80, 50)
            // has gray 99 and would otherwise count as name ink. Pale edge pixels that meet
            // neither test are ignored.
            if (isGold(c)) {
                lineTop = std::min(lineTop, y);
            } else if (qGray(c.rgb()) < 110) {
                nameBottom = std::max(nameBottom, y);
            }
        }
    }
    ASSERT_GT(nameBottom, 0);
    ASSERT_LT(lineTop, image.height());
    EXPECT_LT(nameBottom, lineTop);
}

TEST(IdCards, GeneratorStudentsAreTheSchoolsNarrowedByClassAndSection)
{
    // Against "a", each other student differs in one field: "b" in school, "c" in section, "d" in
    // class. Every filter dropped below therefore admits exactly one more student.
    QList<students::Student> all {idStudent("a", "s1", "10", "A"), idStudent("b", "s2", "10", "A"),
                                  idStudent("c", "s1", "10", "B"), idStudent("d", "s1", "9", "A")};
    all[3].archived = false;
    // Reduces students to their ids for comparison. QStringList equality includes order, so the
    // checks also require the input order to be kept.
    auto ids = [](const QList<students::Student> &list) {
        QStringList out;
        for (const auto &s : list) {
            out << s.id;
        }
        return out;
    };
    EXPECT_EQ(ids(idCardStudents(all, "s1", "10", "A")), QStringList {"a"});
    // An empty section or class means no narrowing on that field, not a search for students who
    // lack one.
    EXPECT_EQ(ids(idCardStudents(all, "s1", "10", "")), (QStringList {"a", "c"}));
    EXPECT_EQ(ids(idCardStudents(all, "s1", "", "")), (QStringList {"a", "c", "d"}));
}

TEST(IdCards, VerificationChecksTheRecordInTheUsersSchool)
{
    auto repo = std::make_shared<IdFakeStudents>();
    repo->byId.insert("a", idStudent("a", "s1", "10", "A"));
    repo->byId.insert("x", idStudent("x", "s2", "10", "A"));
    // Dereferences the result at once, so it suits only texts that are expected to yield one. The
    // blank text at the end calls the function directly for that reason.
    auto verify = [&](const QString &text) { return *QCoro::waitFor(verifyIdCardText(repo, "s1", text)); };

    // The spaces around the text are there on purpose: they must not spoil the first or last
    // field.
    auto match = verify(QStringLiteral(" a|ADM-a|Kid A|10|A "));
    EXPECT_TRUE(match.verified);
    EXPECT_EQ(match.status, QStringLiteral("Verified Successfully"));
    EXPECT_EQ(match.name, QStringLiteral("Kid A"));

    // The id, number, class and section are genuine and only the name is changed, so finding the
    // record is not enough to verify a card.
    auto forged = verify(QStringLiteral("a|ADM-a|Someone Else|10|A"));
    EXPECT_FALSE(forged.verified);
    EXPECT_EQ(forged.status, QStringLiteral("Does not match the record"));

    // A name holding "|" shifts the fields: never verified.
    auto piped = verify(QStringLiteral("a|ADM-a|Kid|A|10|A"));
    EXPECT_FALSE(piped.verified);
    // Split at the bars the text gives a, ADM-a, Kid, A, 10, A. The fourth place, which holds the
    // class, now reads "A" instead of "10".
    EXPECT_EQ(piped.className, QStringLiteral("A"));

    // This payload agrees with a record that exists, but in school s2. The answer is the same "Not
    // Found" as for an absent student, for the full payload and for the bare number alike.
    auto otherSchool = verify(QStringLiteral("x|ADM-x|Kid X|10|A"));
    EXPECT_FALSE(otherSchool.verified);
    EXPECT_EQ(otherSchool.status, QStringLiteral("Not Found"));
    EXPECT_EQ(verify(QStringLiteral("ADM-x")).name, QStringLiteral("Not Found"));

    // Text without a bar is looked up as an admission number. It carries no class itself, so the
    // "10" has to come from the record.
    auto byNumber = verify(QStringLiteral("ADM-a"));
    EXPECT_TRUE(byNumber.verified);
    EXPECT_EQ(byNumber.className, QStringLiteral("10"));
    auto missing = verify(QStringLiteral("ADM-404"));
    EXPECT_FALSE(missing.verified);
    EXPECT_EQ(missing.name, QStringLiteral("Not Found"));
    EXPECT_EQ(missing.className, QStringLiteral("N/A"));

    // A failing repository still yields a result, with the failure's message in its status. That
    // keeps an outage distinct from "Not Found".
    repo->broken = true;
    auto error = verify(QStringLiteral("ADM-a"));
    EXPECT_FALSE(error.verified);
    EXPECT_EQ(error.status, QStringLiteral("Error: cloud down"));
    // Blank text gives no result at all, unlike a failed lookup.
    EXPECT_FALSE(QCoro::waitFor(verifyIdCardText(repo, "s1", QStringLiteral("  "))).has_value());
}

TEST(IdCards, GeneratorPreviewsTheChosenPeopleAndPrintsEightToAPage)
{
    std::vector<students::Student> roster;
    for (int i = 0; i < 10; ++i) {
        // k0 to k8 are in section A and k9 alone is in B, so choosing section A later leaves nine
        // of ten.
        roster.push_back(idStudent(QStringLiteral("k%1").arg(i), "s1", "10", i < 9 ? "A" : "B"));
    }
    // A student of another school in the same class and section. The wait for exactly 10 cards
    // succeeds only if this eleventh record is left out.
    roster.push_back(idStudent("other", "s2", "10", "A"));
    auto printing = std::make_shared<IdPagePrinting>();
    std::vector<providers::Override> overrides;
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(students::studentListProvider.overrideWith(
        [roster](providers::Ref &) -> QCoro::Task<std::vector<students::Student>> { co_return roster; }));
    overrides.push_back(teachers::teacherListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<teachers::Teacher>> { co_return {}; }));
    overrides.push_back(staff::staffListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<staff::Staff>> { co_return {}; }));
    // The cast hands over the interface pointer, while the test keeps its own IdPagePrinting
    // pointer to read the page count afterwards.
    overrides.push_back(presentation::printingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing)));
    overrides.push_back(structure::schoolRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<structure::SchoolRepository>(std::make_shared<IdSchools>())));
    providers::ProviderContainer container(std::move(overrides));

    QList<QList<IdCardData>> previews;
    // The second callback collects what the screen hands over for preview. any_cast throws on any
    // other type, so it also fixes the type of that list.
    IdCardGeneratorScreen screen(container, {[](const QString &) {}, [&](const QString &, std::any extra) {
                                                 previews << std::any_cast<QList<IdCardData>>(extra);
                                             }});
    // The student list arrives asynchronously; filtering or previewing before this point would
    // work on an incomplete list.
    ASSERT_TRUE(test::waitUntil([&] { return screen.cards().size() == 10; }));
    // Class and section are picked by name from the school's structure, never typed.
    EXPECT_EQ(screen.findChild<QLineEdit *>(QStringLiteral("idCardFilter_section")), nullptr);
    auto *sectionPicker = screen.findChild<forms::AppDropdownField *>(QStringLiteral("idCardFilter_section"));
    ASSERT_NE(sectionPicker, nullptr);
    EXPECT_EQ(sectionPicker->comboBox()->itemText(0), QStringLiteral("All sections"));
    ASSERT_NE(screen.findChild<forms::AppDropdownField *>(QStringLiteral("idCardFilter_class")), nullptr);
    screen.setFilter(QStringLiteral("section"), QStringLiteral("A"));
    EXPECT_EQ(screen.cards().size(), 9);
    // The index counts from zero within the filtered cards, so 2 selects k2.
    screen.previewSingle(2);
    ASSERT_EQ(previews.size(), 1);
    ASSERT_EQ(previews[0].size(), 1);
    EXPECT_EQ(idCardQrPayload(previews[0][0]), QStringLiteral("k2|ADM-k2|Kid K2|10|A"));
    screen.previewAll();
    ASSERT_EQ(previews.size(), 2);
    EXPECT_EQ(previews[1].size(), 9);

    // Switching to teachers hides the class and section fields but keeps their values.
    screen.setFilter(QStringLiteral("type"), QStringLiteral("Teacher"));
    EXPECT_TRUE(screen.cards().isEmpty());
    screen.setFilter(QStringLiteral("type"), QStringLiteral("Student"));
    // Nine rather than ten shows that section A was still in force after the detour through
    // teachers.
    EXPECT_EQ(screen.cards().size(), 9);

    IdCardPreviewScreen preview(container, previews[1]);
    // The cards carry the school's own name and address.
    ASSERT_TRUE(test::waitUntil([&] { return preview.schoolLoaded(); }));
    EXPECT_EQ(preview.cards().first().value(QStringLiteral("schoolName")), QStringLiteral("Green Valley School"));
    EXPECT_EQ(preview.cards().first().value(QStringLiteral("schoolAddress")),
              QStringLiteral("12 MG Road, Pune, Maharashtra - 411001"));
    preview.print();
    // print() starts asynchronous work, so the test waits for the recorded job. The page count is
    // already set by then, because the override stores it before the base class records.
    ASSERT_TRUE(test::waitUntil([&] { return printing->printed().size() == 1; }));
    EXPECT_EQ(printing->printed().first(), QStringLiteral("ID Cards"));
    EXPECT_EQ(printing->pages, 2); // nine cards, eight to a page
}

// With nobody chosen (a filter that matches nobody, a list still loading, the route opened directly) nothing
// is previewed or printed, and the screen says so: no sample card passes for a real one.
TEST(IdCards, NobodyChosenPrintsNothing)
{
    auto printing = std::make_shared<IdPagePrinting>();
    std::vector<providers::Override> overrides;
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(students::studentListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<students::Student>> {
            co_return std::vector<students::Student> {idStudent("k1", "s1", "10", "A")};
        }));
    overrides.push_back(teachers::teacherListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<teachers::Teacher>> { co_return {}; }));
    overrides.push_back(staff::staffListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<staff::Staff>> { co_return {}; }));
    overrides.push_back(presentation::printingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing)));
    providers::ProviderContainer container(std::move(overrides));

    int previews = 0;
    IdCardGeneratorScreen screen(container, {[](const QString &) {}, [&](const QString &, std::any) { ++previews; }});
    ASSERT_TRUE(test::waitUntil([&] { return screen.cards().size() == 1; }));
    // No student is in section Z, so the filter empties a list that did load.
    screen.setFilter(QStringLiteral("section"), QStringLiteral("Z"));
    ASSERT_TRUE(screen.cards().isEmpty());
    // click() does nothing on a disabled button, so the check holds whether the screen disables
    // the button or ignores the press.
    screen.findChild<QPushButton *>(QStringLiteral("idCardPreviewAll"))->click();
    EXPECT_EQ(previews, 0);

    IdCardPreviewScreen empty(container, {});
    EXPECT_TRUE(empty.cards().isEmpty());
    ASSERT_NE(empty.printButton(), nullptr);
    EXPECT_FALSE(empty.printButton()->isEnabled());
    auto *message = empty.findChild<QLabel *>(QStringLiteral("idCardPreviewEmpty"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("No people to print"));
    // Calls print() directly, past the disabled button, so the method itself has to refuse an
    // empty list. Pending events are then processed, giving a queued print job the chance to show
    // itself.
    empty.print();
    QCoreApplication::processEvents();
    EXPECT_TRUE(printing->printed().isEmpty());
}

// The chosen cards saved as a PDF beside Print, on a desk without a printer: the file holds the pages Print
// would print, and Print says to use Save as PDF instead of failing.
TEST(IdCards, TheCardsAreSavedAsAPdfBesidePrint)
{
    auto printing = std::make_shared<IdPagePrinting>();
    printing->setCanPrint(false);
    auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    QTemporaryDir dir;
    // The chosen name has no extension; the saved path checked below must have ".pdf" added.
    const QString path = dir.filePath(QStringLiteral("cards"));
    // The answer is queued before the click, so it is ready when the screen asks for a file name.
    dialogs->queueAnswer(QStringList {path});
    std::vector<providers::Override> overrides;
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(presentation::printingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing)));
    overrides.push_back(presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs)));
    overrides.push_back(structure::schoolRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<structure::SchoolRepository>(std::make_shared<IdSchools>())));
    providers::ProviderContainer container(std::move(overrides));
    QList<IdCardData> cards;
    for (int i = 0; i < 9; ++i) {
        cards << studentIdCardData(idStudent(QStringLiteral("k%1").arg(i), "s1", "10", "A"));
    }
    IdCardPreviewScreen preview(container, cards);
    ASSERT_TRUE(test::waitUntil([&] { return preview.schoolLoaded(); }));
    QPushButton *save = nullptr;
    // The button is found by its visible text. If that text changes, save stays null and the
    // assert below stops the test before it is used.
    for (QPushButton *button : preview.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Save as PDF")) {
            save = button;
        }
    }
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    QString saved;
    // Connected before the click so the signal can't be missed. It also tells the test that saving
    // has finished and which path was really written.
    QObject::connect(&preview, &IdCardPreviewScreen::pdfSaved, [&](const QString &file) { saved = file; });
    save->click();
    ASSERT_TRUE(test::waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(saved, path + QStringLiteral(".pdf"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    file.close();
    // pdfinfo is a separate program that must be installed and on the path. If it can't start,
    // waitForFinished returns false and the test fails there.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {saved});
    ASSERT_TRUE(info.waitForFinished(20000));
    // The closing word boundary keeps a count such as 20 from passing as 2.
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\b"))))
        << "nine cards, eight to a page";
    // No printer: Print says what to do, and sends nothing.
    preview.print();
    QCoreApplication::processEvents();
    EXPECT_TRUE(printing->printed().isEmpty());
}
