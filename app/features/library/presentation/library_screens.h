#pragma once

#include "core/providers/provider_container.h"
#include "features/library/domain/library_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

namespace veltra::presentation {
class ActionList;
class DataList;
class EnterpriseKpiCard;
class FormView;
class KitTableModel;
class ScreenFrame;
class VeltraCard;
} // namespace veltra::presentation

namespace veltra::library {

class LibraryWorkflowService;
class TransactionsNotifier;

using LibraryNavigate = std::function<void(const QString &location)>;

// What the library's figures say of a school's loans at `now`: open loans, open loans past their due date,
// the late fines charged at returns (exact paise) and the most lent titles with their loan counts, most first (ties by title).
struct LibraryLoanFigures
{
    int issued = 0;
    int overdue = 0;
    Money finesCharged;
    std::vector<std::pair<QString, int>> mostIssued;
};
LibraryLoanFigures libraryLoanFigures(const std::vector<BookTransaction> &loans, const QDateTime &now);

// "₹12.50".
QString libraryRupees(Money amount);

// The book form's readings of its number fields: the copies (a whole number, at least 1) and the price
// (digits with at most two decimals after a point or a decimal comma); none when the text does not read.
std::optional<int> libraryQuantityOf(const QString &text);
std::optional<Money> libraryPriceOf(const QString &text);

// "/dashboard/library": the four desks and the school's counts.
class LibraryDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    LibraryDashboardScreen(providers::ProviderContainer &container, LibraryNavigate go, QWidget *parent = nullptr);
    ~LibraryDashboardScreen() override;

    QString countText(const QString &title) const;

private:
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::EnterpriseKpiCard *m_books = nullptr;
    presentation::EnterpriseKpiCard *m_issued = nullptr;
    presentation::EnterpriseKpiCard *m_fines = nullptr;
};

// "/dashboard/library/books": the catalogue with its search.
class LibraryBooksScreen : public QWidget
{
    Q_OBJECT
public:
    LibraryBooksScreen(providers::ProviderContainer &container, LibraryNavigate push, QWidget *parent = nullptr);
    ~LibraryBooksScreen() override;

    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }
    QLineEdit *searchField() const;
    // Applies a search at once (the field applies it after a short pause).
    void setFilter(const QString &text);

private:
    void showBooks();

    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<Book> m_books;
    // Lower-cased title, author, ISBN and accession number of each book, joined.
    QStringList m_haystacks;
    QString m_filter;
};

// "/dashboard/library/books/new": a new title; stays open with its errors until the save succeeded.
class LibraryBookFormScreen : public QWidget
{
    Q_OBJECT
public:
    LibraryBookFormScreen(providers::ProviderContainer &container, LibraryNavigate go, QWidget *parent = nullptr);
    ~LibraryBookFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    bool isSaving() const { return m_saving; }
    void save();

private:
    providers::ProviderContainer &m_container;
    LibraryNavigate m_go;
    presentation::FormView *m_form = nullptr;
    bool m_saving = false;
};

// "/dashboard/library/issue-return": the quick desk.
class LibraryIssueReturnScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryIssueReturnScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~LibraryIssueReturnScreen() override;

    QLineEdit *memberField() const { return m_member; }
    QLineEdit *bookField() const { return m_book; }
    QPushButton *issueButton() const { return m_issue; }
    presentation::ActionList *list() const { return m_list; }
    QLabel *messageLabel() const { return m_message; }
    // Issues the book to the member typed or picked: a member by name, admission or employee number, a book
    // by title, accession number or ISBN. An unknown member or book is refused and nothing is written.
    void issue();
    void markReturned(int row);

    struct Member
    {
        QString id;
        QString type;
        QString name;
        QString number;
    };

private:
    QCoro::Task<> resolveAndIssue(QString memberText, QString bookText);
    QCoro::Task<> loadMembers();
    void showLoans();
    void showMessage(const QString &text, bool error);
    // Issues or returns the loan with the desk locked; `done` gets the error text, empty when it worked.
    void runDesk(QCoro::Task<void> (TransactionsNotifier::*action)(BookTransaction), BookTransaction loan,
                 const QString &tag,
                 std::function<void(LibraryIssueReturnScreen *self, const QString &error)> done);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QLineEdit *m_member = nullptr;
    QLineEdit *m_book = nullptr;
    QPushButton *m_issue = nullptr;
    QLabel *m_message = nullptr;
    presentation::ActionList *m_list = nullptr;
    std::vector<BookTransaction> m_loans;
    std::vector<Member> m_members;
    QStringListModel *m_memberChoices = nullptr;
    QStringListModel *m_bookChoices = nullptr;
    bool m_working = false;
};

// "/dashboard/library/workflow": the validated circulation through the workflow service.
class LibraryWorkflowScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryWorkflowScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~LibraryWorkflowScreen() override;

    QLineEdit *memberField() const { return m_member; }
    QComboBox *memberTypeBox() const { return m_memberType; }
    QLineEdit *bookField() const { return m_book; }
    QLineEdit *searchField() const { return m_search; }
    QPushButton *button(const QString &text) const;
    presentation::ActionList *results() const { return m_results; }
    presentation::ActionList *openLoans() const { return m_open; }
    bool isBusy() const { return m_busy; }
    // The banner's text; empty when no message is set.
    QString message() const;
    QString stockLine() const;

    // Issue and reserve take the member by name, admission or employee number (a temporary member as typed)
    // and the book by title, accession number or ISBN; an unknown member is refused and nothing is written.
    void issue();
    void reserve();
    void inventory();
    void overdueReminders();
    void searchCatalog();
    void renew(int row);
    void returnLoan(int row);
    void clearMessage();

private:
    // Locks the screen for one call and clears the message: the service, none while a call runs.
    std::shared_ptr<LibraryWorkflowService> startWork();
    // Resolves the typed member and book, then issues (or reserves) through the service.
    QCoro::Task<> resolveAndRun(std::shared_ptr<LibraryWorkflowService> service, bool reserving);
    QCoro::Task<> loadMembers();
    template<typename T, typename F> void run(QCoro::Task<Result<T>> call, F onSuccess);
    QString schoolId() const;
    void setBusy(bool busy);
    void setMessage(const QString &text);
    void showOpenLoans();

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QLineEdit *m_member = nullptr;
    QComboBox *m_memberType = nullptr;
    QLineEdit *m_book = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_stock = nullptr;
    QList<QPushButton *> m_buttons;
    presentation::ActionList *m_results = nullptr;
    presentation::ActionList *m_open = nullptr;
    std::vector<Book> m_found;
    std::vector<BookTransaction> m_openLoans;
    std::vector<LibraryIssueReturnScreen::Member> m_members;
    QStringListModel *m_memberChoices = nullptr;
    QStringListModel *m_bookChoices = nullptr;
    bool m_busy = false;
};

// "/dashboard/library/reports": the school's circulation figures.
class LibraryReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~LibraryReportsScreen() override;

    // The subtitle of the card with this title.
    QString subtitle(const QString &title) const;

private:
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QMap<QString, QLabel *> m_subtitles;
};

} // namespace veltra::library
