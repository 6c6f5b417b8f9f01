/*
 * Supplies the message texts: a built-in set, their JSON form, and the repository calls that read
 * and seed them in the message_templates collection. Reading prefers stored templates and turns to
 * the built-in set when the store is absent, fails or has none, so callers get a list rather than
 * an error. Seeding copies the same set into the store. toJson and fromJson are the two ends of
 * that path and must agree on their keys.
 */
#include "core/services/communication/message_templates.h"

#include "core/services/communication/communication_config_repository.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::communication {

namespace {

// Reads a text field without throwing: the fallback covers a missing field and one of another
// type, while an empty text is returned as it is.
QString templateText(const Json &json, const char *key, const QString &fallback = {})
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// Fills in one built-in template. enabled and locale are left at the struct's own defaults, and
// the {{...}} markers stay in subject and body as plain text.
MessageTemplate builtInTemplate(const char *id, CommunicationChannel channel, CommunicationCategory category,
                                const char *name, const QString &subject, const char *body)
{
    MessageTemplate t;
    t.id = QString::fromUtf8(id);
    t.channel = channel;
    t.category = category;
    t.name = QString::fromUtf8(name);
    t.subject = subject;
    t.body = QString::fromUtf8(body);
    return t;
}

// Builds 26 templates: 8 for WhatsApp, 6 for e-mail and 5 for SMS written out, then 7 push
// templates from a loop. The ids must stay unique and stable, because seeding makes document ids
// from them.
QList<MessageTemplate> buildDefaultTemplates()
{
    using C = CommunicationCategory;
    const auto wa = CommunicationChannel::whatsapp;
    const auto mail = CommunicationChannel::email;
    const auto sms = CommunicationChannel::sms;
    QList<MessageTemplate> list {
        builtInTemplate("wa_homework", wa, C::homework, "Homework Notification", "Homework",
                        "Dear {{parentName}}, homework for {{studentName}} ({{className}}): {{title}}. Due: {{dueDate}}."),
        builtInTemplate("wa_attendance", wa, C::attendance, "Attendance Alert", "Attendance",
                        "Dear {{parentName}}, {{studentName}} was marked {{status}} on {{date}}."),
        builtInTemplate("wa_fee_reminder", wa, C::feeReminder, "Fee Reminder", "Fee Reminder",
                        "Dear {{parentName}}, fee of {{amount}} for {{studentName}} is due on {{dueDate}}. Please pay at the earliest."),
        builtInTemplate("wa_exam_result", wa, C::examResult, "Exam Result", "Exam Result",
                        "Dear {{parentName}}, {{studentName}} scored {{score}} in {{examName}}. Grade: {{grade}}."),
        builtInTemplate("wa_circular", wa, C::circular, "Circular", "Circular",
                        "Circular from {{schoolName}}: {{title}}\n\n{{body}}"),
        builtInTemplate("wa_birthday", wa, C::birthdayWishes, "Birthday Wishes", "Happy Birthday",
                        "Happy Birthday {{name}}! Wishing you a wonderful year ahead from {{schoolName}}."),
        builtInTemplate("wa_admission_confirmation", wa, C::admissionConfirmation, "Admission Confirmation",
                        "Admission Confirmed",
                        "Dear {{parentName}}, admission for {{studentName}} is confirmed. Class: {{className}}. Ref: {{admissionId}}."),
        builtInTemplate("wa_leave_approval", wa, C::leaveApproval, "Leave Approval", "Leave Status",
                        "Dear {{name}}, your leave request ({{fromDate}} to {{toDate}}) has been {{status}}."),
        builtInTemplate("email_otp", mail, C::otp, "OTP Email", "Your OTP for {{schoolName}}",
                        "Your one-time password is {{otp}}. It expires in {{expiryMinutes}} minutes. Do not share this code."),
        builtInTemplate("email_fee_receipt", mail, C::feeReceipt, "Fee Receipt",
                        QStringLiteral("Fee Receipt \u2014 {{receiptNo}}"),
                        "Dear {{parentName}},\n\nPayment of {{amount}} received for {{studentName}}.\nReceipt: {{receiptNo}}\nDate: {{date}}\n\nThank you,\n{{schoolName}}"),
        builtInTemplate("email_admission", mail, C::admission, "Admission Email",
                        QStringLiteral("Admission Update \u2014 {{studentName}}"),
                        "Dear {{parentName}},\n\n{{message}}\n\nAdmission ID: {{admissionId}}\n\n{{schoolName}}"),
        builtInTemplate("email_result", mail, C::result, "Result Email", QStringLiteral("Results \u2014 {{examName}}"),
                        "Dear {{parentName}},\n\nResults for {{studentName}} in {{examName}}:\n{{scoreDetails}}\n\n{{schoolName}}"),
        builtInTemplate("email_homework_summary", mail, C::homeworkSummary, "Homework Summary",
                        QStringLiteral("Homework Summary \u2014 {{className}}"),
                        "Dear {{recipientName}},\n\nHomework summary for {{period}}:\n{{summary}}\n\n{{schoolName}}"),
        builtInTemplate("email_circular", mail, C::circular, "Circular Email", QStringLiteral("{{title}}"),
                        "Dear Parent/Guardian,\n\n{{body}}\n\nRegards,\n{{schoolName}}"),
        builtInTemplate("sms_otp", sms, C::otp, "OTP SMS", QStringLiteral("OTP"),
                        "{{schoolName}} OTP: {{otp}}. Valid {{expiryMinutes}} min."),
        builtInTemplate("sms_attendance", sms, C::attendance, "Attendance SMS", QStringLiteral("Attendance"),
                        "{{studentName}} marked {{status}} on {{date}}. - {{schoolName}}"),
        builtInTemplate("sms_fee_reminder", sms, C::feeReminder, "Fee Reminder SMS", QStringLiteral("Fee"),
                        "Fee {{amount}} due for {{studentName}} by {{dueDate}}. - {{schoolName}}"),
        builtInTemplate("sms_emergency", sms, C::emergencyNotice, "Emergency SMS", QStringLiteral("Emergency"),
                        "EMERGENCY from {{schoolName}}: {{message}}"),
        builtInTemplate("sms_admission", sms, C::admission, "Admission SMS", QStringLiteral("Admission"),
                        "Admission update for {{studentName}}: {{status}}. Ref {{admissionId}}. - {{schoolName}}"),
    };
    // Push templates differ just by category: id, name and subject come from it, and the body is
    // the same for all. A category labelled "Circular" would get the name "Circular Push" and the
    // subject "Circular".
    for (const C category : {C::homework, C::attendance, C::feeReminder, C::examReminder, C::circular, C::announcement,
                             C::emergencyNotice}) {
        const QString label = CommunicationCategoryX::displayLabel(category);
        MessageTemplate t;
        t.id = QStringLiteral("fcm_") + categoryName(category);
        t.channel = CommunicationChannel::fcm;
        t.category = category;
        t.name = label + QStringLiteral(" Push");
        t.subject = label;
        t.body = QStringLiteral("{{title}}\n{{body}}");
        list.append(t);
    }
    return list;
}

// The document id of a seeded template. The school goes in front so that schools do not overwrite
// one another: "wa_homework" for school "S1" becomes "S1_wa_homework", and without a school it
// stays "wa_homework".
QString templateDocumentId(const MessageTemplate &t, const std::optional<QString> &schoolId)
{
    return schoolId && !schoolId->isEmpty() ? *schoolId + QLatin1Char('_') + t.id : t.id;
}

} // namespace

