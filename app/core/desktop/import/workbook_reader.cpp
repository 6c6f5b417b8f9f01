/*
 * Reads an .xlsx workbook from memory into sheets of typed cells, and picks the reader for a file
 * by its extension. An .xlsx file is opened as a ZIP archive; its relationships lead to the
 * workbook part, which lists the sheets, and the shared strings and date styles are loaded before
 * the first sheet because cells refer to them by index. Budgets for inflated XML, memory and cells
 * run across the whole workbook, while the row limit applies to each sheet. Inner functions report
 * trouble by throwing, and the public entry turns that into an error text without sheets.
 */
#include "core/desktop/import/workbook_reader.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <zip.h>

#include <cmath>
#include <memory>
#include <optional>

namespace veltra::desktop {

WorkbookCell WorkbookCell::textCell(QString value)
{
    WorkbookCell cell;
    cell.kind = Kind::Text;
    cell.text = std::move(value);
    return cell;
}

WorkbookCell WorkbookCell::numberCell(double value)
{
    WorkbookCell cell;
    cell.kind = Kind::Number;
    cell.number = value;
    return cell;
}

WorkbookCell WorkbookCell::booleanCell(bool value)
{
    WorkbookCell cell;
    cell.kind = Kind::Boolean;
    cell.boolean = value;
    return cell;
}

// Keeps the serial beside the text, so the number the date came from is not lost.
WorkbookCell WorkbookCell::dateCell(QString isoText, double serial)
{
    WorkbookCell cell;
    cell.kind = Kind::Date;
    cell.text = std::move(isoText);
    cell.number = serial;
    return cell;
}

// Gives "yyyy-MM-dd", with a time added when there is one: in the 1900 system 45292 is
// "2024-01-01" and 45292.5 is "2024-01-01 12:00:00". An empty result means that the number is no
// date in the chosen system, and the caller then keeps it as a number.
QString WorkbookReader::serialDateText(double serial, bool date1904)
{
    // 9999-12-31 in the 1900 system; the 1904 system counts 1462 days fewer.
    const double last = date1904 ? 2957003.0 : 2958465.0;
    // The upper test allows fractions within the last day. In the 1900 system values below 1 are
    // refused, so a bare time such as 0.5 is not turned into a date; the 1904 system starts at 0.
    if (!std::isfinite(serial) || serial < (date1904 ? 0.0 : 1.0) || serial >= last + 1) {
        return {};
    }
    auto day = qint64(std::floor(serial));
    qint64 seconds = std::llround((serial - double(day)) * 86400.0);
    // Rounding to whole seconds can reach the next midnight: a fraction of 0.999999 is 86399.9
    // seconds and rounds to 86400, which is not a valid time of day.
    if (seconds >= 86400) {
        ++day;
        seconds = 0;
    }
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(day);
    } else if (day < 60) {
        // Serial 1 is 1900-01-01; 60 is the 29 February 1900 that the format counts but that never was.
        date = QDate(1899, 12, 31).addDays(day);
    } else if (day == 60) {
        // Shares its date with serial 59, as the day it names does not exist.
        date = QDate(1900, 2, 28);
    } else {
        // The base is one day earlier than above to make up for the day that never was: serial 61
        // gives 1900-03-01.
        date = QDate(1899, 12, 30).addDays(day);
    }
    // Needed although the range was checked: rounding up in the last second of 9999 moves the date
    // into the year 10000.
    if (!date.isValid() || date.year() > 9999) {
        return {};
    }
    QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (seconds != 0) {
        text += QLatin1Char(' ') + QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("HH:mm:ss"));
    }
    return text;
}

