/*
 * Defines the stages of hiring and converts job openings and applications between cloud documents
 * and structs. The readers take the id from the caller and fill absent fields with defaults, while
 * the writers trim typed text and leave the id out of the map. A stage is kept as plain text, so
 * an unknown one survives reading and still appears in the pipeline counts.
 */
#include "features/hr/domain/hr_recruitment.h"

#include "features/hr/domain/hr_models.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

namespace veltra::hr {

const std::vector<RecruitmentStage> &recruitmentStages()
{
    // The first text is the stored stage name, which the hire rule and the pipeline compare
    // exactly; the second is for display. Renaming a first text would part stored applications
    // from their stage.
    static const std::vector<RecruitmentStage> stages = {
        {"applied", "Applied"},   {"screening", "Screening"}, {"interview", "Interview"}, {"selected", "Selected"},
        {"offer", "Offer letter"}, {"joined", "Joined"},       {"rejected", "Rejected"},
    };
    return stages;
}

bool recruitmentStageCanHire(const QString &stage)
{
    return stage == QLatin1String("selected") || stage == QLatin1String("offer") || stage == QLatin1String("joined");
}

// Blank, fractional or other unreadable text counts as one opening: " 3 " gives 3, while "2.5" and
// "abc" give 1.
int jobOpeningsFromText(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 1;
}

JobOpening JobOpening::fromFirestore(const QString &id, const Json &data)
{
    const Json &map = detail::hrDocumentMap(data);
    JobOpening opening;
    opening.id = id;
    opening.schoolId = detail::hrReadText(map, "schoolId");
    opening.title = detail::hrReadText(map, "title", QStringLiteral("Job"));
    opening.department = detail::hrReadText(map, "department");
    // The stored number is read as a double and its fraction cut off, so 2.9 becomes 2; an absent
    // field gives 1.
    opening.openings = static_cast<int>(detail::hrReadNumber(map, "openings", 1));
    opening.status = detail::hrReadText(map, "status", QStringLiteral("open"));
    return opening;
}

// Both time stamps are set by the server on writing, so the map suits a new document; written over
// an existing one it would replace the creation time.
Json JobOpening::toFirestore() const
{
    return Json {{"schoolId", schoolId.toStdString()},
                 {"title", title.trimmed().toStdString()},
                 {"department", department.trimmed().toStdString()},
                 {"openings", openings},
                 {"status", status.toStdString()},
                 {"createdAt", platform::cloud::serverTimestamp()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
}

JobApplication JobApplication::fromFirestore(const QString &id, const Json &data)
{
    const Json &map = detail::hrDocumentMap(data);
    JobApplication application;
    application.id = id;
    application.schoolId = detail::hrReadText(map, "schoolId");
    application.candidateName = detail::hrReadOptionalText(map, "candidateName");
    application.phone = detail::hrReadText(map, "phone");
    application.email = detail::hrReadText(map, "email");
    application.position = detail::hrReadText(map, "position");
    application.stage = detail::hrReadText(map, "stage", QStringLiteral("applied"));
    application.employeeId = detail::hrReadOptionalText(map, "employeeId");
    return application;
}

Json JobApplication::toFirestore() const
{
    // A missing candidate name is written as empty text, so it reads back as present but empty.
    // `employeeId` is not part of this map.
    Json data {{"schoolId", schoolId.toStdString()},
               {"candidateName", candidateName.value_or(QString()).trimmed().toStdString()},
               {"phone", phone.trimmed().toStdString()},
               {"email", email.trimmed().toStdString()},
               {"position", position.trimmed().toStdString()},
               {"stage", stage.toStdString()},
               {"createdAt", platform::cloud::serverTimestamp()},
               {"updatedAt", platform::cloud::serverTimestamp()}};
    return data;
}

// Starts with a zero row for each standard stage, so empty stages show too. Two applications in
// "interview" and one in "onHold" give the seven standard rows, with interview at 2, then an
// eighth row (onHold, 1). The counts add up to the number of applications.
std::vector<std::pair<QString, int>> recruitmentPipeline(const std::vector<JobApplication> &applications)
{
    std::vector<std::pair<QString, int>> counts;
    for (const auto &stage : recruitmentStages()) {
        counts.emplace_back(QString::fromLatin1(stage.name), 0);
    }
    for (const auto &application : applications) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&application](const auto &entry) { return entry.first == application.stage; });
        if (it == counts.end()) {
            counts.emplace_back(application.stage, 1);
        } else {
            ++it->second;
        }
    }
    return counts;
}

} // namespace veltra::hr
