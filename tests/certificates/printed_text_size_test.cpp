// Every document the program writes as a PDF reads at 100 % on A4: the page is rendered, its words are
// measured with poppler's word boxes, and no word is smaller than small print, the title larger than the
// body.
#include "core/reporting/pdf_report_engine.h"
#include "features/certificates/data/certificate_pdf.h"
#include "features/certificates/domain/certificate_form.h"
#include "features/examinations/presentation/report_card_document.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "features/hr/data/hr_payroll_exports.h"
#include "features/id_cards/presentation/id_card_screens.h"
#include "features/reports/data/export_service.h"
#include "features/structure/domain/structure_records.h"
#include "support/test_env.h"
#include "veltra/foundation/json.h"

#include "veltra/platform/printing.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace veltra::test {

namespace {

// One word of a page as poppler lays it out, in points.
struct PrintedWord
{
    QString text;
    // Counted from 1 in the order the page tags appear; words found before a page tag would keep
    // 0.
    int page = 0;
    double height = 0;
};

// The words of every page of `pdf`, with their box heights.
std::vector<PrintedWord> printedWords(const QByteArray &pdf)
{
    // The directory and the file in it are deleted on return, so the tool has to finish and its
    // output has to be read before then.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    // A short write counts as a failure. Failures here come back as an empty list, which the size
    // test rejects by asserting that there are words.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
        return {};
    }
    // Closing flushes Qt's write buffer; without it pdftotext could open a file that is still
    // incomplete.
    file.close();
    QProcess tool;
    // With -bbox the tool writes markup with one element per page and per word, and the last "-"
    // sends it to standard output instead of a file.
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    // False both when the tool could not be started and when it runs longer than 30 seconds.
    if (!tool.waitForFinished(30000)) {
        return {};
    }
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    static const QRegularExpression pageTag(QStringLiteral("<page "));
    // Groups 2 and 4 are the top and bottom edges and group 5 the text. The text stays as it is
    // escaped in the markup, so an ampersand reads "&amp;".
    static const QRegularExpression wordTag(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<PrintedWord> words;
    int page = 0;
    qsizetype at = 0;
    // Walks the markup in document order by searching for the next word and the next page tag from
    // the same position and taking whichever comes first. Each turn moves the position past its
    // match, so the loop ends.
    while (true) {
        const auto nextWord = wordTag.match(html, at);
        const auto nextPage = pageTag.match(html, at);
        // A page without words still counts: if page 2 is blank, the next two matches are page
        // tags and the words after them get page 3.
        if (nextPage.hasMatch() && (!nextWord.hasMatch() || nextPage.capturedStart() < nextWord.capturedStart())) {
            ++page;
            at = nextPage.capturedEnd();
            continue;
        }
        if (!nextWord.hasMatch()) {
            break;
        }
        // The box height is yMax less yMin: a word from 100.0 to 113.5 is 13.5 points high, just
        // enough for a title.
        words.push_back({nextWord.captured(5), page, nextWord.captured(4).toDouble() - nextWord.captured(2).toDouble()});
        at = nextWord.capturedEnd();
    }
    return words;
}

// Saves the document to a temporary file and returns its bytes, read before the directory is
// removed. A failed save or open gives an empty array, which the size test reports as a missing
// PDF header.
QByteArray printedPdf(const platform::PrintDocument &document)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    platform::RecordingPrinting printing;
    if (!printing.savePdf(path, document)) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Blocks until the coroutine has finished while running an event loop, so that plain functions can
// return the result of asynchronous renderers.
template<typename T> T printedAwait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Small print on A4 (about 6.5 pt type; a word's box is about as high as its type): the least a word's box
// may be high. Words of a page's title at least 14 pt type; a card's at least 9 pt.
constexpr double kSmallestWordBox = 6.5;
constexpr double kTitleWordBox = 13.5;
constexpr double kCardTitleWordBox = 9.0;

struct PrintedCase
{
    // Also the suffix of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char *name;
    // A function and not the bytes, so that building the parameter list renders nothing; the work
    // is done inside the test that reports it.
    std::function<QByteArray()> render;
    // A word of the title and one of the body.
    const char *titleWord;
    // Like the title word, compared whole and with its case: "Report" does not match "REPORT" or
    // "Report:".
    const char *bodyWord;
    double titleAtLeast = kTitleWordBox;
};

QByteArray printedReportCard()
{
    examinations::ReportCard card;
    card.academicYear = QStringLiteral("2026-2027");
    // The term already contains the word "Term"; PrintedReportCardTest relies on this to catch a
    // document that puts the word in front again.
    card.term = QStringLiteral("Term 1");
    card.subjectMarks = {{QStringLiteral("Mathematics"), 42, 50, QStringLiteral("A"), false}};
    card.totalMarksObtained = 42;
    card.totalMaxMarks = 50;
    // Set by hand to agree with the marks: 42 of 50 is 84 %.
    card.percentage = 84;
    card.finalGrade = QStringLiteral("A");
    card.passFailStatus = QStringLiteral("Pass");
    examinations::ReportCardNames names;
    names.schoolName = QStringLiteral("Sunrise Vidya School");
    names.schoolAddress = QStringLiteral("12 MG Road, Pune");
    names.studentName = QStringLiteral("Aarav Sharma");
    names.className = QStringLiteral("Class 5");
    names.sectionName = QStringLiteral("A");
    names.examinationName = QStringLiteral("Unit Test 1");
    return printedPdf(examinations::reportCardDocument(card, names));
}

QByteArray printedReceipt()
{
    fees::FeeReceiptData data;
    data.receiptNumber = QStringLiteral("RCP-2026-0001");
    data.schoolName = QStringLiteral("Sunrise Vidya School");
    data.studentName = QStringLiteral("Aarav Sharma");
    data.admissionNumber = QStringLiteral("501");
    data.className = QStringLiteral("Class 5");
    data.date = QStringLiteral("2026-06-01");
    data.paymentMode = QStringLiteral("Cash");
    data.collectedBy = QStringLiteral("Farida");
    data.amount = Money::fromRupees(5000);
    return printedPdf(fees::feeReceiptDocument(data));
}

QByteArray printedPayslip()
{
    hr::Payslip slip;
    slip.id = QStringLiteral("ps1");
    slip.employeeName = QStringLiteral("Meena Iyer");
    slip.employeeCode = QStringLiteral("EMP-7");
    slip.month = 6;
    slip.year = 2026;
    slip.gross = Money::fromRupees(30000);
    slip.deductions = Money::fromRupees(1800);
    // Gross less deductions, 30000 - 1800 = 28200, also set by hand.
    slip.net = Money::fromRupees(28200);
    slip.workingDays = 26;
    slip.presentDays = 26;
    slip.breakdown = {{QStringLiteral("basic"), Money::fromRupees(20000)}, {QStringLiteral("pf"), Money::fromRupees(1800)}};
    // The temporary exporter lives until the end of the full expression, and so until the wait
    // inside it is over. Splitting the task off into its own statement would destroy the exporter
    // before the task is awaited.
    return printedAwait(hr::HrPayrollExports().payslipPdf(slip, std::nullopt, QStringLiteral("Sunrise Vidya School")));
}

QByteArray printedCertificate(certificates::CertificateType type)
{
    students::Student student;
    student.id = QStringLiteral("stu-1");
    student.admissionNumber = QStringLiteral("501");
    student.firstName = QStringLiteral("Aarav");
    student.lastName = QStringLiteral("Sharma");
    structure::School school;
    school.schoolName = QStringLiteral("Sunrise Vidya School");
    school.principalName = QStringLiteral("Dr. Mehta");
    certificates::CertificateRequest request;
    request.type = type;
    // The issue time is fixed, so the certificate does not depend on the day the test runs.
    return certificates::renderCertificatePdf(certificates::buildCertificateDocument(
        request, student, school, QStringLiteral("Farida"), QDateTime(QDate(2026, 6, 1), QTime(10, 0))));
}

QByteArray printedIdCards()
{
    id_cards::IdCardData card = id_cards::sampleIdCardData();
    // Puts the case's title word, "Sunrise", on the card.
    card.insert(QStringLiteral("schoolName"), QStringLiteral("Sunrise Vidya School"));
    return printedPdf(id_cards::idCardPrintDocument({card, card}, true));
}

QByteArray printedReport()
{
    reporting::ReportDataSet set;
    set.headers = {QStringLiteral("Student"), QStringLiteral("Amount")};
    set.rows = {{Json("Aarav Sharma"), Json(5000.0)}};
    // As with the payslip, the temporary engine must outlast the wait, so the call and the wait
    // stay in one expression.
    return printedAwait(reporting::PdfReportEngine().generate(set, QStringLiteral("Page footer"), QStringLiteral("June 2026"),
                                                              QStringLiteral("Fee Collection"), {}));
}

QByteArray printedExport()
{
    return printedPdf(reports::ExportService::pdfDocument(QStringLiteral("Fee Payments"), {QStringLiteral("Student"), QStringLiteral("Amount")},
                                                         {{QStringLiteral("Aarav Sharma"), QStringLiteral("₹5,000.00")}}));
}

// Holds no state; it exists to hand each PrintedCase to the test body.
class PrintedTextSizeTest : public ::testing::TestWithParam<PrintedCase>
{
};

TEST_P(PrintedTextSizeTest, ReadsAtOneHundredPercentOnA4)
{
    const PrintedCase &c = GetParam();
    const QByteArray pdf = c.render();
    // Stops here when rendering failed, so that an empty result is not mistaken for a fault in
    // measuring.
    ASSERT_TRUE(pdf.startsWith("%PDF")) << c.name;
    const std::vector<PrintedWord> words = printedWords(pdf);
    // Without this a failed pdftotext run would pass the smallest-word check, as the loop would
    // have nothing to look at.
    ASSERT_FALSE(words.empty()) << c.name;
    double title = 0;
    double body = 0;
    for (const PrintedWord &word : words) {
        EXPECT_GE(word.height, kSmallestWordBox) << c.name << ": \"" << word.text.toStdString() << "\" on page " << word.page;
        if (word.text == QLatin1String(c.titleWord)) {
            // The tallest occurrence counts, because a title word may be printed again in smaller
            // type, as a school name can be in running text.
            title = std::max(title, word.height);
        }
        if (word.text == QLatin1String(c.bodyWord)) {
            body = std::max(body, word.height);
        }
    }
    EXPECT_GE(title, c.titleAtLeast) << c.name << ": the title word \"" << c.titleWord << '"';
    // The height stays 0 when the word was not found, so this also proves that the body was
    // printed.
    EXPECT_GT(body, 0) << c.name << ": the body word \"" << c.bodyWord << '"';
    EXPECT_GT(title, body) << c.name;
}

// A new kind of document is covered by adding a case here. The cards pass their own lower title
// bound; the other cases take the default.
INSTANTIATE_TEST_SUITE_P(
    EveryDocument, PrintedTextSizeTest,
    ::testing::Values(PrintedCase {"report_card", printedReportCard, "Report", "Mathematics"},
                      PrintedCase {"receipt", printedReceipt, "RECEIPT", "Aarav"},
                      PrintedCase {"payslip", printedPayslip, "Payslip", "Meena"},
                      PrintedCase {"bonafide", [] { return printedCertificate(certificates::CertificateType::bonafide); },
                                   "Sunrise", "Aarav"},
                      PrintedCase {"transfer", [] { return printedCertificate(certificates::CertificateType::transfer); },
                                   "Sunrise", "Aarav"},
                      PrintedCase {"id_cards", printedIdCards, "Sunrise", "Student", kCardTitleWordBox},
                      PrintedCase {"report", printedReport, "Fee", "Aarav"},
                      PrintedCase {"export", printedExport, "Fee", "Aarav"}),
    [](const ::testing::TestParamInfo<PrintedCase> &info) { return std::string(info.param.name); });

// The report card names its session once: "2026-2027 - Term 1", never "Term Term 1".
TEST(PrintedReportCardTest, NamesTheTermOnce)
{
    QString text;
    for (const PrintedWord &word : printedWords(printedReportCard())) {
        // One space after each word makes a phrase searchable across word boxes: "2026-2027 - Term
        // 1" is four words on the page.
        text += word.text + QLatin1Char(' ');
    }
    // Also guards the next check, which an empty text would pass.
    EXPECT_TRUE(text.contains(QStringLiteral("2026-2027 - Term 1"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Term Term"))) << text.toStdString();
}

// A certificate carries what the school has, never boxes that stand in for a logo, a seal or a code; a
// bonafide certificate is numbered as one.
TEST(PrintedCertificateTest, CarriesNoStandInBoxes)
{
    for (const auto type : {certificates::CertificateType::bonafide, certificates::CertificateType::transfer}) {
        QStringList words;
        for (const PrintedWord &word : printedWords(printedCertificate(type))) {
            words << word.text;
        }
        // Whole words in capitals are compared, so "Seal" in a sentence is allowed.
        for (const char *standIn : {"LOGO", "SEAL", "QR"}) {
            EXPECT_FALSE(words.contains(QString::fromLatin1(standIn))) << standIn << '\n' << words.join(u' ').toStdString();
        }
        const QString prefix = type == certificates::CertificateType::bonafide ? QStringLiteral("BC-") : QStringLiteral("TC-");
        // Only the prefix is checked, since the rest of the number follows it within the same
        // word.
        EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const QString &w) { return w.startsWith(prefix); }))
            << words.join(u' ').toStdString();
    }
}

} // namespace

} // namespace veltra::test
