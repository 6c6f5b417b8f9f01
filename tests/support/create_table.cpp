#include "support/create_table.h"

#include "support/link_table_support.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QStringList>

namespace veltra::test {

namespace {

constexpr const char *kCreatePassword = "secret-pass-1";

const char *const kCreateRoles[] = {"superadmin", "schooladmin", "campusadmin",      "principal",        "viceprincipal",
                                    "teacher",    "classteacher", "accountant",      "librarian",        "receptionist",
                                    "transportmanager", "inventorymanager", "hrmanager", "parent",       "student"};

// A document of the school as the program writes most of them, naming the writer as writers do; each rule takes
// what it reads of it.
Json createCandidate(const QString &uid, const char *role)
{
    return Json {{"schoolId", "S1"},   {"userId", uid.toStdString()},    {"role", role},
                 {"createdBy", uid.toStdString()}, {"module", "payments"}, {"action", "fee.collect"},
                 {"details", "Receipt R-1"},       {"title", "Entry"},     {"status", "pending"},
                 {"studentId", "kid1"},            {"classId", "C1"},      {"participantIds", Json::array({uid.toStdString(), "peer1"})}};
}

// The document at `path` as the back end holds it (none when missing).
std::optional<Json> createStored(PersonLinkBackend &backend, const QString &path)
{
    if (!platform::documentpath::isDocumentPath(path)) {
        return std::nullopt;
    }
    const auto got = tableWait(backend.raw()->get(path));
    return got && got->exists ? std::optional(got->data) : std::nullopt;
}

// What the collection's rule says of this create, with the documents it looks at as the back end holds them.
bool createAllowedByTable(PersonLinkBackend &backend, const platform::AccessRule &rule,
                          const platform::AccessSubject &subject, const QString &path, const Json &incoming)
{
    platform::AccessRequest request;
    request.op = platform::AccessOp::create;
    request.path = path;
    request.subject = subject;
    request.incoming = &incoming;
    std::optional<Json> related;
    if (rule.related) {
        related = createStored(backend, rule.related(request));
        request.related = related ? &*related : nullptr;
        request.relatedStored = request.related;
        request.relatedAtEnd = request.related;
    }
    std::optional<Json> own;
    if (rule.callerRecord) {
        own = createStored(backend, rule.callerRecord(request));
        request.callerRecord = own ? &*own : nullptr;
    }
    return rule.write && rule.write(request);
}

} // namespace

void runCreateTable(PersonLinkBackend &backend)
{
    putPastRules(backend, QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    putPastRules(backend, QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "kid1"}});
    putPastRules(backend, QStringLiteral("users/peer1"),
                 Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});

    const platform::AccessRules &rules = platform::AccessRules::standard();
    const QStringList collections = rules.collections();
    int allowedCreates = 0;
    for (const char *role : kCreateRoles) {
        SCOPED_TRACE(role);
        const QString email = QStringLiteral("create-%1@s1.in").arg(QString::fromLatin1(role));
        const QString uid = backend.account(email, QString::fromLatin1(kCreatePassword),
                                            Json {{"role", role}, {"schoolId", "S1"}, {"approved", true},
                                                  {"approvalStatus", "approved"}, {"email", email.toStdString()},
                                                  {"firstName", role}, {"lastName", "Rao"}});
        ASSERT_FALSE(uid.isEmpty());
        const PersonLinkBackend::Desk desk = backend.signIn(email, QString::fromLatin1(kCreatePassword));
        ASSERT_TRUE(desk.store);
        // The caller as the rules see it on this back end.
        const auto control = std::make_shared<platform::AccessControl>(desk.identity, backend.raw());
        const platform::AccessSubject subject = tableWait(control->subject());
        ASSERT_EQ(subject.uid, uid);

        const Json candidate = createCandidate(uid, role);
        // The audit trail takes every member's entries (a family's of its payments).
        const platform::AccessRule *audit = rules.find(QStringLiteral("audit_logs"));
        ASSERT_TRUE(audit);
        EXPECT_TRUE(createAllowedByTable(backend, *audit, subject, QStringLiteral("audit_logs/probe"), candidate));

        for (const QString &collection : collections) {
            QString path = collection;
            path.replace(QLatin1Char('*'), QStringLiteral("parent1"));
            path += QStringLiteral("/new_") + QString::fromLatin1(role);
            const platform::AccessRule *rule = rules.find(path);
            ASSERT_TRUE(rule) << path.toStdString();
            const bool allowed = createAllowedByTable(backend, *rule, subject, path, candidate);
            platform::FailureWatch refusals;
            const auto written = tableWait(desk.store->set(path, candidate));
            EXPECT_EQ(written.has_value(), allowed)
                << role << " creates " << path.toStdString() << ": "
                << (written ? "stored" : written.error().toString().toStdString()) << ", the table says "
                << (allowed ? "yes" : "no");
            EXPECT_EQ(createStored(backend, path).has_value(), allowed) << role << " " << path.toStdString();
            if (allowed) {
                ++allowedCreates;
                EXPECT_TRUE(refusals.seen().isEmpty()) << refusals.seen().join(QLatin1Char('\n')).toStdString();
            }
        }
    }
    // The table is not refused wholesale: most roles create somewhere.
    EXPECT_GT(allowedCreates, int(std::size(kCreateRoles)));
}

} // namespace veltra::test
