#pragma once

#include "features/compliance/domain/compliance_item.h"
#include "veltra/foundation/failure.h"
#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class FileStorage;
class ListenerRegistration;
class Printing;
struct PrintDocument;
} // namespace veltra::platform

namespace veltra::compliance {

inline const QString kComplianceNeedsSchool = QStringLiteral("No school selected");

// The compliance items of one school (the school in scope), their history ("compliance_history"), evidence
// files in the file storage, reminders ("notifications") and the printed reports. Without a school in scope
// nothing is read or written.
class ComplianceRepository
{
public:
    using ItemsListener = std::function<void(const Result<QList<ComplianceItem>> &)>;

    struct Services
    {
        std::shared_ptr<platform::DocumentStore> documents;
        std::shared_ptr<platform::FileStorage> files;
        std::shared_ptr<platform::Printing> printing;
        // Where a report is saved as PDF when no printer is installed.
        QString documentsFolder;
    };

    ComplianceRepository(Services services, QString schoolId);

    const QString &schoolId() const { return m_schoolId; }

    // The school's items by title, at once and again after every committed change. A document that cannot be
    // read is left out with a console line and counted; a failing subscription reaches the listener as a
    // failure. Another school than the one in scope, or none, gives one empty list.
    platform::ListenerRegistration watchItems(QString schoolId, ItemsListener listener);
    int skippedDocuments() const { return *m_skipped; }

    // The item dialog's save of the item it opened (`opened`) and its history entry, in one commit: only the fields
    // the dialog changed are written, so another officer's change since stays, and the same field changed there
    // refuses the save with the other value. The evidence list is not written here.
    QCoro::Task<Result<void>> updateItem(ComplianceItem opened, ComplianceItem item);
    // Stores the file as the item's next version under "schools/<school>/compliance/<item>/v<n>/<safe name>" and
    // appends it to the stored list (another officer's upload since the item was opened stays); when recording
    // the version fails the stored file is deleted again.
    QCoro::Task<Result<ComplianceDocumentVersion>> uploadDocument(QByteArray bytes, QString contentType,
                                                                  QString fileName, ComplianceItem item,
                                                                  std::optional<QString> uploadedBy = std::nullopt);
    // The address to open a stored version with: a fresh one of the file store (its addresses expire).
    QCoro::Task<platform::PlatformResult<QString>> currentAddress(ComplianceDocumentVersion version);
    // The three checklists (35 items) for a school that has no items yet.
    QCoro::Task<Result<void>> ensureCatalog(QString schoolId);
    static QList<ComplianceItem> reminderCandidates(const QList<ComplianceItem> &items);
    // School-wide reminders of the candidates: at most one per item and day however often it runs; answers
    // the number written now.
    QCoro::Task<Result<int>> generateReminderNotifications(QList<ComplianceItem> items, QString schoolId);
    static QString reminderBody(const ComplianceItem &item);
    static QString buildSummaryReportText(const QString &schoolName, const ComplianceDashboardSummary &summary,
                                          const QList<ComplianceItem> &items);
    // The report of a kind ("pending", "completed", "risk", "score", anything else: all items).
    static platform::PrintDocument reportDocument(const QString &schoolName, const ComplianceDashboardSummary &summary,
                                                  const QList<ComplianceItem> &items, const QString &kind);
    // Prints where a printer is installed (none answered); otherwise saves the PDF in the documents folder
    // and answers its path.
    QCoro::Task<Result<std::optional<QString>>> exportPdfReport(QString schoolName, ComplianceDashboardSummary summary,
                                                                QList<ComplianceItem> items, QString kind);
    // Replaces the school's demo items (and only those) by the demo set; answers 35.
    QCoro::Task<Result<int>> seedDemoData(QString schoolId);
    // The demo set as documents of "compliance_items" of the school, deadlines counted from `now` (no ids).
    static std::vector<Json> demoItemDocuments(const QString &schoolId, const QDateTime &now);

private:
    std::optional<Failure> outOfScope(const QString &schoolId) const;

    Services m_services;
    QString m_schoolId;
    std::shared_ptr<int> m_skipped = std::make_shared<int>(0);
};

} // namespace veltra::compliance
