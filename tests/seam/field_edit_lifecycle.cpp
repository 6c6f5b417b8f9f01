// A student's transfer and withdrawal in the table of kinds an office opens on two desks: the student's mobile is
// saved through the student form, the leaving through the lifecycle step, from the copy the screen read when it
// opened (its desk may have downloaded another desk's edits since, as its periodic download does).
#include "seam/field_edit_seam.h"
#include "seam/form_kind.h"
#include "seam/seam_repositories.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "veltra/foundation/date_utils.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test::seam {

namespace {

// The student as the leaving screen holds it, with the reason of the student's latest transfer or withdrawal.
struct LeavingForm
{
    students::Student student;
    QString reason;
};

QCoro::Task<Result<QString>> latestReason(Desktop &d, QString id)
{
    auto lifecycle = lifecycleOn(d, studentsOf(d));
    const auto latest = co_await lifecycle->latestTransfer(school(), id);
    if (!latest) {
        co_return fail(latest.error());
    }
    co_return *latest ? (*latest)->reason : QString();
}

QCoro::Task<Result<LeavingForm>> readLeaving(Desktop &d, QString id)
{
    const auto student = co_await studentsOf(d)->getStudentById(id);
    if (!student) {
        co_return fail(student.error());
    }
    const auto reason = co_await latestReason(d, id);
    if (!reason) {
        co_return fail(reason.error());
    }
    co_return LeavingForm {*student, *reason};
}

// `type`: "transfer" (the certificate's hand-off, no destination) or "withdrawal" (the lifecycle hub).
EditableKind leavingKind(const QString &type, const QString &admissionNumber, const QString &firstName,
                         const QString &phonePrefix, const QString &reasons)
{
    EditableKind kind = formKind<LeavingForm>({
        .name = QStringLiteral("student ") + type,
        .queuedAs = QStringLiteral("student"),
        // The leaving step writes the back end directly (its transfer record is never queued).
        .offline = false,
        .first = {QStringLiteral("mobile"), phoneNumbers(phonePrefix),
                  [](const LeavingForm &form) { return std::optional<QString>(form.student.mobile); },
                  [](LeavingForm &form, const QString &value) { form.student.mobile = value; }},
        .second = {QStringLiteral("reason"), numbered(reasons),
                   [](const LeavingForm &form) { return std::optional<QString>(form.reason); },
                   [](LeavingForm &form, const QString &value) { form.reason = value; }},
        .collection = QStringLiteral("students"),
        .countedBy = {"admissionNumber", admissionNumber.toStdString()},
        .create = [admissionNumber, firstName](Desktop &d) {
            return createTableStudent(d, {QStringLiteral("seam_") + admissionNumber, admissionNumber, firstName, QStringLiteral("Nair"),
                                          QStringLiteral("Female"), QDate(2012, 3, 21), QStringLiteral("Suresh Nair"),
                                          QStringLiteral("9876500011"), QStringLiteral("8 Hill Road")});
        },
        .read = readLeaving,
        .write = [type](Desktop &d, LeavingForm opened, LeavingForm edited) -> QCoro::Task<Result<LeavingForm>> {
            const QString id = opened.student.id;
            if (edited.student.mobile != opened.student.mobile) {
                const auto saved = co_await studentsOf(d)->updateStudentFrom(opened.student, edited.student);
                if (!saved) {
                    co_return fail(saved.error());
                }
                opened.student = *saved;
            }
            if (edited.reason != opened.reason) {
                // The desk's copy is brought up to date meanwhile; the step goes from the screen's copy.
                download(d);
                auto lifecycle = lifecycleOn(d, studentsOf(d));
                const std::optional<QString> destination
                    = type == QLatin1String("transfer") ? std::optional<QString>(QString()) : std::nullopt;
                const auto left = co_await lifecycle->transferOrWithdraw(opened.student, type, edited.reason, destination);
                if (!left) {
                    co_return fail(left.error());
                }
                // The screen reads the student again once the step is done.
                co_return co_await readLeaving(d, id);
            }
            co_return opened;
        },
    });
    kind.onBackEnd = [](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        if (field != QLatin1String("reason")) {
            co_return std::nullopt;
        }
        const auto reason = co_await latestReason(d, id);
        co_return reason ? std::optional<QString>(*reason) : std::nullopt;
    };
    return kind;
}

} // namespace

std::vector<EditableKind> lifecycleKinds()
{
    return {leavingKind(QStringLiteral("transfer"), QStringLiteral("ADM-903"), QStringLiteral("Meera"),
                        QStringLiteral("95000000"), QStringLiteral("Family moved %1")),
            leavingKind(QStringLiteral("withdrawal"), QStringLiteral("ADM-904"), QStringLiteral("Kavya"),
                        QStringLiteral("96000000"), QStringLiteral("Parent request %1"))};
}

} // namespace veltra::test::seam
