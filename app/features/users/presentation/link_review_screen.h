#pragma once

#include "features/users/data/link_review_service.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::users {

// "/dashboard/users/link-reviews", "Links to Review": the accounts the first start after an upgrade found joined
// to a record whose e-mail is not the address the account proved (a family's record, a teacher's or staff
// member's record, an HR employee), by name with the family's children; the office keeps or undoes each in one
// step. The undo asks first.
class LinkReviewScreen : public QWidget
{
    Q_OBJECT
public:
    enum Column { recordColumn, kindColumn, accountColumn, provedColumn, childrenColumn };

    explicit LinkReviewScreen(std::shared_ptr<LinkReviewService> service, QWidget *parent = nullptr);

    // Asks before an undo; the default is the confirm dialog.
    void setConfirm(std::function<bool(const QString &title, const QString &message)> confirm);

    presentation::DataList *list() const { return m_list; }
    const std::vector<LinkReview> &reviews() const { return m_reviews; }

public slots:
    void reload();

private:
    void decide(bool undo);

    std::shared_ptr<LinkReviewService> m_service;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<LinkReview> m_reviews;
    std::function<bool(const QString &, const QString &)> m_confirm;
    bool m_busy = false;
};

} // namespace veltra::users