namespace {

// ---- ZIP access ---------------------------------------------------------------------------------------

struct XlsxZipCloser
{
    // Discarding closes the archive without trying to write anything back.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

struct XlsxFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// Carries the text the user sees. It does not derive from std::exception, so a handler has to name
// this type to catch it.
class XlsxError
{
public:
    explicit XlsxError(QString message)
        : text(std::move(message))
    {
    }
    QString text;
};

const QString kXlsxNotZip = QStringLiteral(
    "The file is not a valid Excel workbook (.xlsx): it is not a ZIP archive, or the archive is incomplete.");

QString xlsxTooLargeText(const WorkbookLimits &limits)
{
    return QStringLiteral("The workbook is too large to import: its sheets hold more than %1 MiB of XML.")
        .arg(limits.maxXmlBytes / (1024 * 1024));
}

QString xlsxMemoryText(const WorkbookLimits &limits)
{
    return QStringLiteral("The workbook needs more than %1 MB to read.").arg(limits.maxMemoryBytes / (1024 * 1024));
}

// The memory a workbook being read takes, charged before it is taken.
class XlsxMemory
{
public:
    explicit XlsxMemory(const WorkbookLimits &limits)
        : m_limits(limits)
    {
    }
    // A running total that is never reduced, so it covers everything charged for the workbook and
    // not only what is held at the moment. Callers charge before they allocate, which stops an
    // oversized file before the memory is taken.
    void charge(qint64 bytes)
    {
        m_used += bytes;
        if (m_used > m_limits.maxMemoryBytes) {
            throw XlsxError(xlsxMemoryText(m_limits));
        }
    }

private:
    // Held by reference, so the limits must outlive this object.
    const WorkbookLimits &m_limits;
    qint64 m_used = 0;
};

// One part inflated as it is read, its bytes counted against the XML budget. A failure ends the stream;
// the reader of the part asks afterwards why it ended.
class XlsxPartDevice : public QIODevice
{
public:
    // Takes over the open part and closes it in the destructor. `used` is the archive's own
    // counter, so the archive must outlive the device.
    XlsxPartDevice(zip_file_t *file, qint64 &used, qint64 limit)
        : m_file(file)
        , m_used(used)
        , m_limit(limit)
    {
        open(QIODevice::ReadOnly);
    }
    ~XlsxPartDevice() override { zip_fclose(m_file); }

    bool isSequential() const override { return true; }
    bool overBudget() const { return m_overBudget; }
    const QString &failure() const { return m_failure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Once the stream has failed it stays failed; reading on would blur the reason kept for
        // XlsxArchive::check().
        if (m_overBudget || !m_failure.isEmpty()) {
            return -1;
        }
        const zip_int64_t got = zip_fread(m_file, data, zip_uint64_t(maxSize));
        if (got < 0) {
            m_failure = QString::fromUtf8(zip_file_strerror(m_file));
            return -1;
        }
        // Counts inflated bytes, not the compressed size, so a small file that unpacks to a huge
        // one is stopped as it grows.
        m_used += got;
        if (m_used > m_limit) {
            m_overBudget = true;
            return -1;
        }
        return got;
    }
    // QIODevice demands this override; the device is only ever opened for reading.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *m_file;
    qint64 &m_used;
    qint64 m_limit;
    bool m_overBudget = false;
    QString m_failure;
};

class XlsxArchive
{
public:
    XlsxArchive(const QByteArray &bytes, const WorkbookLimits &limits)
        : m_limits(limits)
    {
        zip_error_t error;
        zip_error_init(&error);
        // The zero tells libzip not to free the buffer. It is not copied either, so the caller's
        // bytes must stay alive and unchanged as long as the archive is in use.
        zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            throw XlsxError(kXlsxNotZip);
        }
        zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (!archive) {
            // The source passes to the archive only when opening succeeds; after a failure it
            // still has to be freed here.
            zip_source_free(source);
            throw XlsxError(kXlsxNotZip);
        }
        // Ownership is taken before the next check, so the throw below still closes the archive.
        m_archive.reset(archive);
        // An empty buffer opens as an empty archive.
        if (zip_get_num_entries(archive, 0) <= 0) {
            throw XlsxError(kXlsxNotZip);
        }
    }

    bool has(const QString &name) const { return locate(name) >= 0; }

