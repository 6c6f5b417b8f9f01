// One mark per examination, subject and student, put back once over the copies earlier releases stored.
#include "veltra/platform/student_marks_fold.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace veltra::platform {

namespace {

const QString kMarks = QStringLiteral("student_marks");

QString foldText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The time of the mark's last save: a cloud time stamp or ISO-8601 text; none for a mark saved without one.
std::optional<Timestamp> foldSavedAt(const Json &doc)
{
    const auto it = doc.find("updatedAt");
    if (it == doc.end()) {
        return std::nullopt;
    }
    if (auto stamp = cloud::asTimestamp(*it)) {
        return stamp;
    }
    return it->is_string() ? Timestamp::parseIso(QString::fromStdString(it->get<std::string>())) : std::nullopt;
}

// Commits the writes gathered and leaves the batch empty.
QCoro::Task<PlatformResult<void>> foldCommit(std::shared_ptr<DocumentStore> documents, WriteBatch &batch)
{
    if (batch.empty()) {
        co_return PlatformResult<void> {};
    }
    WriteBatch writes = std::move(batch);
    batch = WriteBatch();
    co_return co_await documents->commit(std::move(writes));
}

} // namespace

bool studentMarkKeptOver(const QString &id, const Json &data, const QString &otherId, const Json &otherData,
                         const QString &naturalId)
{
    const auto at = foldSavedAt(data);
    const auto otherAt = foldSavedAt(otherData);
    if (at.has_value() != otherAt.has_value()) {
        return at.has_value();
    }
    if (at && *at != *otherAt) {
        return *at > *otherAt;
    }
    if ((id == naturalId) != (otherId == naturalId)) {
        return id == naturalId;
    }
    return id > otherId;
}

QString studentMarkId(const QString &schoolId, const QString &examId, const QString &studentId, const QString &subject)
{
    // Each part percent-encoded with '_' too: the joins are then the only '_', so two marks never share an id.
    const auto part = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral("_")));
    };
    return QStringList {QStringLiteral("mark"), part(schoolId), part(examId), part(studentId), part(subject.trimmed())}
        .join(QLatin1Char('_'));
}

QCoro::Task<PlatformResult<StudentMarksFold>> foldStudentMarks(std::shared_ptr<DocumentStore> documents)
{
    StudentMarksFold fold;
    const QString markerPath = QString::fromLatin1(kStudentMarksFoldPath);
    auto marker = co_await documents->get(markerPath);
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (marker->exists) {
        co_return fold;
    }
    fold.ran = true;

    auto marks = co_await documents->runQuery(Query(kMarks));
    if (!marks) {
        co_return std::unexpected(marks.error());
    }
    // Grouped by the id each mark belongs under; a mark without its examination, student or subject is left.
    std::map<QString, std::vector<const DocumentSnapshot *>> byKey;
    for (const DocumentSnapshot &mark : marks->docs) {
        const QString school = foldText(mark.data, "schoolId");
        const QString exam = foldText(mark.data, "examId");
        const QString student = foldText(mark.data, "studentId");
        const QString subject = foldText(mark.data, "subject");
        if (school.isEmpty() || exam.isEmpty() || student.isEmpty() || subject.trimmed().isEmpty()) {
            continue;
        }
        byKey[studentMarkId(school, exam, student, subject)].push_back(&mark);
    }
    WriteBatch batch;
    for (const auto &[naturalId, group] : byKey) {
        if (group.size() == 1 && group.front()->id == naturalId) {
            continue;
        }
        const DocumentSnapshot *kept = group.front();
        for (const DocumentSnapshot *mark : group) {
            if (studentMarkKeptOver(mark->id, mark->data, kept->id, kept->data, naturalId)) {
                kept = mark;
            }
        }
        // One key's writes in one commit: the kept mark is never lost between its removal and its new place.
        if (batch.size() + qsizetype(group.size()) + 1 > WriteBatch::kMaxOperations) {
            if (auto committed = co_await foldCommit(documents, batch); !committed) {
                co_return std::unexpected(committed.error());
            }
        }
        if (kept->id != naturalId) {
            // A repair: it replaces the mark under the natural id, whatever version that one holds.
            batch.replace(kMarks + QLatin1Char('/') + naturalId, kept->data, QStringLiteral("repair"));
            ++fold.moved;
        }
        for (const DocumentSnapshot *mark : group) {
            if (mark->id != naturalId) {
                batch.remove(kMarks + QLatin1Char('/') + mark->id);
                if (mark != kept) {
                    ++fold.folded;
                }
            } else if (mark != kept) {
                ++fold.folded;
            }
        }
    }
    if (auto committed = co_await foldCommit(documents, batch); !committed) {
        co_return std::unexpected(committed.error());
    }
    Json markerData = Json::object();
    markerData["doneAt"] = cloud::serverTimestamp();
    markerData["folded"] = fold.folded;
    markerData["moved"] = fold.moved;
    auto marked = co_await documents->set(markerPath, std::move(markerData));
    if (!marked) {
        co_return std::unexpected(marked.error());
    }
    co_return fold;
}

} // namespace veltra::platform
