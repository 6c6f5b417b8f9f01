#include "features/hr/presentation/hr_periphery_support.h"

#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/theme/app_theme.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/hr/data/hr_recruitment_repository.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/saas/data/cloud_instance_providers.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::hr {

const providers::Provider<std::shared_ptr<HrRecruitmentRepository>> hrRecruitmentRepositoryProvider {
    "hrRecruitmentRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<HrRecruitmentRepository> {
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        return std::make_shared<HrRecruitmentRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                         [actor] { return actor; });
    }};

HrRowList::HrRowList(const QString &emptyTitle, const QString &emptyMessage, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new presentation::KitSpinner(28, loading), 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    m_stack->addWidget(loading);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("hrListError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_stack->addWidget(m_error);

    m_empty = new presentation::ErpEmptyState(presentation::icons::kDescription, emptyTitle, emptyMessage);
    m_stack->addWidget(m_empty);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rowsHost = new QWidget;
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL,
                               theme::tokens::kSpaceL);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    scroll->setWidget(m_rowsHost);
    m_stack->addWidget(scroll);
    setLoading();
}

void HrRowList::setLoading()
{
    m_stack->setCurrentIndex(0);
}

void HrRowList::setError(const QString &error)
{
    m_error->setText(error);
    m_stack->setCurrentIndex(1);
}

void HrRowList::setRows(const std::vector<QWidget *> &rows)
{
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    int index = 0;
    for (QWidget *row : rows) {
        if (index > 0) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setProperty("role", QStringLiteral("divider"));
            m_rows->insertWidget(m_rows->count() - 1, divider);
        }
        m_rows->insertWidget(m_rows->count() - 1, row);
        ++index;
    }
    m_rowCount = int(rows.size());
    m_stack->setCurrentIndex(rows.empty() ? 2 : 3);
}

QString HrRowList::visiblePanel() const
{
    static const char *names[] = {"loading", "error", "empty", "rows"};
    return QString::fromLatin1(names[m_stack->currentIndex()]);
}

QString HrRowList::errorText() const
{
    return m_error->text();
}

QWidget *hrPeripheryRow(const QString &objectName, const QString &title, const QString &subtitle,
                        const std::vector<QWidget *> &trailing, QWidget *leading)
{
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
    control->setToolTip(allowed ? QString() : hrPeripheryDeniedReason(permission));
}

} // namespace veltra::hr
