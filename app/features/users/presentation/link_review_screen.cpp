/*
 * Shows the account links waiting for a decision and lets the user keep or undo the selected one.
 * reload() fetches the pending links, stores them in m_reviews and fills the table with one row
 * per link in the same order; decide() uses the selected row number as an index into m_reviews, so
 * the two must always change together. After each decision the list is fetched again, whether the
 * service accepted it or not. Service calls run as coroutines that may outlast the screen, so each
 * one checks a guarded pointer after waiting.
 */
#include "features/users/presentation/link_review_screen.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::users {

namespace {

QString linkReviewPeople(const LinkReview &review)
{
    // The dash keeps the cell from being blank when a link has no children.
    return review.children.isEmpty() ? QStringLiteral("—") : review.children.join(QStringLiteral(", "));
}

} // namespace

LinkReviewScreen::LinkReviewScreen(std::shared_ptr<LinkReviewService> service, QWidget *parent)
    : QWidget(parent)
    , m_service(std::move(service))
{
    setObjectName(QStringLiteral("LinkReviewScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Links to Review"));
    m_frame->setSubtitle(QStringLiteral(
        "The first start after the upgrade found these accounts joined to a record whose e-mail is not the one the "
        "account proved. Keep each link, or undo it."));
    m_frame->addAction(QStringLiteral("Keep Link"), [this] { decide(false); }, presentation::ScreenFrame::ActionKind::secondary,
                       presentation::icons::kCheckCircle)
        ->setObjectName(QStringLiteral("linkReviewKeep"));
    m_frame->addAction(QStringLiteral("Undo Link"), [this] { decide(true); }, presentation::ScreenFrame::ActionKind::primary,
                       presentation::icons::kCancel)
        ->setObjectName(QStringLiteral("linkReviewUndo"));
    m_frame->setRefreshAction([this] { reload(); });

    m_list = new presentation::DataList(m_frame);
    m_list->setObjectName(QStringLiteral("linkReviewList"));
    // The headers here, the column constants used for the widths below and the values of each row
    // in reload() have to keep the same order.
    m_model = new presentation::KitTableModel({{QStringLiteral("Record")},
                                               {QStringLiteral("Kind")},
                                               {QStringLiteral("Account")},
                                               {QStringLiteral("Proved E-mail")},
                                               {QStringLiteral("Children")}},
                                              this);
    m_list->setModel(m_model);
    m_list->setPageSize(0);
    m_list->setEmptyState(presentation::icons::kVerifiedUser, QStringLiteral("No links to review."),
                          QStringLiteral("Every account is joined only to records with the address it proved."));
    m_list->setColumnWidth(recordColumn, 240);
    m_list->setColumnWidth(kindColumn, 110);
    m_list->setColumnWidth(accountColumn, 200);
    m_list->setColumnWidth(provedColumn, 220);
    connect(m_list, &presentation::DataList::retryRequested, this, &LinkReviewScreen::reload);
    m_frame->setBody(m_list);
    // The default question is a dialog over this screen; setConfirm() can replace it.
    m_confirm = [this](const QString &title, const QString &message) {
        return presentation::ConfirmDialog::ask(this, title, message, QStringLiteral("Undo Link"), QStringLiteral("Cancel"),
                                                true);
    };
    // Comes last because reload() uses the list at once and fills the model and the frame's status
    // when the answer arrives.
    reload();
}

void LinkReviewScreen::setConfirm(std::function<bool(const QString &, const QString &)> confirm)
{
    // An empty function is accepted and makes undo go ahead without a question, since decide()
    // tests it before calling.
    m_confirm = std::move(confirm);
}

void LinkReviewScreen::reload()
{
    m_list->setLoading();
    QPointer<LinkReviewScreen> self(this);
    const auto service = m_service;
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // copies of its parameters while captures would vanish with the temporary lambda. The shared
    // pointer also keeps the service alive until the call ends, even if the screen is closed.
    fireAndForget(
        [](QPointer<LinkReviewScreen> self, std::shared_ptr<LinkReviewService> service) -> QCoro::Task<void> {
            auto found = co_await service->pending();
            // The screen may have been destroyed during the wait; no member may be touched before
            // this test.
            if (!self) {
                co_return;
            }
            if (!found) {
                self->m_list->setError(found.error().message());
                co_return;
            }
            // The reviews and the rows are replaced with no wait in between, so no selection can
            // be matched against the wrong set.
            self->m_reviews = std::move(*found);
            QList<QVariantList> rows;
            for (const LinkReview &review : self->m_reviews) {
                // Empty names and addresses get a placeholder for display only; m_reviews keeps
                // the stored values.
                rows << QVariantList {review.recordName.isEmpty() ? QStringLiteral("(no name)") : review.recordName,
                                      review.kindLabel(),
                                      review.accountName.isEmpty() ? QStringLiteral("(no name)") : review.accountName,
                                      review.provedEmail.isEmpty() ? QStringLiteral("None proved") : review.provedEmail,
                                      linkReviewPeople(review)};
            }
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
            self->m_frame->setStatus(self->m_reviews.empty()
                                         ? QString()
                                         : countText(qint64(self->m_reviews.size()), QStringLiteral("link")) + QStringLiteral(" to review"));
        }(self, service),
        QStringLiteral("LinkReview"));
}

void LinkReviewScreen::decide(bool undo)
{
    const QList<int> rows = m_list->selectedSourceRows();
    // Only the first selected row is used. The range test guards the index into m_reviews, and
    // m_busy stops a second decision while one is still running.
    if (m_busy || rows.isEmpty() || rows.front() < 0 || rows.front() >= int(m_reviews.size())) {
        presentation::Toast::show(this, QStringLiteral("Choose a link in the list first."), presentation::ToastKind::info);
        return;
    }
    // A copy, because a reload can replace m_reviews while the decision is still under way.
    const LinkReview review = m_reviews[std::size_t(rows.front())];
    // Only undoing asks first; keeping a link goes straight to the service. Both names go into one
    // arg() call, which fills the places in a single pass, so a name that itself contains "%2" is
    // left as it is.
    if (undo && m_confirm
        && !m_confirm(QStringLiteral("Undo link?"),
                      QStringLiteral("%1 will no longer be joined to %2.")
                          .arg(review.accountName.isEmpty() ? QStringLiteral("The account") : review.accountName,
                               review.recordName.isEmpty() ? QStringLiteral("this record")
                                                           : review.recordName + QStringLiteral("'s record")))) {
        return;
    }
    // Set after the question, so cancelling leaves the screen free for the next choice.
    m_busy = true;
    QPointer<LinkReviewScreen> self(this);
    fireAndForget(
        [](QPointer<LinkReviewScreen> self, std::shared_ptr<LinkReviewService> service, LinkReview review,
           bool undo) -> QCoro::Task<void> {
            Result<void> done;
            if (undo) {
                done = co_await service->undo(review.id);
            } else {
                done = co_await service->keep(review.id);
            }
            if (!self) {
                co_return;
            }
            // Cleared on success and failure alike, before the reload, so that a failed decision
            // can be tried again.
            self->m_busy = false;
            if (!done) {
                presentation::Toast::show(self, done.error().message(), presentation::ToastKind::error);
            } else {
                presentation::Toast::show(self, undo ? QStringLiteral("Link undone.") : QStringLiteral("Link kept."),
                                          presentation::ToastKind::success);
            }
            // Fetches the list after an error too, so the table shows what the service now holds.
            self->reload();
        }(self, m_service, review, undo),
        QStringLiteral("LinkReview"));
}

} // namespace veltra::users