    // The part as a stream; throws when it is missing or past the XML budget. The device reports later
    // failures through check().
    std::unique_ptr<XlsxPartDevice> stream(const QString &name)
    {
        const zip_int64_t index = locate(name);
        if (index < 0) {
            throw XlsxError(QStringLiteral("The workbook is damaged: the part \"%1\" is missing.").arg(name));
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size the archive declares is checked first, to refuse a large part without inflating
        // it. That size may be absent or untrue, so the device counts the real bytes as well. The
        // subtraction cannot go below zero before the unsigned cast, because going past the budget
        // ends the reading of the workbook.
        if (zip_stat_index(m_archive.get(), zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > zip_uint64_t(m_limits.maxXmlBytes - m_used)) {
            throw XlsxError(xlsxTooLargeText(m_limits));
        }
        zip_file_t *file = zip_fopen_index(m_archive.get(), zip_uint64_t(index), 0);
        if (!file) {
            throw damaged(name, QString::fromUtf8(zip_strerror(m_archive.get())));
        }
        return std::make_unique<XlsxPartDevice>(file, m_used, m_limits.maxXmlBytes);
    }

    // Why a stream ended early, when it did.
    void check(const QString &name, const XlsxPartDevice &device) const
    {
        // Call this once the XML loop has ended and before xlsxCheck(): a stream that was cut off
        // also looks like malformed XML, and this reports the actual cause.
        if (device.overBudget()) {
            throw XlsxError(xlsxTooLargeText(m_limits));
        }
        if (!device.failure().isEmpty()) {
            throw damaged(name, device.failure());
        }
    }

    // The inflated part; throws when it is missing, damaged or past the XML budget.
    QByteArray read(const QString &name)
    {
        // For parts that are wanted whole, such as relationships and styles. Shared strings and
        // sheets can be far larger and go through stream().
        const zip_int64_t index = locate(name);
        if (index < 0) {
            throw XlsxError(
                QStringLiteral("The workbook is damaged: the part \"%1\" is missing.").arg(name));
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive.get(), zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > zip_uint64_t(m_limits.maxXmlBytes - m_used)) {
            throw XlsxError(xlsxTooLargeText(m_limits));
        }
        std::unique_ptr<zip_file_t, XlsxFileCloser> file(zip_fopen_index(m_archive.get(), zip_uint64_t(index), 0));
        if (!file) {
            throw damaged(name, QString::fromUtf8(zip_strerror(m_archive.get())));
        }
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
            if (got < 0) {
                throw damaged(name, QString::fromUtf8(zip_file_strerror(file.get())));
            }
            if (got == 0) {
                break;
            }
            // Draws on the same counter as the streams, so the budget holds for the sum of the
            // parts read.
            m_used += got;
            if (m_used > m_limits.maxXmlBytes) {
                throw XlsxError(xlsxTooLargeText(m_limits));
            }
            data.append(buffer, qsizetype(got));
        }
        return data;
    }

private:
    static XlsxError damaged(const QString &name, const QString &reason)
    {
        return XlsxError(
            QStringLiteral("The workbook is damaged: the part \"%1\" cannot be read (%2).").arg(name, reason));
    }

    zip_int64_t locate(const QString &name) const
    {
        // Part names are compared without regard to case. A negative result means that there is no
        // such part.
        return zip_name_locate(m_archive.get(), name.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    std::unique_ptr<zip_t, XlsxZipCloser> m_archive;
    WorkbookLimits m_limits;
    qint64 m_used = 0;
};

// ---- XML helpers -------------------------------------------------------------------------------------

XlsxError xlsxBadXml(const QString &part, const QXmlStreamReader &xml)
{
    return XlsxError(QStringLiteral("The workbook is damaged: the part \"%1\" is not well-formed XML (%2).")
                         .arg(part, xml.errorString()));
}

void xlsxCheck(const QString &part, const QXmlStreamReader &xml)
{
    if (xml.hasError()) {
        throw xlsxBadXml(part, xml);
    }
}

// The value of the attribute with this local name, whatever its prefix; `namespaced` asks for one that
// belongs to a namespace (the relationship id "r:id" next to a plain "id").
QString xlsxAttribute(const QXmlStreamReader &xml, QLatin1String name, bool namespaced = false)
{
    for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        // Returns an empty text both for a missing attribute and for an empty one; callers here
        // treat the two alike.
        if (attribute.name() == name && (!namespaced || !attribute.namespaceUri().isEmpty())) {
            return attribute.value().toString();
        }
    }
    return {};
}

// The text of every <t> below the current element (rich-text runs joined), phonetic runs left out. Ends on
// the element's end tag.
QString xlsxRunText(QXmlStreamReader &xml)
{
    QString text;
    // Counts the current element as level one, so the loop ends on its own end tag. The runs "An"
    // and "na" give "Anna".
    int depth = 1;
    int phonetic = 0;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (xml.name() == QLatin1String("rPh")) {
                ++phonetic;
            } else if (xml.name() == QLatin1String("t") && phonetic == 0) {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                // readElementText() has already consumed the end tag of the element, so the level
                // opened for it is closed by hand. Without this the loop would run on past the
                // element.
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == QLatin1String("rPh")) {
                --phonetic;
            }
        }
    }
    return text;
}

// A relationship target made a part name: relative to the folder of the part that names it, or from the
// archive root when it starts with "/". Empty when it leaves the archive.
QString xlsxResolveTarget(const QString &sourcePart, const QString &target)
{
    // From "xl/workbook.xml", the target "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml" and "../docs/a.xml" becomes "docs/a.xml".
    QString path = target;
    if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    } else {
        const qsizetype slash = sourcePart.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            path = sourcePart.left(slash + 1) + path;
        }
    }
    // Dots are resolved first, so the test below sees whether the path really climbs above the
    // root.
    path = QDir::cleanPath(path);
    if (path.startsWith(QLatin1String("..")) || path.startsWith(QLatin1Char('/')) || path.isEmpty()) {
        return {};
    }
    return path;
}

