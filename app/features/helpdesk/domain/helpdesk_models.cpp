#include "features/helpdesk/domain/helpdesk_models.h"

#include "core/session/user_role.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::helpdesk {

namespace {

Json helpdeskText(const QString &text)
{
    return Json(text.toStdString());
}

Json helpdeskOptional(const std::optional<QString> &text)
{
    return text ? helpdeskText(*text) : Json();
}

QString helpdeskRequired(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw std::invalid_argument(std::string("missing or invalid required text \"") + key + "\"");
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> helpdeskOptionalOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

QString helpdeskStatus(const Json &json)
{
    return helpdeskOptionalOf(json, "status").value_or(QStringLiteral("Pending"));
}

} // namespace

Json Complaint::toJson() const
{
    return Json {{"id", helpdeskText(id)},
                 {"complaintNumber", helpdeskText(complaintNumber)},
                 {"type", helpdeskText(type)},
                 {"category", helpdeskText(category)},
                 {"priority", helpdeskText(priority)},
                 {"submittedBy", helpdeskText(submittedBy)},
                 {"title", helpdeskText(title)},
                 {"description", helpdeskText(description)},
                 {"assignedTo", helpdeskOptional(assignedTo)},
                 {"status", helpdeskText(status)},
                 {"createdDate", helpdeskText(createdDate)},
                 {"resolvedDate", helpdeskOptional(resolvedDate)},
                 {"resolutionNotes", helpdeskOptional(resolutionNotes)}};
}

Complaint Complaint::fromJson(const Json &json)
{
    Complaint c;
    c.id = helpdeskRequired(json, "id");
    c.complaintNumber = helpdeskRequired(json, "complaintNumber");
    c.type = helpdeskRequired(json, "type");
    c.category = helpdeskRequired(json, "category");
    c.priority = helpdeskRequired(json, "priority");
    c.submittedBy = helpdeskRequired(json, "submittedBy");
    c.title = helpdeskRequired(json, "title");
    c.description = helpdeskRequired(json, "description");
    c.assignedTo = helpdeskOptionalOf(json, "assignedTo");
    c.status = helpdeskStatus(json);
    c.createdDate = helpdeskRequired(json, "createdDate");
    c.resolvedDate = helpdeskOptionalOf(json, "resolvedDate");
    c.resolutionNotes = helpdeskOptionalOf(json, "resolutionNotes");
    return c;
}

Json Suggestion::toJson() const
{
    return Json {{"id", helpdeskText(id)},
                 {"title", helpdeskText(title)},
                 {"description", helpdeskText(description)},
                 {"submittedBy", helpdeskText(submittedBy)},
                 {"department", helpdeskText(department)},
                 {"date", helpdeskText(date)},
                 {"status", helpdeskText(status)},
                 {"remarks", helpdeskOptional(remarks)}};
}

Suggestion Suggestion::fromJson(const Json &json)
{
    Suggestion s;
    s.id = helpdeskRequired(json, "id");
    s.title = helpdeskRequired(json, "title");
    s.description = helpdeskRequired(json, "description");
    s.submittedBy = helpdeskRequired(json, "submittedBy");
    s.department = helpdeskRequired(json, "department");
    s.date = helpdeskRequired(json, "date");
    s.status = helpdeskStatus(json);
    s.remarks = helpdeskOptionalOf(json, "remarks");
    return s;
}

Json ServiceRequest::toJson() const
{
    return Json {{"id", helpdeskText(id)},
                 {"title", helpdeskText(title)},
                 {"category", helpdeskText(category)},
                 {"description", helpdeskText(description)},
                 {"submittedBy", helpdeskText(submittedBy)},
                 {"date", helpdeskText(date)},
                 {"status", helpdeskText(status)},
                 {"remarks", helpdeskOptional(remarks)}};
}

ServiceRequest ServiceRequest::fromJson(const Json &json)
{
    ServiceRequest r;
    r.id = helpdeskRequired(json, "id");
    r.title = helpdeskRequired(json, "title");
    r.category = helpdeskRequired(json, "category");
    r.description = helpdeskRequired(json, "description");
    r.submittedBy = helpdeskRequired(json, "submittedBy");
    r.date = helpdeskRequired(json, "date");
    r.status = helpdeskStatus(json);
    r.remarks = helpdeskOptionalOf(json, "remarks");
    return r;
}

const QStringList &feedbackModules()
{
    static const QStringList modules {
        QStringLiteral("General"),     QStringLiteral("Students"),   QStringLiteral("Teachers"),
        QStringLiteral("Fees"),        QStringLiteral("Attendance"), QStringLiteral("Transport"),
        QStringLiteral("HR"),          QStringLiteral("Certificates"), QStringLiteral("Communication"),
        QStringLiteral("Visitors"),    QStringLiteral("Other")};
    return modules;
}

const QStringList &feedbackPriorities()
{
    static const QStringList priorities {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
    return priorities;
}

std::optional<QString> feedbackTitleError(const QString &title)
{
    return title.trimmed().size() < 4 ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
}

std::optional<QString> feedbackDescriptionError(const QString &description)
{
    return description.trimmed().size() < 20 ? std::optional<QString>(QStringLiteral("Min 20 characters"))
                                             : std::nullopt;
}

const QStringList &helpdeskStatuses()
{
    static const QStringList statuses {QStringLiteral("Pending"), QStringLiteral("In Progress"),
                                       QStringLiteral("Resolved"), QStringLiteral("Closed")};
    return statuses;
}

bool complaintIsOpen(const QString &status)
{
    return status != QLatin1String("Resolved") && status != QLatin1String("Closed");
}

QString roleEnumerationName(auth::UserRole role)
{
    using auth::UserRole;
    switch (role) {
    case UserRole::superAdmin:
        return QStringLiteral("superAdmin");
    case UserRole::schoolAdmin:
        return QStringLiteral("schoolAdmin");
    case UserRole::campusAdmin:
        return QStringLiteral("campusAdmin");
    case UserRole::principal:
        return QStringLiteral("principal");
    case UserRole::vicePrincipal:
        return QStringLiteral("vicePrincipal");
    case UserRole::teacher:
        return QStringLiteral("teacher");
    case UserRole::classTeacher:
        return QStringLiteral("classTeacher");
    case UserRole::accountant:
        return QStringLiteral("accountant");
    case UserRole::librarian:
        return QStringLiteral("librarian");
    case UserRole::receptionist:
        return QStringLiteral("receptionist");
    case UserRole::transportManager:
        return QStringLiteral("transportManager");
    case UserRole::inventoryManager:
        return QStringLiteral("inventoryManager");
    case UserRole::hrManager:
        return QStringLiteral("hrManager");
    case UserRole::parent:
        return QStringLiteral("parent");
    case UserRole::student:
        return QStringLiteral("student");
    }
    return auth::UserRoleX::storedText(role);
}

QString helpdeskHtmlEscape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return out;
}

QString FeedbackMail::subject() const
{
    return QStringLiteral("[") + priority + QStringLiteral("] Veltra Feedback ") + ticketId + QStringLiteral(" \u2014 ")
        + title;
}

QString FeedbackMail::text() const
{
    QStringList lines {QStringLiteral("Veltra School ERP \u2014 Feedback / Bug Report"),
                       QString(),
                       QStringLiteral("Ticket: ") + ticketId,
                       QStringLiteral("School Name: ") + schoolName,
                       QStringLiteral("Tenant ID: ") + tenantId,
                       QStringLiteral("User Name: ") + userName,
                       QStringLiteral("Email: ") + email,
                       QStringLiteral("Role: ") + role,
                       QStringLiteral("Module: ") + module,
                       QStringLiteral("Priority: ") + priority,
                       QStringLiteral("Browser: macOS"),
                       QStringLiteral("Platform: macOS"),
                       QStringLiteral("Version: ") + version,
                       QStringLiteral("Timestamp: ") + timestamp,
                       QString(),
                       QStringLiteral("Title: ") + title,
                       QString(),
                       QStringLiteral("Description:"),
                       description};
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString FeedbackMail::html() const
{
    const QList<QPair<QString, QString>> rows {
        {QStringLiteral("Ticket"), ticketId},      {QStringLiteral("School Name"), schoolName},
        {QStringLiteral("Tenant ID"), tenantId},   {QStringLiteral("User Name"), userName},
        {QStringLiteral("Email"), email},          {QStringLiteral("Role"), role},
        {QStringLiteral("Module"), module},        {QStringLiteral("Priority"), priority},
        {QStringLiteral("Browser"), QStringLiteral("macOS")},
        {QStringLiteral("Platform"), QStringLiteral("macOS")},
        {QStringLiteral("Version"), version},      {QStringLiteral("Timestamp"), timestamp},
        {QStringLiteral("Title"), title}};
    QStringList lines {QStringLiteral("<html><body style=\"font-family:sans-serif\">"),
                       QStringLiteral("<h2>Veltra Feedback / Bug</h2>"), QStringLiteral("<table cellpadding=\"6\">")};
    for (const auto &[label, value] : rows) {
        lines << QStringLiteral("<tr><td><b>") + helpdeskHtmlEscape(label) + QStringLiteral("</b></td><td>")
                + helpdeskHtmlEscape(value) + QStringLiteral("</td></tr>");
    }
    lines << QStringLiteral("</table>") << QStringLiteral("<h3>Description</h3>")
          << QStringLiteral("<pre>") + helpdeskHtmlEscape(description) + QStringLiteral("</pre>");
    if (hasScreenshot()) {
        lines << QStringLiteral("<h3>Screenshot (") + helpdeskHtmlEscape(screenshotName) + QStringLiteral(")</h3>")
              << QStringLiteral("<img alt=\"screenshot\" style=\"max-width:640px\" src=\"data:image/png;base64,")
                + QString::fromLatin1(screenshot.toBase64()) + QStringLiteral("\"/>");
    }
    lines << QStringLiteral("</body></html>");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace veltra::helpdesk
