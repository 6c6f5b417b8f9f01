/*
 * Builds workbook bytes in memory for the import tests in two ways. xlsxFromWriter lets
 * libxlsxwriter produce an ordinary workbook, while minimalXlsxParts composes the XML parts by
 * hand and zipParts packs them, so a test can change or add parts in between. Both ways write to a
 * temporary directory, read the file back through importReadFile and let the directory vanish on
 * return. A failure to write gives an empty array, so callers should check for that before reading
 * the workbook.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <xlsxwriter.h>
#include <zip.h>

#include <functional>
#include <utility>
#include <vector>

// Workbooks made inside the tests: through the spreadsheet writer, or zipped by hand from XML parts.
namespace veltra::test {

// A file that cannot be opened and an empty file give the same empty result.
inline QByteArray importReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A workbook written by the spreadsheet writer; `build` adds sheets and cells.
inline QByteArray xlsxFromWriter(const std::function<void(lxw_workbook *)> &build, bool constantMemory = false)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("fixture.xlsx")));
    // The options hold a raw pointer into this array, so it has to be a named variable that lives
    // as long as they are used.
    const QByteArray tmp = QFile::encodeName(dir.path());
    lxw_workbook_options options {};
    // In constant memory mode libxlsxwriter flushes each row as it goes, so `build` must then
    // write cells in row order, and strings are stored in the cells instead of the shared table.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *workbook = workbook_new_opt(path.constData(), &options);
    build(workbook);
    // The file is only written here. The call also frees the workbook, even on error, so nothing
    // is left to clean up and `build` must not close it itself.
    if (workbook_close(workbook) != LXW_NO_ERROR) {
        return {};
    }
    return importReadFile(QString::fromLocal8Bit(path));
}

using ZipParts = std::vector<std::pair<QString, QByteArray>>;

// A ZIP archive of the given parts, deflated.
inline QByteArray zipParts(const ZipParts &parts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parts.zip"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        return {};
    }
    // libzip reads the buffers only in zip_close, and the last argument 0 of zip_source_buffer
    // leaves their ownership here. The vector therefore has to live until the archive is closed.
    std::vector<QByteArray> keep;
    keep.reserve(parts.size());
    for (const auto &[name, data] : parts) {
        keep.push_back(data);
        zip_source_t *source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        // A later part with the same name replaces the earlier one, so a test can append a part to
        // override a default.
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    }
    // A failed zip_close leaves the archive open, so it must be discarded to free it.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    return importReadFile(path);
}

// The parts of a one-sheet workbook around the given sheet XML; `prefix` is put before every element
// name (with its namespace declared), `ns` is the main namespace.
inline ZipParts minimalXlsxParts(const QByteArray &sheetData, const QByteArray &sharedStrings = {},
                                 const QByteArray &styles = {}, const QByteArray &workbookPr = {},
                                 const QByteArray &ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                 const QByteArray &relNs
                                 = "http://schemas.openxmlformats.org/officeDocument/2006/relationships")
{
    // The caller's XML has to fit the wrappers. Sheet data, shared strings and workbookPr need the
    // "x:" prefix on their elements, while styles use none, since that root declares a default
    // namespace.
    ZipParts parts;
    // The content type list is empty, so a reader has to find the parts through the relationships.
    parts.emplace_back(QStringLiteral("[Content_Types].xml"),
                       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "content-types\"/>");
    parts.emplace_back(QStringLiteral("_rels/.rels"),
                       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\""
                           + relNs + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\"><Relationship Id=\"rId1\" Type=\""
        + relNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    if (!sharedStrings.isEmpty()) {
        // This target is absolute, while the sheet and styles targets are relative to "xl/", so a
        // reader has to resolve both forms.
        rels += "<Relationship Id=\"rId2\" Type=\"" + relNs + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>";
        parts.emplace_back(QStringLiteral("xl/sharedStrings.xml"),
                           "<?xml version=\"1.0\"?><x:sst xmlns:x=\"" + ns + "\">" + sharedStrings + "</x:sst>");
    }
    // Empty styles leave out both the part and its relationship, as with the shared strings above.
    if (!styles.isEmpty()) {
        rels += "<Relationship Id=\"rId3\" Type=\"" + relNs + "/styles\" Target=\"styles.xml\"/>";
        parts.emplace_back(QStringLiteral("xl/styles.xml"),
                           "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + ns + "\">" + styles + "</styleSheet>");
    }
    rels += "</Relationships>";
    parts.emplace_back(QStringLiteral("xl/_rels/workbook.xml.rels"), rels);
    // The "rId1" here must equal the worksheet relationship's Id above. The attribute prefix is
    // "rel" and not the usual "r", so it can only be resolved through its namespace.
    parts.emplace_back(QStringLiteral("xl/workbook.xml"),
                       "<?xml version=\"1.0\"?><x:workbook xmlns:x=\"" + ns + "\" xmlns:rel=\"" + relNs + "\">"
                           + workbookPr + "<x:sheets><x:sheet name=\"Data\" sheetId=\"1\" rel:id=\"rId1\"/></x:sheets></x:workbook>");
    parts.emplace_back(QStringLiteral("xl/worksheets/sheet1.xml"),
                       "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData>" + sheetData
                           + "</x:sheetData></x:worksheet>");
    return parts;
}

} // namespace veltra::test