// The relationships file of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
QString xlsxRelsPath(const QString &part)
{
    // Works for the package itself too: an empty part name has no slash and gives "_rels/.rels".
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

struct XlsxRelationship
{
    QString type;
    QString target;
};

// Relationship id -> (type, resolved target). Internal targets only.
QHash<QString, XlsxRelationship> xlsxReadRelationships(XlsxArchive &archive, const QString &sourcePart)
{
    QHash<QString, XlsxRelationship> result;
    const QString relsPath = xlsxRelsPath(sourcePart);
    // A part without a relationships file is normal and gives an empty table, not an error.
    if (!archive.has(relsPath)) {
        return result;
    }
    QXmlStreamReader xml(archive.read(relsPath));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")) {
            if (xlsxAttribute(xml, QLatin1String("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive)
                == 0) {
                // External targets lie outside the archive, so there is no part to read for them.
                continue;
            }
            const QString target = xlsxResolveTarget(sourcePart, xlsxAttribute(xml, QLatin1String("Target")));
            if (!target.isEmpty()) {
                // When an id occurs twice the later entry replaces the earlier one.
                result.insert(xlsxAttribute(xml, QLatin1String("Id")),
                              {xlsxAttribute(xml, QLatin1String("Type")), target});
            }
        }
    }
    xlsxCheck(relsPath, xml);
    return result;
}

bool xlsxTypeIs(const QString &type, QLatin1String suffix)
{
    // Compares the last segment of the type only, so types with different leading parts are
    // recognised alike. The slash keeps a longer word with the same ending from matching.
    return type.endsWith(QLatin1Char('/') + QString(suffix));
}

// ---- styles ------------------------------------------------------------------------------------------

bool xlsxBuiltInDateFormat(int id)
{
    // The gaps are deliberate: ids 18 to 21 and 45 to 47 show times or durations without a date,
    // and numbers in those styles stay numbers.
    return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36)
        || (id >= 50 && id <= 58);
}

// A number format shows a date when its first section names a year, a day, or a month without hours or
// seconds (so "mm:ss" stays a duration). Quoted text, escaped characters and [..] sections do not count.
bool xlsxCustomDateFormat(const QString &code)
{
    // The letters are gathered first and judged at the end, because an "m" means month or minute
    // depending on what stands with it.
    bool year = false;
    bool day = false;
    bool month = false;
    bool hour = false;
    bool second = false;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (quoted) {
            quoted = c != QLatin1Char('"');
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // The character after a backslash, underscore or asterisk is literal, a width or a
            // fill, so it is skipped and cannot count as a date letter.
            ++i;
        } else if (c == QLatin1Char('[')) {
            // Brackets hold colours and conditions: the "d" in "[Red]0.00" must not make a day. An
            // unclosed bracket ends the scan with what has been found so far.
            const qsizetype close = code.indexOf(QLatin1Char(']'), i);
            if (close < 0) {
                break;
            }
            i = close;
        } else if (c == QLatin1Char(';')) {
            break;
        } else {
            switch (c.toLower().unicode()) {
            case 'y':
                year = true;
                break;
            case 'd':
                day = true;
                break;
            case 'm':
                month = true;
                break;
            case 'h':
                hour = true;
                break;
            case 's':
                second = true;
                break;
            default:
                break;
            }
        }
    }
    // "mmm" is a date, "h:mm" is not, and "yyyy-mm-dd hh:mm" is one through its year and day.
    return year || day || (month && !hour && !second);
}

// For each cell style index: whether numbers of that style are dates.
std::vector<bool> xlsxReadDateStyles(XlsxArchive &archive, const QString &part)
{
    // Stays empty when the workbook has no styles part; numbers then remain plain numbers.
    std::vector<bool> dateStyles;
    if (part.isEmpty() || !archive.has(part)) {
        return dateStyles;
    }
    QHash<int, bool> customDates;
    QXmlStreamReader xml(archive.read(part));
    // "xf" elements also occur in other lists of this part, but a cell's style index counts only
    // those inside "cellXfs".
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("numFmt")) {
                // Relies on the number formats standing ahead of "cellXfs" in the part, since the
                // styles look them up as they are read.
                customDates.insert(xlsxAttribute(xml, QLatin1String("numFmtId")).toInt(),
                                   xlsxCustomDateFormat(xlsxAttribute(xml, QLatin1String("formatCode"))));
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                const int id = xlsxAttribute(xml, QLatin1String("numFmtId")).toInt();
                const auto custom = customDates.constFind(id);
                // One entry is pushed per "xf", dates or not, because the position is the index
                // cells use. A format defined in the file takes precedence over the built-in
                // meaning of its id.
                dateStyles.push_back(custom != customDates.cend() ? *custom : xlsxBuiltInDateFormat(id));
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    xlsxCheck(part, xml);
    return dateStyles;
}

