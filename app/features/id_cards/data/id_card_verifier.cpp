#include "features/id_cards/data/id_card_verifier.h"

#include "features/students/domain/student_repository.h"

namespace veltra::id_cards {

namespace {

constexpr int kVerifyPage = 100;

} // namespace

QCoro::Task<std::optional<IdCardVerification>> verifyIdCardText(std::shared_ptr<students::StudentRepository> students,
                                                                QString schoolId, QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return std::nullopt;
    }
    const QStringList parts = trimmed.split(QLatin1Char('|'));
    try {
        if (!students || schoolId.isEmpty()) {
            co_return idCardVerificationError(trimmed, QStringLiteral("No school selected"));
        }
        if (parts.size() >= 5) {
            const auto read = co_await students->getStudentById(parts.first());
            if (!read) {
                if (read.error().message() == students::kStudentNotFound
                    || read.error().kind() == Failure::Kind::NotFound) {
                    co_return verifyQrParts(parts, std::nullopt);
                }
                co_return idCardVerificationError(trimmed, read.error().message());
            }
            std::optional<students::Student> record;
            if (read->schoolId == schoolId) {
                record = *read;
            }
            co_return verifyQrParts(parts, record);
        }
        // The search matches the number anywhere in several fields, a page at a time: every page is read
        // until the record whose admission number equals the text turns up.
        students::StudentQueryParams query;
        query.schoolId = schoolId;
        query.searchQuery = trimmed;
        query.limit = kVerifyPage;
        QString previousFirst;
        for (;;) {
            const auto found = co_await students->getStudents(query);
            if (!found) {
                co_return idCardVerificationError(trimmed, found.error().message());
            }
            for (const auto &s : *found) {
                if (s.schoolId == schoolId && s.admissionNumber == trimmed) {
                    co_return verifyAdmissionNumber(trimmed, s);
                }
            }
            // The last page, or a repository that answers the same page whatever the offset.
            if (int(found->size()) < query.limit || found->front().id == previousFirst) {
                break;
            }
            previousFirst = found->front().id;
            query.offset += query.limit;
        }
        co_return verifyAdmissionNumber(trimmed, std::nullopt);
    } catch (const std::exception &error) {
        co_return idCardVerificationError(trimmed, QString::fromUtf8(error.what()));
    }
}

} // namespace veltra::id_cards
