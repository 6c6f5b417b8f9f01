/*
 * Builds the inputs of the plain workbook driver and damages them at random. workbookSeeds zips
 * each part set from xlsxPartSets and adds CSV and compound-document bytes; mutate then turns a
 * seed into a new input, either by damaging an XML part before zipping or by working on finished
 * bytes. The reader byte has to stay in front, because fuzzOne picks the reader from it and passes
 * on only the rest. Random choices come from the caller's generator, and the static part sets are
 * only read.
 */
#pragma once

// Seeds and mutations of the plain fuzz driver: valid workbooks zipped from XML parts, CSV texts and a
// compound-document header, each behind the byte that chooses its reader.
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <zip.h>

#include <utility>
#include <vector>

namespace veltra::fuzz {

using Parts = std::vector<std::pair<QString, QByteArray>>;

// Zips the parts in a temporary directory and reads the file back; the directory is deleted on
// return. Any failure gives an empty array, so the caller's input is then just the reader byte.
inline QByteArray zipOf(const Parts &parts, bool store)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("f.zip")));
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        return {};
    }
    for (const auto &[name, data] : parts) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
        // parts must stay alive and unchanged until then.
        zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        // Stored entries keep the XML as plain bytes in the archive, so later byte edits hit the
        // text itself and not a deflate stream. A negative index means that the entry was not
        // added.
        if (store && index >= 0) {
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
    }
    // The archive is written here. When that fails the handle is still open and has to be released
    // with zip_discard.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wraps the fragments into the parts of a two-sheet workbook. They are pasted in unescaped, so
