/*
 * Checks certificate PDFs by reading them back with the command-line tools pdftotext, pdffonts and
 * pdfinfo, so these must be installed. One helper builds a transfer document from a sample student
 * and school, renderCertificatePdf turns it into bytes, and other helpers write those to a
 * temporary file and return a tool's output as text. The export and print tests use scripted
 * dialogs and a recording printer in place of real ones. Documents are built with one fixed time,
 * which keeps the expected numbers and dates constant.
 */
#include "features/certificates/data/certificate_pdf.h"
#include "features/certificates/domain/certificate_form.h"
#include "features/structure/domain/structure_records.h"

#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::certificates;

namespace {

// With 9 March 2026 as the time of issue, the number for stu-000042 comes out as TC-202603-000042
// and the dates as 09/03/2026. Changing it means changing those expected texts.
const QDateTime kCertPdfNow(QDate(2026, 3, 9), QTime(10, 0));

// Waits at most 20 seconds and returns standard output. A tool that can't be started gives an
// empty string, which then fails the checks for expected text.
QString certPdfTool(const QString &tool, const QString &path)
{
    QProcess process;
    QStringList args;
    if (tool == QLatin1String("pdftotext")) {
        // The layout option keeps a row's label, colon and value on one line. The final dash sends
        // the text to standard output; without it pdftotext would write a .txt file.
        args << QStringLiteral("-layout") << path << QStringLiteral("-");
    } else {
        args << path;
    }
    process.start(tool, args);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString certPdfText(const QByteArray &pdf, QTemporaryDir &dir, const QString &tool = QStringLiteral("pdftotext"))
{
    const QString path = dir.filePath(QStringLiteral("c.pdf"));
    QFile file(path);
    // WriteOnly truncates, so a second call in the same directory replaces c.pdf. The file is
    // closed before the tool runs so that nothing is left in the write buffer.
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    file.close();
    return certPdfTool(tool, path);
}

CertificateDocument certTransferDoc(const QString &remarks = QString())
{
    students::Student s;
    s.id = QStringLiteral("stu-000042");
    s.admissionNumber = QStringLiteral("A-42");
    s.firstName = QStringLiteral("Asha");
    s.lastName = QStringLiteral("Rao");
    s.classId = QStringLiteral("10");
    structure::School school;
    school.schoolName = QStringLiteral("Hill View School");
    school.principalName = QStringLiteral("Dr. Mehta");
    CertificateRequest request;
    request.type = CertificateType::transfer;
    request.remarks = remarks;
    // Spaces rather than an empty string, so the value has to be trimmed before it can count as
    // blank.
    request.reasonLeaving = QStringLiteral("   ");
    return buildCertificateDocument(request, s, school, QStringLiteral("Office Clerk"), kCertPdfNow);
}

// Prints through the recording double and keeps what the print dialog would have laid out, as a PDF.
class CertPagePrinting : public platform::RecordingPrinting
{
public:
    explicit CertPagePrinting(QString path) : m_path(std::move(path)) {}
    QCoro::Task<platform::PlatformResult<bool>> print(platform::PrintDocument document) override
    {
        // The PDF is saved first because the call below moves the document away. If saving fails,
        // the job ends with an error and isn't recorded as printed.
        if (!savePdf(m_path, document)) {
            co_return platform::platformError(QStringLiteral("failed"));
        }
        co_return co_await platform::RecordingPrinting::print(std::move(document));
    }

private:
    QString m_path;
};

} // namespace

TEST(CertificatePdf, TransferFormRowsFooterAndEmbeddedFonts)
{
    QTemporaryDir dir;
    const QByteArray pdf = renderCertificatePdf(certTransferDoc());
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const QString text = certPdfText(pdf, dir);
    EXPECT_TRUE(text.contains(QStringLiteral("Hill View School")));
    EXPECT_TRUE(text.contains(QStringLiteral("TRANSFER CERTIFICATE")));
    EXPECT_TRUE(text.contains(QStringLiteral("TC No: TC-202603-000042")));
    EXPECT_TRUE(text.contains(QStringLiteral("Issue Date: 09/03/2026")));
    EXPECT_TRUE(text.contains(QStringLiteral("1. Name of Pupil")));
    EXPECT_TRUE(text.contains(QStringLiteral("Asha Rao")));
    EXPECT_TRUE(text.contains(QStringLiteral("27. Email")));
    EXPECT_TRUE(text.contains(QStringLiteral("Dr. Mehta")));
    // simplified() folds the runs of spaces and line breaks in the layout output, so the footer
    // can be matched as one sentence.
    EXPECT_TRUE(text.simplified().contains(QStringLiteral("Certificate No: TC-202603-000042 · Generated: 09/03/2026 · By: Office Clerk")))
        << text.toStdString();
    // A blank reason prints "—", never blank.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("20\\. Reason for Leaving\\s*:\\s*—"))));
    const QString fonts = certPdfText(pdf, dir, QStringLiteral("pdffonts"));
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
    // Every face is embedded (the "emb" column).
    for (const QString &line : fonts.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Liberation"))) {
            // The field is number 4, counting from 0, because pdffonts prints the type "CID
            // TrueType" as two words: name, CID, TrueType, encoding, then emb. A font type of one
            // word would shift the column.
            EXPECT_EQ(line.simplified().section(QLatin1Char(' '), 4, 4), QStringLiteral("yes")) << line.toStdString();
        }
    }
}