// The shared-string table, kept in chunks so that a long table never moves all its strings at once.
class XlsxSharedStrings
{
public:
    static constexpr size_t kChunk = 65536;

    size_t size() const { return m_size; }
    // Does not check the index; callers compare it with size() first. Index 70000 lies in chunk 1
    // at place 4464.
    const QString &at(size_t index) const { return m_chunks[index / kChunk][index % kChunk]; }
    void push(QString text)
    {
        // A full chunk is left as it is and a new one is opened with its room reserved, so strings
        // already stored are not moved one by one.
        if (m_size % kChunk == 0) {
            m_chunks.emplace_back();
            m_chunks.back().reserve(kChunk);
        }
        m_chunks.back().push_back(std::move(text));
        ++m_size;
    }

private:
    std::vector<std::vector<QString>> m_chunks;
    size_t m_size = 0;
};

// The memory of a text held by a QString: its header and characters, none for an empty one.
qint64 xlsxTextBytes(const QString &text)
{
    // An estimate for the memory budget: "Anna" counts as 32 + 8 = 40 bytes.
    return text.isEmpty() ? 0 : 32 + 2 * qint64(text.size());
}

// Entries are stored in file order, and empty ones are kept, since cells name a string by its
// position. A workbook without this part gives an empty table.
XlsxSharedStrings xlsxReadSharedStrings(XlsxArchive &archive, const QString &part, XlsxMemory &memory)
{
    XlsxSharedStrings strings;
    if (part.isEmpty() || !archive.has(part)) {
        return strings;
    }
    const auto device = archive.stream(part);
    QXmlStreamReader xml(device.get());
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
            QString text = xlsxRunText(xml);
            // Each entry costs its slot of the table whatever its text, so a table of millions of empty
            // entries is charged for what it takes.
            memory.charge(qint64(sizeof(QString)) + xlsxTextBytes(text));
            strings.push(std::move(text));
        }
    }
    // Asked before the XML check, so that a budget or ZIP failure is not reported as bad XML.
    archive.check(part, *device);
    xlsxCheck(part, xml);
    return strings;
}

// ---- sheets ------------------------------------------------------------------------------------------

struct XlsxCellRef
{
    qint64 column = -1; // 0-based
    qint64 row = -1;    // 0-based
};

// "BC12" -> column 54, row 11; either part may be missing. Columns past XFD and malformed texts give -1.
XlsxCellRef xlsxParseRef(const QString &ref)
{
    XlsxCellRef result;
    qsizetype i = 0;
    qint64 column = 0;
    // Only ASCII letters count as a column, with A as 1 and Z as 26: "BC" is 2 * 26 + 3 = 55,
    // which is 54 counted from 0.
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        column = column * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        // Tested inside the loop, so a long run of letters is refused before the number can
        // overflow.
        if (column > 16384) {
            return {};
        }
        ++i;
    }
    if (i > 0) {
        result.column = column - 1;
    }
    if (i < ref.size()) {
        bool ok = false;
        // Whatever follows the letters must be a number as a whole: "A1B" and "A0" are both
        // malformed, while "7" alone gives a row without a column.
        const qint64 row = ref.mid(i).toLongLong(&ok);
        if (!ok || row < 1) {
            return {};
        }
        result.row = row - 1;
    }
    return result;
}

// What the cells of the sheets have in common. The counter and the memory total are references, so
// usage adds up from sheet to sheet. The objects it refers to must outlive it.
struct XlsxSheetContext
{
    const XlsxSharedStrings &sharedStrings;
    const std::vector<bool> &dateStyles;
    bool date1904 = false;
    const WorkbookLimits &limits;
    qint64 &cellsUsed;
    XlsxMemory &memory;
};

QString xlsxIsoDateText(const QString &value)
{
    // "2024-03-05T08:30:00" becomes "2024-03-05 08:30:00". A time of midnight is left out, which
    // gives the same form as serialDateText().
    QDateTime dateTime = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!dateTime.isValid()) {
        const QDate date = QDate::fromString(value, Qt::ISODate);
        return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
    QString text = dateTime.date().toString(QStringLiteral("yyyy-MM-dd"));
    if (dateTime.time() != QTime(0, 0)) {
        text += dateTime.time().toString(QStringLiteral(" HH:mm:ss"));
    }
    return text;
}

