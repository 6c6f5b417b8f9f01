/*
 * Checks the certificate rules by direct calls, with no screen or store involved. Text from a
 * query is turned into a certificate type, and a student or other person is found by search. A
 * request, with an optional student and school, then goes through `buildCertificateDocument`,
 * which yields the number, the table rows of a transfer certificate or the sentence of the other
 * kinds. The document finally becomes a printable page, and a file name is formed separately. The
 * tests share only a fixed time and a student builder, so they can run in any order.
 */
#include "features/certificates/domain/certificate_form.h"
#include "features/structure/domain/structure_records.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::certificates;

namespace {

// A fixed time keeps the numbers predictable: March 2026 appears in them as 202603.
const QDateTime kCertNow(QDate(2026, 3, 9), QTime(10, 0));

// The admission number is derived from the id ("s29" gives "ADM-s29"), so a search for either can
// be predicted. Everyone has the last name Rao.
students::Student certStudent(const QString &id, const QString &first, const QString &classId = QStringLiteral("10"),
                              const QString &section = QStringLiteral("A"))
{
    students::Student s;
    s.id = id;
    s.admissionNumber = QStringLiteral("ADM-") + id;
    s.firstName = first;
    s.lastName = QStringLiteral("Rao");
    s.classId = classId;
    s.sectionId = section;
    // Emptied so that no default country slips into a result; a test that needs one sets it
    // itself.
    s.country.clear();
    return s;
}

} // namespace

TEST(CertificateTypes, GeneratorAndPreviewQueries)
{
    struct Case { QString text; CertificateType generator; CertificateType preview; };
    // The two lookups differ on labels. The generator's accepts both "Relieving" and "Experience
    // Certificate", while the preview's knows only the bare name and turns a label into bonafide.
    // Both ignore case, and both fall back to bonafide for unknown or empty text.
    const QList<Case> cases {
        {QStringLiteral("transfer certificate"), CertificateType::transfer, CertificateType::bonafide},
        {QStringLiteral("TRANSFER"), CertificateType::transfer, CertificateType::transfer},
        {QStringLiteral("Relieving"), CertificateType::relieving, CertificateType::relieving},
        {QStringLiteral("Experience Certificate"), CertificateType::experience, CertificateType::bonafide},
        {QStringLiteral("diploma"), CertificateType::bonafide, CertificateType::bonafide},
        {QString(), CertificateType::bonafide, CertificateType::bonafide},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(certificateTypeFromNameOrLabel(c.text), c.generator) << c.text.toStdString();
        EXPECT_EQ(certificateTypeFromName(c.text), c.preview) << c.text.toStdString();
    }
    // Only "1" and a lower-case "true" switch a flag on. Unlike the type names, "TRUE" does not
    // count.
    for (const auto &[value, on] : QList<std::pair<QString, bool>> {{"1", true}, {"true", true}, {"TRUE", false},
                                                                    {"yes", false}, {"", false}}) {
        EXPECT_EQ(isQueryFlagOn(value), on) << value.toStdString();
    }
    EXPECT_TRUE(isStaffKind(CertificateType::experience));
    EXPECT_TRUE(isStaffKind(CertificateType::relieving));
    EXPECT_FALSE(isStaffKind(CertificateType::migration));
}