TEST(CertificatePdf, LongRemarksFlowOntoFurtherPages)
{
    QTemporaryDir dir;
    QString remarks;
    // The words run from remark0 to remark399, so finding remark399 below shows that the end of
    // the text wasn't cut off at a page end.
    for (int i = 0; i < 400; ++i) {
        remarks += QStringLiteral("remark%1 ").arg(i);
    }
    const QByteArray pdf = renderCertificatePdf(certTransferDoc(remarks));
    const QString info = certPdfText(pdf, dir, QStringLiteral("pdfinfo"));
    // Without a page line in the output the capture is empty, toInt() returns 0 and the next check
    // fails.
    const auto pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    EXPECT_GE(pages, 2) << info.toStdString();
    const QString text = certPdfText(pdf, dir);
    EXPECT_TRUE(text.contains(QStringLiteral("remark399")));
    EXPECT_TRUE(text.contains(QStringLiteral("By: Office Clerk")));
}

TEST(CertificatePdf, OtherKindsExportTheirOwnSentence)
{
    QTemporaryDir dir;
    for (const CertificateType type : allCertificateTypes()) {
        if (isTransferKind(type)) {
            continue;
        }
        CertificateRequest request;
        request.type = type;
        request.personName = QStringLiteral("Ravi Kumar");
        const auto doc = buildCertificateDocument(request, std::nullopt, std::nullopt, QStringLiteral("x"), kCertPdfNow);
        const QString text = certPdfText(renderCertificatePdf(doc), dir).simplified();
        EXPECT_TRUE(text.contains(certificateTypeLabel(type).toUpper())) << certificateTypeName(type).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("This is to certify"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Ravi Kumar")));
        EXPECT_FALSE(text.contains(QStringLiteral("TRANSFER CERTIFICATE")));
        EXPECT_FALSE(text.contains(QStringLiteral("Name of Pupil")));
    }
}

TEST(CertificatePdf, ExportHandsTheNamedFileToTheSaveDialog)
{
    QTemporaryDir dir;
    platform::ScriptedFileDialogs dialogs;
    const QString path = dir.filePath(QStringLiteral("saved.pdf"));
    // The first export uses up this answer, which leaves none for the second one.
    dialogs.queueAnswer(QStringList {path});
    auto result = QCoro::waitFor(exportCertificatePdf(dialogs, certTransferDoc()));
    EXPECT_TRUE(result.done);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(dialogs.requests().size(), 1);
    // TC, then the admission number A-42, then the full name with its space turned into an
    // underscore.
    EXPECT_EQ(dialogs.requests().first().options.suggestedName, QStringLiteral("TC_A-42_Asha_Rao.pdf"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("%PDF"));

    // No person and no student: the fallback name parts.
    CertificateRequest bulk;
    bulk.type = CertificateType::transfer;
    result = QCoro::waitFor(exportCertificatePdf(dialogs, buildCertificateDocument(bulk, std::nullopt, std::nullopt, "x", kCertPdfNow)));
    EXPECT_FALSE(result.done); // nothing queued: the user cancelled
    EXPECT_FALSE(result.error);
    EXPECT_EQ(dialogs.requests().last().options.suggestedName, QStringLiteral("TC_NA_Student.pdf"));

    // A failing dialog, unlike a cancelled one, has to come back as an error that carries the
    // dialog's own message.
    dialogs.queueAnswer(platform::platformError(QStringLiteral("unavailable"), QStringLiteral("No dialog")));
    result = QCoro::waitFor(exportCertificatePdf(dialogs, certTransferDoc()));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->contains(QStringLiteral("No dialog")));
}

TEST(CertificatePdf, PrintedPageShowsMarkupAsText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    CertPagePrinting printing(path);
    CertificateRequest request;
    request.type = CertificateType::transfer;
    // The tag-like part must come back from the PDF character for character; a page layout that
    // read it as markup would drop the tags.
    request.personName = QStringLiteral("<script>alert(1)</script> Bo");
    const auto doc = buildCertificateDocument(request, std::nullopt, std::nullopt, "x", kCertPdfNow);
    auto result = QCoro::waitFor(printCertificate(printing, doc));
    EXPECT_TRUE(result.done);
    ASSERT_EQ(printing.printed(), QStringList {QStringLiteral("Transfer Certificate")});
    const QString text = certPdfTool(QStringLiteral("pdftotext"), path);
    EXPECT_TRUE(text.contains(QStringLiteral("<script>alert(1)</script> Bo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("12. Conduct")));

    printing.setCanPrint(false);
    result = QCoro::waitFor(printCertificate(printing, doc));
    EXPECT_FALSE(result.done);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, QStringLiteral("No printer is installed"));
}