// Category and channel are stored by name, so renaming one changes what fromJson makes of
// documents already stored. The school is not part of the template; seeding adds it to the result.
Json MessageTemplate::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["category"] = categoryName(category).toStdString();
    json["channel"] = channelName(channel).toStdString();
    json["name"] = name.toStdString();
    json["subject"] = subject.toStdString();
    json["body"] = body.toStdString();
    json["enabled"] = enabled;
    json["locale"] = locale.toStdString();
    return json;
}

// Reads leniently: a missing or mistyped field gets a fallback instead of refusing the document,
// and JSON that is no object gives a default template.
MessageTemplate MessageTemplate::fromJson(const Json &json)
{
    MessageTemplate t;
    if (!json.is_object()) {
        return t;
    }
    t.id = templateText(json, "id");
    t.category = CommunicationCategoryX::fromString(templateText(json, "category", QStringLiteral("general")));
    // An absent or unknown channel is read as fcm, so a misspelt name turns the template into a
    // push template.
    t.channel = channelFromName(templateText(json, "channel")).value_or(CommunicationChannel::fcm);
    t.name = templateText(json, "name");
    t.subject = templateText(json, "subject");
    t.body = templateText(json, "body");
    const auto enabled = json.find("enabled");
    // Only a stored false turns a template off; a missing value or a text such as "false" leaves
    // it on. The order matters, as reading a boolean from another type would throw.
    t.enabled = enabled == json.end() || !enabled->is_boolean() || enabled->get<bool>();
    t.locale = templateText(json, "locale", QStringLiteral("en"));
    return t;
}

const QList<MessageTemplate> &DefaultMessageTemplates::all()
{
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid; C++ makes this initialisation thread-safe.
    static const QList<MessageTemplate> templates = buildDefaultTemplates();
    return templates;
}

// Answers the stored templates or the whole built-in set, not a mixture: a school with one stored
// template gets that one alone.
QCoro::Task<QList<MessageTemplate>> CommunicationConfigRepository::getTemplates(std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return DefaultMessageTemplates::all();
    }
    try {
        platform::Query query(QStringLiteral("message_templates"));
        // Without a school no filter is set and the query covers the whole collection.
        if (schoolId && !schoolId->isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId->toStdString()));
        }
        auto snapshot = co_await documents->runQuery(query);
        if (!snapshot || snapshot->empty()) {
            co_return DefaultMessageTemplates::all();
        }
        QList<MessageTemplate> templates;
        for (const auto &document : snapshot->docs) {
            // A document that is no object still yields an entry, with fallback fields and the id
            // set below.
            Json data = document.data.is_object() ? document.data : Json::object();
            // A seeded template keeps its own id in the document; its document id carries the school.
            if (templateText(data, "id").isEmpty()) {
                // fromJson takes the id from the data, so the document id has to be put in there.
                data["id"] = document.id.toStdString();
            }
            templates.append(MessageTemplate::fromJson(data));
        }
        co_return templates;
    } catch (...) {
        co_return DefaultMessageTemplates::all();
    }
}

// Writes the built-in set in one batch, so a failed commit is one error for all of it. Document
// ids depend just on template and school, so a second run writes to the same documents and adds no
// copies.
QCoro::Task<Result<void>> CommunicationConfigRepository::seedDefaultTemplates(std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    platform::WriteBatch batch;
    const platform::SetOptions merge {true};
    for (const MessageTemplate &t : DefaultMessageTemplates::all()) {
        Json data = t.toJson();
        if (schoolId && !schoolId->isEmpty()) {
            // getTemplates filters on this field; without it the seeded templates would not be
            // found for the school.
            data["schoolId"] = schoolId->toStdString();
        }
        // The defaults laid down again over a template already there are a seeding step: the replacing writer.
        batch.replace(QStringLiteral("message_templates/") + templateDocumentId(t, schoolId), data,
                      QStringLiteral("seeding"), merge);
    }
    auto committed = co_await documents->commit(std::move(batch));
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::communication
