#pragma once

#include "features/parents/domain/parent.h"
#include "veltra/foundation/json.h"

// The stored form of a parent: the cloud documents after their time stamps are turned into text.
namespace veltra::parents {

class ParentDto
{
public:
    ParentDto() = default;
    static ParentDto fromDomain(Parent parent) { return ParentDto(std::move(parent)); }
    Parent toDomain() const { return m_parent; }

    // All 22 keys in field order: the two dates as ISO-8601 text or null, optional texts null when absent,
    // the linked students as an array of text.
    Json toJson() const;
    // Strict: a key of the wrong shape (a required text missing, a date that is not ISO-8601 text, ...)
    // throws std::invalid_argument naming the key.
    static ParentDto fromJson(const Json &map);

    bool operator==(const ParentDto &) const = default;

private:
    explicit ParentDto(Parent parent)
        : m_parent(std::move(parent))
    {
    }
    Parent m_parent;
};

} // namespace veltra::parents
