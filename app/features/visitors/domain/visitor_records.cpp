#include "features/visitors/domain/visitor_records.h"

#include "core/records/campus_record_fields.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::visitors {

using namespace campus;

namespace {

std::exception_ptr visitorFault(const char *key, FieldFault fault)
{
    const char *what = fault == FieldFault::missing ? " is missing" : " is not text";
    return std::make_exception_ptr(
        std::invalid_argument(std::string("Invalid visitor record: ") + key + what));
}

QString visitorRequired(const Json &map, const char *key)
{
    return requiredText(map, key, visitorFault);
}

std::optional<QString> visitorOptional(const Json &map, const char *key)
{
    return optionalText(map, key, visitorFault);
}

QString visitorId(const Json &map, const QString &id)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Invalid visitor record: not a map");
    }
    return id.isEmpty() ? visitorRequired(map, "id") : id;
}

} // namespace

Json visitorEntryToJson(const VisitorEntry &entry)
{
    Json map = Json::object();
    map["id"] = textJson(entry.id);
    map["name"] = textJson(entry.name);
    map["mobile"] = textJson(entry.mobile);
    map["address"] = optionalTextJson(entry.address);
    map["purpose"] = textJson(entry.purpose);
    map["personToMeet"] = textJson(entry.personToMeet);
    map["relation"] = optionalTextJson(entry.relation);
    map["idProofType"] = optionalTextJson(entry.idProofType);
    map["idProofNumber"] = optionalTextJson(entry.idProofNumber);
    map["entryTime"] = textJson(entry.entryTime);
    map["exitTime"] = optionalTextJson(entry.exitTime);
    map["remarks"] = optionalTextJson(entry.remarks);
    map["status"] = textJson(entry.status);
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
    map["id"] = textJson(pass.id);
    map["studentName"] = textJson(pass.studentName);
    map["className"] = textJson(pass.className);
    map["section"] = textJson(pass.section);
    map["reason"] = textJson(pass.reason);
    map["approvedBy"] = textJson(pass.approvedBy);
    map["exitTime"] = textJson(pass.exitTime);
    map["returnTime"] = optionalTextJson(pass.returnTime);
    map["guardianName"] = textJson(pass.guardianName);
    map["guardianMobile"] = textJson(pass.guardianMobile);
    map["status"] = textJson(pass.status);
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
    map["id"] = textJson(exit.id);
    map["staffName"] = textJson(exit.staffName);
    map["department"] = textJson(exit.department);
    map["purpose"] = textJson(exit.purpose);
    map["exitTime"] = textJson(exit.exitTime);
    map["returnTime"] = optionalTextJson(exit.returnTime);
    map["approvedBy"] = textJson(exit.approvedBy);
    map["status"] = textJson(exit.status);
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
