#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::saas {

// A branch or campus of a tenant ("saas_branches").
struct SaasBranch
{
    QString id;
    QString tenantId;
    QString schoolId;
    QString code;
    QString name;
    std::optional<QString> address;
    std::optional<QString> city;
    std::optional<QString> state;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> principalName;
    bool active = true;
    bool isHeadquarters = false;
    std::optional<QString> academicSession;
    qint64 studentCount = 0;
    qint64 teacherCount = 0;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    static SaasBranch fromFirestore(const platform::DocumentSnapshot &snapshot);

    bool operator==(const SaasBranch &) const = default;
    // The document fields; `updatedAt` is the server's time, `createdAt` is left to the creating code.
    Json toFirestore() const;
};

} // namespace veltra::saas
