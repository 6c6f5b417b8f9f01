#pragma once

#include "core/providers/provider_container.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;

namespace veltra::presentation {
class ActionList;
}

namespace veltra::platform {
class ListenerRegistration;
}

namespace veltra::auth {

class UserApprovalService;
struct ApprovalParentQuestion;

// "/dashboard/school-admin/approvals": the pending registrations of the school in scope, a filter by kind
// and the three decisions on each request.
class UserApprovalCenterScreen : public QWidget
{
    Q_OBJECT
public:
    explicit UserApprovalCenterScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~UserApprovalCenterScreen() override;

    // "all", "student", "teacher", "staff" or "parent".
    void setFilter(const QString &filter);
    QString filter() const { return m_filter; }
    // The ids of the requests shown, in order.
    QStringList shownIds() const;
    // The list of requests; its actions decide the selected one.
    presentation::ActionList *list() const { return m_list; }
    bool isBusy() const { return m_busy; }

    void approveRequest(const QString &id);
    void rejectRequest(const QString &id);
    void requestChangesFor(const QString &id);

    // The applicant's extra details as the office reads them: labelled values, empty ones left out.
    static QString extraText(const Json &extra);

    // The office's question before a parent is approved: the record joined (or whose the address's record is),
    // what the application names (`named`) and the school's matching students, none ticked. The ids ticked, or
    // nothing when cancelled.
    static std::optional<QStringList> askParentChildren(QWidget *parent, const QString &applicant, const QString &named,
                                                        const ApprovalParentQuestion &question);

    // The dialog that asks for a text: the typed text, or nothing when cancelled.
    static std::optional<QString> prompt(QWidget *parent, const QString &title);

private:
    enum class Decision { approve, reject, changes };
    QCoro::Task<> decide(Decision decision, QString id, QString text);
    void watch();
    void render();
    void setBusy(bool busy);

    providers::ProviderContainer &m_container;
    std::shared_ptr<UserApprovalService> m_service;
    std::unique_ptr<platform::ListenerRegistration> m_registration;
    QString m_schoolId;
    QString m_filter = QStringLiteral("all");
    bool m_busy = false;
    bool m_received = false;
    std::optional<Result<std::vector<Json>>> m_latest;
    QButtonGroup *m_segments = nullptr;
    presentation::ActionList *m_list = nullptr;
};

} // namespace veltra::auth