// The type attribute decides how the value is read; a cell without a known type is taken as a
// number, with its style deciding whether it is a date. Values that do not parse fall back to
// text, so what was written is not lost.
WorkbookCell xlsxMakeCell(const XlsxSheetContext &context, const QString &type, int style, const QString &value,
                          const QString &inlineText, bool hasInline)
{
    if (type == QLatin1String("s")) {
        bool ok = false;
        const qint64 index = value.trimmed().toLongLong(&ok);
        // An index outside the string table yields an absent cell and does not fail the import.
        if (!ok || index < 0 || index >= qint64(context.sharedStrings.size())) {
            return {};
        }
        // The cell shares the table's text: it costs no more characters.
        return WorkbookCell::textCell(context.sharedStrings.at(size_t(index)));
    }
    if (type == QLatin1String("inlineStr")) {
        return hasInline ? WorkbookCell::textCell(inlineText) : WorkbookCell::textCell(value);
    }
    // Error values such as "#N/A" stay as text at this stage.
    if (type == QLatin1String("str") || type == QLatin1String("e")) {
        return WorkbookCell::textCell(value);
    }
    if (type == QLatin1String("b")) {
        const QString v = value.trimmed();
        return WorkbookCell::booleanCell(v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
    }
    if (type == QLatin1String("d")) {
        const QString iso = xlsxIsoDateText(value.trimmed());
        return iso.isEmpty() ? WorkbookCell::textCell(value) : WorkbookCell::dateCell(iso);
    }
    // A cell that has only formatting becomes absent, so it takes no place and does not count
    // towards the cell limit.
    if (value.trimmed().isEmpty()) {
        return hasInline ? WorkbookCell::textCell(inlineText) : WorkbookCell {};
    }
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    // Covers texts that are no number as well as infinity and NaN, which therefore never reach the
    // date conversion.
    if (!ok || !std::isfinite(number)) {
        return WorkbookCell::textCell(value);
    }
    // The style index comes from the file and may point past the table, so it is checked before
    // use.
    if (style >= 0 && size_t(style) < context.dateStyles.size() && context.dateStyles[size_t(style)]) {
        const QString date = WorkbookReader::serialDateText(number, context.date1904);
        // No date text means that the serial is out of range, for example a bare time under a date
        // format; the plain number is kept.
        if (!date.isEmpty()) {
            return WorkbookCell::dateCell(date, number);
        }
    }
    return WorkbookCell::numberCell(number);
}

void xlsxPlace(WorkbookSheet &sheet, const XlsxSheetContext &context, qint64 row, qint64 column, WorkbookCell cell,
               bool sharedText = false)
{
    // Comes before the test for an absent cell on purpose: xlsxReadSheet() calls this with an
    // empty cell for each row element, so rows without content are held to the limit too. The row
    // counts from 0, so with a limit of 100 the row 99 still passes.
    if (row >= context.limits.maxRows) {
        throw XlsxError(QStringLiteral("The workbook is too large to import: the sheet \"%1\" has more than %2 rows.")
                            .arg(sheet.name)
                            .arg(context.limits.maxRows));
    }
    if (cell.isAbsent()) {
        return;
    }
    if (qint64(sheet.rows.size()) <= row) {
        // Room is taken (and charged) before it is used, growing by doubling.
        if (size_t(row) >= sheet.rows.capacity()) {
            // With room for 8 rows, row 8 raises the capacity to 16, while row 40 raises it
            // straight to 41. Only the added room is charged.
            const size_t capacity = std::max(size_t(row) + 1, 2 * sheet.rows.capacity());
            context.memory.charge(qint64(capacity - sheet.rows.capacity()) * qint64(sizeof(WorkbookRow)));
            sheet.rows.reserve(capacity);
        }
        // Rows in between are created empty, which keeps a row's position in the vector equal to
        // its number in the sheet minus one.
        sheet.rows.resize(size_t(row + 1));
    }
    WorkbookRow &cells = sheet.rows[size_t(row)];
    if (qint64(cells.size()) <= column) {
        if (size_t(column) >= cells.capacity()) {
            // A row holds every cell up to its last one: a lone cell far to the right costs the whole row.
            const size_t capacity = std::max(size_t(column) + 1, std::min<size_t>(2 * cells.capacity(), 16384));
            context.memory.charge(qint64(capacity - cells.capacity()) * qint64(sizeof(WorkbookCell)));
            cells.reserve(capacity);
        }
        cells.resize(size_t(column + 1));
    }
    // Counts a place when it is first filled. A second cell for the same place replaces the first
    // and is not counted again.
    if (cells[size_t(column)].isAbsent()) {
        ++context.cellsUsed;
        if (context.cellsUsed > context.limits.maxCells) {
            throw XlsxError(QStringLiteral("The workbook is too large to import: it holds more than %1 cells.")
                                .arg(context.limits.maxCells));
        }
    }
    // Texts from the shared table were charged when the table was read.
    if (!sharedText) {
        context.memory.charge(xlsxTextBytes(cell.text));
    }
    cells[size_t(column)] = std::move(cell);
}

// Walks the sheet as a stream and keeps a current row and a next column, because both row numbers
// and cell references may be left out. After a cell "C5", a cell without a reference goes to D5.
void xlsxReadSheet(XlsxArchive &archive, const QString &part, const XlsxSheetContext &context, WorkbookSheet &sheet)
{
    const auto device = archive.stream(part);
    QXmlStreamReader xml(device.get());
    qint64 row = -1;
    qint64 nextColumn = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("row")) {
            const QString r = xlsxAttribute(xml, QLatin1String("r"));
            // A row without a number follows the previous one; starting from -1 makes the first
            // such row 0.
            if (r.isEmpty()) {
                ++row;
            } else {
                bool ok = false;
                const qint64 number = r.toLongLong(&ok);
                if (!ok || number < 1) {
                    throw XlsxError(QStringLiteral("The workbook is damaged: the part \"%1\" names row \"%2\".")
                                        .arg(part, r));
                }
                row = number - 1;
            }
            // Places nothing; the call only applies the row limit.
            xlsxPlace(sheet, context, row, 0, {});
            nextColumn = 0;
        } else if (xml.name() == QLatin1String("c")) {
            const XlsxCellRef ref = xlsxParseRef(xlsxAttribute(xml, QLatin1String("r")));
            const bool hasRef = !xlsxAttribute(xml, QLatin1String("r")).isEmpty();
            // A reference that is present but gives no column is malformed, or holds only digits.
            // Placing such a cell by guess could shift data into another column, so reading stops.
            if (hasRef && ref.column < 0) {
                throw XlsxError(QStringLiteral("The workbook is damaged: the part \"%1\" names the cell \"%2\".")
                                    .arg(part, xlsxAttribute(xml, QLatin1String("r"))));
            }
            // The cell's own reference outranks the row element around it. The lower bound covers
            // a cell that comes before any row element.
            const qint64 cellRow = ref.row >= 0 ? ref.row : std::max<qint64>(row, 0);
            const qint64 column = ref.column >= 0 ? ref.column : nextColumn;
            // References are already limited by xlsxParseRef(), so this catches cells without one
            // that run on past the last column.
            if (column >= 16384) {
                throw XlsxError(QStringLiteral("The workbook is damaged: the part \"%1\" has a row wider than 16384 columns.")
                                    .arg(part));
            }
            const QString type = xlsxAttribute(xml, QLatin1String("t"));
            bool styleOk = false;
            int style = xlsxAttribute(xml, QLatin1String("s")).toInt(&styleOk);
            if (!styleOk) {
                style = 0;
            }
            QString value;
            QString inlineText;
            bool hasInline = false;
            int depth = 1;
            // Each child is consumed with its end tag by one of the branches, so the next end tag
            // seen here is the cell's own.
            while (depth > 0 && !xml.atEnd()) {
                const auto token = xml.readNext();
                if (token == QXmlStreamReader::StartElement) {
                    if (xml.name() == QLatin1String("v")) {
                        value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    } else if (xml.name() == QLatin1String("is")) {
                        inlineText = xlsxRunText(xml);
                        hasInline = true;
                    } else {
                        // Other children, such as the formula, are passed over; the value used for
                        // a formula cell is the result stored beside it.
                        xml.skipCurrentElement();
                    }
                } else if (token == QXmlStreamReader::EndElement) {
                    --depth;
                }
            }
            // Moves on even when the cell turns out absent, so later cells without a reference
            // keep their right place.
            row = cellRow;
            nextColumn = column + 1;
            xlsxPlace(sheet, context, cellRow, column, xlsxMakeCell(context, type, style, value, inlineText, hasInline),
                      type == QLatin1String("s"));
        }
    }
    archive.check(part, *device);
    xlsxCheck(part, xml);
    // Rows that only held absent cells at the end are of no use.
    while (!sheet.rows.empty() && sheet.rows.back().empty()) {
        sheet.rows.pop_back();
    }
}

