// The document catalogue's rules: file types by name, safe upload names, the kind and category the upload
// screen files under, and the stored record read with its defaults.
#include "features/documents/domain/document_file.h"
#include "tasks_test_support.h"

using namespace veltra;
using namespace veltra::documents;

namespace {

// The type comes from the extension alone, in any letter case. A bare "pdf" has no extension and
// is therefore a plain File, and .doc and .docx share the type DOCX.
TEST(DocumentFileTest, TypesAndSafeNames)
{
    const std::pair<const char *, const char *> types[] = {{"Report.PDF", "PDF"}, {"scan.JPEG", "Image"}, {"notes.txt", "File"},
                                                           {"letter.doc", "DOCX"}, {"cv.docx", "DOCX"}, {"p.webp", "Image"},
                                                           {"pdf", "File"}};
    for (const auto &[name, type] : types) {
        EXPECT_EQ(fileTypeOf(QString::fromLatin1(name)), QString::fromLatin1(type)) << name;
    }
    // Each replaced character gives its own underscore: the space and the opening bracket make
    // two, the closing bracket one.
    EXPECT_EQ(safeFileName(QStringLiteral("my file (1).pdf")), QStringLiteral("my_file__1_.pdf"));
    // The slashes become underscores while the dots stay, so the result is one single name and no
    // longer a path.
    EXPECT_EQ(safeFileName(QStringLiteral("../../etc/passwd")), QStringLiteral(".._.._etc_passwd"));
    EXPECT_EQ(safeFileName(QStringLiteral("résumé-v2.doc")), QStringLiteral("r_sum_-v2.doc"));
}

// The kind is recognised inside longer text, blank text gives no kind, and unknown text gives
// Other. The category falls back to Student.
TEST(DocumentFileTest, KindAndCategoryNormalisation)
{
    struct Case { std::optional<QString> category; std::optional<QString> kind; std::optional<QString> normalKind; QString normalCategory; };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("aadhaar card copy"), QStringLiteral("Aadhaar"), QStringLiteral("Student")},
        {std::nullopt, QStringLiteral("Resume"), QStringLiteral("Resume"), QStringLiteral("Student")},
        {std::nullopt, QStringLiteral("Marks memo"), QStringLiteral("Other"), QStringLiteral("Student")},
        {QStringLiteral("Finance"), QStringLiteral("Resume"), QStringLiteral("Resume"), QStringLiteral("Finance")},
        {QStringLiteral("Finance"), QStringLiteral("BirthCertificate"), QStringLiteral("BirthCertificate"), QStringLiteral("Student")},
        {QStringLiteral("Policy"), QStringLiteral("Photo"), QStringLiteral("ProfilePhoto"), QStringLiteral("Policy")},
        {std::nullopt, QStringLiteral("  "), std::nullopt, QStringLiteral("Student")},
        {QStringLiteral("Teacher"), QStringLiteral("Birth Certificate"), QStringLiteral("BirthCertificate"), QStringLiteral("Teacher")},
    };
    for (const Case &c : cases) {
        const auto kind = normalizeKind(c.kind);
        EXPECT_EQ(kind, c.normalKind) << c.kind.value_or(QString()).toStdString();
        // The category is worked out from the normalised kind. A birth certificate moves from
        // Finance to Student but stays under Teacher, whereas a resume stays under Finance.
        EXPECT_EQ(normalizeCategory(c.category, kind), c.normalCategory) << c.kind.value_or(QString()).toStdString();
    }
}

TEST(DocumentFileTest, StoredRecordWithDefaults)
{
    // Passing the time in makes the fallback for a missing upload date a fixed value that can be
    // compared exactly.
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0));
    const auto empty = DocumentFile::fromFirestore(QStringLiteral("d1"), Json::object(), now);
    EXPECT_EQ(empty.title, QStringLiteral("Untitled"));
    EXPECT_EQ(empty.category, QStringLiteral("General"));
    EXPECT_EQ(empty.fileType, QStringLiteral("File"));
    EXPECT_EQ(empty.uploadedAt, now);
    EXPECT_EQ(empty.downloadUrl, std::nullopt);
    const auto full = DocumentFile::fromFirestore(
        QStringLiteral("d2"),
        Json {{"title", "TC"}, {"sizeBytes", 2048.7}, {"isFavorite", true}, {"uploadedAt", "2026-12-01T09:30:00.000"},
              {"downloadUrl", "https://files.example/tc.pdf"}, {"documentKind", "BirthCertificate"}},
        now);
    // The fraction is cut off and not rounded, as 2048.7 would round to 2049.
    EXPECT_EQ(full.sizeBytes, 2048);
    EXPECT_TRUE(full.isFavorite);
    // A stored time without a zone is read as local time.
    EXPECT_EQ(full.uploadedAt, QDateTime(QDate(2026, 12, 1), QTime(9, 30)));
    EXPECT_EQ(full.documentKind, QStringLiteral("BirthCertificate"));
}

} // namespace
