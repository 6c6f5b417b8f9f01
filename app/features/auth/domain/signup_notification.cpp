/*
 * Builds the subject, plain text and HTML of the two sign-up notices and picks a school's inbox
 * from its record. Both e-mail builders take the same path: the subject passes through singleLine,
 * the text is a list of lines joined at the end, and the facts go as label and value rows to
 * signupNoticeHtml, which lays out the page. Text and HTML are put together separately, so a fact
 * added to one has to be added to the other as well. The results depend on the arguments alone;
 * sending is left to the caller.
 */
#include "features/auth/domain/signup_notification.h"

#include "core/services/communication/html_text.h"
#include "core/services/hybrid/record_json.h"

#include <nlohmann/json.hpp>

#include <QStringList>

namespace veltra::auth {

namespace {

using hybrid::record_json::fieldText;

// Escapes the heading, the labels, the values and the closing itself, but inserts the intro as it
// stands, because roleSignupEmail passes markup in it. A caller that puts typed text into the
// intro must therefore escape that text first.
QString signupNoticeHtml(const QString &heading, const QString &intro, const QList<QPair<QString, QString>> &rows,
                         const QString &closing)
{
    using communication::htmlEscape;
    QString html = QStringLiteral("<!doctype html><html><body style=\"font-family:Inter,Arial,sans-serif;color:#111\">");
    html += QStringLiteral("<h2>") + htmlEscape(heading) + QStringLiteral("</h2>");
    html += QStringLiteral("<p>") + intro + QStringLiteral("</p>");
    html += QStringLiteral("<table cellpadding=\"6\">");
    // Rows keep the order of the list, and a row with an empty value is still written, so a caller
    // leaves out a fact by leaving out its row.
    for (const auto &[label, value] : rows) {
        html += QStringLiteral("<tr><td><b>") + htmlEscape(label) + QStringLiteral("</b></td><td>") + htmlEscape(value)
            + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p>") + htmlEscape(closing) + QStringLiteral("</p>");
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace

// Replaces character by character, so the length stays the same: a carriage return followed by a
// line feed becomes two blanks.
QString SignupNotification::singleLine(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // 0x2028 and 0x2029 are Unicode's line and paragraph separators, which a test for the
        // ASCII breaks alone would let through.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar(0x2028)
            || c == QChar(0x2029)) {
            c = QLatin1Char(' ');
        }
    }
    return out;
}

// The order of the keys is the order of preference. The "@" test only passes over fillers, it does
// not validate an address: with a "primaryEmail" of "none" and an "email" of " A@B ", the result
// is "a@b".
QString SignupNotification::resolveSchoolInbox(const Json &school)
{
    for (const char *key : {"primaryEmail", "email", "contactEmail", "schoolEmail", "adminEmail"}) {
        const QString value = fieldText(school, key).trimmed();
        if (value.contains(QLatin1Char('@'))) {
            return value.toLower();
        }
    }
    return {};
}

// The parameters stand in alphabetical order, not in the order of the mail, and six of the seven
// are plain strings, so the compiler does not notice two swapped arguments.
SignupEmail SignupNotification::schoolSignupEmail(const std::optional<QString> &mobile, const QString &ownerEmail,
                                                  const QString &ownerName, const QString &schoolCode,
                                                  const QString &schoolId, const QString &schoolName,
                                                  const QString &tenantId)
{
    SignupEmail email;
    email.subject = singleLine(QStringLiteral("New school signup pending approval — ") + schoolName);
    // The empty entries become blank lines when the list is joined, which sets the facts apart
    // from the opening and the status.
    QStringList lines {QStringLiteral("A new school registered on Veltra School ERP."), QString(),
                       QStringLiteral("School: ") + schoolName, QStringLiteral("Code: ") + schoolCode,
                       QStringLiteral("School ID: ") + schoolId};
    // The tenant line is optional and belongs to the text body; the table below has no row for it.
    if (!tenantId.isEmpty()) {
        lines << QStringLiteral("Tenant ID: ") + tenantId;
    }
    lines << QStringLiteral("Owner: ") + ownerName << QStringLiteral("Owner email: ") + ownerEmail;
    if (mobile && !mobile->isEmpty()) {
        lines << QStringLiteral("Mobile: ") + *mobile;
    }
    lines << QString() << QStringLiteral("Status: pending Super Admin approval (not active).")
          << QStringLiteral("Open Super Admin → Tenants to approve.");
    email.text = lines.join(QLatin1Char('\n'));
    // This intro is fixed text without typed values, so it needs no escaping. The rows are handed
    // over raw for signupNoticeHtml to escape.
    email.html = signupNoticeHtml(
        QStringLiteral("New school signup"), QStringLiteral("A school registered and is waiting for Super Admin approval."),
        {{QStringLiteral("School"), schoolName},
         {QStringLiteral("Code"), schoolCode},
         {QStringLiteral("School ID"), schoolId},
         {QStringLiteral("Owner"), ownerName},
         {QStringLiteral("Owner email"), ownerEmail},
         {QStringLiteral("Mobile"), mobile ? *mobile : QStringLiteral("—")}},
        QStringLiteral("Approve from Super Admin → Tenants."));
    return email;
}

SignupEmail SignupNotification::roleSignupEmail(const QString &accountType, const QString &emailAddress,
                                                const QString &fullName, const std::optional<QString> &mobile,
                                                const QString &schoolCode, const QString &schoolId,
                                                const QString &schoolName)
{
    using communication::htmlEscape;
    // A blank account type reads as "user". The trimmed form is used from here on in the subject,
    // the text and the HTML, so " teacher " gives "New teacher signup" everywhere.
    const QString type = accountType.trimmed().isEmpty() ? QStringLiteral("user") : accountType.trimmed();
    SignupEmail email;
    // The whole subject is cleaned after it is put together, which covers the account type, the
    // applicant's name and the school's name in one pass.
    email.subject = singleLine(QStringLiteral("New ") + type + QStringLiteral(" signup — ") + fullName + QStringLiteral(" (")
                               + schoolName + QStringLiteral(")"));
    QStringList lines {QStringLiteral("A new ") + type + QStringLiteral(" signed up for ") + schoolName + QStringLiteral("."),
                       QString(), QStringLiteral("Name: ") + fullName, QStringLiteral("Email: ") + emailAddress};
    if (mobile && !mobile->isEmpty()) {
        lines << QStringLiteral("Mobile: ") + *mobile;
    }
    lines << QStringLiteral("Role: ") + type
          << QStringLiteral("School: ") + schoolName + QStringLiteral(" (") + schoolCode + QStringLiteral(")")
          << QStringLiteral("School ID: ") + schoolId << QString()
          << QStringLiteral("Status: pending School Admin approval.")
          << QStringLiteral("Open School Admin → User Approvals to review.");
    email.text = lines.join(QLatin1Char('\n'));
    // The intro sets the school's name in bold, so its typed parts are escaped here. The row
    // values must not be: signupNoticeHtml escapes them, and a second pass would show an ampersand
    // as its entity.
    email.html = signupNoticeHtml(
        QStringLiteral("New ") + type + QStringLiteral(" signup"),
        QStringLiteral("A ") + htmlEscape(type) + QStringLiteral(" registered for <b>") + htmlEscape(schoolName)
            + QStringLiteral("</b> and is waiting for approval."),
        {{QStringLiteral("Name"), fullName},
         {QStringLiteral("Email"), emailAddress},
         {QStringLiteral("Mobile"), mobile ? *mobile : QStringLiteral("—")},
         {QStringLiteral("Role"), type},
         {QStringLiteral("School"), schoolName + QStringLiteral(" (") + schoolCode + QStringLiteral(")")}},
        QStringLiteral("Review in School Admin → User Approvals."));
    return email;
}

} // namespace veltra::auth
