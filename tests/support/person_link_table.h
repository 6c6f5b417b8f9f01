#pragma once

// The three ways an account and a teacher record of one school meet, as one table, over any back end (the
// embedded one and the shared server): the office's record then an account in User Management; an account in
// User Management then the office's record; the office's record and HR employee then a sign-up the office
// approves. Each ends with one record, one HR employee and one account naming each other, and the teacher,
// signed in, reads the students of her class and no other.

#include "veltra/foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class IdentityAdmin;
class GoogleSignIn;
class IdentityService;
} // namespace veltra::platform

namespace veltra::test {

// What the table needs of a back end.
// An account made by `admin` with that e-mail and password, its profile then written by `writeProfile`: the uid,
// empty when the account was not made (a GoogleTest failure).
QString profiledAccount(platform::IdentityAdmin &admin, const QString &email, const QString &password,
                        const std::function<void(const QString &uid)> &writeProfile);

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
    // A desk of another machine with no one signed in yet.
    virtual Desk freshDesk() = 0;
    // The folder where the back end leaves the mails it sends without a mail setting (the codes).
    virtual QString outboxFolder() = 0;
    // The back end starts again as on its first start after an upgrade (its address repair not yet made), and
    // has finished that repair when this returns.
    virtual void restartAsUpgraded() = 0;
    // A desk of another machine whose Google sign-in runs through `google` (the back end checks its id tokens
    // against the same provider); no one signed in yet.
    virtual Desk googleDesk(std::shared_ptr<platform::GoogleSignIn> google) = 0;
    // The back end's removal of accounts that never proved their address, as its timer runs it.
    virtual void purgeUnclaimed() = 0;
};

// Runs the table with GoogleTest assertions.
void runPersonLinkTable(PersonLinkBackend &backend);

// The three routes by which a record becomes an account's (the office saves an HR employee, the office saves a
// teacher record, the office approves a sign-up), each tried by an account with a foreign e-mail (another
// person's, written into its own profile or application), a foreign mobile number, and the address of an
// archived record: none of them makes the account that person, and the account reads neither the person's HR
// employee nor the students of the person's class. The office confirms every record the approval offers.
void runPersonLinkForgeryTable(PersonLinkBackend &backend);

// A student applicant and the records the office enrolled: one holding the address her identity proved, which the
// office confirms and she joins (no second student is made); one holding a classmate's address, and an archived
// one with hers, which the approval offers nobody (she gets a record of her own). Signed in, each reads her own
// record, her class's homework and her own days through the services her pages use, and nobody else's.
void runStudentLinkTable(PersonLinkBackend &backend);

// A student record made by confirming an admission whose address the receptionist typed (hers): the address links
// no account, so the approval offers the record to nobody, until the office writes the record's address itself
// on the student's form (another address, or the same one again after clearing it).
void runAdmissionAddressTable(PersonLinkBackend &backend);

// Accounts that wrote another person's address into their profile or application before the rules kept it
// (written here past the rules, as those releases let them): after the first start of the upgraded back end
// the profile and the pending application hold the address the identity proved again, every link that address
// made is undone, an honest account keeps its own, and the office's saves (the person's record, their HR
// employee) and its approval question link nobody by the written address. A second start changes nothing.
void runPersonLinkUpgradeTable(PersonLinkBackend &backend);

} // namespace veltra::test
