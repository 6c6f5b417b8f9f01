/*
 * Turns stored catalogue data into DocumentFile values and holds the naming rules for uploads.
 * Reading is tolerant: a field that is absent or of the wrong type falls back to a default instead
 * of failing the whole entry. The helpers further down map free text onto the fixed lists of
 * categories and kinds, derive a type label from a file name and reduce a name to plain
 * characters. The kind has to be normalised before the category, because normalizeCategory
 * compares the kind with the exact catalogue names.
 */
#include "features/documents/domain/document_file.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

namespace veltra::documents {

namespace {

QString textOr(const Json &data, const char *key, const QString &fallback)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// Unlike textOr, this keeps "not stored" apart from "stored as empty text", which matters where
// callers test whether a field is there at all.
std::optional<QString> optionalText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? std::optional<QString>(QString::fromStdString(it->get<std::string>()))
                                               : std::nullopt;
}

} // namespace

DocumentFile DocumentFile::fromFirestore(const QString &id, const Json &data, const QDateTime &now)
{
    DocumentFile file;
    file.id = id;
    // Data that is not an object still gives a usable entry: the id, the member defaults and `now`
    // as the upload time.
    if (!data.is_object()) {
        file.uploadedAt = now;
        return file;
    }
    // The fallback is the member's own default, still in place at this point, so the default texts
    // are written down once, in the struct.
    file.title = textOr(data, "title", file.title);
    file.category = textOr(data, "category", file.category);
    file.fileType = textOr(data, "fileType", file.fileType);
    if (const auto it = data.find("sizeBytes"); it != data.end() && it->is_number()) {
        // A size stored as a floating-point number is cut towards zero, so 2048.7 becomes 2048.
        file.sizeBytes = it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
    }
    // `now` is set first and replaced only by a value that can be read: a timestamp, or else ISO
    // text. If neither works the entry still has a time to sort by.
    file.uploadedAt = now;
    if (const auto it = data.find("uploadedAt"); it != data.end()) {
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            file.uploadedAt = stamp->toDateTime();
        } else if (it->is_string()) {
            const auto parsed = Timestamp::parseIso(QString::fromStdString(it->get<std::string>()));
            if (parsed) {
                file.uploadedAt = parsed->toDateTime();
            }
        }
    }
    file.uploadedBy = textOr(data, "uploadedBy", QString());
    if (const auto it = data.find("isFavorite"); it != data.end() && it->is_boolean()) {
        file.isFavorite = it->get<bool>();
    }
    file.downloadUrl = optionalText(data, "downloadUrl");
    file.storagePath = optionalText(data, "storagePath");
    file.ownerId = optionalText(data, "ownerId");
    file.documentKind = optionalText(data, "documentKind");
    return file;
}

// The upload screen fills its category box from this list, in this order, and normalizeCategory
// compares against it exactly, including case. The static list lives until the program ends, so
// the returned reference stays valid.
const QStringList &documentCategories()
{
    static const QStringList list {"General", "Student", "Teacher", "Staff", "Certificate", "Policy", "Joining", "Identity"};
    return list;
}

// "Other" must stay in this list: normalizeKind returns it for text it can't place, and the upload
// screen looks the result up among these entries.
const QStringList &documentKinds()
{
    static const QStringList list {"ProfilePhoto", "Aadhaar", "BirthCertificate", "Resume", "Qualification",
                                   "Experience", "PoliceVerification", "JoiningDocuments", "Other"};
    return list;
}

// Only the ending of the name counts, not the content: "Scan.JPG" gives "Image", both ".doc" and
// ".docx" give "DOCX", and a name without a known ending gives "File".
QString fileTypeOf(const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".pdf"))) {
        return QStringLiteral("PDF");
    }
    if (name.endsWith(QLatin1String(".doc")) || name.endsWith(QLatin1String(".docx"))) {
        return QStringLiteral("DOCX");
    }
    for (const char *ext : {".png", ".jpg", ".jpeg", ".webp"}) {
        if (name.endsWith(QLatin1String(ext))) {
            return QStringLiteral("Image");
        }
    }
    return QStringLiteral("File");
}

QString safeFileName(const QString &fileName)
{
    QString out = fileName;
    // Works on UTF-16 units and replaces one for one, so the length stays the same. "Fee list
    // (1).pdf" becomes "Fee_list__1_.pdf", and a character outside the basic plane turns into two
    // underscores.
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!keep) {
            c = QLatin1Char('_');
        }
    }
    return out;
}

// Goes from strict to loose: fixed aliases, then the exact catalogue names, then words found
// inside the text. Text that matches nothing becomes "Other", while blank text means that no kind
// was given.
std::optional<QString> normalizeKind(const std::optional<QString> &kind)
{
    if (!kind || kind->trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QString text = kind->trimmed();
    for (const char *alias : {"AadhaarCard", "Aadhaar Card", "aadhaar", "AADHAAR"}) {
        if (text == QLatin1String(alias)) {
            return QStringLiteral("Aadhaar");
        }
    }
    if (text == QLatin1String("Birth Certificate") || text == QLatin1String("BirthCert")) {
        return QStringLiteral("BirthCertificate");
    }
    if (text == QLatin1String("Profile Photo") || text == QLatin1String("Photo")) {
        return QStringLiteral("ProfilePhoto");
    }
    if (documentKinds().contains(text)) {
        return text;
    }
    // The first match wins, so the order of these tests decides mixed texts: "birth photo" gives
    // "BirthCertificate", not "ProfilePhoto". The spelling "aadhar" is accepted too.
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("aadhaar")) || lower.contains(QLatin1String("aadhar"))) {
        return QStringLiteral("Aadhaar");
    }
    if (lower.contains(QLatin1String("birth"))) {
        return QStringLiteral("BirthCertificate");
    }
    if (lower.contains(QLatin1String("photo")) || lower.contains(QLatin1String("profile"))) {
        return QStringLiteral("ProfilePhoto");
    }
    return QStringLiteral("Other");
}

// A listed category always wins. Otherwise one of the three personal kinds gives "Student", even
// over an unlisted category: "Medical" with "BirthCertificate" gives "Student", but "Medical" with
// "Resume" stays "Medical". With neither a category nor such a kind the answer is "Student" as
// well.
QString normalizeCategory(const std::optional<QString> &category, const std::optional<QString> &kind)
{
    if (category && documentCategories().contains(*category)) {
        return *category;
    }
    if (kind && (*kind == QLatin1String("Aadhaar") || *kind == QLatin1String("BirthCertificate")
                 || *kind == QLatin1String("ProfilePhoto"))) {
        return QStringLiteral("Student");
    }
    if (category && !category->isEmpty()) {
        return *category;
    }
    return QStringLiteral("Student");
}

} // namespace veltra::documents