TEST(CertificateGenerator, StudentSearchDropsArchivedCapsAtTwentyAndFilters)
{
    QList<students::Student> list;
    // Even numbers go to class 9 and odd ones to class 10, which makes 15 students in each.
    for (int i = 0; i < 30; ++i) {
        list << certStudent(QStringLiteral("s%1").arg(i), QStringLiteral("Asha"), i % 2 ? QStringLiteral("10") : QStringLiteral("9"));
    }
    // Archives s0, the first in the list, so its absence shows at once in the first result.
    list[0].archived = true;
    // 29 students remain and all match, so the result is cut at 20 and starts with s1. The search
    // text is trimmed and compared without case.
    const auto all = searchCertificateStudents(list, QStringLiteral("  ASHA "), std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 20);
    EXPECT_EQ(all.first().id, QStringLiteral("s1"));

    // An empty search with filters returns everyone who passes them. All 15 odd-numbered students
    // are in class 10, and section "a" matches the stored "A".
    const auto tenth = searchCertificateStudents(list, QString(), QStringLiteral("10"), QStringLiteral("a"));
    ASSERT_EQ(tenth.size(), 15);
    for (const auto &s : tenth) {
        EXPECT_EQ(s.classId, QStringLiteral("10"));
    }
    EXPECT_EQ(searchCertificateStudents(list, QStringLiteral("adm-s29"), std::nullopt, std::nullopt).size(), 1);
    // Only the archived student has "s0" in the id or admission number ("s10" does not contain
    // it), so nothing may be found.
    EXPECT_TRUE(searchCertificateStudents(list, QStringLiteral("s0"), std::nullopt, std::nullopt).isEmpty());

    // Each pair is an id and a name. Either one can match, and an empty search keeps everybody.
    const QList<std::pair<QString, QString>> people {{"t1", "Meera Iyer"}, {"st9", "Ravi Kumar"}};
    EXPECT_EQ(searchCertificatePeople(people, QStringLiteral("kumar")).size(), 1);
    EXPECT_EQ(searchCertificatePeople(people, QStringLiteral("T1")).first().second, QStringLiteral("Meera Iyer"));
    EXPECT_EQ(searchCertificatePeople(people, QString()).size(), 2);
}

TEST(CertificateGenerator, AutoFilledCardHasTwentySevenRowsWithDashes)
{
    students::Student s = certStudent(QStringLiteral("abc"), QStringLiteral("Asha"));
    // A name of spaces alone must be treated like one that is not set: both the father and the
    // guardian rows show a dash.
    s.fatherName = QStringLiteral("   ");
    s.transportEnabled = true;
    s.dateOfBirth = QDateTime(QDate(2012, 5, 4), QTime(0, 0));
    const auto rows = autoFilledStudentRows(s);
    ASSERT_EQ(rows.size(), 27);
    EXPECT_EQ(rows[0], (CertificateRow {"Student Name", "Asha Rao"}));
    EXPECT_EQ(rows[3], (CertificateRow {"Father Name", "—"}));
    EXPECT_EQ(rows[5], (CertificateRow {"Guardian", "—"}));
    EXPECT_EQ(rows[7], (CertificateRow {"DOB", "04/05/2012"}));
    EXPECT_EQ(rows[26], (CertificateRow {"Transport", "Yes"}));
    // The first argument wins when it holds more than spaces, then the second, each trimmed. With
    // both blank a fixed reason is used, so the hand-off never goes without one.
    EXPECT_EQ(transferHandOffReason(QStringLiteral(" Moving "), QStringLiteral("x")), QStringLiteral("Moving"));
    EXPECT_EQ(transferHandOffReason(QStringLiteral(" "), QStringLiteral(" note ")), QStringLiteral("note"));
    EXPECT_EQ(transferHandOffReason(QString(), QString()), QStringLiteral("Transfer Certificate generated"));
}

TEST(CertificatePreview, TransferNumberCases)
{
    // Longer than six characters, so only the end of the id is used: "abcdef123xyz" gives 123XYZ
    // in capitals. The shorter "ab12" below is used whole.
    const auto longStudent = std::optional(certStudent(QStringLiteral("abcdef123xyz"), QStringLiteral("A")));
    const auto shortStudent = std::optional(certStudent(QStringLiteral("ab12"), QStringLiteral("A")));
    EXPECT_EQ(transferCertificateNumber(std::nullopt, longStudent, std::nullopt, kCertNow), QStringLiteral("TC-202603-123XYZ"));
    // The student's id takes precedence over the person id "zzzz". A person id counts only when
    // there is no student, and XXXX stands in when there is neither.
    EXPECT_EQ(transferCertificateNumber(std::nullopt, shortStudent, QStringLiteral("zzzz"), kCertNow), QStringLiteral("TC-202603-AB12"));
    EXPECT_EQ(transferCertificateNumber(std::nullopt, std::nullopt, QStringLiteral("p-9"), kCertNow), QStringLiteral("TC-202603-P-9"));
    EXPECT_EQ(transferCertificateNumber(std::nullopt, std::nullopt, std::nullopt, kCertNow), QStringLiteral("TC-202603-XXXX"));
    // The number stored with the transfer record wins, so documents made in a later month agree with it.
    EXPECT_EQ(transferCertificateNumber(QStringLiteral("TC-202512-123XYZ"), longStudent, std::nullopt, kCertNow),
              QStringLiteral("TC-202512-123XYZ"));
}

