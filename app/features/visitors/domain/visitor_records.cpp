/*
 * Converts the three visitor records to and from JSON. Each record has one field list that serves
 * both directions: writeFields walks it to build the document and readKeyedFields walks it to fill
 * the record, so a field added to the list is covered both ways. Faults found while reading are
 * worded in one shared function.
 */
#include "features/visitors/domain/visitor_records.h"

#include "core/records/campus_record_fields.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::visitors {

using namespace campus;

namespace {

// Builds the exception without throwing it, for example "Invalid visitor record: name is missing".
// It is a std::invalid_argument, so once thrown it is caught by handlers of std::exception, such
// as the one that skips malformed documents in the lists.
std::exception_ptr visitorFault(const char *key, FieldFault fault)
{
    // Handled first because this fault concerns the whole document, so the key plays no part in
    // the message.
    if (fault == FieldFault::notMap) {
        return std::make_exception_ptr(std::invalid_argument("Invalid visitor record: not a map"));
    }
    const char *what = fault == FieldFault::missing ? " is missing" : " is not text";
    return std::make_exception_ptr(
        std::invalid_argument(std::string("Invalid visitor record: ") + key + what));
}

// Generic parameters let the same list accept a const record for writing and a mutable one for
// reading.
const auto visitorEntryFields = [](auto &entry, auto &io) {
    keyedId(io, entry.id);
    io.text("name", entry.name);
    io.text("mobile", entry.mobile);
    io.text("address", entry.address);
    io.text("purpose", entry.purpose);
    io.text("personToMeet", entry.personToMeet);
    io.text("relation", entry.relation);
    io.text("idProofType", entry.idProofType);
    io.text("idProofNumber", entry.idProofNumber);
    io.text("entryTime", entry.entryTime);
    io.text("exitTime", entry.exitTime);
    io.text("remarks", entry.remarks);
    io.textOr("status", entry.status, QStringLiteral("In Campus"));
};

const auto gatePassFields = [](auto &pass, auto &io) {
    keyedId(io, pass.id);
    // The repository's name column and the visitor report look this key up by the same text, as
    // they do "name" and "staffName"; renaming it here alone would leave their names null.
    io.text("studentName", pass.studentName);
    io.text("className", pass.className);
    io.text("section", pass.section);
    io.text("reason", pass.reason);
    io.text("approvedBy", pass.approvedBy);
    io.text("exitTime", pass.exitTime);
    io.text("returnTime", pass.returnTime);
    io.text("guardianName", pass.guardianName);
    io.text("guardianMobile", pass.guardianMobile);
    io.textOr("status", pass.status, QStringLiteral("Active"));
};

const auto staffExitFields = [](auto &exit, auto &io) {
    keyedId(io, exit.id);
    io.text("staffName", exit.staffName);
    io.text("department", exit.department);
    io.text("purpose", exit.purpose);
    io.text("exitTime", exit.exitTime);
    io.text("returnTime", exit.returnTime);
    io.text("approvedBy", exit.approvedBy);
    io.textOr("status", exit.status, QStringLiteral("Active"));
};

} // namespace

Json visitorEntryToJson(const VisitorEntry &entry)
{
    return writeFields(entry, visitorEntryFields);
}

VisitorEntry visitorEntryFromJson(const Json &map, const QString &id)
{
    return readKeyedFields<VisitorEntry>(map, id, visitorEntryFields, visitorFault);
}

Json gatePassToJson(const GatePass &pass)
{
    return writeFields(pass, gatePassFields);
}

GatePass gatePassFromJson(const Json &map, const QString &id)
{
    return readKeyedFields<GatePass>(map, id, gatePassFields, visitorFault);
}

Json staffExitToJson(const StaffExit &exit)
{
    return writeFields(exit, staffExitFields);
}

StaffExit staffExitFromJson(const Json &map, const QString &id)
{
    return readKeyedFields<StaffExit>(map, id, staffExitFields, visitorFault);
}

} // namespace veltra::visitors