// they must be valid XML already, and ns and relNs must come from the same flavour of the format.
inline Parts xlsxParts(const QByteArray &sheet, const QByteArray &strings, const QByteArray &styles, const QByteArray &ns,
                       const QByteArray &relNs, const QByteArray &workbookPr)
{
    Parts parts;
    parts.emplace_back(QStringLiteral("_rels/.rels"),
                       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" + relNs
                           + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    // The ids here must match the r:id values in workbook.xml: rId1 is the first sheet, rId4 the
    // second. The styles target is an absolute path while the others are relative to xl/, so both
    // forms occur.
    parts.emplace_back(QStringLiteral("xl/_rels/workbook.xml.rels"),
                       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" + relNs
                           + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + relNs
                           + "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + relNs
                           + "/styles\" Target=\"/xl/styles.xml\"/><Relationship Id=\"rId4\" Type=\"" + relNs
                           + "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>");
    parts.emplace_back(QStringLiteral("xl/workbook.xml"),
                       "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + relNs + "\">" + workbookPr
                           + "<sheets><sheet name=\"Students\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Two\" "
                             "sheetId=\"2\" r:id=\"rId4\"/></sheets></workbook>");
    parts.emplace_back(QStringLiteral("xl/sharedStrings.xml"), "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">" + strings + "</sst>");
    parts.emplace_back(QStringLiteral("xl/styles.xml"), "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + ns + "\">" + styles + "</styleSheet>");
    parts.emplace_back(QStringLiteral("xl/worksheets/sheet1.xml"),
                       "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet + "</sheetData></worksheet>");
    // The only cell is C3, which leaves empty rows and columns before it. Its text has a normal
    // run "x" and a phonetic run "y", which the format keeps apart from the cell text.
    parts.emplace_back(QStringLiteral("xl/worksheets/sheet2.xml"),
                       "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"3\"><c r=\"C3\" t=\"inlineStr\">"
                       "<is><r><t>x</t></r><rPh><t>y</t></rPh></is></c></row></sheetData></worksheet>");
    return parts;
}

// Built once, on the first call, and shared afterwards; callers must copy a set before changing
// it, as mutate does.
inline const std::vector<Parts> &xlsxPartSets()
{
    static const std::vector<Parts> sets = [] {
        const QByteArray transitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
        const QByteArray transitionalRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        const QByteArray strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
        const QByteArray strictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
        // Cells refer to these strings by position from 0, so their order matters: 1 is "Student
        // Name", joined from two runs, and 3 is "Asha".
        const QByteArray strings = "<si><t>Admission No</t></si><si><r><t>Student </t></r><r><rPr/><t>Name</t></r></si>"
                                   "<si><t>Class</t></si><si><t>Asha</t></si>";
        // A cell's s attribute is a position in cellXfs: 1 leads to the custom date format 164, 2
        // to the built-in date format 14, and 3 to the elapsed time format 165.
        const QByteArray styles = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy;@\"/><numFmt numFmtId=\"165\" "
                                  "formatCode=\"[h]:mm:ss\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
                                  "<xf numFmtId=\"14\"/><xf numFmtId=\"165\"/></cellXfs>";
        // Cells without r follow the previous one, so the third cell of row 1 is C1. The value
        // 45000.5 is noon on 2023-03-15, or on 2027-03-16 in the set with date1904; 0.25 as
        // elapsed time is 6:00:00.
        const QByteArray sheet = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c>"
                                 "</row><row r=\"2\"><c r=\"A2\"><v>123456789012</v></c><c r=\"B2\" t=\"s\"><v>3</v></c>"
                                 "<c r=\"C2\" s=\"1\"><v>45000.5</v></c><c s=\"2\"><v>1</v></c><c s=\"3\"><v>0.25</v></c>"
                                 "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c><c t=\"str\"><f>A1</f><v>x</v></c>"
                                 "<c t=\"d\"><v>2024-03-05T10:00:00</v></c></row><row><c t=\"inlineStr\"><is><t>i</t></is></c></row>";
        return std::vector<Parts> {
            xlsxParts(sheet, strings, styles, transitional, transitionalRel, "<workbookPr/>"),
            xlsxParts(sheet, strings, styles, strict, strictRel, "<workbookPr date1904=\"true\"/>"),
            xlsxParts("<row><c><v>1</v></c></row>", "", "", transitional, transitionalRel, ""),
        };
    }();
    return sets;
}

inline QByteArray withReader(char reader, const QByteArray &file)
{
    // The count-and-character constructor keeps a zero reader byte; as a C string it would be
    // empty.
    return QByteArray(1, reader) + file;
}

inline std::vector<QByteArray> workbookSeeds()
{
    std::vector<QByteArray> seeds;
    for (const Parts &parts : xlsxPartSets()) {
        seeds.push_back(withReader('\0', zipOf(parts, false)));
        seeds.push_back(withReader('\0', zipOf(parts, true)));
    }
    // Covers a byte order mark, a comma and a line break inside quotes, and doubled quotes, which
    // stand for say "hi". The escape \xBF ends where it does only because N is not a hex digit.
    seeds.push_back(withReader('\1', "\xEF\xBB\xBFName,Class\r\n\"Rao, Asha\",5\n\"two\nlines\",\"say \"\"hi\"\"\"\r\n"));
    // Plain LF line ends, a row of empty fields, a field that is a single quote character, UTF-8
    // letters, and no line break at the end.
    seeds.push_back(withReader('\1', "a,b,c\n,,\n\"\"\"\"\n\xC3\xA9t\xC3\xA9,x"));
    // The 8 signature bytes and 504 zeros fill the 512-byte header, so the following bytes start
    // right behind it.
    seeds.push_back(withReader('\2', QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0')
                                         + QByteArray::fromHex("FEFF0900") + QByteArray(1024, '\xFF')));
    return seeds;
}

// Makes one to four random edits and stops early once nothing is left. It knows nothing of the
// reader byte, so callers pass only what may be damaged.
inline QByteArray mutateBytes(QByteArray bytes, QRandomGenerator &random)
{
    const int steps = 1 + int(random.bounded(4));
    for (int s = 0; s < steps && !bytes.isEmpty(); ++s) {
        const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
        switch (random.bounded(6)) {
        case 0:
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
            break;
        case 1:
            bytes.truncate(at);
            break;
        case 2:
            bytes.insert(at, QByteArray(1 + int(random.bounded(16)), char(random.bounded(256))));
            break;
        case 3: {
            const qsizetype length = std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(64));
            // Inserts up to eight copies of a slice of at most 64 bytes, so one step adds no more
            // than 512 bytes.
            bytes.insert(at, bytes.mid(at, length).repeated(1 + int(random.bounded(8))));
            break;
        }
        case 4: {
            // A size or offset field of a header made 0, all ones or huge.
            static const quint32 values[] = {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 1u, 0x10000u};
            const quint32 v = values[random.bounded(5)];
            // Writes the value lowest byte first, so 0x10000 becomes 00 00 01 00. Near the end
            // only the bytes that exist are overwritten and the length stays the same.
            for (int k = 0; k < 4 && at + k < bytes.size(); ++k) {
                bytes[at + k] = char((v >> (8 * k)) & 0xFF);
            }
            break;
        }
        default:
            bytes.remove(at, std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(32)));
            break;
        }
    }
    return bytes;
}

// A mutated input: the bytes of a seed, or a workbook whose XML parts were mutated before zipping (so that
// the parser, not only the archive checks, sees damaged text).
inline QByteArray mutate(const QByteArray &seed, const std::vector<QByteArray> &seeds, QRandomGenerator &random)
{
    // Damaged parts and splices get a quarter of the draws each; the other half goes to byte edits
    // of the seed.
    switch (random.bounded(4)) {
    case 0: {
        const auto &sets = xlsxPartSets();
        // A copy, because the shared sets must stay intact for later rounds. This branch does not
        // use the seed at all.
        Parts parts = sets[random.bounded(quint32(sets.size()))];
        auto &part = parts[random.bounded(quint32(parts.size()))];
        part.second = mutateBytes(part.second, random);
        return withReader('\0', zipOf(parts, true));
    }
    case 1: {
        const QByteArray &other = seeds[random.bounded(quint32(seeds.size()))];
        // The cut is at least 1, so the seed's reader byte survives: a seed of 5 bytes is cut
        // after 1 to 4 of them. The size tests keep bounded() from being called with 0.
        const qsizetype cut = seed.size() > 1 ? 1 + qsizetype(random.bounded(quint32(seed.size() - 1))) : seed.size();
        const qsizetype from = other.size() > 1 ? qsizetype(random.bounded(quint32(other.size()))) : 0;
        return seed.left(cut) + other.mid(from);
    }
    default: {
        // The first byte is set aside so that the edits cannot switch the reader. Even if they
        // remove everything else, one byte remains and the reader gets an empty file.
        QByteArray bytes = mutateBytes(seed.mid(1), random);
        return seed.left(1) + bytes;
    }
    }
}

} // namespace veltra::fuzz
