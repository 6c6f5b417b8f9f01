#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::compliance {

enum class CompliancePortal { udise, saras, psp, general };
enum class ComplianceItemStatus { pending, inProgress, completed, overdue };

struct CompliancePortalX
{
    static CompliancePortal from(const std::optional<QString> &text);
    static QString name(CompliancePortal portal);
    static QString label(CompliancePortal portal);
};
struct ComplianceItemStatusX
{
    static ComplianceItemStatus from(const std::optional<QString> &text);
    static QString name(ComplianceItemStatus status);
    static QString label(ComplianceItemStatus status);
};

// The regulators' fixed checklists.
struct ComplianceCatalog
{
    static const QStringList &udiseItems();
    static const QStringList &sarasItems();
    static const QStringList &pspItems();
};

// One uploaded evidence file.
struct ComplianceDocumentVersion
{
    int version = 1;
    QString fileName;
    QString storagePath;
    QString downloadUrl;
    QDateTime uploadedAt;
    std::optional<QString> uploadedBy;

    static ComplianceDocumentVersion fromMap(const Json &map);
    Json toMap() const;
};

// A document of "compliance_items"; the document id is `id`.
struct ComplianceItem
{
    QString id;
    QString schoolId;
    CompliancePortal portal = CompliancePortal::general;
    QString title = QStringLiteral("Item");
    QString category;
    ComplianceItemStatus status = ComplianceItemStatus::pending;
    QString remarks;
    QString responsiblePerson;
    std::optional<QDateTime> deadline;
    QList<int> reminderDays {7, 3, 1};
    QList<ComplianceDocumentVersion> documents;
    int progressPercent = 0;
    bool isDemo = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Throws std::invalid_argument naming the field when a stored value has the wrong type.
    static ComplianceItem fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
    bool isOverdue() const;
};

struct ComplianceDashboardSummary
{
    int total = 0;
    int completed = 0;
    int pending = 0;
    int overdue = 0;
    double completionPercent = 0;
    QList<ComplianceItem> upcoming;
    QString risk = QStringLiteral("High");

    static ComplianceDashboardSummary fromItems(const QList<ComplianceItem> &items);
};

// "my file (1).pdf" -> "my_file__1_.pdf": every character other than letters, digits, ".", "-" and "_"
// becomes "_", and a name of dots only (or nothing) becomes "file".
QString safeStorageName(const QString &fileName);

} // namespace veltra::compliance
