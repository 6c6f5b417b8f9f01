#pragma once

// The three ways an account and a teacher record of one school meet, as one table, over any back end (the
// embedded one and the shared server): the office's record then an account in User Management; an account in
// User Management then the office's record; the office's record and HR employee then a sign-up the office
// approves. Each ends with one record, one HR employee and one account naming each other, and the teacher,
// signed in, reads the students of her class and no other.

#include "veltra/foundation/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
} // namespace veltra::platform

namespace veltra::test {

// What the table needs of a back end.
class PersonLinkBackend
{
public:
    struct Desk
    {
        std::shared_ptr<platform::IdentityService> identity;
        // The checked store of the account signed in on the desk.
        std::shared_ptr<platform::DocumentStore> store;
    };

    virtual ~PersonLinkBackend() = default;
    // The test's own hand, past the rules.
    virtual std::shared_ptr<platform::DocumentStore> raw() = 0;
    // An account with that e-mail and password, and its profile; answers the uid.
    virtual QString account(const QString &email, const QString &password, const Json &profile) = 0;
    // A desk signed in with that account.
    virtual Desk signIn(const QString &email, const QString &password) = 0;
};

// Runs the table with GoogleTest assertions.
void runPersonLinkTable(PersonLinkBackend &backend);

} // namespace veltra::test
