/*
 * Fixtures shared by the tables that run over a back end: records laid down through the raw store,
 * a school head's account, and the administrator and actor values built for a given user.
 */
#include "support/link_table_support.h"

#include "core/session/app_user.h"
#include "features/hr/domain/hr_repository.h"
#include "features/users/data/user_repository_impl.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::test {

void putPastRules(PersonLinkBackend &backend, const QString &path, const Json &data)
{
    // Laid down as the back end's seeding writer: a record written from opened copies takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, data, QStringLiteral("seeding"));
    const auto written = tableWait(backend.raw()->commit(std::move(batch)));
    // A failure ends only this function, so the calling table carries on without the record.
    ASSERT_TRUE(written.has_value()) << path.toStdString() << ": " << written.error().toString().toStdString();
}

QString storedText(const Json &doc, const char *key)
{
    // A document that is no object, a missing key and a value that is no string all give an empty
    // text.
    const auto it = doc.is_object() ? doc.find(key) : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString makeSchoolHead(PersonLinkBackend &backend, const QString &email, const QString &password, const char *school)
{
    return backend.account(email, password,
                           Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true},
                                 {"approvalStatus", "approved"}, {"firstName", "Hema"}, {"lastName", "Head"},
                                 {"email", email.toStdString()}});
}

users::UserAdministrator schoolAdministrator(const QString &uid, const QString &school)
{
    users::UserAdministrator administrator;
    administrator.uid = uid;
    administrator.role = QStringLiteral("schooladmin");
    administrator.schoolId = school;
    return administrator;
}

hr::HrActorContext hrActorOf(const auth::AppUser &user, const QString &role)
{
    hr::HrActorContext actor;
    actor.uid = user.uid;
    // The role comes from the caller but the permissions from the user, so both have to speak of
    // the same role.
    actor.role = role;
    // Fixed whatever school the user has, so this suits only users of S1.
    actor.schoolId = QStringLiteral("S1");
    actor.permissions = user.permissions();
    return actor;
}

} // namespace veltra::test