TEST(CertificatePreview, TransferFormWithoutStudentUsesFallbacks)
{
    CertificateRequest request;
    request.type = CertificateType::transfer;
    // Spaces, not an empty string, so that the rows can show whether the text is passed on
    // unchanged or replaced by a dash.
    request.remarks = QStringLiteral("  ");
    request.issueDate = QStringLiteral("2026-02-01");
    // With neither student nor school, each value must come from the request or from a fallback.
    const auto doc = buildCertificateDocument(request, std::nullopt, std::nullopt, QStringLiteral("Clerk"), kCertNow);
    ASSERT_EQ(doc.rows.size(), 27);
    // The month in the number comes from the time passed in, not from the request's issue date,
    // which would have given 202602.
    EXPECT_EQ(doc.number, QStringLiteral("TC-202603-XXXX"));
    EXPECT_TRUE(doc.school.name.isEmpty()) << doc.school.name.toStdString(); // no placeholder printed as the school's
    EXPECT_TRUE(doc.school.principal.isEmpty()) << "no \"Principal\" over \"Principal Signature\"";
    EXPECT_EQ(doc.rows[0].value, QStringLiteral("—"));
    EXPECT_EQ(doc.rows[1].value, QStringLiteral("—"));
    EXPECT_EQ(doc.rows[9].value, QStringLiteral("Indian"));
    EXPECT_EQ(doc.rows[17].value, QStringLiteral("01/02/2026")); // leaving date falls back to the issue date
    EXPECT_EQ(doc.rows[19].value, QStringLiteral("  ")); // remarks as given: blank on screen...
    EXPECT_EQ(printedRowValue(doc.rows[19].value), QStringLiteral("—")); // ...and "—" in print
    // No conduct was given, so the fallback is used. Row 24 below repeats the remarks with their
    // spaces kept.
    EXPECT_EQ(doc.rows[20].value, QStringLiteral("Good"));
    EXPECT_EQ(doc.rows[24].value, QStringLiteral("  "));
}