// The order is fixed by what depends on what: relationships lead to the workbook part, the
// workbook's own relationships lead to the sheets, strings and styles, and the cells come last.
WorkbookReadResult xlsxReadAll(const QByteArray &bytes, const WorkbookLimits &limits)
{
    XlsxArchive archive(bytes, limits);

    QString workbookPart;
    for (const auto &rel : xlsxReadRelationships(archive, QString())) {
        if (xlsxTypeIs(rel.type, QLatin1String("officeDocument"))) {
            workbookPart = rel.target;
            break;
        }
    }
    // The usual place of the part serves when the package relationships do not name it.
    if (workbookPart.isEmpty()) {
        workbookPart = QStringLiteral("xl/workbook.xml");
    }
    const QHash<QString, XlsxRelationship> rels = xlsxReadRelationships(archive, workbookPart);

    struct SheetEntry
    {
        QString name;
        QString part;
    };
    std::vector<SheetEntry> entries;
    bool date1904 = false;
    {
        QXmlStreamReader xml(archive.read(workbookPart));
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) {
                continue;
            }
            if (xml.name() == QLatin1String("workbookPr")) {
                const QString v = xlsxAttribute(xml, QLatin1String("date1904")).trimmed();
                date1904 = v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (xml.name() == QLatin1String("sheet")) {
                // Asks for the namespaced id, which is the relationship key; a plain "id" would be
                // a different attribute.
                const auto rel = rels.constFind(xlsxAttribute(xml, QLatin1String("id"), true));
                // Entries that lead to something other than a worksheet, such as a chart sheet,
                // are left out, as are ids without a relationship.
                if (rel != rels.cend() && xlsxTypeIs(rel->type, QLatin1String("worksheet"))) {
                    entries.push_back({xlsxAttribute(xml, QLatin1String("name")), rel->target});
                }
            }
        }
        xlsxCheck(workbookPart, xml);
    }
    if (entries.empty()) {
        throw XlsxError(QStringLiteral("The workbook is damaged: it lists no worksheets."));
    }

    QString sharedStringsPart;
    QString stylesPart;
    for (const auto &rel : rels) {
        if (xlsxTypeIs(rel.type, QLatin1String("sharedStrings"))) {
            sharedStringsPart = rel.target;
        } else if (xlsxTypeIs(rel.type, QLatin1String("styles"))) {
            stylesPart = rel.target;
        }
    }
    XlsxMemory memory(limits);
    const XlsxSharedStrings sharedStrings = xlsxReadSharedStrings(archive, sharedStringsPart, memory);
    const std::vector<bool> dateStyles = xlsxReadDateStyles(archive, stylesPart);

    WorkbookReadResult result;
    // One counter for the whole workbook, outside the loop, so the cell limit applies to the
    // sheets together.
    qint64 cellsUsed = 0;
    const XlsxSheetContext context {sharedStrings, dateStyles, date1904, limits, cellsUsed, memory};
    // Sheets keep the order in which the workbook lists them.
    for (const SheetEntry &entry : entries) {
        WorkbookSheet sheet;
        sheet.name = entry.name;
        xlsxReadSheet(archive, entry.part, context, sheet);
        result.sheets.push_back(std::move(sheet));
    }
    return result;
}

} // namespace

