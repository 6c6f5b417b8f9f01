/*
 * Ties the shared custom-field service and the shared extras store to the entity type "student",
 * so callers pass only a school or student id.
 */
#pragma once

#include "core/desktop/import/entity_custom_field_service.h"
#include "core/desktop/import/entity_extras_store.h"

#include <memory>

// The students' side of the custom fields: the school's definitions for students, and a student's values.
namespace veltra::students {

class StudentCustomFieldService
{
public:
    explicit StudentCustomFieldService(std::shared_ptr<platform::DocumentStore> documents)
        : m_fields(std::move(documents))
    {
    }
    // Not a coroutine itself: it hands back the inner task, which may still use m_fields, so keep
    // this object alive until the task finishes.
    QCoro::Task<std::vector<desktop::EntityCustomFieldDef>> listForSchool(QString schoolId)
    {
        return m_fields.listForEntity(std::move(schoolId), QStringLiteral("student"));
    }

private:
    desktop::EntityCustomFieldService m_fields;
};

class StudentExtrasStore
{
public:
    StudentExtrasStore() = delete;
    // Static because the values go to the one shared store instance; the literal must stay equal
    // to the type its readers ask for.
    static void put(const QString &studentId, desktop::EntityExtrasStore::Values values)
    {
        desktop::EntityExtrasStore::instance().put(QStringLiteral("student"), studentId, std::move(values));
    }
};

} // namespace veltra::students
