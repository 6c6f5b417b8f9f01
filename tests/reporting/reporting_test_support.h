#pragma once

#include "core/reporting/report_types.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable QStrings in assertion messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltra::test {

// Runs a program and answers its standard output; empty when it could not run or failed.
inline QByteArray reportingRunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// A PDF written to a temporary folder for poppler's tools.
class ReportingPdfFile
{
public:
    explicit ReportingPdfFile(const QByteArray &bytes)
    {
        m_path = m_dir.path() + QStringLiteral("/report.pdf");
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }

    const QString &path() const { return m_path; }
    QString folder() const { return m_dir.path(); }

    // pdftotext of pages first..last (all when 0), in layout order, or in the order of the content stream
    // (`raw`, which keeps rotated text whole).
    QString text(int first = 0, int last = 0, bool raw = false) const
    {
        QStringList arguments {raw ? QStringLiteral("-raw") : QStringLiteral("-layout")};
        if (first > 0) {
            arguments << QStringLiteral("-f") << QString::number(first);
        }
        if (last > 0) {
            arguments << QStringLiteral("-l") << QString::number(last);
        }
        arguments << m_path << QStringLiteral("-");
        return QString::fromUtf8(reportingRunTool(QStringLiteral("pdftotext"), arguments));
    }

    QString info(bool meta = false) const
    {
        QStringList arguments;
        if (meta) {
            arguments << QStringLiteral("-meta");
        }
        arguments << m_path;
        return QString::fromUtf8(reportingRunTool(QStringLiteral("pdfinfo"), arguments));
    }

    int pages() const
    {
        const QString all = info();
        for (const auto &line : all.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Pages:"))) {
                return line.mid(6).trimmed().toInt();
            }
        }
        return 0;
    }

    // Page `page` rendered to a PNG at the given resolution; answers the PNG's path.
    QString png(int page, int dpi = 150) const
    {
        const QString prefix = m_dir.path() + QStringLiteral("/page") + QString::number(page);
        reportingRunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
            QString::number(dpi), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
            QString::number(page), QStringLiteral("-singlefile"), m_path, prefix});
        return prefix + QStringLiteral(".png");
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace veltra::test
