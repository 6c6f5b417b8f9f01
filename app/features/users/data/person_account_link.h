#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class WriteBatch;
} // namespace veltra::platform

namespace veltra::users {

// One person, however the school met them: an account and the school's teacher (or staff) record with the
// same e-mail (case aside) are one person, and so is the HR employee of that record or account. The account's
// e-mail is the address its identity proved (asked of the identity the store's caller is signed in with, never
// read from the profile, which the account writes); a mobile number links nobody, an archived record nobody,
// and an account only once the school has approved it in a role that fits. The link:
//   - the record names its account ("userId");
//   - the account names its teacher record ("teacherRecordId" of the "users" document; the access rules and
//     the teacher's own screens follow it, the uid when it is absent) or staff record ("staffRecordId");
//   - the HR employee names the account ("userId") and the record ("teacherId" or "staffId").
// No document moves: every other record that names the teacher record keeps naming it. A record or an HR
// employee that already names another account is never taken over. Whoever makes the second half (User
// Management, the teacher or staff form, HR, the approval of a sign-up) asks this for the writes.
class PersonAccountLink
{
public:
    enum class Kind { teacher, staff };

    // The account's side of a meeting.
    struct Account
    {
        QString uid;
        QString email;
        QString firstName;
        QString lastName;
        QString phone;
    };

    // The writes that link, and what they link.
    struct Plan
    {
        QString uid;
        std::optional<QString> recordId;
        std::optional<QString> employeeId;
        // Path, data and whether it is merged into what is stored.
        struct Write
        {
            QString path;
            Json data;
            bool merge = true;
            // What the write holds the stored document to: nothing (an account's profile, written only by its
            // owner or the office), the version it was read at (`version`: the "syncRevision" read, null for a
            // record read without one), or, for a new record, that none is stored.
            enum class Hold { none, version, absent };
            Hold hold = Hold::none;
            Json version = nullptr;
        };
        std::vector<Write> writes;

        bool linked() const { return !writes.empty(); }
        void addTo(platform::WriteBatch &batch) const;
    };

    // A record an account would be linked to by its e-mail: its id and its name (with the employee id).
    struct Match
    {
        QString id;
        QString name;
    };

    explicit PersonAccountLink(std::shared_ptr<platform::DocumentStore> documents);

    // An account of that kind in the school: its record (the one naming it already, else the school's unarchived
    // record with its e-mail that no other account holds; else `stub`, written under the uid, when given) and its HR employee (the one naming the
    // account, else the record, else with its e-mail and no other account; else, with `ensureEmployee`, a new
    // one under the uid, made from the record). `stub`: null for none.
    QCoro::Task<Result<Plan>> forAccount(QString schoolId, Account account, Kind kind, Json stub = nullptr,
                                         bool ensureEmployee = true);
    // The record forAccount would take by the account's e-mail (none when a record names the account already):
    // what the office is asked about before an approval links it.
    QCoro::Task<Result<std::optional<Match>>> emailMatch(QString schoolId, QString uid, QString email, Kind kind);
    // A record saved by the school (not archived): the account it names, else the school's approved account of
    // that kind with the record's e-mail, when there is one not yet linked to another record, and the links as
    // for forAccount. No account: nothing to write.
    QCoro::Task<Result<Plan>> forRecord(QString schoolId, QString recordId, Kind kind);
    // An HR employee saved by the school: its record's account, else the school's approved staff account (a
    // teacher's or staff member's role) with its e-mail; its "userId" becomes that account (nothing when there
    // is none).
    QCoro::Task<Result<Plan>> forEmployee(QString schoolId, QString employeeId);
    // Commits the plan's writes (nothing to do for an empty plan). Each write of a record or HR employee is held to
    // the version the plan read: one changed since fails the commit ("failed-precondition"), nothing written.
    QCoro::Task<Result<void>> apply(Plan plan);
    // forRecord and apply for a record the school has just saved; a failure is only logged (the record stays
    // saved, and the next save links it).
    QCoro::Task<> linkSavedRecord(QString schoolId, QString recordId, Kind kind);
    // The name (and employee id) of the school's record of that kind, other than `exceptId`, with that e-mail
    // (case aside); nothing when there is none or the e-mail is empty.
    QCoro::Task<Result<std::optional<QString>>> recordWithEmail(QString schoolId, Kind kind, QString email,
                                                                QString exceptId = {});

    // The record of that kind an account is: the one its profile names (`accountLinkOf`) while that record names
    // the account back, else the one under its uid (records approved before the link, and stubs, are there). The
    // uid when the profile or the record cannot be read.
    QCoro::Task<QString> recordOfAccount(QString uid, Kind kind);

    // A student's own record: the one her profile names ("studentRecordId", written by the approval that joined
    // her to the office's record) while that record names her back ("userId"), else the one under her uid. The
    // uid when the profile or the record cannot be read.
    QCoro::Task<QString> studentRecordOfAccount(QString uid);
    // The school's student record a student applicant's approval would join: the unarchived one with the address
    // her identity proved (case aside) that names no account (none when a record names her already). Its name
    // says who it is to the office: "Anu Sharma (Class 5, admission no. 601)".
    QCoro::Task<Result<std::optional<Match>>> studentEmailMatch(QString schoolId, QString uid, QString email);

    // The addresses the identity proved for these accounts (lower-cased, by uid), as the caller that the checked
    // `documents` act for may learn them (IdentityService::provedEmails). A store bound to no identity knows
    // none.
    static QCoro::Task<Result<std::map<QString, QString>>> provedEmails(std::shared_ptr<platform::DocumentStore> documents,
                                                                         QStringList uids);

    // The records' collection and the HR employee's link field of a kind.
    static QString collectionOf(Kind kind);
    static const char *employeeLinkOf(Kind kind);
    static const char *accountLinkOf(Kind kind);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::users
