/*
 * Runs pdftotext, pdfinfo and pdftoppm on a PDF kept in a temporary file, so that tests can check
 * its text, details and rendered pages. Each query starts a new process through
 * reportingRunTool(). When a tool fails, that helper records a test failure and returns empty
 * output, and the caller carries on with it.
 */
#include "reporting_test_support.h"

#include <QFile>
#include <QProcess>

#include <ostream>

// Stays in the global namespace, where QString lives, because GoogleTest finds PrintTo through
// argument-dependent lookup.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltra::test {

QByteArray reportingRunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The exit code is valid only after a normal exit, hence the order. A program that cannot
    // start or runs past 60 seconds is caught by the first condition.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

ReportingPdfFile::ReportingPdfFile(const QByteArray &bytes)
{
    m_path = m_dir.path() + QStringLiteral("/report.pdf");
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

QString ReportingPdfFile::text(int first, int last, bool raw) const
{
    QStringList arguments {raw ? QStringLiteral("-raw") : QStringLiteral("-layout")};
    if (first > 0) {
        arguments << QStringLiteral("-f") << QString::number(first);
    }
    if (last > 0) {
        arguments << QStringLiteral("-l") << QString::number(last);
    }
    // The dash makes pdftotext write to standard output, which is what the helper returns.
    arguments << m_path << QStringLiteral("-");
    return QString::fromUtf8(reportingRunTool(QStringLiteral("pdftotext"), arguments));
}

QString ReportingPdfFile::info(bool meta) const
{
    QStringList arguments;
    if (meta) {
        arguments << QStringLiteral("-meta");
    }
    arguments << m_path;
    return QString::fromUtf8(reportingRunTool(QStringLiteral("pdfinfo"), arguments));
}

int ReportingPdfFile::pages() const
{
    const QString all = info();
    for (const auto &line : all.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:"))) {
            // `Pages:` is six characters long, so `Pages: 12` leaves ` 12`, which is trimmed to
            // 12.
            return line.mid(6).trimmed().toInt();
        }
    }
    return 0;
}

QString ReportingPdfFile::png(int page, int dpi) const
{
    const QString prefix = m_dir.path() + QStringLiteral("/page") + QString::number(page);
    // With -singlefile the tool adds no page number of its own, so page 3 lands exactly in
    // page3.png.
    reportingRunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                                  QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                  QString::number(page), QStringLiteral("-singlefile"), m_path, prefix});
    return prefix + QStringLiteral(".png");
}

} // namespace veltra::test
