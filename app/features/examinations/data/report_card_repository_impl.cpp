/*
 * Reads, publishes and annotates the report cards held as cloud documents, and sums one
 * examination's cards into class statistics. Single cards and lists pass through one conversion
 * from stored document to ReportCard, while the statistics are taken from the raw documents.
 * Publishing and saving remarks first ask the actor resolver who is at work and which rights they
 * hold; building cards is handed to the result service. Document store errors and exceptions
 * caught here come back as failures whose text starts with a prefix naming the operation, but a
 * card that cannot be found comes back as the bare kNotFound text.
 */
#include "features/examinations/data/report_card_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/sync/field_change.h"
#include "features/examinations/data/examination_result_service.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace veltra::examinations {

namespace {

const QString kCards = QStringLiteral("report_cards");

Failure cardFailure(const QString &prefix, const QString &error)
{
    return UnknownFailure(prefix + error);
}

// A missing field and a field of another type both read as 0.0, so a number stored as the text
// "45" counts as 0.
double cardNumber(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The fallback stands in for a missing or non-text field only; a stored empty text is returned as
// it is.
QString cardText(const Json &doc, const char *key, const QString &fallback)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// The older summary over stored card documents.
Json cardAnalytics(const std::vector<platform::DocumentSnapshot> &docs)
{
    Json out = Json::object();
    // With no cards there is nothing to divide by, so the averages and percentages below are never
    // reached. The result carries the same keys as the full summary, all zero or empty.
    if (docs.empty()) {
        out["classResultSummary"] = Json {{"pass", 0}, {"fail", 0}};
        out["highestMarks"] = 0;
        out["lowestMarks"] = 0;
        out["averageMarks"] = 0;
        out["passPercentage"] = 0.0;
        out["failPercentage"] = 0.0;
        out["gradeDistribution"] = Json::object();
        out["weakSubjects"] = Json::array();
        out["strongSubjects"] = Json::array();
        return out;
    }
    int passed = 0;
    int failed = 0;
    double sum = 0;
    // The first card's total replaces both starting values: with totals 420 and 365, highest goes
    // -1, 420, 420 and lowest goes 999999, 420, 365.
    double highest = -1;
    double lowest = 999999;
    Json distribution = Json::object();
    // Subjects stay in the order they are first met, and `index` maps a name to its position here.
    // That order decides between equal averages later, because the sort is stable.
    std::vector<std::pair<QString, std::vector<double>>> subjects;
    std::map<QString, size_t> index;
    for (const auto &doc : docs) {
        const Json &card = doc.data;
        // Letter case does not matter, and whatever is not "pass", a missing status included,
        // counts as failed. Passed and failed therefore add up to the number of cards.
        if (cardText(card, "passFailStatus", QStringLiteral("Fail")).toLower() == QLatin1String("pass")) {
            ++passed;
        } else {
            ++failed;
        }
        // A card without a numeric total counts as 0, which pulls down both the lowest and the
        // average marks.
        const double total = cardNumber(card, "totalMarksObtained");
        sum += total;
        highest = std::max(highest, total);
        lowest = std::min(lowest, total);
        const std::string grade = cardText(card, "finalGrade", QStringLiteral("N/A")).toStdString();
        // A grade met for the first time starts from 0. Two cards graded "A" and one without a
        // grade give {"A": 2, "N/A": 1}.
        distribution[grade] = distribution.value(grade, 0) + 1;
        const auto lines = card.find("subjectMarks");
        // A card without subject lines has already been counted in the totals and grades above; it
        // only adds nothing to the subject averages.
        if (lines == card.end() || !lines->is_array()) {
            continue;
        }
        for (const Json &line : *lines) {
            if (!line.is_object()) {
                continue;
            }
            const QString subject = cardText(line, "subject", QString());
            if (subject.isEmpty()) {
                continue;
            }
            // The current size is the position a new subject will take. For a known subject
            // try_emplace leaves the stored position alone and `added` is false, so the mark joins
            // the existing list.
            auto [it, added] = index.try_emplace(subject, subjects.size());
            if (added) {
                subjects.emplace_back(subject, std::vector<double> {});
            }
            subjects[it->second].second.push_back(cardNumber(line, "marksObtained"));
        }
    }
    // Held as a double so that the divisions below keep their fractions: 3 passed of 4 cards gives
    // 75, where whole-number division would give 0.
    const double n = double(docs.size());
    std::vector<std::pair<QString, double>> averages;
    for (const auto &[name, marks] : subjects) {
        double total = 0;
        for (const double m : marks) {
            total += m;
        }
        averages.emplace_back(name, marks.empty() ? 0.0 : total / double(marks.size()));
    }
    // Lowest first.
    std::stable_sort(averages.begin(), averages.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // A subject is weak or strong, never both: each list takes at most half of the subjects (an odd middle
    // subject is neither).
    const size_t listed = std::min<size_t>(2, averages.size() / 2);
    // With averages 40, 55, 70 and 90, two are listed on each side: weak takes 40 then 55, strong
    // takes 90 then 70. With three subjects one is listed on each side, and with a single subject
    // none.
    Json weak = Json::array();
    for (size_t i = 0; i < listed; ++i) {
        weak.push_back(averages[i].first.toStdString());
    }
    Json strong = Json::array();
    // Walks back from the end of the ascending list, so the best subject comes first.
    for (size_t i = 0; i < listed; ++i) {
        strong.push_back(averages[averages.size() - 1 - i].first.toStdString());
    }
    out["classResultSummary"] = Json {{"pass", passed}, {"fail", failed}};
    out["highestMarks"] = highest == -1 ? 0.0 : highest;
    out["lowestMarks"] = lowest >= 999999 ? 0.0 : lowest;
    out["averageMarks"] = sum / n;
    out["passPercentage"] = passed / n * 100;
    out["failPercentage"] = failed / n * 100;
    out["gradeDistribution"] = std::move(distribution);
    out["weakSubjects"] = std::move(weak);
    out["strongSubjects"] = std::move(strong);
    return out;
}

} // namespace

// The document store is used without a check and must be given. The other two may be empty:
// without an actor resolver publishing and saving remarks are refused, and without the result
// service generating cards is refused.
ReportCardRepositoryImpl::ReportCardRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                                   ExamActorResolver actor,
                                                   std::shared_ptr<ExaminationResultService> processing)
    : m_documents(std::move(documents))
    , m_actor(std::move(actor))
    , m_processing(std::move(processing))
{
}

// The document's id is passed beside its data, and the codec's output is what ReportCard::fromJson
// reads.
ReportCard ReportCardRepositoryImpl::cardFromDocument(const Json &data, const QString &documentId)
{
    return ReportCard::fromJson(database::EntityJsonCodec::fromFirestoreData(data, documentId));
}

QCoro::Task<Result<ReportCard>> ReportCardRepositoryImpl::getReportCard(QString reportCardId, QString schoolId)
{
    const QString prefix = QStringLiteral("Failed to fetch report card: ");
    try {
        // The id becomes the last part of a document path. A slash would make it point to a
        // different path, and an empty id would name no document, so both read as not found
        // without a request.
        if (reportCardId.isEmpty() || reportCardId.contains(QLatin1Char('/'))) {
            co_return fail(UnknownFailure(QString::fromLatin1(kNotFound)));
        }
        const auto snapshot = co_await m_documents->get(kCards + QLatin1Char('/') + reportCardId);
        if (!snapshot) {
            // Another school's card is refused by the rules: it reads as missing, as there.
            if (snapshot.error().is("permission-denied") || snapshot.error().is("not-found")) {
                co_return fail(UnknownFailure(QString::fromLatin1(kNotFound)));
            }
            co_return fail(cardFailure(prefix, snapshot.error().toString()));
        }
        // The school is compared after the read, since the document is fetched by id alone. A card
        // with no schoolId reads as an empty text and matches no real school.
        if (!snapshot->exists || cardText(snapshot->data, "schoolId", QString()) != schoolId) {
            co_return fail(UnknownFailure(QString::fromLatin1(kNotFound)));
        }
        co_return cardFromDocument(snapshot->data, snapshot->id);
    } catch (const std::exception &error) {
        co_return fail(cardFailure(prefix, QString::fromUtf8(error.what())));
    }
}

// Shared by the lists by examination and by student: both equality filters must hold. No match is
// a success with an empty list, while an exception in converting one card fails the whole list.
QCoro::Task<Result<std::vector<ReportCard>>> ReportCardRepositoryImpl::cardsWhere(QString field, QString value,
                                                                                  QString schoolId, QString prefix)
{
    try {
        const auto snapshot = co_await m_documents->runQuery(platform::Query(kCards)
                                                                 .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                                                 .whereEqualTo(field, value.toStdString()));
        if (!snapshot) {
            co_return fail(cardFailure(prefix, snapshot.error().toString()));
        }
        std::vector<ReportCard> cards;
        cards.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            cards.push_back(cardFromDocument(doc.data, doc.id));
        }
        co_return cards;
    } catch (const std::exception &error) {
        co_return fail(cardFailure(prefix, QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::vector<ReportCard>>> ReportCardRepositoryImpl::getReportCardsByExam(QString examinationId,
                                                                                            QString schoolId)
{
    // Not a coroutine itself: it hands on the task of cardsWhere, which takes its arguments by
    // value and so keeps them alive while it is suspended.
    return cardsWhere(QStringLiteral("examId"), std::move(examinationId), std::move(schoolId),
                      QStringLiteral("Failed to fetch report cards: "));
}

QCoro::Task<Result<std::vector<ReportCard>>> ReportCardRepositoryImpl::getReportCardsByStudent(QString studentId,
                                                                                               QString schoolId)
{
    return cardsWhere(QStringLiteral("studentId"), std::move(studentId), std::move(schoolId),
                      QStringLiteral("Failed to fetch student report cards: "));
}

QCoro::Task<Result<void>> ReportCardRepositoryImpl::publishReportCards(QString examinationId, QString schoolId)
{
    const QString prefix = QStringLiteral("Failed to publish report cards: ");
    // An empty resolver is treated like one that finds nobody signed in.
    const auto actor = m_actor ? m_actor() : std::nullopt;
    if (!actor) {
        co_return fail(cardFailure(prefix, kExamNotAuthenticated));
    }
    if (!actor->canPublish) {
        co_return fail(cardFailure(prefix, QStringLiteral("permission-denied: marksPublish or examManage is required")));
    }
    try {
        // Each card's status only, held to the version the query read: a card changed meanwhile (the results
        // processed again) is read again on the next pass; the cards a pass published are not read again.
        constexpr int kPasses = 3;
        for (int pass = 0; pass < kPasses; ++pass) {
            const auto snapshot = co_await m_documents->runQuery(
                platform::Query(kCards)
                    .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                    .whereEqualTo(QStringLiteral("examId"), examinationId.toStdString()));
            if (!snapshot) {
                co_return fail(cardFailure(prefix, snapshot.error().toString()));
            }
            std::vector<std::pair<QString, Json>> cards;
            for (const auto &doc : snapshot->docs) {
                // Cards already published are left out, which makes repeating the call harmless to
                // them; a card with no status counts as unpublished. When nothing is left, the
                // loop below does not run and the call succeeds.
                if (cardText(doc.data, "status", QString()) != kReportCardPublished) {
                    const auto revision = doc.data.find(platform::documentsemantics::kSyncRevisionField);
                    // A card without a text revision is held to a null value instead.
                    cards.emplace_back(doc.path, revision != doc.data.end() && revision->is_string() ? *revision : Json());
                }
            }
            bool changedMeanwhile = false;
            // Splits the cards into commits of at most kOperationsPerCommit writes. If that limit
            // were 2, five cards would go out from positions 0, 2 and 4. The loop stops at the
            // first batch that meets a changed card.
            for (size_t start = 0; start < cards.size() && !changedMeanwhile; start += kOperationsPerCommit) {
                platform::WriteBatch batch;
                for (size_t i = start; i < cards.size() && i < start + size_t(kOperationsPerCommit); ++i) {
                    platform::WriteOperation publish;
                    publish.kind = platform::WriteOperation::Kind::Update;
                    publish.path = cards[i].first;
                    publish.data = Json {{"status", kReportCardPublished.toStdString()},
                                         {"updatedAt", platform::cloud::serverTimestamp()}};
                    publish.precondition = platform::WritePrecondition {
                        true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField), cards[i].second};
                    batch.write(std::move(publish));
                }
                const auto committed = co_await m_documents->commit(std::move(batch));
                if (!committed) {
                    // Only a failed precondition leads to another pass; other errors end the call
                    // at once. Batches committed before either outcome stay published.
                    if (!committed.error().is("failed-precondition")) {
                        co_return fail(cardFailure(prefix, committed.error().toString()));
                    }
                    changedMeanwhile = true;
                }
            }
            if (!changedMeanwhile) {
                co_return Result<void> {};
            }
        }
        // Reached when all passes met a changed card. Some cards may be published by then, and a
        // new call takes up only those that are not.
        co_return fail(cardFailure(prefix, QStringLiteral("The report cards are being changed on another desk. Try again.")));
    } catch (const std::exception &error) {
        co_return fail(cardFailure(prefix, QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> ReportCardRepositoryImpl::generateReportCards(QString examinationId, QString schoolId)
{
    const QString prefix = QStringLiteral("Failed to generate report cards: ");
    if (!m_processing) {
        co_return fail(cardFailure(prefix, QStringLiteral("result processing is not available")));
    }
    // The service takes the school first and the examination second, the reverse of this method.
    // Both are QString, so swapping them would still compile.
    const auto processed = co_await m_processing->processExamination(std::move(schoolId), std::move(examinationId));
    if (!processed) {
        co_return fail(cardFailure(prefix, processed.error().message()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> ReportCardRepositoryImpl::saveRemarks(QString reportCardId, QString teacherRemarks,
                                                                QString principalRemarks)
{
    const QString prefix = QStringLiteral("Failed to save remarks: ");
    const auto actor = m_actor ? m_actor() : std::nullopt;
    if (!actor) {
        co_return fail(cardFailure(prefix, kExamNotAuthenticated));
    }
    if (!actor->canManage) {
        co_return fail(cardFailure(prefix, QStringLiteral("permission-denied: examManage is required")));
    }
    // Must come before the write: it checks the id before it goes into a path and confirms that
    // the card belongs to the actor's own school. Its failure is returned unchanged because it
    // already carries its own text.
    const auto card = co_await getReportCard(reportCardId, actor->schoolId);
    if (!card) {
        co_return fail(card.error());
    }
    // The two remarks only, held to the version the write reads.
    sync::StoredChange change;
    change.documents = m_documents;
    change.path = kCards + QLatin1Char('/') + reportCardId;
    change.what = QStringLiteral("report card");
    // Captures copies, since the function is called from within a write that may suspend. It
    // ignores the stored card it is given, so both remarks are replaced each time and an empty
    // remark overwrites an earlier one.
    change.fieldsOf = [teacherRemarks, principalRemarks](const Json &) -> Result<Json> {
        return Json {{"teacherRemarks", teacherRemarks.toStdString()}, {"principalRemarks", principalRemarks.toStdString()}};
    };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(cardFailure(prefix, written.error().message()));
    }
    co_return Result<void> {};
}

// Counts the examination's stored cards whether published or not. An examination without cards
// yields the zero summary, not a failure.
QCoro::Task<Result<AnalyticsMap>> ReportCardRepositoryImpl::getResultAnalytics(QString examinationId, QString schoolId)
{
    const QString prefix = QStringLiteral("Failed to fetch analytics: ");
    try {
        const auto snapshot = co_await m_documents->runQuery(
            platform::Query(kCards)
                .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                .whereEqualTo(QStringLiteral("examId"), examinationId.toStdString()));
        if (!snapshot) {
            co_return fail(cardFailure(prefix, snapshot.error().toString()));
        }
        AnalyticsMap out {cardAnalytics(snapshot->docs)};
        co_return out;
    } catch (const std::exception &error) {
        co_return fail(cardFailure(prefix, QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::examinations
