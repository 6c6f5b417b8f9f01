#pragma once

// Shared by the HR area's smaller screens (masters, documents, recruitment, enquiry desk, performance and
// reports): the row list with its loading, empty and error states, rows of text with trailing controls,
// and the acting user.

#include "core/presentation/action_list.h"
#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "features/hr/domain/hr_repository.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QFormLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::presentation {
class ErpEmptyState;
}

namespace veltra::hr {

class HrRecruitmentRepository;

// The recruitment desk's openings and applications, for the signed-in user in the effective school.
extern const providers::Provider<std::shared_ptr<HrRecruitmentRepository>> hrRecruitmentRepositoryProvider;

// An HR list on the kit's list: one table over the rows, the loading, empty and error ("Retry") states, and
// the actions on the selected row above it.
class HrRowList : public presentation::ActionList
{
    Q_OBJECT
public:
    HrRowList(QList<presentation::KitColumn> columns, const QString &emptyTitle, const QString &emptyMessage,
              QWidget *parent = nullptr);

    // The first column's text of every row, in the order shown.
    QStringList titles() const;
    // The shown text of a row's cell, by the row's id; empty when there is no such row.
    QString cell(const QString &id, int column) const;
};

// A line of a report section: an optional leading widget, a bold title over a muted subtitle (line breaks
// kept), then the trailing widgets at the right. Named `objectName`.
QWidget *hrPeripheryRow(const QString &objectName, const QString &title, const QString &subtitle,
                        const std::vector<QWidget *> &trailing = {}, QWidget *leading = nullptr);

// A dialog titled `title`, at most 420 pixels wide, with a form and the buttons "Cancel" and `confirm`
// (object name "confirm"); either closes it, and it deletes itself when closed. Fill `form`, then open it.
QDialog *hrPeripheryDialog(QWidget *parent, const QString &title, const QString &objectName, QFormLayout *&form,
                           const QString &confirm);

// The signed-in user as the HR area sees them (school, permissions); none when nobody is signed in.
std::optional<HrActorContext> hrPeripheryActor(providers::ProviderContainer &container);
// The effective school, else the user's own, else empty.
QString hrPeripherySchool(providers::ProviderContainer &container);
// Why a control is disabled: "Needs the <permission> permission".
QString hrPeripheryDeniedReason(auth::AppPermission permission);
// Enables `control` when the actor holds `permission`, else disables it with the reason as tool tip.
void hrPeripheryGate(QWidget *control, const std::optional<HrActorContext> &actor, auth::AppPermission permission);

// Listens to a list provider for as long as `guard` lives, calling `show` with each state (at once too).
template<typename Provider, typename Show>
providers::ProviderSubscription hrPeripheryListen(providers::ProviderContainer &container, const Provider &provider,
                                                  QObject *guard, Show show)
{
    QPointer<QObject> alive(guard);
    return container.listen(
        provider,
        [alive, show](const auto &, const auto &next) {
            if (alive) {
                show(next);
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {});
}

} // namespace veltra::hr
