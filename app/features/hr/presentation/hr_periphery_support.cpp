/*
 * Builds the parts that HR screens are assembled from: a repository bound to the acting user, a
 * row list, text rows, form dialogs and permission gating. Provider and container callers alike
 * get the user from resolveHrActor, fed with the authentication state and the effective school.
 * Having no actor is an ordinary result here: the school is then empty and a gated control is
 * disabled.
 */
#include "features/hr/presentation/hr_periphery_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/hr/data/hr_recruitment_repository.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

const providers::Provider<std::shared_ptr<HrRecruitmentRepository>> hrRecruitmentRepositoryProvider {
    "hrRecruitmentRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<HrRecruitmentRepository> {
        // Captured by value below, so a repository answers with the same actor for its whole life.
        // Both inputs are watched, so that a change of user or school leads to a new repository.
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        return std::make_shared<HrRecruitmentRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                         [actor] { return actor; });
    }};

HrRowList::HrRowList(QList<presentation::KitColumn> columns, const QString &emptyTitle, const QString &emptyMessage,
                     QWidget *parent)
    : ActionList(std::move(columns), parent)
{
    setEmptyState(presentation::icons::kDescription, emptyTitle, emptyMessage);
    // A new list starts as loading, so that it does not claim to have no rows before data has
    // come.
    setLoading();
}

QStringList HrRowList::titles() const
{
    QStringList shown;
    // Reads the model the view displays, so the titles follow the order on screen.
    const QAbstractItemModel *view = list()->view()->model();
    for (int row = 0; row < view->rowCount(); ++row) {
        shown << view->index(row, 0).data().toString();
    }
    return shown;
}

QString HrRowList::cell(const QString &id, int column) const
{
    const int row = rowOf(id);
    // A negative row means an unknown id. An existing cell can be empty too, so an empty result
    // does not prove that the row is missing.
    return row < 0 ? QString() : model()->index(row, column).data().toString();
}

QWidget *hrPeripheryRow(const QString &objectName, const QString &title, const QString &subtitle,
                        const std::vector<QWidget *> &trailing, QWidget *leading)
{
    // Has no parent yet: the caller owns the row until it is placed in a layout. Adding the other
    // widgets to its layout makes the row their parent, and they are deleted with it.
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, theme::tokens::kSpaceS, 0, theme::tokens::kSpaceS);
    layout->setSpacing(theme::tokens::kSpaceM);
    if (leading) {
        layout->addWidget(leading, 0, Qt::AlignTop);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    titleLabel->setProperty("role", QStringLiteral("title"));
    // Keeps text with angle brackets from being read as rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto *subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName(QStringLiteral("rowSubtitle"));
    subtitleLabel->setProperty("role", QStringLiteral("muted"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    // The stretch of 1 takes the spare width and so pushes the trailing widgets to the right edge.
    layout->addLayout(texts, 1);
    for (QWidget *widget : trailing) {
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    }
    return row;
}

QDialog *hrPeripheryDialog(QWidget *parent, const QString &title, const QString &objectName, QFormLayout *&form,
                           const QString &confirm)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // A pointer to the dialog or its fields must not be kept past closing; read the fields while
    // handling the result.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title);
    heading->setProperty("role", QStringLiteral("title"));
    layout->addWidget(heading);
    form = new QFormLayout;
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    auto *ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("confirm"));
    ok->setDefault(true);
    // Confirming closes the dialog at once, whatever the fields hold.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

std::optional<HrActorContext> hrPeripheryActor(providers::ProviderContainer &container)
{
    return resolveHrActor(container.read(auth::authProvider), container.read(auth::effectiveSchoolIdProvider));
}

QString hrPeripherySchool(providers::ProviderContainer &container)
{
    const auto actor = hrPeripheryActor(container);
    return actor ? actor->schoolId : QString();
}

QString hrPeripheryDeniedReason(auth::AppPermission permission)
{
    return QStringLiteral("Needs the ") + auth::AppPermissionX::name(permission) + QStringLiteral(" permission");
}

void hrPeripheryGate(QWidget *control, const std::optional<HrActorContext> &actor, auth::AppPermission permission)
{
    const bool allowed = actor && actor->can(permission);
    control->setEnabled(allowed);
    // Clearing the tip lets the gate run again on the same control once the permission is granted.
    control->setToolTip(allowed ? QString() : hrPeripheryDeniedReason(permission));
}

} // namespace veltra::hr
