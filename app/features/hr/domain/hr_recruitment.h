#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Job openings and applications of the recruitment desk, as stored in their cloud collections.
namespace veltra::hr {

inline constexpr auto kJobOpeningsCollection = "hr_job_openings";
inline constexpr auto kApplicationsCollection = "hr_applications";

struct RecruitmentStage
{
    const char *name;
    const char *label;
};

// The hiring pipeline in order: applied, screening, interview, selected, offer, joined, rejected, each with
// the label a choice list shows ("Offer letter" for offer).
const std::vector<RecruitmentStage> &recruitmentStages();
// Whether an applicant at this stage can be made an employee: selected, offer or joined.
bool recruitmentStageCanHire(const QString &stage);

// The number of openings typed: the text as an integer, else 1.
int jobOpeningsFromText(const QString &text);

struct JobOpening
{
    QString id;
    QString schoolId;
    QString title;
    QString department;
    int openings = 1;
    QString status = QStringLiteral("open");

    // A missing title reads "Job", openings 1, status "open".
    static JobOpening fromFirestore(const QString &id, const Json &data);
    // The stored fields with "createdAt" and "updatedAt" as the server's time stamp.
    Json toFirestore() const;
};

struct JobApplication
{
    QString id;
    QString schoolId;
    // Absent in a document without a name; lists show "Candidate".
    std::optional<QString> candidateName;
    QString phone;
    QString email;
    QString position;
    QString stage = QStringLiteral("applied");
    // The employee record made from this application, once hired.
    std::optional<QString> employeeId;

    static JobApplication fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
};

// Counts of applications per stage: the seven stages in pipeline order (0 where none), then every other
// stored stage in order of first appearance.
std::vector<std::pair<QString, int>> recruitmentPipeline(const std::vector<JobApplication> &applications);

} // namespace veltra::hr
