#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>

namespace veltra::auth {

// One e-mail: HTML, subject and plain-text body.
struct SignupEmail
{
    QString html;
    QString subject;
    QString text;
};

// The pure parts of the sign-up notices: the school's inbox and the two e-mails. Typed values are
// HTML-escaped in the HTML body, and subjects carry no line breaks.
struct SignupNotification
{
    // The first of "primaryEmail", "email", "contactEmail", "schoolEmail", "adminEmail" whose trimmed text
    // contains "@", lower-cased; empty when none does.
    static QString resolveSchoolInbox(const Json &school);

    static SignupEmail schoolSignupEmail(const std::optional<QString> &mobile, const QString &ownerEmail,
                                         const QString &ownerName, const QString &schoolCode,
                                         const QString &schoolId, const QString &schoolName,
                                         const QString &tenantId);
    static SignupEmail roleSignupEmail(const QString &accountType, const QString &email, const QString &fullName,
                                       const std::optional<QString> &mobile, const QString &schoolCode,
                                       const QString &schoolId, const QString &schoolName);

    // The text with every line break (and tab) replaced by a blank, for a subject line.
    static QString singleLine(const QString &text);
};

} // namespace veltra::auth
