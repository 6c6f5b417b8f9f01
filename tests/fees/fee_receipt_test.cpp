// The receipt made from the school's records, printed to PDF and read back.
#include "fee_fixture.h"

#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/presentation/fee_receipt_document.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

using namespace veltra;
using namespace veltra::fees;
using namespace veltra::test;

namespace {

// Runs a command-line tool, waits up to 20 seconds and returns what it wrote to standard output. A
// tool that can't be started yields an empty string, so the caller's text checks fail; the PDF
// tools must therefore be installed where this test runs.
QString receiptRun(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST_F(FeeBackendTest, ReceiptCarriesTheSchoolsRecordsAndPrintsAsOnePage)
{
    // The receipt is joined from these records: the student gives the name and admission number,
    // and its classId and sectionId lead to "Class 5" and "A", shown together as "Class 5 - A".
    put(QStringLiteral("schools/s1"), Json {{"schoolName", "Green Valley Public School"}});
    put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                                             {"admissionNumber", "ADM-042"}, {"classId", "c5"}, {"sectionId", "sA"}});
    put(QStringLiteral("classes/c5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}});
    put(QStringLiteral("sections/sA"), Json {{"classId", "c5"}, {"name", "A"}});
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // The receipt number takes its date part from the fixture's clock, 5 March 2025, and its
    // counter starts at 0001 in the fresh store.
    auto paid = run(service().collectPayment(ledger, rs(500), QStringLiteral("Cash"), QStringLiteral("Term 1")));
    ASSERT_TRUE(paid.has_value());

    const FeeReceiptData data = run(FeeReceiptBuilder(cloud).build(*paid, QStringLiteral("Meena Iyer")));
    // The data keeps the date as 2025-03-05, and the document below prints it as 05/03/2025. "Term
    // 1" is expected in the last field, as the note, while the field after the payment mode stays
    // empty.
    EXPECT_EQ(data, (FeeReceiptData {QStringLiteral("FEE-20250305-0001"), QStringLiteral("Green Valley Public School"),
                                     QStringLiteral("Asha Verma"), QStringLiteral("ADM-042"), QStringLiteral("Class 5 - A"),
                                     QStringLiteral("2025-03-05"), QStringLiteral("Cash"), QString(),
                                     QStringLiteral("Meena Iyer"), rs(500), {}, {}, {}, false, {}, {}, {},
                                     QStringLiteral("Term 1")}));

    const auto document = feeReceiptDocument(data);
    EXPECT_EQ(document.title, QStringLiteral("Fee_Receipt_FEE-20250305-0001.pdf"));
    const QString path = QDir(veltraHome()).filePath(document.title);
    platform::RecordingPrinting printing;
    ASSERT_TRUE(printing.savePdf(path, document).has_value());
    // "-layout" keeps words of one printed line together, which the label and value pairs below
    // rely on, and "-" sends the text to standard output.
    const QString text = receiptRun(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const char *expected : {"Green Valley Public School", "FEE RECEIPT", "Receipt #: FEE-20250305-0001", "Date: 05/03/2025",
                                 "Student Name: Asha Verma", "Admission No: ADM-042", "Class: Class 5 - A",
                                 "Note: Term 1", "Payment Mode: Cash", "Amount Paid: \u20b9500.00",
                                 "Collected By: Meena Iyer", "This is a computer generated receipt."}) {
        // On a failure the whole extracted text is shown beside the phrase that was not found.
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    // No made-up motto under the school's name.
    EXPECT_FALSE(text.contains(QStringLiteral("Excellence in Education")));
    const QString info = receiptRun(QStringLiteral("pdfinfo"), {path});
    // The line break right after the 1 makes this exactly one page; 10 or 11 pages would not
    // match.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("595 x 842 pts (A4)"))) << info.toStdString();
    const QString fonts = receiptRun(QStringLiteral("pdffonts"), {path});
    // The amount carries the rupee sign, so the font that draws it is checked as well as the text.
    EXPECT_TRUE(fonts.contains(QStringLiteral("DejaVuSans"))) << fonts.toStdString();

    // A school without a name on its record prints none rather than a made-up one.
    put(QStringLiteral("schools/s1"), Json {{"active", true}});
    EXPECT_TRUE(run(FeeReceiptBuilder(cloud).build(*paid, QStringLiteral("Meena Iyer"))).schoolName.isEmpty());
}
