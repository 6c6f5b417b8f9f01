/*
 * Converts a branch between its stored document and the SaasBranch struct. Reading goes through
 * the helpers of saas_fields, which put a default in place of a missing or mistyped value, so a
 * sparse document still gives a complete struct. Writing builds a new map without the id, which
 * the caller has to use as the document's address.
 */
#include "features/saas/domain/saas_branch.h"

#include "features/saas/domain/saas_fields.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

SaasBranch SaasBranch::fromFirestore(const platform::DocumentSnapshot &snapshot)
{
    using namespace detail;
    // A snapshot of a document that does not exist gives an empty object here, so the result holds
    // the snapshot's id and defaults; a caller that must tell the difference checks
    // snapshot.exists.
    const Json &data = documentData(snapshot);
    SaasBranch branch;
    branch.id = snapshot.id;
    branch.tenantId = text(data, "tenantId");
    branch.schoolId = text(data, "schoolId");
    branch.code = text(data, "code");
    branch.name = text(data, "name");
    branch.address = optionalText(data, "address");
    branch.city = optionalText(data, "city");
    branch.state = optionalText(data, "state");
    branch.phone = optionalText(data, "phone");
    branch.email = optionalText(data, "email");
    branch.principalName = optionalText(data, "principalName");
    // Just a stored boolean counts: with the number 1 under both keys, active reads true and
    // isHeadquarters reads false.
    branch.active = flag(data, "active", true);
    branch.isHeadquarters = flag(data, "isHeadquarters", false);
    branch.academicSession = optionalText(data, "academicSession");
    branch.studentCount = wholeNumber(data, "studentCount");
    branch.teacherCount = wholeNumber(data, "teacherCount");
    branch.createdAt = dateTime(data, "createdAt");
    branch.updatedAt = dateTime(data, "updatedAt");
    return branch;
}

Json SaasBranch::toFirestore() const
{
    using namespace detail;
    Json data = Json::object();
    data["tenantId"] = tenantId.toStdString();
    data["schoolId"] = schoolId.toStdString();
    data["code"] = code.toStdString();
    data["name"] = name.toStdString();
    // An unset value adds no key rather than a null, so a write that merges keeps what is stored.
    putOptional(data, "address", address);
    putOptional(data, "city", city);
    putOptional(data, "state", state);
    putOptional(data, "phone", phone);
    putOptional(data, "email", email);
    putOptional(data, "principalName", principalName);
    data["active"] = active;
    data["isHeadquarters"] = isHeadquarters;
    putOptional(data, "academicSession", academicSession);
    data["studentCount"] = studentCount;
    data["teacherCount"] = teacherCount;
    data["updatedAt"] = platform::cloud::serverTimestamp();
    return data;
}

} // namespace veltra::saas
