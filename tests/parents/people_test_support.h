/*
 * Supplies sample parents and staff and a fixture that runs their repositories over an embedded
 * back end. Repositories work through a fault decorator, while putDoc, doc and the helpers built
 * on them use the store beneath it. A test can therefore seed and inspect documents while a fault
 * is switched on. Coroutines are run to their end with a blocking wait, which lets test bodies
 * read as plain sequential code.
 */
#pragma once

#include "features/parents/data/parent_dto.h"
#include "features/parents/data/parent_repository_impl.h"
#include "features/staff/data/staff_dto.h"
#include "features/staff/data/staff_repository_impl.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test {

// A complete parent of the given father.
inline parents::Parent parentNamed(const QString &father, const QString &mother = QStringLiteral("Meera"))
{
    // The id, the linked students and the times are left for the test to set. The parentId follows
    // from the father's name, "P-Arun" for Arun, and tests search and compare by it.
    parents::Parent p;
    p.parentId = QStringLiteral("P-") + father;
    p.fatherName = father;
    p.motherName = mother;
    p.primaryContactNumber = QStringLiteral("9876543210");
    p.address = QStringLiteral("4 Lake View");
    p.city = QStringLiteral("Nagpur");
    p.state = QStringLiteral("Maharashtra");
    p.country = QStringLiteral("India");
    p.pincode = QStringLiteral("440001");
    return p;
}

// A complete staff member of the given first name.
inline staff::Staff staffNamed(const QString &first, const QString &role = QStringLiteral("Accountant"))
{
    staff::Staff s;
    s.employeeId = QStringLiteral("ST-") + first;
    s.firstName = first;
    s.lastName = QStringLiteral("Kulkarni");
    s.gender = QStringLiteral("Male");
    // Built without a time zone, so this is midnight in local time, as is the joining date.
    s.dateOfBirth = QDateTime(QDate(1985, 3, 9), QTime(0, 0));
    s.email = first.toLower() + QStringLiteral("@school.in");
    s.mobile = QStringLiteral("9123456780");
    s.address = QStringLiteral("7 Station Road");
    s.city = QStringLiteral("Nashik");
    s.state = QStringLiteral("Maharashtra");
    s.country = QStringLiteral("India");
    s.pincode = QStringLiteral("422001");
    s.qualification = QStringLiteral("B.Com");
    s.experienceYears = 4;
    s.joiningDate = QDateTime(QDate(2020, 7, 1), QTime(0, 0));
    s.employmentStatus = QStringLiteral("Full-Time");
    s.emergencyContactName = QStringLiteral("Sunita");
    s.emergencyContactNumber = QStringLiteral("9000000001");
    s.emergencyContactRelation = QStringLiteral("Spouse");
    s.role = role;
    return s;
}

// The embedded back end of one desktop behind a fault decorator, and the parent and staff repositories of
// school "s1" over it.
class PeopleBackendTest : public ::testing::Test
{
protected:
    // The order matters: the decorator wraps the platform's store, and both repositories share
    // that one decorator, so a fault set on it affects parents and staff alike.
    void SetUp() override
    {
        platform = std::make_unique<HybridPlatform>();
        faulty = std::make_shared<platform::FaultyDocumentStore>(platform->cloud);
        parentRepo = std::make_shared<parents::ParentRepositoryImpl>(faulty, QStringLiteral("s1"));
        staffRepo = std::make_shared<staff::StaffRepositoryImpl>(faulty, QStringLiteral("s1"));
    }

    void putDoc(const QString &path, Json data)
    {
        // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
        platform::WriteBatch batch;
        batch.replace(path, std::move(data), QStringLiteral("seeding"));
        auto written = QCoro::waitFor(platform->cloud->commit(std::move(batch)));
        // A failed assertion leaves only this function, not the test that called it, which then
        // goes on without the document.
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    // Gives the stored JSON, or nothing when the document does not exist. A read that fails also
    // gives nothing.
    std::optional<Json> doc(const QString &path)
    {
        auto read = QCoro::waitFor(platform->cloud->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    // A stored parent document as the repository writes it.
    void putParent(const QString &id, const QString &father, const QString &school = QStringLiteral("s1"),
                   bool archived = false)
    {
        Json data = parents::ParentDto::fromDomain(parentNamed(father)).toJson();
        // The id lives in the document's path and not in its data. The school is added here
        // because the mapping does not write it.
        data.erase("id");
        data["schoolId"] = school.toStdString();
        data["archived"] = archived;
        putDoc(QStringLiteral("parents/") + id, std::move(data));
    }
    // The staff counterpart of putParent, with the role open to choice as well.
    void putStaff(const QString &id, const QString &first, const QString &school = QStringLiteral("s1"),
                  bool archived = false, const QString &role = QStringLiteral("Accountant"))
    {
        Json data = staff::StaffDto::fromDomain(staffNamed(first, role)).toJson();
        data.erase("id");
        data["schoolId"] = school.toStdString();
        data["archived"] = archived;
        putDoc(QStringLiteral("staff/") + id, std::move(data));
    }

    // Runs the event loop until the task is done, then hands back its result.
    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    // Declared first and so destroyed last, after the repositories and the decorator that work on
    // its store.
    std::unique_ptr<HybridPlatform> platform;
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::shared_ptr<parents::ParentRepositoryImpl> parentRepo;
    std::shared_ptr<staff::StaffRepositoryImpl> staffRepo;
};

} // namespace veltra::test
