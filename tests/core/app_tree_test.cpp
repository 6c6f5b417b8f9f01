// The application's sources, read at test time: the application holds only the checked services, never the
// back end's raw ones (every read and write of the program goes through the access rules).
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

struct AppTreeFinding
{
    QString file;
    int line = 0;
    QString text;
};

// Every line of the sources under app/ that matches `pattern`, comments left out; `allowed` files (paths
// relative to app/) are not searched.
std::vector<AppTreeFinding> appTreeFind(const QRegularExpression &pattern, const QStringList &allowed = {},
                                        const QString &under = {})
{
    std::vector<AppTreeFinding> found;
    const QDir root(QStringLiteral(VELTRA_APP_SOURCE_DIR));
    QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (allowed.contains(relative) || !relative.startsWith(under)) {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            QString line = QString::fromUtf8(file.readLine());
            if (const qsizetype comment = line.indexOf(QLatin1String("//")); comment >= 0) {
                line.truncate(comment);
            }
            if (pattern.match(line).hasMatch()) {
                found.push_back({relative, number, line.trimmed()});
            }
        }
    }
    return found;
}

std::string appTreeReport(const std::vector<AppTreeFinding> &found)
{
    std::string text;
    for (const auto &f : found) {
        text += f.file.toStdString() + ":" + std::to_string(f.line) + ": " + f.text.toStdString() + "\n";
    }
    return text;
}

TEST(AppTree, TheApplicationHoldsNoRawBackEndService)
{
    ASSERT_TRUE(QDir(QStringLiteral(VELTRA_APP_SOURCE_DIR)).exists(QStringLiteral("core")))
        << "no application sources at " << VELTRA_APP_SOURCE_DIR;
    struct Rule
    {
        const char *what;
        QRegularExpression pattern;
        QStringList allowed;
    };
    const std::vector<Rule> rules = {
        {"the raw document store of a cloud app", QRegularExpression(QStringLiteral(R"(->\s*documents\s*\(\s*\))")), {}},
        {"a raw cloud app or its back end",
         QRegularExpression(QStringLiteral(R"(\bCloudApp\b|\bEmbeddedBackend\b|\bEmbeddedDocumentStore\b|->\s*backend\s*\(\s*\)|\bapp\s*\([^)]*\)\s*->)")),
         {}},
        // Audit entries carry the signed-in account; a fixed one is for tests and tools only.
        {"an audit logger with a chosen account", QRegularExpression(QStringLiteral(R"(\bfixedSubject\b)")),
         {QStringLiteral("core/enterprise/audit_logger.h"), QStringLiteral("core/enterprise/audit_logger.cpp")}},
    };
    for (const Rule &rule : rules) {
        const auto found = appTreeFind(rule.pattern, rule.allowed);
        EXPECT_TRUE(found.empty()) << rule.what << " in app/:\n" << appTreeReport(found);
    }
}

// A count the office reads takes the count-and-noun helper: a list's size glued to a plural noun reads
// "1 tasks" for one.
TEST(AppTree, ShownCountsOfAListReadInTheSingularForOne)
{
    const QRegularExpression plural(
        QStringLiteral(R"(QString::number\([^;]*(size|rowCount|count)\(\)\)\s*\+\s*QStringLiteral\("\s[a-z]+s"\))"));
    const auto found = appTreeFind(plural);
    EXPECT_TRUE(found.empty()) << "counts glued to a plural noun (use countText) in app/:\n" << appTreeReport(found);
}

// The rings of the tree: the core below every feature, the features below the composition root.
TEST(AppTree, NoRingIncludesARingAboveIt)
{
    struct Rule
    {
        const char *ring;
        QString under;
        QRegularExpression above;
    };
    const std::vector<Rule> rules = {
        {"app/core", QStringLiteral("core/"), QRegularExpression(QStringLiteral(R"(#include\s*"(app/)?(features|startup)/)"))},
        {"app/features", QStringLiteral("features/"), QRegularExpression(QStringLiteral(R"(#include\s*"(app/)?startup/)"))},
    };
    for (const Rule &rule : rules) {
        const auto found = appTreeFind(rule.above, {}, rule.under);
        EXPECT_TRUE(found.empty()) << rule.ring << " includes a ring above it:\n" << appTreeReport(found);
    }
}

// Each library of app/CMakeLists.txt takes the folders of one ring.
TEST(AppTree, EachLibraryTakesTheFoldersOfOneRing)
{
    QFile file(QStringLiteral(VELTRA_APP_SOURCE_DIR "/CMakeLists.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression subsystem(QStringLiteral(R"(veltra_add_subsystem\((\w+)\s+DIRS\s+([^\n]+))"));
    int libraries = 0;
    for (auto it = subsystem.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        ++libraries;
        QStringList rings;
        for (const QString &dir : match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString ring = dir.section(QLatin1Char('/'), 0, 0);
            if (!rings.contains(ring)) {
                rings << ring;
            }
        }
        EXPECT_EQ(rings.size(), 1) << match.captured(1).toStdString() << " takes folders of "
                                   << rings.join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_GT(libraries, 20);
}

} // namespace