TEST(CertificatePreview, TransferFormReadsStudentSchoolAndRequest)
{
    students::Student s = certStudent(QStringLiteral("stu-000042"), QStringLiteral("Asha"));
    s.country = QStringLiteral("Nepal");
    s.category = QStringLiteral("OBC");
    // A blank caste must leave no trace: row 7 is expected to read just "OBC", with no separator
    // after it.
    s.caste = QStringLiteral(" ");
    s.penNumber = QStringLiteral("P1");
    s.address = QStringLiteral("12 Lane");
    s.city = QStringLiteral("Pune");
    s.academicYearId = QStringLiteral("y1");
    structure::School school;
    school.schoolName = QStringLiteral("Hill School");
    school.phone = QStringLiteral("123");
    school.email = QStringLiteral("a@b.c");
    school.board = QStringLiteral("CBSE");
    school.schoolCode = QStringLiteral("HS1");
    school.city = QStringLiteral("Pune");
    CertificateRequest request;
    request.type = CertificateType::transfer;
    // Differs from the student's name on purpose. When a student record is given, its name is the
    // one that counts.
    request.personName = QStringLiteral("Other Name");
    request.reasonLeaving = QStringLiteral("Relocation");
    request.conduct = QStringLiteral("Very good");
    // Neither the month nor a fresh number may replace this one, although `kCertNow` lies in
    // March.
    request.tcNumber = QStringLiteral("TC-202601-000042");
    const auto doc = buildCertificateDocument(request, s, school, QStringLiteral("Clerk"), kCertNow);
    EXPECT_EQ(doc.number, QStringLiteral("TC-202601-000042"));
    EXPECT_EQ(doc.pupilName, QStringLiteral("Asha Rao"));
    // Contact and board lines join the parts that are present with a dot. The school has no street
    // address here, so its address is the city alone.
    EXPECT_EQ(doc.school.contact, QStringLiteral("Ph: 123 · a@b.c"));
    EXPECT_EQ(doc.school.board, QStringLiteral("Board: CBSE · Code: HS1"));
    EXPECT_EQ(doc.school.address, QStringLiteral("Pune"));
    EXPECT_EQ(doc.rows[2].value, QStringLiteral("stu-000042"));
    EXPECT_EQ(doc.rows[7].value, QStringLiteral("OBC"));
    EXPECT_EQ(doc.rows[9].value, QStringLiteral("Nepal"));
    EXPECT_EQ(doc.rows[10].value, QStringLiteral("12 Lane, Pune"));
    EXPECT_EQ(doc.rows[11].value, QStringLiteral("PEN: P1"));
    // The year's id is printed as it stands; no list of years is passed in that could give it a
    // name.
    EXPECT_EQ(doc.rows[18].value, QStringLiteral("y1"));
    // The reason for leaving fills this row when it is given; the test above shows the remarks
    // taking its place.
    EXPECT_EQ(doc.rows[19].value, QStringLiteral("Relocation"));
    EXPECT_EQ(doc.rows[20].value, QStringLiteral("Very good"));
}

TEST(CertificatePreview, EightSentencesAndTheUnderscoredName)
{
    CertificateRequest request;
    // The spaces around the name must not reach the sentence.
    request.personName = QStringLiteral("  Ravi  ");
    request.session = QStringLiteral("2025-26");
    const QList<std::pair<CertificateType, QString>> cases {
        {CertificateType::bonafide, "This is to certify that Ravi is a bonafide student of our school for the academic session 2025-26."},
        {CertificateType::character, "This is to certify that Ravi has been a student of our school. Conduct and behaviour have been excellent."},
        {CertificateType::study, "This is to certify that Ravi is a bonafide student of this school during the academic session 2025-26."},
        {CertificateType::fee, "This is to certify that Ravi has paid the applicable fees for the academic session 2025-26."},
        {CertificateType::income, "This is to certify income particulars submitted for Ravi for the academic session 2025-26."},
        {CertificateType::migration, "This is to certify that Ravi has completed studies at this school. The school has no objection to migration."},
        {CertificateType::experience, "This is to certify that Ravi has been employed at this institution and has rendered service with diligence during 2025-26."},
        {CertificateType::relieving, "This is to certify that Ravi has been relieved from duties of this institution. All dues and formalities are completed."},
    };
    // One request is reused with only its type changed, so the wording depends on the type alone.
    // The character, migration and relieving sentences leave the session out.
    for (const auto &[type, sentence] : cases) {
        request.type = type;
        EXPECT_EQ(buildCertificateDocument(request, std::nullopt, std::nullopt, "x", kCertNow).sentence, sentence);
    }
    // A bulk request has neither name nor session. The name becomes a line to fill in by hand, and
    // the session falls back to "current academic session", hence the doubled words in the
    // expected text.
    CertificateRequest bulk;
    bulk.type = CertificateType::bonafide;
    bulk.bulk = true;
    EXPECT_EQ(certificateSentence(CertificateType::bonafide, bulk, std::nullopt),
              QStringLiteral("This is to certify that ________________ is a bonafide student of our school for the "
                             "academic session current academic session."));
    // A student passed along with a bulk request still has the name printed in place of the line.
    EXPECT_TRUE(certificateSentence(CertificateType::fee, bulk, certStudent("s", "Asha")).contains("Asha Rao"));
}

