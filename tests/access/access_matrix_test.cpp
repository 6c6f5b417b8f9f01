// Every role, in its own school and in another one, against the access rules: each cell allowed or
// refused as the table says, and no cross-school read or write for anyone but the operator.
#include "access_test_support.h"

#include "veltra/platform/access_rules.h"
#include "veltra/platform/file_storage.h"

#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::platform;

namespace {

const QStringList kMatrixRoles {
    QStringLiteral("superadmin"),       QStringLiteral("schooladmin"),   QStringLiteral("campusadmin"),
    QStringLiteral("principal"),        QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
    QStringLiteral("classteacher"),     QStringLiteral("accountant"),    QStringLiteral("librarian"),
    QStringLiteral("receptionist"),     QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
    QStringLiteral("hrmanager"),        QStringLiteral("parent"),        QStringLiteral("student")};

bool matrixIsAdmin(const QString &role)
{
    return role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
        || role == QLatin1String("principal") || role == QLatin1String("viceprincipal");
}

enum class MatrixOp { read, query, write, remove };
const char *const kMatrixOpNames[] = {"read", "query", "write", "delete"};

// What the rules are meant to say, written out independently of them.
bool matrixExpected(const QString &role, bool own, const QString &collection, MatrixOp op)
{
    if (role == QLatin1String("superadmin")) {
        return true;
    }
    if (!own) {
        return false;
    }
    const bool admin = matrixIsAdmin(role);
    if (collection == QLatin1String("users")) {
        return admin;
    }
    if (op == MatrixOp::read || op == MatrixOp::query) {
        // The school's own settings and record every member; students and payments the roles that work on them.
        if (collection == QLatin1String("students")) {
            return admin || QStringList {QStringLiteral("teacher"), QStringLiteral("classteacher"), QStringLiteral("accountant"),
                                         QStringLiteral("receptionist"), QStringLiteral("librarian"),
                                         QStringLiteral("transportmanager")}.contains(role);
        }
        if (collection == QLatin1String("fee_payments")) {
            return admin || role == QLatin1String("accountant");
        }
        return true;
    }
    if (collection == QLatin1String("schools")) {
        return false;
    }
    if (collection == QLatin1String("fee_payments")) {
        return admin || role == QLatin1String("accountant");
    }
    return admin;
}

class AccessMatrixTest : public test::AccessTest
{
protected:
    // The records of school `school` that the matrix reads and writes.
    void seedSchool(const QString &school)
    {
        const std::string s = school.toStdString();
        put(QStringLiteral("users/peer_") + school,
            Json {{"role", "teacher"}, {"schoolId", s}, {"approved", true}, {"firstName", "Peer"}});
        put(QStringLiteral("students/st_") + school, Json {{"schoolId", s}, {"name", "Asha"}, {"classId", "C_" + s}});
        // The teachers of the school teach the student's class.
        for (const char *role : {"teacher", "classteacher"}) {
            const std::string uid = std::string("actor_") + role;
            put(QStringLiteral("teachers/") + QString::fromStdString(uid) + (school == QLatin1String("S1") ? "" : "_other"),
                Json {{"schoolId", s}, {"userId", uid}, {"assignedClassIds", {"C_" + s}}});
        }
        put(QStringLiteral("fee_payments/fp_") + school, Json {{"schoolId", s}, {"amount", 1200}});
        put(QStringLiteral("settings/set_") + school, Json {{"schoolId", s}, {"theme", "light"}});
        put(QStringLiteral("schools/") + school,
            Json {{"name", "School " + s}, {"schoolCode", "C" + s}, {"active", true}, {"tenantId", "T" + s}});
    }

    QString targetPath(const QString &collection, const QString &school) const
    {
        if (collection == QLatin1String("schools")) {
            return QStringLiteral("schools/") + school;
        }
        static const std::map<QString, QString> prefixes {{QStringLiteral("users"), QStringLiteral("users/peer_")},
                                                          {QStringLiteral("students"), QStringLiteral("students/st_")},
                                                          {QStringLiteral("fee_payments"), QStringLiteral("fee_payments/fp_")},
                                                          {QStringLiteral("settings"), QStringLiteral("settings/set_")}};
        return prefixes.at(collection) + school;
    }

