#include "features/visitors/domain/visitor_records.h"

#include "veltra/foundation/json_utils.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::visitors {

namespace {

const Json *visitorField(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

QString visitorRequired(const Json &map, const char *key)
{
    const Json *value = visitorField(map, key);
    if (!value || !value->is_string()) {
        throw std::invalid_argument(std::string("Invalid visitor record: ") + key + (value ? " is not text" : " is missing"));
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> visitorOptional(const Json &map, const char *key)
{
    const Json *value = visitorField(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw std::invalid_argument(std::string("Invalid visitor record: ") + key + " is not text");
    }
    return QString::fromStdString(value->get<std::string>());
}

QString visitorId(const Json &map, const QString &id)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Invalid visitor record: not a map");
    }
    return id.isEmpty() ? visitorRequired(map, "id") : id;
}

Json visitorText(const QString &text)
{
    return json::fromQString(text);
}

Json visitorText(const std::optional<QString> &text)
{
    return text ? json::fromQString(*text) : Json(nullptr);
}

} // namespace

Json visitorEntryToJson(const VisitorEntry &entry)
{
    Json map = Json::object();
    map["id"] = visitorText(entry.id);
    map["name"] = visitorText(entry.name);
    map["mobile"] = visitorText(entry.mobile);
    map["address"] = visitorText(entry.address);
    map["purpose"] = visitorText(entry.purpose);
    map["personToMeet"] = visitorText(entry.personToMeet);
    map["relation"] = visitorText(entry.relation);
    map["idProofType"] = visitorText(entry.idProofType);
    map["idProofNumber"] = visitorText(entry.idProofNumber);
    map["entryTime"] = visitorText(entry.entryTime);
    map["exitTime"] = visitorText(entry.exitTime);
    map["remarks"] = visitorText(entry.remarks);
    map["status"] = visitorText(entry.status);
    return map;
}

VisitorEntry visitorEntryFromJson(const Json &map, const QString &id)
{
    VisitorEntry entry;
    entry.id = visitorId(map, id);
    entry.name = visitorRequired(map, "name");
    entry.mobile = visitorRequired(map, "mobile");
    entry.address = visitorOptional(map, "address");
    entry.purpose = visitorRequired(map, "purpose");
    entry.personToMeet = visitorRequired(map, "personToMeet");
    entry.relation = visitorOptional(map, "relation");
    entry.idProofType = visitorOptional(map, "idProofType");
    entry.idProofNumber = visitorOptional(map, "idProofNumber");
    entry.entryTime = visitorRequired(map, "entryTime");
    entry.exitTime = visitorOptional(map, "exitTime");
    entry.remarks = visitorOptional(map, "remarks");
    entry.status = visitorOptional(map, "status").value_or(QStringLiteral("In Campus"));
    return entry;
}

Json gatePassToJson(const GatePass &pass)
{
    Json map = Json::object();
    map["id"] = visitorText(pass.id);
    map["studentName"] = visitorText(pass.studentName);
    map["className"] = visitorText(pass.className);
    map["section"] = visitorText(pass.section);
    map["reason"] = visitorText(pass.reason);
    map["approvedBy"] = visitorText(pass.approvedBy);
    map["exitTime"] = visitorText(pass.exitTime);
    map["returnTime"] = visitorText(pass.returnTime);
    map["guardianName"] = visitorText(pass.guardianName);
    map["guardianMobile"] = visitorText(pass.guardianMobile);
    map["status"] = visitorText(pass.status);
    return map;
}

GatePass gatePassFromJson(const Json &map, const QString &id)
{
    GatePass pass;
    pass.id = visitorId(map, id);
    pass.studentName = visitorRequired(map, "studentName");
    pass.className = visitorRequired(map, "className");
    pass.section = visitorRequired(map, "section");
    pass.reason = visitorRequired(map, "reason");
    pass.approvedBy = visitorRequired(map, "approvedBy");
    pass.exitTime = visitorRequired(map, "exitTime");
    pass.returnTime = visitorOptional(map, "returnTime");
    pass.guardianName = visitorRequired(map, "guardianName");
    pass.guardianMobile = visitorRequired(map, "guardianMobile");
    pass.status = visitorOptional(map, "status").value_or(QStringLiteral("Active"));
    return pass;
}

Json staffExitToJson(const StaffExit &exit)
{
    Json map = Json::object();
    map["id"] = visitorText(exit.id);
    map["staffName"] = visitorText(exit.staffName);
    map["department"] = visitorText(exit.department);
    map["purpose"] = visitorText(exit.purpose);
    map["exitTime"] = visitorText(exit.exitTime);
    map["returnTime"] = visitorText(exit.returnTime);
    map["approvedBy"] = visitorText(exit.approvedBy);
    map["status"] = visitorText(exit.status);
    return map;
}

StaffExit staffExitFromJson(const Json &map, const QString &id)
{
    StaffExit exit;
    exit.id = visitorId(map, id);
    exit.staffName = visitorRequired(map, "staffName");
    exit.department = visitorRequired(map, "department");
    exit.purpose = visitorRequired(map, "purpose");
    exit.exitTime = visitorRequired(map, "exitTime");
    exit.returnTime = visitorOptional(map, "returnTime");
    exit.approvedBy = visitorRequired(map, "approvedBy");
    exit.status = visitorOptional(map, "status").value_or(QStringLiteral("Active"));
    return exit;
}

} // namespace veltra::visitors