TEST(CertificateDocuments, FileNames)
{
    // Each run of unsuitable characters becomes a single underscore: the colon and space in "A/B:
    // C?" give one, not two.
    EXPECT_EQ(certificatePdfFileName(QStringLiteral("12 34"), QStringLiteral("A/B: C?")), QStringLiteral("TC_12_34_A_B_C_.pdf"));
    // An empty name gives "Student", but one of spaces only gives "Unknown", as the next check
    // shows.
    EXPECT_EQ(certificatePdfFileName(QString(), QString()), QStringLiteral("TC_NA_Student.pdf"));
    EXPECT_EQ(certificatePdfFileName(QStringLiteral("1"), QStringLiteral(" ")), QStringLiteral("TC_1_Unknown.pdf"));
    // The name part is cut to 60 characters, so 80 letters lose their last 20.
    EXPECT_EQ(certificatePdfFileName(QStringLiteral("1"), QString(80, QLatin1Char('n'))),
              QStringLiteral("TC_1_") + QString(60, QLatin1Char('n')) + QStringLiteral(".pdf"));
}

// Each kind is numbered and named under its own letters: a bonafide certificate is never a "TC-".
TEST(CertificateDocuments, EachKindHasItsOwnNumberAndFileName)
{
    const struct
    {
        CertificateType type;
        const char *number;
        const char *file;
    } kinds[] = {{CertificateType::transfer, "TC-202603-XXXX", "TC_1_Asha.pdf"},
                 {CertificateType::bonafide, "BC-202603-XXXX", "BC_1_Asha.pdf"},
                 {CertificateType::character, "CC-202603-XXXX", "CC_1_Asha.pdf"},
                 {CertificateType::study, "SC-202603-XXXX", "SC_1_Asha.pdf"},
                 {CertificateType::fee, "FC-202603-XXXX", "FC_1_Asha.pdf"},
                 {CertificateType::income, "IC-202603-XXXX", "IC_1_Asha.pdf"},
                 {CertificateType::migration, "MC-202603-XXXX", "MC_1_Asha.pdf"},
                 {CertificateType::experience, "EC-202603-XXXX", "EC_1_Asha.pdf"},
                 {CertificateType::relieving, "RC-202603-XXXX", "RC_1_Asha.pdf"}};
    // The trace names the type, since a failure in this loop would otherwise not show which of the
    // kinds it belongs to.
    for (const auto &kind : kinds) {
        SCOPED_TRACE(certificateTypeName(kind.type).toStdString());
        CertificateRequest request;
        request.type = kind.type;
        const auto doc = buildCertificateDocument(request, std::nullopt, std::nullopt, QStringLiteral("Clerk"), kCertNow);
        EXPECT_EQ(doc.number, QString::fromLatin1(kind.number));
        // The type is passed explicitly here. The file name checks above leave it out and get the
        // "TC" prefix.
        EXPECT_EQ(certificatePdfFileName(QStringLiteral("1"), QStringLiteral("Asha"), kind.type), QString::fromLatin1(kind.file));
    }
    // A number kept from earlier stays as it was.
    EXPECT_EQ(certificateNumber(CertificateType::bonafide, QStringLiteral("BC-202512-000042"), std::nullopt, std::nullopt, kCertNow),
              QStringLiteral("BC-202512-000042"));
}

TEST(CertificateDocuments, PrintablePageEscapesValuesAndRunsNoScript)
{
    CertificateRequest request;
    request.type = CertificateType::transfer;
    // Markup in a name that anyone can type into the request, and which ends up in the page's
    // HTML.
    request.personName = QStringLiteral("<script>alert(1)</script>");
    const auto doc = buildCertificateDocument(request, std::nullopt, std::nullopt, "x", kCertNow);
    const QString html = certificatePrintableHtml(doc);
    // The closing bracket is left off the searched text, so a script tag with attributes would be
    // found too.
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    // The name must still be printed, with its brackets escaped; dropping it would pass the check
    // above but lose what was entered.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("TRANSFER CERTIFICATE")));
    EXPECT_TRUE(html.contains(QStringLiteral("Certified correct as per school records.")));
}