WorkbookReadResult WorkbookReader::readXlsx(const QByteArray &bytes, const WorkbookLimits &limits)
{
    // No workbook error leaves as an exception from here: the caller gets a result with the error
    // text and no sheets, not even those that were read before the failure.
    try {
        return xlsxReadAll(bytes, limits);
    } catch (const XlsxError &error) {
        WorkbookReadResult result;
        result.error = error.text;
        // The memory budget is an estimate, so a real allocation failure is still possible and is
        // reported in the same way.
        return result;
    } catch (const std::bad_alloc &) {
        WorkbookReadResult result;
        result.error = QStringLiteral("The workbook is too large to import.");
        return result;
    }
}

// The part after the last dot decides, without looking at the bytes: "list.2024.csv" is read as
// CSV. The comparison is case-sensitive, and a name without a dot is unsupported.
WorkbookReadResult WorkbookReader::read(const QByteArray &bytes, const QString &fileName,
                                        const QString &temporaryFolder, const WorkbookLimits &limits)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? fileName.mid(dot + 1) : QString();
    if (extension == QLatin1String("csv")) {
        return readCsv(bytes, limits);
    }
    if (extension == QLatin1String("xlsx")) {
        return readXlsx(bytes, limits);
    }
    if (extension == QLatin1String("xls")) {
        return readXls(bytes, temporaryFolder, limits);
    }
    WorkbookReadResult result;
    result.error = QStringLiteral("Unsupported file format");
    return result;
}

} // namespace veltra::desktop
