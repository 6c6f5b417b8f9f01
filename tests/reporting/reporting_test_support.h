#pragma once

#include "core/reporting/report_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iosfwd>

// Readable QStrings in assertion messages.
void PrintTo(const QString &text, std::ostream *out);

namespace veltra::test {

// Runs a program and answers its standard output; empty when it could not run or failed.
QByteArray reportingRunTool(const QString &program, const QStringList &arguments);

// A PDF written to a temporary folder for poppler's tools.
class ReportingPdfFile
{
public:
    explicit ReportingPdfFile(const QByteArray &bytes);

    const QString &path() const { return m_path; }
    QString folder() const { return m_dir.path(); }

    // pdftotext of pages first..last (all when 0), in layout order, or in the order of the content stream
    // (`raw`, which keeps rotated text whole).
    QString text(int first = 0, int last = 0, bool raw = false) const;

    QString info(bool meta = false) const;

    int pages() const;

    // Page `page` rendered to a PNG at the given resolution; answers the PNG's path.
    QString png(int page, int dpi = 150) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace veltra::test
