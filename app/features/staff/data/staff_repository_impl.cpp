/*
 * Reads and writes the staff of one school through a shared record collection, which gets the
 * school id, the failure texts and the query limit once, at construction. Documents become Staff
 * values in staffFromDocument, and Staff values become documents in documentOf. Creating and
 * updating a record both finish by passing its id to the account link, and both turn exceptions
 * into a ServerFailure. Archiving, restoring and deleting build no record; they hand ids and the
 * fields to set straight to the collection.
 */
#include "features/staff/data/staff_repository_impl.h"

#include "core/sync/field_change.h"
#include "features/users/data/person_account_link.h"
#include "features/staff/data/staff_dto.h"

#include <nlohmann/json.hpp>

namespace veltra::staff {

using people::SchoolRecordCollection;

// The settings in braces are positional, so their order must follow the collection's own
// declaration. The three no-school messages are for loading, creating and changing, in that order.
StaffRepositoryImpl::StaffRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                         std::chrono::milliseconds queryLimit)
    : m_records(std::move(documents), std::move(schoolId),
                {QString::fromLatin1(kStaffCollection), kStaffNotFound, kStaffNoSchool, kStaffCreateNoSchool,
                 ServerFailure(kStaffChangeNoSchool), queryLimit, QStringLiteral("staff"),
                 QStringLiteral("[StaffRepository] skipping malformed staff doc ")})
{
}

Staff StaffRepositoryImpl::staffFromDocument(const QString &id, const Json &data)
{
    // The four names are the date fields, which StaffDto accepts only as ISO text. A date field
    // added to Staff has to be listed here as well, or its cloud time stamp would be rejected by
    // the strict reader.
    return StaffDto::fromJson(
               SchoolRecordCollection::withLocalDates(id, data, {"dateOfBirth", "joiningDate", "createdAt", "updatedAt"}))
        .toDomain();
}

QCoro::Task<Json> StaffRepositoryImpl::documentOf(Staff staff)
{
    Json doc = StaffDto::fromDomain(staff).toJson();
    // The id is not stored inside the document; staffFromDocument gets it from the document's own
    // id when reading.
    doc.erase("id");
    // A date of birth nobody has given yet (an approved sign-up) stays empty, never a made-up day.
    doc["dateOfBirth"] = staff.dateOfBirth.isValid() ? SchoolRecordCollection::timestamp(staff.dateOfBirth) : Json(nullptr);
    doc["joiningDate"] = SchoolRecordCollection::timestamp(staff.joiningDate);
    co_return co_await m_records.withSchool(std::move(doc));
}

QCoro::Task<Result<std::vector<Staff>>> StaffRepositoryImpl::getStaffs(StaffQueryParams params)
{
    std::vector<Staff> staff;
    // The lambda fills a local by reference, which is valid because the coroutine frame keeps that
    // local alive across the await. When staffFromDocument throws, push_back is not reached, so a
    // malformed document adds nothing to the list.
    const auto listed = co_await m_records.list(
        [&staff](const QString &id, const Json &data) { staff.push_back(staffFromDocument(id, data)); });
    if (!listed) {
        co_return fail(listed.error());
    }
    // Filtering and paging come after the load: offset 20 with limit 10 still reads the school's
    // whole list, then returns matching records 21 to 30.
    co_return staffQueryPage(std::move(staff), params);
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::getStaffById(QString id)
{
    std::optional<Staff> staff;
    const auto read = co_await m_records.get(
        id, [&staff](const QString &docId, const Json &data) { staff = staffFromDocument(docId, data); });
    if (!read) {
        co_return fail(read.error());
    }
    // This dereference relies on the collection having run the callback whenever it reports
    // success.
    co_return *staff;
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::createStaff(Staff staff)
{
    // Tested first, so that neither the e-mail lookup nor the write starts without a school.
    if (m_records.schoolId().isEmpty()) {
        co_return fail(ServerFailure(kStaffCreateNoSchool));
    }
    try {
        // One person has one record: a second one with the same e-mail is refused.
        users::PersonAccountLink link(m_records.documents());
        const auto same = co_await link.recordWithEmail(m_records.schoolId(), users::PersonAccountLink::Kind::staff, staff.email);
        if (!same) {
            co_return fail(same.error());
        }
        // There are two layers here: same tells whether the lookup worked, *same whether it found
        // a record, and **same is the text put into the message.
        if (*same) {
            co_return fail(GenericFailure(QStringLiteral("A staff member with this e-mail already exists: ") + **same + QLatin1Char('.')));
        }
        Json doc = co_await documentOf(staff);
        const auto added = co_await m_records.add(std::move(doc));
        if (!added) {
            co_return fail(added.error());
        }
        // The new id exists only once the add has succeeded, and the account link needs it, so
        // linking has to come last.
        Staff stored = staff;
        stored.id = *added;
        // The school's account with that e-mail is this person's.
        co_await link.linkSavedRecord(m_records.schoolId(), stored.id, users::PersonAccountLink::Kind::staff);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Both update methods end here. With an opened record, both versions pass through documentOf, so
// fields the edit left alone have the same form on both sides and only real changes differ.
// Without one, before stays empty and the collection gets only the edited document.
QCoro::Task<Result<Staff>> StaffRepositoryImpl::writeChange(std::optional<Staff> opened, Staff edited)
{
    try {
        std::optional<Json> before;
        if (opened) {
            before = co_await documentOf(*opened);
        }
        Json after = co_await documentOf(edited);
        const auto written = co_await m_records.writeChange(edited.id, std::move(before), std::move(after),
                                                            QStringLiteral("staff member"));
        if (!written) {
            co_return fail(written.error());
        }
        users::PersonAccountLink link(m_records.documents());
        co_await link.linkSavedRecord(m_records.schoolId(), edited.id, users::PersonAccountLink::Kind::staff);
        // The answer is built from the document the write returned, not from the edited value, so
        // the caller sees the record as stored.
        co_return staffFromDocument(edited.id, written->document);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::updateStaff(Staff staff)
{
    // The record is moved into a by-value parameter of writeChange, whose coroutine frame then
    // owns it; the returned task therefore does not depend on this function's locals.
    return writeChange(std::nullopt, std::move(staff));
}

QCoro::Task<Result<Staff>> StaffRepositoryImpl::updateStaffFrom(Staff opened, Staff edited)
{
    return writeChange(std::move(opened), std::move(edited));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::restoreStaff(QString id)
{
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkArchive(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(true));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkRestore(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> StaffRepositoryImpl::bulkDelete(QStringList ids)
{
    // The flag set to true asks for deletion, so there are no fields to set and the object is
    // empty. The archive and restore calls pass false together with their fields.
    return m_records.write(std::move(ids), true, Json::object());
}

} // namespace veltra::staff