    std::optional<PlatformError> attempt(const QString &collection, const QString &school, MatrixOp op)
    {
        const QString path = targetPath(collection, school);
        switch (op) {
        case MatrixOp::read: {
            const auto got = wait(store->get(path));
            return got ? std::nullopt : std::optional(got.error());
        }
        case MatrixOp::query: {
            Query query(collection);
            query = collection == QLatin1String("schools")
                ? query.whereEqualTo(QStringLiteral("schoolCode"), ("C" + school).toStdString())
                : query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
            const auto got = wait(store->runQuery(query));
            if (!got) {
                return got.error();
            }
            // A query leaves out the documents the caller may not read.
            const bool found = std::any_of(got->docs.begin(), got->docs.end(),
                                           [&](const DocumentSnapshot &doc) { return doc.path == path; });
            return found ? std::nullopt
                         : std::optional(PlatformError {QStringLiteral("permission-denied"), QStringLiteral("left out")});
        }
        case MatrixOp::write: {
            const char *fieldName = collection == QLatin1String("users") ? "firstName" : "note";
            const auto written = wait(store->set(path, Json {{fieldName, "changed"}}, SetOptions {true}));
            return written ? std::nullopt : std::optional(written.error());
        }
        case MatrixOp::remove: {
            const auto removed = wait(store->remove(path));
            return removed ? std::nullopt : std::optional(removed.error());
        }
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(AccessMatrixTest, RolesBySchoolAndOperation)
{
    const QStringList collections {QStringLiteral("users"), QStringLiteral("students"),
                                   QStringLiteral("fee_payments"), QStringLiteral("settings"),
                                   QStringLiteral("schools")};
    int crossSchoolAllowed = 0;
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            for (const QString &collection : collections) {
                for (const MatrixOp op : {MatrixOp::read, MatrixOp::query, MatrixOp::write, MatrixOp::remove}) {
                    seedSchool(QStringLiteral("S1"));
                    seedSchool(QStringLiteral("S2"));
                    const auto error = attempt(collection, school, op);
                    const bool allowed = !error.has_value();
                    const bool expected = matrixExpected(role, own, collection, op);
                    ++cells;
                    EXPECT_EQ(allowed, expected)
                        << role.toStdString() << (own ? " own " : " other ") << collection.toStdString() << ' '
                        << kMatrixOpNames[int(op)] << ": " << (error ? error->toString().toStdString() : "allowed");
                    if (error) {
                        EXPECT_TRUE(error->is("permission-denied")) << error->toString().toStdString();
                    }
                    if (!own && allowed && role != QLatin1String("superadmin")) {
                        ++crossSchoolAllowed;
                    }
                }
            }
        }
    }
    EXPECT_EQ(cells, 15 * 2 * 5 * 4);
    EXPECT_EQ(crossSchoolAllowed, 0);
}

TEST_F(AccessMatrixTest, StorageAreasAndPushTopicsBySchool)
{
    QTemporaryDir root;
    auto embedded = std::make_shared<EmbeddedFileStorage>(root.path());
    AuthorizedFileStorage files(embedded, access);
    int crossSchoolAllowed = 0;
    for (const QString &role : kMatrixRoles) {
        Json profile {{"role", role.toStdString()}, {"approved", true}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        const bool isOperator = role == QLatin1String("superadmin");
        const bool hrRole = isOperator || matrixIsAdmin(role) || role == QLatin1String("hrmanager");
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            struct Case
            {
                QString path;
                bool mayWrite;
                bool mayRead;
            };
            const Case cases[] = {
                {QStringLiteral("attachments/%1/student/st/report.pdf").arg(school), isOperator || own, isOperator || own},
                {QStringLiteral("hr/%1/E1/contract.pdf").arg(school), hrRole && (isOperator || own), hrRole && (isOperator || own)},
            };
            for (const Case &c : cases) {
                ASSERT_TRUE(QCoro::waitFor(embedded->putData(c.path, QByteArray("seed"))).has_value());
                const bool wrote = QCoro::waitFor(files.putData(c.path, QByteArray("bytes"))).has_value();
                const bool readUrl = QCoro::waitFor(files.getDownloadUrl(c.path)).has_value();
                const bool readMeta = QCoro::waitFor(files.getMetadata(c.path)).has_value();
                EXPECT_EQ(wrote, c.mayWrite) << role.toStdString() << ' ' << c.path.toStdString();
                EXPECT_EQ(readUrl, c.mayRead) << role.toStdString() << ' ' << c.path.toStdString();
                EXPECT_EQ(readMeta, c.mayRead) << role.toStdString() << ' ' << c.path.toStdString();
                if (!own && !isOperator) {
                    crossSchoolAllowed += int(wrote) + int(readUrl) + int(readMeta);
                }
            }
            const AccessSubject subject = QCoro::waitFor(access->subject());
            for (const QString &topic : {QStringLiteral("school_") + school,
                                         QStringLiteral("school_%1_%2").arg(school, role)}) {
                const bool allowed = AccessRules::maySubscribe(subject, topic);
                EXPECT_EQ(allowed, isOperator || own) << role.toStdString() << ' ' << topic.toStdString();
                if (!own && !isOperator) {
                    crossSchoolAllowed += int(allowed);
                }
            }
            EXPECT_TRUE(AccessRules::maySubscribe(subject, QStringLiteral("all_users")));
            EXPECT_TRUE(AccessRules::maySubscribe(subject, QStringLiteral("role_") + role));
            EXPECT_EQ(AccessRules::maySubscribe(subject, QStringLiteral("role_superadmin")), isOperator);
        }
    }
    EXPECT_EQ(crossSchoolAllowed, 0);
}
