/*
 * Keeps a school's compliance items in the document store: it watches, edits and seeds them,
 * stores evidence files, writes reminder notifications and builds reports. The methods that listen
 * or write first pass outOfScope, which ties the repository to the one school it was built for.
 * Edits and uploads go through the sync helpers, so that a history entry is committed together
 * with the item. Evidence takes two steps, the file first and then its entry on the item, and the
 * file is removed again when the entry can't be written. The catalogue and the demo data both
 * start from checklists(), and reminders and reports work on item lists handed in by the caller.
 */
#include "features/compliance/data/compliance_repository.h"

#include "core/cloud/chunked_commit.h"
#include "core/sync/field_change.h"
#include "core/theme/app_theme.h"

#include "features/reports/data/export_service.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/printing.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::compliance {

namespace {

constexpr const char *kItems = "compliance_items";
constexpr const char *kHistory = "compliance_history";

// The one source of the current time here: deadlines, reminder days, upload times and report
// stamps all follow the Clock instance, so replacing its time moves them together.
QDateTime repoNow()
{
    return Clock::instance().now();
}

// Turns a store or file error into the Failure type that the Result-returning methods hand on,
// keeping the platform's text as the message.
Failure complianceFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// The id goes in unescaped, so a slash in it would change which document the path names;
// uploadDocument checks for that before calling.
QString itemPath(const QString &id)
{
    return QLatin1String(kItems) + QLatin1Char('/') + id;
}

// The deadline is converted to local time before its date is taken, so a moment stored in another
// zone shows the day it falls on here. Items without a deadline show "-".
QString deadlineText(const ComplianceItem &item)
{
    return item.deadline ? SafeDate::shownDate(item.deadline->toLocalTime().date()) : QStringLiteral("-");
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// Rounds half away from zero, because the cast to qint64 just cuts the fraction off: 72.5 becomes
// 73.0 and gives 73, 72.4 becomes 72.9 and gives 72, and -2.5 gives -3.
QString noDecimals(double value)
{
    return QString::number(qint64(value >= 0 ? value + 0.5 : value - 0.5));
}

// Titles, names and remarks are free text; without escaping, a "<" or "&" in one would be read as
// markup and break the report's table.
QString htmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

// One portal's list of item titles, with the counts that shape its demo data.
struct Checklist
{
    CompliancePortal portal;
    // Not owned: points at the catalogue's own list, which has to outlive the Checklist.
    const QStringList *titles;
    // Read by demoItemDocuments alone: the first `completed` titles are seeded as done and the
    // next `overdue` ones as late. ensureCatalog ignores both counts.
    int completed;
    int overdue;
};

std::vector<Checklist> checklists()
{
    return {{CompliancePortal::udise, &ComplianceCatalog::udiseItems(), 8, 2},
            {CompliancePortal::saras, &ComplianceCatalog::sarasItems(), 6, 2},
            {CompliancePortal::psp, &ComplianceCatalog::pspItems(), 3, 1}};
}

// Days before the deadline on which a reminder is due. Catalogue and demo items share this list,
// and reminderCandidates compares it with the exact number of days left.
Json reminderDaysJson()
{
    return Json::array({7, 3, 1});
}

} // namespace

// The school id is trimmed here, so a blank one ends up empty and outOfScope then refuses every
// request.
ComplianceRepository::ComplianceRepository(Services services, QString schoolId)
    : m_services(std::move(services))
    , m_schoolId(schoolId.trimmed())
{
}

// Returns the failure to hand back, or nullopt when the request may go on. The comparison is exact
// and the argument isn't trimmed, so an id with surrounding spaces doesn't match the stored one.
std::optional<Failure> ComplianceRepository::outOfScope(const QString &schoolId) const
{
    if (m_schoolId.isEmpty() || schoolId != m_schoolId) {
        return GenericFailure(kComplianceNeedsSchool);
    }
    return std::nullopt;
}

// Delivers the whole sorted list on each snapshot, or a failure when the query reports an error.
// The listener goes on for as long as the returned registration keeps it.
platform::ListenerRegistration ComplianceRepository::watchItems(QString schoolId, ItemsListener listener)
{
    if (outOfScope(schoolId)) {
        // An out-of-scope school gets an empty list, not a failure. It is queued on the event
        // loop, so the listener never runs before the caller has received the return value, much
        // as with a real query.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [listener] { listener(QList<ComplianceItem> {}); }, Qt::QueuedConnection);
        return {};
    }
    // Captured instead of `this`, so the callback can count skipped documents without touching the
    // repository object.
    auto skipped = m_skipped;
    const platform::Query query
        = platform::Query(QLatin1String(kItems)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    return m_services.documents->listenQuery(query, [listener, skipped](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
        if (!snapshot) {
            listener(fail(complianceFailure(snapshot.error())));
            return;
        }
        QList<ComplianceItem> items;
        items.reserve(snapshot->size());
        for (const platform::DocumentSnapshot &doc : snapshot->docs) {
            // Parsing is guarded per document: one malformed item is counted and logged, and the
            // rest of the list still reaches the listener.
            try {
                items.append(ComplianceItem::fromFirestore(doc.id, doc.data));
            } catch (const std::exception &error) {
                ++*skipped;
                qWarning().noquote() << "compliance_items/" + doc.id << "left out of the compliance list:" << error.what();
            }
        }
        // Sorted here because the query asks for no order. The sort is stable, so items with equal
        // titles keep the order of the snapshot.
        std::stable_sort(items.begin(), items.end(),
                         [](const ComplianceItem &a, const ComplianceItem &b) { return a.title < b.title; });
        listener(std::move(items));
    });
}

// Takes the item as it was opened and as it was edited, and hands both to the field-change writer,
// which also needs to know what to report when the item is gone. The arguments are taken by value
// because the coroutine may outlive the caller's own copies.
QCoro::Task<Result<void>> ComplianceRepository::updateItem(ComplianceItem opened, ComplianceItem item)
{
    if (const auto refused = outOfScope(item.schoolId)) {
        co_return fail(*refused);
    }
    // Copied into the coroutine before the first suspension, so that the code after a co_await
    // needn't read the member again.
    auto documents = m_services.documents;
    // The evidence list is the uploads' own: the form never writes it.
    const auto formOf = [](const ComplianceItem &record) {
        Json data = record.toFirestore();
        // Both forms lose the same keys, so the timestamps can't pass for an edit by the user any
        // more than the evidence list can.
        for (const char *kept : {"documents", "updatedAt", "createdAt"}) {
            data.erase(kept);
        }
        return data;
    };
    // Records the status as edited, not as opened. The time is left to the server, so entries from
    // desks with differing clocks still line up.
    Json history {{"schoolId", item.schoolId.toStdString()},
                  {"itemId", item.id.toStdString()},
                  {"title", item.title.toStdString()},
                  {"status", ComplianceItemStatusX::name(item.status).toStdString()},
                  {"action", "update"},
                  {"at", platform::cloud::serverTimestamp()}};
    const QString historyPath = documents->newDocumentPath(QLatin1String(kHistory));
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = itemPath(item.id);
    change.what = QStringLiteral("compliance item");
    change.opened = formOf(opened);
    change.edited = formOf(item);
    change.schoolId = item.schoolId;
    change.notFound = GenericFailure(QStringLiteral("This compliance item was deleted on another desk."));
    // The item and its history entry, in one commit.
    change.alsoCommitted = [historyPath, history](platform::WriteBatch &batch, const Json &) { batch.set(historyPath, history); };
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

// Hands on the platform's own result, so callers get a PlatformError here and not a Failure as
// from the other methods.
QCoro::Task<platform::PlatformResult<QString>> ComplianceRepository::currentAddress(ComplianceDocumentVersion version)
{
    co_return co_await platform::currentDownloadUrl(m_services.files, version.downloadUrl, version.storagePath);
}

// Works in a fixed order: pick a version number, store the file, fetch its address, then append
// the entry to the item. The entry is written last because it holds the address; a failure after
// the file is stored leads to the clean-up at the end.
QCoro::Task<Result<ComplianceDocumentVersion>> ComplianceRepository::uploadDocument(QByteArray bytes, QString contentType,
                                                                                    QString fileName, ComplianceItem item,
                                                                                    std::optional<QString> uploadedBy)
{
    if (const auto refused = outOfScope(item.schoolId)) {
        co_return fail(*refused);
    }
    // The id becomes a segment of both the document path and the storage path. An empty id, a
    // slash, "." or ".." would make either path point somewhere else.
    if (item.id.isEmpty() || item.id.contains(QLatin1Char('/')) || item.id == QLatin1String("..")
        || item.id == QLatin1String(".")) {
        co_return fail(GenericFailure(QStringLiteral("Invalid compliance item")));
    }
    auto documents = m_services.documents;
    auto files = m_services.files;
    // The next version of the list as stored now: another officer's upload since the item was opened counts.
    int latest = 0;
    // The opened item gives the starting value, which also serves when the read below fails or
    // finds no document. If the item lists versions 1 and 2 and the store already has 3, `latest`
    // ends at 3 and the upload becomes version 4.
    for (const ComplianceDocumentVersion &earlier : item.documents) {
        latest = std::max(latest, earlier.version);
    }
    if (const auto current = co_await documents->get(itemPath(item.id)); current && current->exists) {
        for (const Json &earlier : current->data.value("documents", Json::array())) {
            // The type is checked first because value() throws on an entry that isn't an object,
            // and on a version that can't be converted to a number. Such entries are passed over.
            if (earlier.is_object() && earlier.value("version", Json()).is_number_integer()) {
                latest = std::max(latest, earlier.value("version", 0));
            }
        }
    }
    ComplianceDocumentVersion version;
    version.version = latest + 1;
    version.fileName = fileName;
    // The version is a folder of its own, so a file uploaded again under the same name gets a new
    // path: item "abc" at version 4 is stored under ".../compliance/abc/v4/". The file name is
    // passed through safeStorageName, while the version record keeps the name as given.
    version.storagePath = QStringLiteral("schools/") + item.schoolId + QStringLiteral("/compliance/") + item.id
        + QStringLiteral("/v") + QString::number(version.version) + QLatin1Char('/') + safeStorageName(fileName);
    const auto stored = co_await files->putData(version.storagePath, bytes, contentType);
    if (!stored) {
        co_return fail(complianceFailure(stored.error()));
    }
    // Filled by whichever later step fails, the address lookup or the write of the entry, so that
    // both can share the clean-up below.
    QString failure;
    if (const auto url = co_await files->getDownloadUrl(version.storagePath); url) {
        version.downloadUrl = *url;
        version.uploadedAt = repoNow();
        // May be empty: an upload without a known user is still recorded.
        version.uploadedBy = uploadedBy;
        // The version is appended to the list as stored when it is written, never written over it.
        const Json entry = version.toMap();
        const QString historyPath = documents->newDocumentPath(QLatin1String(kHistory));
        const Json history {{"schoolId", item.schoolId.toStdString()},
                            {"itemId", item.id.toStdString()},
                            {"action", "document_upload"},
                            {"fileName", fileName.toStdString()},
                            {"version", version.version},
                            {"at", platform::cloud::serverTimestamp()}};
        sync::StoredChange change;
        change.documents = documents;
        change.path = itemPath(item.id);
        change.what = QStringLiteral("compliance item");
        const QString schoolId = item.schoolId;
        // Runs on the document as stored at writing time and returns just the field to change. It
        // captures copies, since the writer calls it later.
        change.fieldsOf = [entry, schoolId](const Json &stored) -> Result<Json> {
            // The school is checked once more on the stored document, because the earlier check
            // saw only the caller's item. A missing schoolId reads as null, which doesn't equal
            // the text, so it is refused too.
            if (stored.value("schoolId", Json()) != Json(schoolId.toStdString())) {
                return fail(GenericFailure(QStringLiteral("Invalid compliance item")));
            }
            Json versions = stored.value("documents", Json::array());
            // push_back throws on a value that is neither an array nor null, so a field of another
            // type is replaced by a fresh list that starts with this entry.
            if (!versions.is_array()) {
                versions = Json::array();
            }
            versions.push_back(entry);
            return Json {{"documents", std::move(versions)}};
        };
        change.alsoCommitted = [historyPath, history](platform::WriteBatch &batch, const Json &) { batch.set(historyPath, history); };
        const auto written = co_await sync::writeStoredChange(std::move(change));
        if (written) {
            co_return version;
        }
        failure = written.error().message();
    } else {
        failure = url.error().toString();
    }
    // The version was not recorded: the stored file would be an orphan.
    if (const auto removed = co_await files->deleteObject(version.storagePath); !removed) {
        qWarning().noquote() << "Evidence file" << version.storagePath << "not removed:" << removed.error().toString();
    }
    co_return fail(ServerFailure(failure));
}

// Gives a school its starting items once. Calling it again is harmless to existing data, since it
// writes nothing as soon as the school has an item.
QCoro::Task<Result<void>> ComplianceRepository::ensureCatalog(QString schoolId)
{
    if (const auto refused = outOfScope(schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_services.documents;
    // Only whether anything exists matters, so a handful of documents is enough. The query doesn't
    // look at isDemo, so demo items also count as an existing catalogue.
    const auto existing = co_await documents->runQuery(
        platform::Query(QLatin1String(kItems)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()).limit(5));
    if (!existing) {
        co_return fail(complianceFailure(existing.error()));
    }
    if (!existing->empty()) {
        co_return Result<void> {};
    }
    const QDateTime current = repoNow();
    // All portals go into one batch, so the catalogue is written with a single commit.
    platform::WriteBatch batch;
    for (const Checklist &list : checklists()) {
        for (qsizetype i = 0; i < list.titles->size(); ++i) {
            const std::string title = list.titles->at(i).toStdString();
            // Deadlines are staggered by a week within each portal: the first title is due in 30
            // days, the second in 37, the third in 44. The index starts again at 0 for the next
            // portal.
            const QDateTime deadline = current.addDays(7 * i + 30);
            batch.set(documents->newDocumentPath(QLatin1String(kItems)),
                      Json {{"schoolId", schoolId.toStdString()},
                            {"portal", CompliancePortalX::name(list.portal).toStdString()},
                            {"title", title},
                            {"category", title},
                            {"status", "pending"},
                            {"remarks", ""},
                            {"responsiblePerson", ""},
                            {"deadline", toLocalIsoString(deadline).toStdString()},
                            {"reminderDays", reminderDaysJson()},
                            {"documents", Json::array()},
                            {"progressPercent", 0},
                            {"isDemo", false},
                            {"createdAt", platform::cloud::serverTimestamp()},
                            {"updatedAt", platform::cloud::serverTimestamp()}});
        }
    }
    const auto written = co_await documents->commit(batch);
    if (!written) {
        co_return fail(complianceFailure(written.error()));
    }
    co_return Result<void> {};
}

// Picks the items that need a reminder today. Completed ones are left out first, whatever their
// deadline; overdue ones qualify on every day the method is called, the others only on their
// reminder days.
QList<ComplianceItem> ComplianceRepository::reminderCandidates(const QList<ComplianceItem> &items)
{
    const QDate today = repoNow().date();
    QList<ComplianceItem> out;
    for (const ComplianceItem &item : items) {
        if (item.status == ComplianceItemStatus::completed) {
            continue;
        }
        if (item.isOverdue()
            || (item.deadline && item.reminderDays.contains(int(today.daysTo(item.deadline->toLocalTime().date()))))) {
            out.append(item);
        }
    }
    return out;
}

QString ComplianceRepository::reminderBody(const ComplianceItem &item)
{
    const QDateTime current = repoNow();
    // Whole 24-hour periods, cut towards zero: 36 hours ahead gives 1 and 12 hours gives 0. A
    // deadline 5 hours past also gives 0, which is why lateness is decided from the timestamps
    // below and not from this number. Without a deadline it is -1.
    const qint64 days = item.deadline ? current.msecsTo(*item.deadline) / (24LL * 3600 * 1000) : -1;
    QString word;
    // With a deadline, the time alone decides: a pending item past it is overdue, while one marked
    // overdue with a future deadline is not. The stored status counts only when there is no
    // deadline, and a completed item is never overdue.
    const bool overdue = item.status != ComplianceItemStatus::completed
        && ((!item.deadline && item.status == ComplianceItemStatus::overdue) || (item.deadline && *item.deadline < current));
    if (overdue) {
        word = QStringLiteral("OVERDUE");
    } else if (days == 1) {
        word = QStringLiteral("1 day");
    } else {
        word = QString::number(days) + QStringLiteral(" days");
    }
    return CompliancePortalX::label(item.portal) + QStringLiteral(" — ") + item.title + QStringLiteral(" is ") + word
        + QStringLiteral(" (status: ") + ComplianceItemStatusX::label(item.status) + QLatin1Char(')');
}

// Returns the number of reminders newly written, so a second run on the same day can return 0.
// Existing reminders are looked up one by one before anything is committed.
QCoro::Task<Result<int>> ComplianceRepository::generateReminderNotifications(QList<ComplianceItem> items, QString schoolId)
{
    if (const auto refused = outOfScope(schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_services.documents;
    const QString day = repoNow().date().toString(QStringLiteral("yyyyMMdd"));
    platform::WriteBatch batch;
    int count = 0;
    for (const ComplianceItem &item : reminderCandidates(items)) {
        // The scope check covered only the school passed in, so each item must also belong to it.
        // Ids that are empty or hold a slash are skipped because the id becomes part of the
        // notification's path.
        if (item.schoolId != schoolId || item.id.isEmpty() || item.id.contains(QLatin1Char('/'))) {
            continue;
        }
        // One reminder per item and day: the document id says which.
        const QString path = QStringLiteral("notifications/compliance_reminder_") + item.id + QLatin1Char('_') + day;
        const auto existing = co_await documents->get(path);
        // A failed lookup ends the run with nothing written, since the batch is committed only
        // after the loop.
        if (!existing) {
            co_return fail(complianceFailure(existing.error()));
        }
        // Writing over an existing reminder would set `read` back to false and show it to its
        // reader as new.
        if (existing->exists) {
            continue;
        }
        batch.set(path, Json {{"schoolId", schoolId.toStdString()},
                              {"title", (QStringLiteral("Compliance reminder: ") + item.title).toStdString()},
                              {"body", reminderBody(item).toStdString()},
                              {"module", "compliance"},
                              {"itemId", item.id.toStdString()},
                              {"type", "compliance_reminder"},
                              {"createdAt", platform::cloud::serverTimestamp()},
                              {"read", false}});
        ++count;
    }
    // A long list goes in commits of the back end's limit: each reminder stands on its own.
    const auto written = co_await cloudbatch::commitSetsInChunks(documents, std::move(batch));
    if (!written) {
        co_return fail(complianceFailure(written.error()));
    }
    co_return count;
}

// Plain-text counterpart of reportDocument. The figures come from the summary as given and aren't
// recounted from the items, so the caller must pass a matching pair.
QString ComplianceRepository::buildSummaryReportText(const QString &schoolName, const ComplianceDashboardSummary &summary,
                                                     const QList<ComplianceItem> &items)
{
    QString text;
    const auto line = [&text](const QString &content) { text += content + QLatin1Char('\n'); };
    line(QStringLiteral("SCHOOL COMPLIANCE SUMMARY"));
    line(QStringLiteral("School: ") + schoolName);
    line(QStringLiteral("Generated: ") + toLocalIsoString(repoNow()));
    line(QString());
    line(QStringLiteral("Total: ") + QString::number(summary.total));
    line(QStringLiteral("Completed: ") + QString::number(summary.completed));
    line(QStringLiteral("Pending: ") + QString::number(summary.pending));
    line(QStringLiteral("Overdue: ") + QString::number(summary.overdue));
    line(QStringLiteral("Completion: ") + oneDecimal(summary.completionPercent) + QLatin1Char('%'));
    line(QStringLiteral("Risk: ") + summary.risk);
    // The score is the completion percentage rounded to a whole number: 72.5 shows as "72.5%"
    // above and as "73/100" here.
    line(QStringLiteral("School score: ") + noDecimals(summary.completionPercent) + QStringLiteral("/100"));
    line(QString());
    line(QStringLiteral("--- ITEMS ---"));
    for (const ComplianceItem &item : items) {
        line(QLatin1Char('[') + CompliancePortalX::label(item.portal) + QStringLiteral("] ") + item.title
             + QStringLiteral(" | ") + ComplianceItemStatusX::label(item.status) + QStringLiteral(" | deadline: ")
             + deadlineText(item) + QStringLiteral(" | ") + item.responsiblePerson);
    }
    return text;
}

// Builds the printable page. `kind` chooses the title and the rows, while the summary line always
// shows the figures for the whole summary, even above a filtered table.
platform::PrintDocument ComplianceRepository::reportDocument(const QString &schoolName,
                                                             const ComplianceDashboardSummary &summary,
                                                             const QList<ComplianceItem> &items, const QString &kind)
{
    QList<ComplianceItem> rows;
    for (const ComplianceItem &item : items) {
        // "score", "summary" and any unknown kind keep all items; only the three kinds named here
        // filter. The risk report relies on isOverdue(), not on the stored status alone.
        const bool take = kind == QLatin1String("pending")     ? item.status != ComplianceItemStatus::completed
            : kind == QLatin1String("completed")               ? item.status == ComplianceItemStatus::completed
            : kind == QLatin1String("risk")                    ? item.isOverdue()
                                                               : true;
        if (take) {
            rows.append(item);
        }
    }
    // The title also gives the name of the PDF file in exportPdfReport, so changing a text here
    // changes the file name.
    const QString title = kind == QLatin1String("pending") ? QStringLiteral("Compliance Pending Report")
        : kind == QLatin1String("completed")               ? QStringLiteral("Compliance Completed Report")
        : kind == QLatin1String("risk")                    ? QStringLiteral("Compliance Risk Report")
        : kind == QLatin1String("score")                   ? QStringLiteral("School Compliance Score")
                                                           : QStringLiteral("Compliance Summary Report");
    QString html = QStringLiteral("<html><body><p style=\"font-size:20pt; font-weight:bold;\">") + htmlText(title)
        + QStringLiteral("</p><p>School: ") + htmlText(schoolName) + QStringLiteral("<br>Generated: ")
        + htmlText(toLocalIsoString(repoNow())) + QStringLiteral("</p><p style=\"margin-top:8pt;\">")
        + htmlText(QStringLiteral("Total ") + QString::number(summary.total) + QStringLiteral(" · Completed ")
                   + QString::number(summary.completed) + QStringLiteral(" · Pending ") + QString::number(summary.pending)
                   + QStringLiteral(" · Overdue ") + QString::number(summary.overdue) + QStringLiteral(" · Completion ")
                   + oneDecimal(summary.completionPercent) + QStringLiteral("% · Risk ") + summary.risk
                   + QStringLiteral(" · Score ") + noDecimals(summary.completionPercent) + QStringLiteral("/100"))
        + QStringLiteral("</p><div style=\"margin-top:12pt;\">");
    if (rows.isEmpty()) {
        html += QStringLiteral("<p>No items for this report.</p>");
    } else {
        // Paper keeps the light theme whatever the screen shows.
        const QString headerFill = theme::AppTheme::lightTheme().surfaceContainerHighest.name();
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\"><thead><tr>");
        for (const char *header : {"Portal", "Item", "Status", "Deadline", "Owner", "Progress"}) {
            html += QStringLiteral("<th style=\"background-color:%1; font-weight:bold;\">").arg(headerFill) + QLatin1String(header)
                + QStringLiteral("</th>");
        }
        html += QStringLiteral("</tr></thead><tbody>");
        for (const ComplianceItem &item : rows) {
            html += QStringLiteral("<tr>");
            // The cells must stay in the order of the header names above, as nothing else ties the
            // two lists together.
            for (const QString &cell : {CompliancePortalX::label(item.portal), item.title,
                                        ComplianceItemStatusX::label(item.status), deadlineText(item),
                                        item.responsiblePerson.isEmpty() ? QStringLiteral("-") : item.responsiblePerson,
                                        QString::number(item.progressPercent) + QLatin1Char('%')}) {
                html += QStringLiteral("<td>") + htmlText(cell) + QStringLiteral("</td>");
            }
            html += QStringLiteral("</tr>");
        }
        html += QStringLiteral("</tbody></table>");
    }
    html += QStringLiteral("</div></body></html>");
    platform::PrintDocument document;
    document.title = title;
    document.html = html;
    document.layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                  QPageLayout::Millimeter);
    return document;
}

// Prints when a printer can be used and otherwise saves a PDF. An empty optional means the report
// was printed; a path means it was saved there.
QCoro::Task<Result<std::optional<QString>>> ComplianceRepository::exportPdfReport(QString schoolName,
                                                                                  ComplianceDashboardSummary summary,
                                                                                  QList<ComplianceItem> items, QString kind)
{
    auto printing = m_services.printing;
    const QString folder = m_services.documentsFolder;
    if (!printing) {
        co_return fail(ServerFailure(QStringLiteral("Printing is not available")));
    }
    platform::PrintDocument document = reportDocument(schoolName, summary, items, kind);
    if (printing->canPrint()) {
        // The document can be moved away because both outcomes of this branch return, so the
        // saving code below never sees it emptied.
        const auto printed = co_await printing->print(std::move(document));
        if (!printed) {
            co_return fail(ServerFailure(printed.error().toString()));
        }
        co_return std::optional<QString> {};
    }
    // mkpath also succeeds when the folder already exists, so this fails only for an unset folder
    // or one that can't be created.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        co_return fail(ServerFailure(QStringLiteral("No folder to save the report in")));
    }
    const QString path = QDir(folder).filePath(reports::ExportService::safeFileName(document.title) + QStringLiteral(".pdf"));
    const auto saved = printing->savePdf(path, document);
    if (!saved) {
        co_return fail(ServerFailure(saved.error().toString()));
    }
    co_return std::optional<QString>(path);
}

// Builds the demo items without touching the store, with `current` passed in so that the deadlines
// follow from the arguments. Position in the list decides the state: first completed, then
// overdue, then one in progress, then pending.
std::vector<Json> ComplianceRepository::demoItemDocuments(const QString &schoolId, const QDateTime &current)
{
    std::vector<Json> docs;
    for (const Checklist &list : checklists()) {
        for (int i = 0; i < int(list.titles->size()); ++i) {
            const int c = list.completed;
            const int o = list.overdue;
            ComplianceItemStatus status = ComplianceItemStatus::pending;
            QDateTime deadline = current.addDays(3 * i + 14);
            int progress = 0;
            QString remarks;
            // With 8 completed and 2 overdue, indexes 0 to 7 are completed, 8 and 9 are overdue by
            // 13 and 14 days, and 10 is in progress, due in 5 days. Index 11 keeps the pending
            // defaults and is due in 3 * 11 + 14 = 47 days. A shorter list simply ends earlier.
            if (i < c) {
                status = ComplianceItemStatus::completed;
                deadline = current.addDays(i + 120);
                progress = 100;
                remarks = QStringLiteral("Verified for academic year");
            } else if (i < c + o) {
                status = ComplianceItemStatus::overdue;
                deadline = current.addDays(-(i + 5));
                progress = 20;
            } else if (i == c + o) {
                status = ComplianceItemStatus::inProgress;
                deadline = current.addDays(5);
                progress = 55;
            }
            const std::string title = list.titles->at(i).toStdString();
            docs.push_back(Json {{"schoolId", schoolId.toStdString()},
                                 {"portal", CompliancePortalX::name(list.portal).toStdString()},
                                 {"title", title},
                                 {"category", title},
                                 {"status", ComplianceItemStatusX::name(status).toStdString()},
                                 {"remarks", remarks.toStdString()},
                                 {"responsiblePerson", i % 2 == 0 ? "Principal" : "Admin Officer"},
                                 {"deadline", toLocalIsoString(deadline).toStdString()},
                                 {"reminderDays", reminderDaysJson()},
                                 {"documents", Json::array()},
                                 {"progressPercent", progress},
                                 {"isDemo", true},
                                 {"createdAt", platform::cloud::serverTimestamp()},
                                 {"updatedAt", platform::cloud::serverTimestamp()}});
        }
    }
    return docs;
}

// Replaces earlier demo items with a fresh set and returns how many were written. Removal and
// writing are separate commits, so if the second fails the old demo items are already gone.
QCoro::Task<Result<int>> ComplianceRepository::seedDemoData(QString schoolId)
{
    if (const auto refused = outOfScope(schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_services.documents;
    // Both conditions are needed: the flag spares the school's real items and the school id spares
    // other schools' demo data.
    const auto demo = co_await documents->runQuery(platform::Query(QLatin1String(kItems))
                                                       .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                                       .whereEqualTo(QStringLiteral("isDemo"), true)
                                                       .limit(200));
    if (!demo) {
        co_return fail(complianceFailure(demo.error()));
    }
    platform::WriteBatch removal;
    for (const platform::DocumentSnapshot &doc : demo->docs) {
        removal.remove(doc.path);
    }
    const auto removed = co_await documents->commit(removal);
    if (!removed) {
        co_return fail(complianceFailure(removed.error()));
    }
    platform::WriteBatch batch;
    int count = 0;
    // The returned vector lives until the loop ends, so each document can be moved into the batch
    // instead of copied.
    for (Json &doc : demoItemDocuments(schoolId, repoNow())) {
        batch.set(documents->newDocumentPath(QLatin1String(kItems)), std::move(doc));
        ++count;
    }
    const auto written = co_await documents->commit(batch);
    if (!written) {
        co_return fail(complianceFailure(written.error()));
    }
    co_return count;
}

} // namespace veltra::compliance
