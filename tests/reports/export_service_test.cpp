#include "features/reports/data/export_service.h"
#include "features/reports/data/report_repository_impl.h"
#include "reports_test_support.h"
#include "veltra/platform/printing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <zip.h>

using namespace veltra;
using namespace veltra::reports;

namespace {

QByteArray exportRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray exportZipEntry(const QString &path, const char *name)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "not a ZIP package: " << path.toStdString();
        return {};
    }
    QByteArray data;
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) == 0) {
        zip_file_t *file = zip_fopen(archive, name, 0);
        data.resize(qsizetype(stat.size));
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
    }
    zip_close(archive);
    return data;
}

class ExportServiceTest : public test::ReportsTest
{
protected:
    ExportService service() { return ExportService(documents(), printing); }
};

} // namespace

TEST_F(ExportServiceTest, CsvIsQuotedLineByLine)
{
    const QStringList headers {QStringLiteral("ID"), QStringLiteral("Date"), QStringLiteral("Details")};
    const ExportService::Rows rows {
        {QStringLiteral("d1"), QStringLiteral("2024-06-15"), QStringLiteral("say \"hi\", twice")},
        {QStringLiteral("=SUM(A1)"), QStringLiteral("-12.5"), QStringLiteral("@cmd")},
        {QStringLiteral("+1 555"), QStringLiteral("\tx"), QStringLiteral("-")},
    };
    const auto path = service().exportToCsv(QStringLiteral("Fee Reports"), headers, rows);
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    EXPECT_EQ(*path, documents() + QStringLiteral("/Fee Reports.csv"));
    EXPECT_EQ(exportRead(*path),
              QByteArray("\"ID\",\"Date\",\"Details\"\n"
                         "\"d1\",\"2024-06-15\",\"say \"\"hi\"\", twice\"\n"
                         "\"'=SUM(A1)\",\"-12.5\",\"'@cmd\"\n"
                         "\"'+1 555\",\"'\tx\",\"-\""));

    // An empty collection exports the header and the one "No Data" row.
    const auto none
        = QCoro::waitFor(loadReportsExportRows(store, QStringLiteral("fee_payments"), QStringLiteral("S1")));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(ExportService::csvBytes(headers, *none),
              QByteArray("\"ID\",\"Date\",\"Details\"\n\"No Data\",\"-\",\"No records found in Firestore for "
                         "fee_payments\""));
}

TEST_F(ExportServiceTest, FilesStayInTheDocumentsFolderAndNeverReplaceOthers)
{
    const struct
    {
        QString title;
        QString name;
    } cases[] = {
        {QStringLiteral("Department: ../x"), QStringLiteral("Department_ .._x.csv")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("___.._etc_passwd.csv")},
        {QStringLiteral("..hidden"), QStringLiteral("__hidden.csv")},
        {QStringLiteral("a\\b") + QChar(0) + QStringLiteral("c"), QStringLiteral("a_b_c.csv")},
        {QStringLiteral("/"), QStringLiteral("_.csv")},
        {QString(), QStringLiteral("Export.csv")},
    };
    for (const auto &c : cases) {
        const auto path = service().exportToCsv(c.title, {QStringLiteral("A")}, {});
        ASSERT_TRUE(path.has_value()) << c.title.toStdString();
        EXPECT_EQ(QFileInfo(*path).fileName(), c.name) << c.title.toStdString();
        EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(documents()).absolutePath()) << c.title.toStdString();
    }
    const auto first = service().exportToCsv(QStringLiteral("Fee Reports"), {QStringLiteral("A")},
                                             {{QStringLiteral("1")}});
    const auto second = service().exportToCsv(QStringLiteral("Fee Reports"), {QStringLiteral("A")},
                                              {{QStringLiteral("2")}});
    const auto third = service().exportToExcel(QStringLiteral("Fee Reports"), {QStringLiteral("A")}, {});
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(QFileInfo(*second).fileName(), "Fee Reports (1).csv");
    EXPECT_EQ(QFileInfo(*third).fileName(), "Fee Reports.xlsx");
    EXPECT_EQ(exportRead(*first), QByteArray("\"A\"\n\"1\""));
    EXPECT_EQ(exportRead(*second), QByteArray("\"A\"\n\"2\""));
}

TEST_F(ExportServiceTest, XlsxHoldsTextCellsOnly)
{
    const auto path = service().exportToExcel(
        QStringLiteral("Salary Reports"), {QStringLiteral("ID"), QStringLiteral("Details")},
        {{QStringLiteral("s1"), QStringLiteral("=HYPERLINK(\"http://x\")")},
         {QStringLiteral("42"), QStringLiteral("ünïcode ₹")}});
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    EXPECT_EQ(*path, documents() + QStringLiteral("/Salary Reports.xlsx"));
    const QString sheet = QString::fromUtf8(exportZipEntry(*path, "xl/worksheets/sheet1.xml"));
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_FALSE(sheet.contains(QStringLiteral("<f>")));
    for (const char *cell : {"A1", "B1", "A2", "B2", "A3", "B3"}) {
        EXPECT_TRUE(sheet.contains(QStringLiteral("<c r=\"%1\" t=\"inlineStr\"").arg(QLatin1String(cell)))
                    || sheet.contains(QStringLiteral("<c r=\"%1\" t=\"s\"").arg(QLatin1String(cell))))
            << cell;
    }
    const QString strings = sheet + QString::fromUtf8(exportZipEntry(*path, "xl/sharedStrings.xml"));
    EXPECT_TRUE(strings.contains(QStringLiteral("=HYPERLINK(&quot;http://x&quot;)"))
                || strings.contains(QStringLiteral("=HYPERLINK(\"http://x\")")));
    EXPECT_TRUE(strings.contains(QStringLiteral("ünïcode ₹")));
}

TEST_F(ExportServiceTest, PdfGoesThroughPrinting)
{
    const ExportService::Rows rows {
        {QStringLiteral("b1"), QStringLiteral("2024-06-15"), QStringLiteral("Mathematics Vol 1")}};
    const auto saved = QCoro::waitFor(service().exportToPdf(
        QStringLiteral("Library Reports"),
        {QStringLiteral("ID"), QStringLiteral("Date"), QStringLiteral("Details")}, rows));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(**saved, documents() + QStringLiteral("/Library Reports.pdf"));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), **saved, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString body = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(body.contains(QStringLiteral("Library Reports"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Mathematics Vol 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Details"))) << body.toStdString();

    // With a printer the print dialog takes it; nothing is saved.
    printing->setCanPrint(true);
    const auto printed = QCoro::waitFor(
        service().exportToPdf(QStringLiteral("Transport Reports"), {QStringLiteral("ID")}, {}));
    ASSERT_TRUE(printed.has_value());
    EXPECT_FALSE(printed->has_value());
    EXPECT_EQ(printing->printed(), QStringList {QStringLiteral("Transport Reports")});
}
