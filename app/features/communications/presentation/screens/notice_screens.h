#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/communications/domain/notice_lifecycle.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QDialog;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace veltra::presentation {
class ActionList;
class DataList;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::communications {

class NoticeBoardModel;
class InboxModel;

// The notice board ("/dashboard/communications/notices"): the notices its reader may see, high priority
// first, unread ones tinted; opening one marks it read and shows it whole.
class NoticeBoardScreen : public QWidget
{
    Q_OBJECT
public:
    // `compose` opens the composer, where a notice is posted ("Post Notice", for those who may send).
    explicit NoticeBoardScreen(providers::ProviderContainer &container, std::function<void()> compose = {},
                               QWidget *parent = nullptr);
    ~NoticeBoardScreen() override;

    // High ("High" or "Urgent" exactly) first, then newest first; a sorted copy.
    static QList<Notice> boardOrder(const QList<Notice> &notices);

    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const;
    const QList<Notice> &notices() const { return m_notices; }
    // Opens the notice of that row: marks it read when unread, then shows the dialog (not modal for tests).
    void openRow(int row);
    QDialog *dialog() const { return m_dialog; }

private:
    void showNotices(const providers::AsyncValue<QList<Notice>> &notices);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    NoticeBoardModel *m_model = nullptr;
    QList<Notice> m_notices;
    std::set<QString> m_marked;
    QDialog *m_dialog = nullptr;
};

// Circulars through their lifecycle ("/dashboard/communications/circulars"): drafts and scheduled circulars,
// submission, publication and archiving.
class CircularWorkflowScreen : public QWidget
{
    Q_OBJECT
public:
    explicit CircularWorkflowScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~CircularWorkflowScreen() override;

    presentation::VeltraTextField *titleField() const { return m_title; }
    QPlainTextEdit *bodyField() const { return m_body; }
    presentation::VeltraTextField *audienceField() const { return m_audience; }
    QPushButton *expiryButton() const { return m_expiryButton; }
    QPushButton *publishButton() const { return m_publishButton; }
    presentation::ActionList *list() const { return m_list; }
    const QList<Notice> &circulars() const { return m_circulars; }
    // The banner's text; empty when hidden.
    QString banner() const;
    bool isBusy() const { return m_busy; }

    void setExpiry(const QDate &date);
    void setPublishDate(const QDate &date);
    void createDraft();
    void reload();
    void transition(const QString &noticeId, NoticeLifecycleStatus to);

private:
    void setBanner(const QString &text);
    void setBusy(bool busy);
    void pickDate(bool expiry);

    providers::ProviderContainer &m_container;
    presentation::ScreenFrame *m_frame = nullptr;
    QFrame *m_bannerFrame = nullptr;
    QLabel *m_bannerText = nullptr;
    presentation::VeltraTextField *m_title = nullptr;
    QPlainTextEdit *m_body = nullptr;
    presentation::VeltraTextField *m_audience = nullptr;
    QPushButton *m_expiryButton = nullptr;
    QPushButton *m_publishButton = nullptr;
    presentation::VeltraPrimaryButton *m_save = nullptr;
    presentation::ActionList *m_list = nullptr;
    std::optional<QDate> m_expiry;
    std::optional<QDate> m_publishOn;
    QList<Notice> m_circulars;
    bool m_busy = false;
};

// The merged inbox of visible notices and the user's notifications ("/dashboard/communications/inbox").
class UnifiedInboxScreen : public QWidget
{
    Q_OBJECT
public:
    UnifiedInboxScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                       QWidget *parent = nullptr);
    ~UnifiedInboxScreen() override;

    static QStringList filterKeys();
    // The items a filter key keeps, in order.
    static QList<UnifiedInboxItem> filtered(const QList<UnifiedInboxItem> &items, const QString &key);
    static QString kindName(InboxItemKind kind);

    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const;
    QPushButton *chip(const QString &key) const;
    QString filterKey() const { return m_filter; }
    QString errorText() const;
    bool isLoading() const { return m_loading; }
    QList<UnifiedInboxItem> shownItems() const;

    void setFilter(const QString &key);
    void reload();
    void openRow(int row);

private:
    void refresh();

    providers::ProviderContainer &m_container;
    CommunicationNavigation m_navigation;
    presentation::ScreenFrame *m_frame = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    presentation::DataList *m_list = nullptr;
    InboxModel *m_model = nullptr;
    std::vector<std::pair<QString, QPushButton *>> m_chips;
    QString m_filter = QStringLiteral("all");
    QList<UnifiedInboxItem> m_items;
    bool m_loading = true;
};

} // namespace veltra::communications
