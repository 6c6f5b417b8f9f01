/*
 * Builds the library's dashboard, book list, book form, quick desk, workflow desk and reports as
 * widgets over the shared book and loan providers. The screens redraw from what those providers
 * deliver; writes go out through the notifiers or the workflow service, and the lists are reloaded
 * afterwards through the same providers. Callbacks and coroutines hold the screen in a QPointer
 * and check it after a wait, because it may be closed meanwhile. Both desks look up the typed
 * member and book among the school's records before they write, and a flag on each desk disables
 * its actions during a write.
 */
#include "features/library/presentation/library_screens.h"

#include "core/providers/async_error_text.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/hub_links.h"
#include "core/presentation/list_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"
#include "core/session/auth_providers.h"
#include "features/library/domain/library_engine.h"
#include "features/library/presentation/library_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/services/hybrid/record_json.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <QComboBox>
#include <QCompleter>
#include <QStringListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::library {

using presentation::ActionList;
using presentation::FormView;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr presentation::IconGlyph kLibraryBookIcon = 0xe865;
constexpr presentation::IconGlyph kLibrarySwapIcon = 0xe8d4;
constexpr presentation::IconGlyph kLibraryEngineIcon = 0xe8b8;
constexpr presentation::IconGlyph kLibraryReportIcon = 0xe85c;
constexpr presentation::IconGlyph kLibraryIssuedIcon = 0xe0e0;
constexpr presentation::IconGlyph kLibraryFineIcon = 0xe8b0;

// The save and desk callbacks below take an empty text as "no failure", so the result is tested
// for emptiness as well as shown.
template<typename T> QString libraryErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

// The clock's microseconds cut to whole milliseconds, as decimal text: 1700000000123456 gives
// "1700000000123". New books and quick desk loans take it as their id.
QString libraryMillis()
{
    return QString::number(Clock::instance().nowMicros() / 1000);
}

// Converts to local time before the date is taken, so a moment late in the UTC evening can show as
// the next day east of Greenwich. An invalid date gives an empty text.
QString libraryDay(const QDateTime &when)
{
    return when.toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy"));
}

QLabel *libraryHeading(const QString &text)
{
    auto *heading = new QLabel(text);
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    return heading;
}

// Call it once per screen, from the constructor: the frame goes into a layout installed on the
// screen, and Qt does not install a second layout on a widget that already has one.
ScreenFrame *libraryFrame(QWidget *screen, const QString &title, const QString &objectName)
{
    screen->setObjectName(objectName);
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

QLineEdit *libraryInput(const QString &placeholder, const QString &objectName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    edit->setMinimumWidth(220);
    return edit;
}

QPushButton *libraryButton(const QString &text, const QString &objectName, bool primary = false)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    if (primary) {
        button->setProperty("variant", QStringLiteral("primary"));
    }
    // The label's own hint plus 24 pixels becomes the floor, so a hint of 80 gives at least 104
    // and a crowded row cannot squeeze the text away.
    button->setMinimumWidth(button->sizeHint().width() + 24);
    return button;
}

} // namespace

// One pass over the loans collects every figure that the dashboard and the reports show. Open
// loans feed `issued` and `overdue`, while fines and title counts take in closed loans too. `now`
// is a parameter, so the caller decides the moment that overdue is measured against.
LibraryLoanFigures libraryLoanFigures(const std::vector<BookTransaction> &loans, const QDateTime &now)
{
    LibraryLoanFigures figures;
    QMap<QString, int> counts;
    qint64 charged = 0;
    for (const BookTransaction &loan : loans) {
        if (libraryLoanIsOpen(loan)) {
            ++figures.issued;
            // Overdue loans are a part of the issued ones, not a separate group: three open loans
            // with one past its due date give issued 3 and overdue 1. A loan still marked as
            // issued counts once its due date has passed, and one without a valid due date counts
            // only by its status.
            if (libraryStatusIs(loan.status, kLoanOverdue) || (loan.dueDate.isValid() && loan.dueDate < now)) {
                ++figures.overdue;
            }
        }
        // A return books its fine at once (the ledger takes it as received then), whatever "fineStatus" says.
        if (loan.fineAmount.isPositive()) {
            charged += loan.fineAmount.paise();
        }
        // Loans are grouped by trimmed title, so two books with the same title add up to one line.
        // Only a loan with a blank title falls back to its book id, which keeps untitled loans of
        // different books apart.
        const QString title = loan.bookTitle.trimmed().isEmpty() ? loan.bookId : loan.bookTitle.trimmed();
        counts[title] += 1;
    }
    figures.finesCharged = Money::fromPaise(charged);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        figures.mostIssued.emplace_back(it.key(), it.value());
    }
    // The map yields titles in key order and the stable sort keeps that order among equal counts,
    // so ties do not jump about between reloads. Atlas 2, Botany 3 and Zoology 2 come out as
    // Botany, Atlas, Zoology.
    std::stable_sort(figures.mostIssued.begin(), figures.mostIssued.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return figures;
}

QString libraryRupees(Money amount)
{
    return utils::inrCurrency(amount);
}

// Accepts one to six ASCII digits with a value of at least 1. "12" and "007" give 12 and 7, while
// "0", "-3", "2.5" and an empty text give none. The limit of six digits keeps the value well
// inside an int, so the conversion cannot overflow.
std::optional<int> libraryQuantityOf(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^[0-9]{1,6}$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch()) {
        return std::nullopt;
    }
    const int value = t.toInt();
    return value >= 1 ? std::optional<int>(value) : std::nullopt;
}

// Reads an amount exactly, without going through floating point. Up to nine digits may be followed
// by a point or comma and one or two decimals; a sign, a thousands separator or a third decimal
// gives none. An empty text gives none too, so callers that allow a blank price must test for it
// first.
std::optional<Money> libraryPriceOf(const QString &text)
{
    static const QRegularExpression price(QStringLiteral("^([0-9]{1,9})(?:[.,]([0-9]{1,2}))?$"));
    const auto match = price.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString fraction = match.captured(2);
    // Pads the decimals on the right to two digits, so that one digit means tenths: "12,5" becomes
    // "50" and gives 1200 + 50 = 1250 paise, while "12.05" gives 1205. With no decimals the
    // capture is empty and becomes "00".
    while (fraction.size() < 2) {
        fraction += QLatin1Char('0');
    }
    return Money::fromPaise(match.captured(1).toLongLong() * 100 + fraction.toLongLong());
}

// ---------------------------------------------------------------------------------------------------------

LibraryDashboardScreen::LibraryDashboardScreen(providers::ProviderContainer &container, LibraryNavigate go,
                                               QWidget *parent)
    : QWidget(parent)
{
    ScreenFrame *frame = libraryFrame(this, QStringLiteral("Library"), QStringLiteral("libraryDashboardScreen"));
    QVBoxLayout *body = presentation::scrollingColumn(frame);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    // Each row makes one navigation tile. Title, icon, colour and route sit together so that a new
    // tile needs only a new row here.
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *route;
    } cards[] = {
        {"Books Directory", kLibraryBookIcon, theme::Accent::blue, "/dashboard/library/books"},
        {"Issue / Return Book", kLibrarySwapIcon, theme::Accent::orange, "/dashboard/library/issue-return"},
        {"Workflow Engine", kLibraryEngineIcon, theme::Accent::violet, "/dashboard/library/workflow"},
        {"Library Reports", kLibraryReportIcon, theme::Accent::emerald, "/dashboard/library/reports"},
    };
    for (const auto &card : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromUtf8(card.title), card.icon, card.accent);
        tile->setToolTip(QString::fromUtf8(card.title));
        const QString route = QString::fromLatin1(card.route);
        // The last part of the route names the tile, so "/dashboard/library/books" gives
        // "libraryCard:books". Two routes with the same last part would share a name.
        tile->setObjectName(QStringLiteral("libraryCard:") + route.section(QLatin1Char('/'), -1));
        connect(tile, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
        grid->addWidget(tile);
    }
    body->addWidget(grid);
    body->addWidget(libraryHeading(QStringLiteral("Overview")));
    auto *stats = new presentation::ResponsiveStatGrid;
    m_books = new presentation::EnterpriseKpiCard(QStringLiteral("Total Books"), QStringLiteral("0"), kLibraryBookIcon);
    m_books->setAccent(theme::Accent::blue);
    m_issued = new presentation::EnterpriseKpiCard(QStringLiteral("Issued Books"), QStringLiteral("0"), kLibraryIssuedIcon);
    m_issued->setAccent(theme::Accent::orange);
    // Starts from a formatted zero amount so that the card already reads as money before any loans
    // arrive.
    m_fines = new presentation::EnterpriseKpiCard(QStringLiteral("Total Fines Charged"), libraryRupees(Money()),
                                                  kLibraryFineIcon);
    m_fines->setAccent(theme::Accent::green);
    for (auto *card : {m_books, m_issued, m_fines}) {
        stats->addWidget(card);
    }
    body->addWidget(stats);
    body->addStretch(1);

    QPointer<LibraryDashboardScreen> self(this);
    // The subscription is kept in the screen's list, since the count follows the provider only as
    // long as it is held. Only a data state with a value is counted; any other state shows 0.
    m_subscriptions.push_back(container.listen(
        booksProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<Book>> &next) {
            if (self) {
                self->m_books->setValue(
                    QString::number(next.isData() && next.hasValue() ? next.valueOrPrevious()->size() : 0));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(
        transactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<BookTransaction>> &next) {
            if (!self) {
                return;
            }
            int issued = 0;
            Money fines;
            if (next.isData() && next.hasValue()) {
                // The figures are worked out at the moment of the notification. Fines cover the
                // closed loans in the list as well, while the issued count covers open ones only.
                const LibraryLoanFigures figures = libraryLoanFigures(*next.valueOrPrevious(), Clock::instance().now());
                issued = figures.issued;
                fines = figures.finesCharged;
            }
            self->m_issued->setValue(QString::number(issued));
            self->m_fines->setValue(libraryRupees(fines));
        },
        providers::ListenOptions {true}));
}

LibraryDashboardScreen::~LibraryDashboardScreen() = default;

// Looks the card up by its visible title, so the text passed in must be the title given in the
// constructor, such as "Total Books".
QString LibraryDashboardScreen::countText(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled({m_books, m_issued, m_fines}, title));
}

// ---------------------------------------------------------------------------------------------------------

LibraryBooksScreen::LibraryBooksScreen(providers::ProviderContainer &container, LibraryNavigate push, QWidget *parent)
    : QWidget(parent)
{
    // The list keeps a local copy of the books and filters it in memory: typing in the search box
    // does not ask the provider again, while the refresh and retry actions invalidate it. Those
    // actions hold the container by reference, so it must outlive the screen.
    m_frame = libraryFrame(this, QStringLiteral("Books Directory"), QStringLiteral("libraryBooksScreen"));
    m_frame->enableSearch(QStringLiteral("Search Books (Title, ISBN, Author)"));
    m_frame->addAction(
                QStringLiteral("Add Book"),
                [push] {
                    // The navigation callback may be empty; the button then does nothing instead
                    // of calling an empty function, which would throw.
                    if (push) {
                        push(QStringLiteral("/dashboard/library/books/new"));
                    }
                },
                ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("libraryAddBook"));
    connect(m_frame, &ScreenFrame::searchChanged, this, &LibraryBooksScreen::setFilter);
    m_frame->setRefreshAction([&container] { container.invalidate(booksProvider); });
    // The order of these columns is the order in which showBooks fills a row, and the column
    // widths set below go by the same indexes. A change to one needs a change to the others.
    m_model = new presentation::KitTableModel({{QStringLiteral("Title")},
                                               {QStringLiteral("Acc No")},
                                               {QStringLiteral("Author")},
                                               {QStringLiteral("ISBN")},
                                               {QStringLiteral("Copies Available"), Qt::AlignRight | Qt::AlignVCenter}},
                                              this);
    m_list = new presentation::DataList;
    m_list->setObjectName(QStringLiteral("libraryBooksList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(kLibraryBookIcon, QStringLiteral("No books found."), QString());
    m_list->setPageSize(100);
    m_list->setColumnWidth(0, 320);
    m_list->setColumnWidth(2, 200);
    m_list->setColumnWidth(3, 160);
    m_frame->setBody(m_list);

    QPointer<LibraryBooksScreen> self(this);
    connect(m_list, &presentation::DataList::retryRequested, this,
            [&container] { container.invalidate(booksProvider); });
    m_subscriptions.push_back(container.listen(
        booksProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<Book>> &next) {
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) { return QStringLiteral("Error: ") + libraryErrorOf(failed); };
            // The callback runs for a list that can be shown and replaces the books and their
            // search texts together. Both must change in one step, because showBooks uses one
            // index for the two.
            presentation::showListState(self->m_list, next, errorOf, [&](const std::vector<Book> &books) {
                self->m_books = books;
                self->m_haystacks.clear();
                self->m_haystacks.reserve(qsizetype(self->m_books.size()));
                for (const Book &book : self->m_books) {
                    // One lower-cased search text per book, built once per load rather than at
                    // each key press. The line breaks keep a match inside one field: title "Atlas"
                    // with author "Ray" becomes "atlas\nray", which "sray" does not match. A
                    // missing ISBN leaves an empty piece.
                    self->m_haystacks << (book.title + QLatin1Char('\n') + book.author + QLatin1Char('\n')
                                          + book.isbn.value_or(QString()) + QLatin1Char('\n') + book.accessionNumber)
                                             .toLower();
                }
                self->showBooks();
            });
        },
        providers::ListenOptions {true}));
}

LibraryBooksScreen::~LibraryBooksScreen() = default;

QLineEdit *LibraryBooksScreen::searchField() const
{
    return m_frame->searchField();
}

// Lower-cased like the search texts, so that the plain `contains` in showBooks ignores case. Text
// of only spaces becomes empty and shows every book.
void LibraryBooksScreen::setFilter(const QString &text)
{
    m_filter = text.trimmed().toLower();
    showBooks();
}

// Rebuilds all rows from the held copy, for a new list as well as for a new filter. Position i
// means the same book in `m_haystacks` and `m_books`, so neither may be sorted or cut on its own.
void LibraryBooksScreen::showBooks()
{
    QList<QVariantList> rows;
    for (qsizetype i = 0; i < m_haystacks.size(); ++i) {
        if (!m_filter.isEmpty() && !m_haystacks.at(i).contains(m_filter)) {
            continue;
        }
        const Book &book = m_books[size_t(i)];
        // The last cell shows available over owned copies, so 3 copies on the shelf out of 5 read
        // "3/5".
        rows << QVariantList {book.title, book.accessionNumber, book.author, book.isbn.value_or(QString()),
                              QString::number(book.availableCopies) + QLatin1Char('/') + QString::number(book.quantity)};
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
    // The noun follows the total and not the number shown: one match among ten reads "1 of 10
    // books", and a library with a single book reads "0 of 1 book" when the filter hides it.
    m_frame->setStatus(QStringLiteral("%1 of %2 %3")
                           .arg(m_model->rowCount())
                           .arg(m_books.size())
                           .arg(m_books.size() == 1 ? QStringLiteral("book") : QStringLiteral("books")));
}

// ---------------------------------------------------------------------------------------------------------

LibraryBookFormScreen::LibraryBookFormScreen(providers::ProviderContainer &container, LibraryNavigate go,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    // The field keys given here, such as "accessionNumber", are the ones save() looks values up
    // by. A key changed in only one place would be read as an empty text there.
    ScreenFrame *frame = libraryFrame(this, QStringLiteral("Book Details"), QStringLiteral("libraryBookFormScreen"));
    auto *content = new QWidget;
    content->setMaximumWidth(640);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    m_form = new FormView;
    m_form->setObjectName(QStringLiteral("libraryBookForm"));
    m_form->addTextField(QStringLiteral("title"), QStringLiteral("Book Title"),
                         presentation::requiredField(QStringLiteral("Book Title is required")));
    m_form->addTextField(QStringLiteral("accessionNumber"), QStringLiteral("Accession Number"),
                         presentation::requiredField(QStringLiteral("Accession Number is required")));
    auto *codes = m_form->addRow();
    m_form->addTextField(QStringLiteral("isbn"), QStringLiteral("ISBN"), {}, codes);
    m_form->addTextField(QStringLiteral("author"), QStringLiteral("Author"), {}, codes);
    auto *origin = m_form->addRow();
    m_form->addTextField(QStringLiteral("publisher"), QStringLiteral("Publisher"), {}, origin);
    m_form->addTextField(QStringLiteral("category"), QStringLiteral("Category"), {}, origin);
    auto *numbers = m_form->addRow();
    // Uses the same parser as save(), so what passes here is what gets stored. Zero is turned away
    // together with text that is no number, because a book needs at least one copy.
    m_form->addTextField(QStringLiteral("quantity"), QStringLiteral("Quantity"),
                         [](const QString &value) -> std::optional<QString> {
                             if (!libraryQuantityOf(value)) {
                                 return QStringLiteral("Quantity must be a whole number");
                             }
                             return std::nullopt;
                         },
                         numbers);
    // A blank price is allowed and is stored as zero by save(); only text that is present but
    // unreadable is turned away.
    m_form->addTextField(QStringLiteral("price"), QStringLiteral("Price"),
                         [](const QString &value) -> std::optional<QString> {
                             if (!value.trimmed().isEmpty() && !libraryPriceOf(value)) {
                                 return QStringLiteral("Invalid price");
                             }
                             return std::nullopt;
                         },
                         numbers);
    m_form->textField(QStringLiteral("quantity"))->setText(QStringLiteral("1"));
    m_form->textField(QStringLiteral("price"))->setText(QStringLiteral("0.0"));
    m_form->saveButton()->setLabel(QStringLiteral("Save Book"));
    // Comes after the presets, so that the "1" and "0.0" written by the constructor do not count
    // as the user's edits.
    m_form->markClean();
    connect(m_form, &FormView::saveRequested, this, &LibraryBookFormScreen::save);
    connect(m_form, &FormView::cancelRequested, this, [this] {
        // The callback is tested first: without anywhere to go, the user is not asked about
        // discarding input.
        if (m_go && m_form->confirmDiscard()) {
            m_go(QStringLiteral("/dashboard/library/books"));
        }
    });
    column->addWidget(m_form);
    column->addStretch(1);
    auto *scroll = presentation::scrollArea(content);
    frame->setBody(scroll);
}

LibraryBookFormScreen::~LibraryBookFormScreen() = default;

// Builds the book from the form, hands it to the notifier and leaves for the book list only when
// the save is known to have worked. The school is not set here, because BooksNotifier::saveBook
// fills it in.
void LibraryBookFormScreen::save()
{
    // The flag stops a second save request while the first one runs; without it a quick double
    // press would store the book twice under two ids.
    if (m_saving || !m_form->validate()) {
        return;
    }
    const auto values = m_form->values();
    const QDateTime now = Clock::instance().now();
    Book book;
    book.id = libraryMillis();
    book.title = values.value(QStringLiteral("title")).trimmed();
    book.accessionNumber = values.value(QStringLiteral("accessionNumber")).trimmed();
    // Turns a blank optional field into none instead of an empty text, so the record tells "no
    // ISBN" apart from an ISBN that is there.
    const auto optionalText = [&values](const char *key) -> std::optional<QString> {
        const QString text = values.value(QString::fromLatin1(key)).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    book.isbn = optionalText("isbn");
    book.author = values.value(QStringLiteral("author")).trimmed();
    book.publisher = optionalText("publisher");
    book.category = values.value(QStringLiteral("category")).trimmed();
    book.language = QStringLiteral("English");
    book.purchaseDate = now;
    const QString priceText = values.value(QStringLiteral("price")).trimmed();
    // Validation has already refused unreadable input, so the fallbacks matter only as a floor. An
    // empty price gives zero, and "12,5" gives 1250 paise.
    book.price = priceText.isEmpty() ? Money() : libraryPriceOf(priceText).value_or(Money());
    book.quantity = libraryQuantityOf(values.value(QStringLiteral("quantity"))).value_or(1);
    // A new book has no loans yet, so all of its copies start on the shelf.
    book.availableCopies = book.quantity;
    book.status = kBookAvailable;
    book.createdAt = now;
    book.updatedAt = now;

    m_saving = true;
    m_form->setSaving(true);
    m_form->setFormError(QString());
    QPointer<LibraryBookFormScreen> self(this);
    // The notifier belongs to the container and not to this screen, so it is also watched through
    // a QPointer. The completion callback can then tell whether it is still there.
    auto &notifier = m_container.read(booksProvider.notifier());
    QPointer<QObject> watched(&notifier);
    // The lambda captures nothing and gets everything as parameters. It is a temporary that is
    // gone after this statement, whereas parameters are kept in the coroutine's frame; captures
    // would dangle after the first wait. An exception becomes its text, and an empty text means
    // that nothing was thrown.
    auto saving = [](BooksNotifier *books, Book added) -> QCoro::Task<QString> {
        try {
            co_await books->saveBook(std::move(added));
        } catch (const std::exception &error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return QString();
    }(&notifier, std::move(book));
    fireAndForget(std::move(saving), QStringLiteral("LibraryBookSave"), this, [self, watched](QString thrown) {
        if (!self) {
            return;
        }
        self->m_saving = false;
        self->m_form->setSaving(false);
        QString error = thrown;
        // A failure can arrive in two ways: thrown, as "Not authenticated" is, or left in the
        // provider's state by the guarded save. The state is looked at only when nothing was
        // thrown and the notifier still lives.
        if (error.isEmpty() && watched) {
            const auto state = self->m_container.read(booksProvider);
            error = libraryErrorOf(state);
        }
        // On failure the screen stays open with the input in place, so that the user can correct
        // it and save again.
        if (!error.isEmpty()) {
            self->m_form->setFormError(error);
            return;
        }
        // Marked clean before leaving, since the values are stored now and no longer count as
        // unsaved edits.
        self->m_form->markClean();
        Toast::show(self, QStringLiteral("Book saved"), ToastKind::success);
        if (self->m_go) {
            self->m_go(QStringLiteral("/dashboard/library/books"));
        }
    });
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// ---------------------------------------------------------------------------------------------------------
// The quick desk's members and books, by name.

using DeskMember = LibraryIssueReturnScreen::Member;

QString libraryMemberChoice(const DeskMember &member)
{
    return member.number.isEmpty() ? member.name + QStringLiteral(" \u00b7 ") + member.type
                                   : member.name + QStringLiteral(" (") + member.number + QStringLiteral(") \u00b7 ") + member.type;
}

// Compares the whole text, ignoring case, with the name, number, id and offered line; part of a
// name is not enough. Empty fields are skipped, so that a member without a number is not matched
// by an empty text.
bool libraryMemberMatches(const DeskMember &member, const QString &typed)
{
    const QString t = typed.trimmed();
    for (const QString &known : {member.name, member.number, member.id, libraryMemberChoice(member)}) {
        if (!known.isEmpty() && known.compare(t, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The line offered for a book, "Atlas (A-7)", or just "Atlas" when there is no accession number.
// The workflow desk also writes it into its book field when a search result is used.
QString libraryBookChoice(const Book &book)
{
    return book.accessionNumber.isEmpty() ? book.title : book.title + QStringLiteral(" (") + book.accessionNumber + QLatin1Char(')');
}

// Works like the member match, with title, accession number, ISBN, id and offered line as the
// accepted texts. Copies catalogued under one title all match that title, which is why callers
// have to deal with more than one hit.
bool libraryBookMatches(const Book &book, const QString &typed)
{
    const QString t = typed.trimmed();
    for (const QString &known : {book.title, book.accessionNumber, book.isbn.value_or(QString()), book.id, libraryBookChoice(book)}) {
        if (!known.isEmpty() && known.compare(t, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The school's students, teachers and staff (a collection that cannot be read adds nobody).
QCoro::Task<std::vector<DeskMember>> libraryDeskMembers(std::shared_ptr<platform::DocumentStore> store, QString schoolId)
{
    std::vector<DeskMember> members;
    // Without a school there is nothing to filter by, so no query is sent and the result is empty.
    if (!store || schoolId.isEmpty()) {
        co_return members;
    }
    // One row per collection: where to read, the member type given to its records, and the field
    // that holds the number. The types must match the entries of the workflow desk's type box,
    // which is set from them.
    const struct
    {
        const char *collection;
        const char *type;
        const char *number;
    } sources[] = {{"students", "Student", "admissionNumber"}, {"teachers", "Teacher", "employeeId"}, {"staff", "Staff", "employeeId"}};
    for (const auto &source : sources) {
        // The collections are read one after another, so the result lists students first, then
        // teachers, then staff.
        const auto query = platform::Query(QString::fromLatin1(source.collection))
                               .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
        const auto found = co_await store->runQuery(query);
        if (!found) {
            continue;
        }
        for (const auto &doc : found->docs) {
            if (!doc.data.is_object()) {
                continue;
            }
            // The order of the values follows the fields of the type: id, type, name, number.
            DeskMember member {doc.id, QString::fromLatin1(source.type), hybrid::record_json::personName(doc.data),
                               json::getString(doc.data, source.number).trimmed()};
            // Records without the expected number field may carry "employeeCode" instead. If both
            // are blank the member stays in the list with no number and can be found by name or
            // id.
            if (member.number.isEmpty()) {
                member.number = json::getString(doc.data, "employeeCode").trimmed();
            }
            // A record without a name is left out, so it is neither offered nor found, not even by
            // its number.
            if (!member.name.isEmpty()) {
                members.push_back(std::move(member));
            }
        }
    }
    co_return members;
}

// The school's books as the list holds them; a list still loading is waited for (a book typed at once is
// found), a list that cannot be read gives none.
QCoro::Task<std::vector<Book>> libraryDeskBooks(providers::ProviderContainer &container)
{
    // A value held from before is used at once, even while a reload is running; only a list that
    // has never arrived is waited for. The container is taken by reference and has to outlive the
    // wait.
    const auto now = container.read(booksProvider);
    if (now.hasValue()) {
        co_return *now.valueOrPrevious();
    }
    try {
        co_return co_await container.read(booksProvider.future());
    } catch (const std::exception &) {
        co_return std::vector<Book> {};
    }
}

// The members or books that the desk's text names.
template<typename Item>
std::vector<const Item *> libraryNamedBy(const std::vector<Item> &items, const QString &typed,
                                         bool (*matches)(const Item &, const QString &))
{
    // The pointers lead into `items`, so they hold only while that vector is alive and unchanged.
    // Callers copy what they need before the next wait, or keep the vector itself in a local.
    std::vector<const Item *> found;
    for (const Item &item : items) {
        if (matches(item, typed)) {
            found.push_back(&item);
        }
    }
    return found;
}

// Why a typed member names no member (`none`) or several.
QString libraryMemberRefusal(const QString &typed, bool none)
{
    return none ? QStringLiteral("No member is named or numbered \u201c") + typed + QStringLiteral("\u201d")
                : QStringLiteral("Several members are named \u201c") + typed
            + QStringLiteral("\u201d: pick one from the list or type the admission or employee number");
}

// Called only when the match was not unique: `none` tells an unknown book from an ambiguous one,
// and the second text asks for the accession number, which tells books of the same title apart.
QString libraryBookRefusal(const QString &typed, bool none)
{
    return none ? QStringLiteral("No book has the title or number \u201c") + typed + QStringLiteral("\u201d")
                : QStringLiteral("Several books are titled \u201c") + typed
            + QStringLiteral("\u201d: pick one from the list or type the accession number");
}

// Keeps the order of the items and does not drop repeated lines. The formatting function is passed
// in, so members and books share the loop.
template<typename Item>
QStringList libraryChoices(const std::vector<Item> &items, QString (*choice)(const Item &))
{
    QStringList choices;
    for (const Item &item : items) {
        choices << choice(item);
    }
    return choices;
}

// Keeps a completer's choices to the school's books as the list holds them.
providers::ProviderSubscription libraryListenBookChoices(providers::ProviderContainer &container,
                                                         QStringListModel *choices)
{
    // The caller has to keep the returned subscription, or the choices stop following the list.
    // The model is watched through a QPointer because it belongs to the screen. An update without
    // any value leaves the earlier choices in place.
    return container.listen(
        booksProvider,
        [choices = QPointer<QStringListModel>(choices)](const auto &, const providers::AsyncValue<std::vector<Book>> &next) {
            if (choices && next.hasValue()) {
                choices->setStringList(libraryChoices(*next.valueOrPrevious(), libraryBookChoice));
            }
        },
        providers::ListenOptions {true});
}

} // namespace

LibraryIssueReturnScreen::LibraryIssueReturnScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // The layout is finished before the subscriptions and the member load start at the end,
    // because their callbacks write to the table, the label and the choice models made here.
    ScreenFrame *frame =
        libraryFrame(this, QStringLiteral("Issue / Return Book"), QStringLiteral("libraryIssueReturnScreen"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(theme::tokens::kSpaceM);
    layout->addWidget(libraryHeading(QStringLiteral("Issue a Book")));
    auto *row = new QHBoxLayout;
    row->setSpacing(theme::tokens::kSpaceM);
    m_member = libraryInput(QStringLiteral("Member: name, admission or employee number"), QStringLiteral("libraryDeskMember"));
    m_member->setAccessibleName(QStringLiteral("Member"));
    m_book = libraryInput(QStringLiteral("Book: title or accession number"), QStringLiteral("libraryDeskBook"));
    m_book->setAccessibleName(QStringLiteral("Book"));
    // The school's members and books are offered by name as they are typed.
    m_memberChoices = new QStringListModel(this);
    m_bookChoices = new QStringListModel(this);
    // Matching anywhere in the line lets a number or a surname find its entry, not just the first
    // letters. Each completer is a child of its field, while the models belong to the screen and
    // are refilled as data arrives.
    for (auto [edit, model] : {std::pair {m_member, m_memberChoices}, std::pair {m_book, m_bookChoices}}) {
        auto *completer = new QCompleter(model, edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        edit->setCompleter(completer);
    }
    m_issue = libraryButton(QStringLiteral("Issue"), QStringLiteral("libraryDeskIssue"), true);
    m_issue->setAccessibleName(QStringLiteral("Issue"));
    row->addWidget(m_member, 1);
    row->addWidget(m_book, 1);
    row->addWidget(m_issue);
    layout->addLayout(row);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("libraryDeskMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);
    layout->addWidget(libraryHeading(QStringLiteral("Recent Transactions & Returns")));
    m_list = new ActionList({{QStringLiteral("Book")}, {QStringLiteral("Issued to")}, {QStringLiteral("Status")},
                             {QStringLiteral("Due")}, {QStringLiteral("Fine"), Qt::AlignRight | Qt::AlignVCenter}});
    m_list->setObjectName(QStringLiteral("libraryDeskLoans"));
    m_list->list()->setColumnWidth(0, 300);
    m_list->list()->setColumnWidth(1, 160);
    m_list->setEmptyState(kLibrarySwapIcon, QStringLiteral("No transactions found."), QString());
    // The first function decides whether the action is offered for a row, the second carries it
    // out. The row is an index into `m_loans`, so it is checked against the current size before
    // use. Only a loan whose status is the issued one can be marked returned, and none can while
    // an operation runs.
    m_list->addRowAction(
        QStringLiteral("Mark Returned"), QStringLiteral("libraryDeskMarkReturned"),
        [this](int row) {
            return !m_working && row >= 0 && size_t(row) < m_loans.size()
                && libraryStatusIs(m_loans[size_t(row)].status, kLoanIssued);
        },
        [this](int row) { markReturned(row); });
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(transactionsProvider); });
    layout->addWidget(m_list, 1);
    frame->setRefreshAction([this] { m_container.invalidate(transactionsProvider); });
    frame->setBody(body);

    setTabOrder(m_member, m_book);
    setTabOrder(m_book, m_issue);
    connect(m_issue, &QPushButton::clicked, this, &LibraryIssueReturnScreen::issue);
    connect(m_member, &QLineEdit::returnPressed, this, &LibraryIssueReturnScreen::issue);
    connect(m_book, &QLineEdit::returnPressed, this, &LibraryIssueReturnScreen::issue);

    QPointer<LibraryIssueReturnScreen> self(this);
    m_subscriptions.push_back(container.listen(
        transactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<BookTransaction>> &next) {
            if (!self) {
                return;
            }
            // A value, even one held from before a reload or an error, keeps the table filled. The
            // loading and error displays appear only when there is nothing to show, so a refresh
            // does not blank the desk.
            if (next.hasValue()) {
                self->m_loans = *next.valueOrPrevious();
                self->showLoans();
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
            } else if (next.hasError() && !next.hasValue()) {
                self->m_list->setError(QStringLiteral("Error: ") + libraryErrorOf(next));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(libraryListenBookChoices(container, m_bookChoices));
    // Members load on their own, without holding up the loans. Until they arrive the table shows
    // member ids.
    fireAndForget(loadMembers(), QStringLiteral("LibraryDeskMembers"));
}

LibraryIssueReturnScreen::~LibraryIssueReturnScreen() = default;

// Both providers are read before the wait, and the screen is checked after it. The loans are drawn
// again at the end because names can now replace the ids.
QCoro::Task<> LibraryIssueReturnScreen::loadMembers()
{
    QPointer<LibraryIssueReturnScreen> self(this);
    auto members = co_await libraryDeskMembers(m_container.read(saas::firebaseFirestoreInstanceProvider),
                                               m_container.read(librarySchoolIdProvider));
    if (!self) {
        co_return;
    }
    m_members = std::move(members);
    m_memberChoices->setStringList(libraryChoices(m_members, libraryMemberChoice));
    showLoans();
}

void LibraryIssueReturnScreen::showMessage(const QString &text, bool error)
{
    m_message->setText(text);
    m_message->setProperty("kitText", error ? QStringLiteral("error") : QStringLiteral("muted"));
    // Qt does not apply a style sheet again just because a dynamic property changed. Taking the
    // style off and putting it back makes the new "kitText" value take effect; otherwise an error
    // would keep the muted look.
    m_message->style()->unpolish(m_message);
    m_message->style()->polish(m_message);
    m_message->setVisible(!text.isEmpty());
}

// Writes the rows in the order of `m_loans`, with nothing skipped or sorted, because the row
// action and markReturned use the row number as an index into that vector.
void LibraryIssueReturnScreen::showLoans()
{
    QList<QVariantList> rows;
    QStringList ids;
    for (const BookTransaction &loan : m_loans) {
        // The member by name once the school's members are read.
        QString member = loan.memberId;
        // The first member with the loan's id gives the name. A loan whose member is not among the
        // school's records keeps showing the id.
        for (const Member &m : m_members) {
            if (m.id == loan.memberId && !m.name.isEmpty()) {
                member = m.name;
                break;
            }
        }
        rows << QVariantList {loan.bookTitle, member, loan.status, libraryDay(loan.dueDate),
                              libraryRupees(loan.fineAmount)};
        ids << loan.id;
    }
    m_list->setRows(rows, ids);
    m_list->refreshActions();
}

// Checks the input and starts the coroutine that looks up both names. With both fields empty the
// member is asked for first, and the cursor goes to the field that the message is about.
void LibraryIssueReturnScreen::issue()
{
    const QString member = m_member->text().trimmed();
    const QString book = m_book->text().trimmed();
    if (m_working) {
        return;
    }
    if (member.isEmpty() || book.isEmpty()) {
        showMessage(member.isEmpty() ? QStringLiteral("Enter the member's name or number")
                                     : QStringLiteral("Enter the book's title or accession number"),
                    true);
        (member.isEmpty() ? m_member : m_book)->setFocus();
        return;
    }
    // Set before the coroutine starts, so that Enter in a field, which calls this method as well,
    // cannot start a second lookup.
    m_working = true;
    m_issue->setEnabled(false);
    fireAndForget(resolveAndIssue(member, book), QStringLiteral("LibraryDeskIssue"));
}

// Turns the two texts into one member and one book, builds the loan and hands it to runDesk. The
// texts arrive as copies, so typing during the waits does not change what is issued. Each text
// must name exactly one record; none or several ends with a message and the cursor in that field.
QCoro::Task<> LibraryIssueReturnScreen::resolveAndIssue(QString memberText, QString bookText)
{
    QPointer<LibraryIssueReturnScreen> self(this);
    // The members as they are now: one added since the screen opened is found too.
    auto members = co_await libraryDeskMembers(m_container.read(saas::firebaseFirestoreInstanceProvider),
                                               m_container.read(librarySchoolIdProvider));
    if (!self) {
        co_return;
    }
    m_members = std::move(members);
    m_working = false;
    m_issue->setEnabled(true);
    const auto refuse = [this](const QString &text, QLineEdit *field) {
        showMessage(text, true);
        field->setFocus();
    };
    // Two students of the same name both match, and the desk refuses rather than picks one; typing
    // the admission number or choosing the offered line settles it.
    const auto foundMembers = libraryNamedBy(m_members, memberText, libraryMemberMatches);
    if (foundMembers.size() != 1) {
        refuse(libraryMemberRefusal(memberText, foundMembers.empty()), m_member);
        co_return;
    }
    // Copied, not pointed to: the next wait gives loadMembers a chance to replace `m_members`,
    // which would leave the pointer dangling.
    const Member member = *foundMembers.front();
    const std::vector<Book> books = co_await libraryDeskBooks(m_container);
    if (!self) {
        co_return;
    }
    const auto foundBooks = libraryNamedBy(books, bookText, libraryBookMatches);
    if (foundBooks.size() != 1) {
        refuse(libraryBookRefusal(bookText, foundBooks.empty()), m_book);
        co_return;
    }
    const Book book = *foundBooks.front();
    const QDateTime now = Clock::instance().now();
    // The state is kept in a local for as long as the user pointer taken from it is in use.
    const auto signedIn = m_container.read(auth::authProvider);
    const auth::AppUser *user = signedIn.userOrNull();
    // The school is left empty here and filled in by TransactionsNotifier::issueBook.
    BookTransaction loan;
    loan.id = libraryMillis();
    loan.bookId = book.id;
    loan.bookTitle = book.title;
    loan.memberId = member.id;
    loan.memberType = member.type;
    loan.issueDate = now;
    // The quick desk lends for a fixed 14 days whatever the member type, so a loan of 1 March is
    // due on 15 March.
    loan.dueDate = now.addDays(14);
    loan.issuedBy = user ? user->uid : QString();
    loan.status = kLoanIssued;
    loan.fineStatus = kFineUnpaid;
    loan.createdAt = now;
    loan.updatedAt = now;
    showMessage(QString(), false);
    // On success both fields are emptied for the next member.
    runDesk(&TransactionsNotifier::issueBook, std::move(loan), QStringLiteral("LibraryDeskIssue"),
            [](LibraryIssueReturnScreen *self, const QString &error) {
                if (!error.isEmpty()) {
                    // The inputs stay so that the desk can correct them.
                    self->showMessage(error, true);
                    return;
                }
                self->m_member->clear();
                self->m_book->clear();
                self->showMessage(QString(), false);
                Toast::show(self, QStringLiteral("Book issued"), ToastKind::success);
            });
}

// Changes a copy of the loan, so the table keeps the old row until the reload brings the stored
// state. The fine stays as it was loaded: nothing is worked out here for a late return. The row is
// checked again because the list may have been replaced since the action was shown.
void LibraryIssueReturnScreen::markReturned(int row)
{
    if (m_working || row < 0 || size_t(row) >= m_loans.size()) {
        return;
    }
    BookTransaction loan = m_loans[size_t(row)];
    const QDateTime now = Clock::instance().now();
    loan.returnDate = now;
    loan.status = kLoanReturned;
    loan.updatedAt = now;
    // An empty error clears and hides the message line, so one call serves both outcomes.
    runDesk(&TransactionsNotifier::returnBook, std::move(loan), QStringLiteral("LibraryDeskReturn"),
            [](LibraryIssueReturnScreen *self, const QString &error) {
                self->showMessage(error, !error.isEmpty());
            });
}

// Shared path for issue and return: lock the desk, run the given notifier method, unlock, then
// pass the outcome to `done`. `done` gets an empty text on success and is called only if the
// screen still exists, so it may use `self` without a check.
void LibraryIssueReturnScreen::runDesk(
    QCoro::Task<void> (TransactionsNotifier::*action)(BookTransaction), BookTransaction loan,
    const QString &tag, std::function<void(LibraryIssueReturnScreen *self, const QString &error)> done)
{
    m_working = true;
    m_issue->setEnabled(false);
    // The table asks its row conditions again, and these read `m_working`. The flag therefore has
    // to change before this call, here as well as in the callback below.
    m_list->refreshActions();
    QPointer<LibraryIssueReturnScreen> self(this);
    auto *notifier = &m_container.read(transactionsProvider.notifier());
    // As in the book form, the lambda has no captures, and the coroutine's frame keeps its
    // parameters. `action` is a member function pointer, which lets one body call either issueBook
    // or returnBook.
    auto running = [](TransactionsNotifier *desk, auto run, BookTransaction changed) -> QCoro::Task<QString> {
        try {
            co_await (desk->*run)(std::move(changed));
        } catch (const std::exception &error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return QString();
    }(notifier, action, std::move(loan));
    fireAndForget(std::move(running), tag, this, [self, done](QString thrown) {
        if (!self) {
            return;
        }
        self->m_working = false;
        self->m_issue->setEnabled(true);
        self->m_list->refreshActions();
        // A thrown text goes first, for example "Not authenticated". Otherwise the provider's
        // state tells whether the guarded write or its reload failed.
        done(self, thrown.isEmpty() ? libraryErrorOf(self->m_container.read(transactionsProvider)) : thrown);
    });
}

// ---------------------------------------------------------------------------------------------------------

LibraryWorkflowScreen::LibraryWorkflowScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // Lays out, from top to bottom, the message banner, the inputs, the action buttons, the stock
    // line, the catalogue search and the open loans. As on the quick desk, data starts to flow
    // only after all the widgets exist.
    ScreenFrame *frame =
        libraryFrame(this, QStringLiteral("Library Workflow Engine"), QStringLiteral("libraryWorkflowScreen"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(theme::tokens::kSpaceM);

    auto *banner = new presentation::VeltraCard;
    banner->setPadding(12);
    m_banner = banner;
    m_banner->setObjectName(QStringLiteral("libraryWorkflowBanner"));
    auto *bannerLayout = new QHBoxLayout(banner->body());
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    m_bannerText = new QLabel;
    m_bannerText->setObjectName(QStringLiteral("libraryWorkflowMessage"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *ok = libraryButton(QStringLiteral("OK"), QStringLiteral("libraryWorkflowOk"));
    ok->setProperty("variant", QStringLiteral("text"));
    connect(ok, &QPushButton::clicked, this, &LibraryWorkflowScreen::clearMessage);
    bannerLayout->addWidget(m_bannerText, 1);
    bannerLayout->addWidget(ok);
    m_banner->hide();
    layout->addWidget(m_banner);

    auto *inputs = new QHBoxLayout;
    inputs->setSpacing(theme::tokens::kSpaceM);
    m_member = libraryInput(QStringLiteral("Member: name, admission or employee number"), QStringLiteral("libraryWorkflowMember"));
    m_member->setAccessibleName(QStringLiteral("Member"));
    m_memberType = new QComboBox;
    m_memberType->setObjectName(QStringLiteral("libraryWorkflowMemberType"));
    // "Temporary" is compared as text in resolveAndRun, and the other three must equal the types
    // given by libraryDeskMembers; otherwise setting the box from a found member would have no
    // effect.
    m_memberType->addItems({QStringLiteral("Student"), QStringLiteral("Teacher"), QStringLiteral("Staff"),
                            QStringLiteral("Temporary")});
    m_memberType->setToolTip(QStringLiteral("Member type"));
    m_memberType->setAccessibleName(QStringLiteral("Member type"));
    m_book = libraryInput(QStringLiteral("Book: title or accession number"), QStringLiteral("libraryWorkflowBook"));
    m_book->setAccessibleName(QStringLiteral("Book"));
    // The school's members and books are offered by name as they are typed, as on the quick desk.
    m_memberChoices = new QStringListModel(this);
    m_bookChoices = new QStringListModel(this);
    for (auto [edit, model] : {std::pair {m_member, m_memberChoices}, std::pair {m_book, m_bookChoices}}) {
        auto *completer = new QCompleter(model, edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        edit->setCompleter(completer);
    }
    inputs->addWidget(m_member, 2);
    inputs->addWidget(m_memberType);
    inputs->addWidget(m_book, 2);
    layout->addLayout(inputs);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(theme::tokens::kSpaceS);
    // Each row joins a label to the method it runs. The label also ends up in the object name, as
    // in "libraryWorkflow:Issue", and is what button() searches for, so renaming a button changes
    // all three.
    const struct
    {
        const char *text;
        void (LibraryWorkflowScreen::*run)();
        bool primary;
    } buttons[] = {{"Issue", &LibraryWorkflowScreen::issue, true},
                   {"Reserve", &LibraryWorkflowScreen::reserve, false},
                   {"Inventory", &LibraryWorkflowScreen::inventory, false},
                   {"Overdue reminders", &LibraryWorkflowScreen::overdueReminders, false}};
    for (const auto &b : buttons) {
        auto *button = libraryButton(QString::fromLatin1(b.text), QStringLiteral("libraryWorkflow:") + QString::fromLatin1(b.text),
                                     b.primary);
        connect(button, &QPushButton::clicked, this, b.run);
        actions->addWidget(button);
        // Collected so that setBusy can disable them together; the search button joins the same
        // list further down.
        m_buttons << button;
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    m_stock = new QLabel;
    m_stock->setObjectName(QStringLiteral("libraryWorkflowStock"));
    m_stock->hide();
    layout->addWidget(m_stock);

    auto *searchRow = new QHBoxLayout;
    m_search = libraryInput(QStringLiteral("Search title / author / ISBN / accession"), QStringLiteral("libraryWorkflowSearch"));
    auto *searchButton = libraryButton(QStringLiteral("Search catalog"), QStringLiteral("libraryWorkflow:Search catalog"));
    connect(searchButton, &QPushButton::clicked, this, &LibraryWorkflowScreen::searchCatalog);
    connect(m_search, &QLineEdit::returnPressed, this, &LibraryWorkflowScreen::searchCatalog);
    m_buttons << searchButton;
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(searchButton);
    layout->addLayout(searchRow);

    m_results = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Author")}, {QStringLiteral("Accession")},
                                {QStringLiteral("Available"), Qt::AlignRight | Qt::AlignVCenter}});
    m_results->setObjectName(QStringLiteral("libraryWorkflowResults"));
    m_results->list()->setColumnWidth(0, 300);
    m_results->list()->setColumnWidth(1, 240);
    m_results->setEmptyState(kLibraryBookIcon, QStringLiteral("No search yet"),
                             QStringLiteral("Search the catalogue to pick a book."));
    m_results->addRowAction(
        QStringLiteral("Use"), QStringLiteral("libraryWorkflowUse"),
        [this](int row) { return !m_busy && row >= 0 && size_t(row) < m_found.size(); },
        [this](int row) {
            // Writes the offered line rather than the id, so the field stays readable and
            // libraryBookMatches still resolves it.
            m_book->setText(libraryBookChoice(m_found[size_t(row)]));
            m_book->setFocus();
        });
    m_results->setRows({}, {});
    m_results->setMinimumHeight(180);
    layout->addWidget(m_results, 1);

    layout->addWidget(libraryHeading(QStringLiteral("Open issues")));
    m_open = new ActionList({{QStringLiteral("Book")}, {QStringLiteral("Member")}, {QStringLiteral("Due")}});
    m_open->setObjectName(QStringLiteral("libraryWorkflowOpen"));
    m_open->list()->setColumnWidth(0, 300);
    m_open->list()->setColumnWidth(1, 220);
    m_open->setEmptyState(kLibrarySwapIcon, QStringLiteral("No open transactions"), QString());
    // Renew and Return share one condition: no operation is running and the row still exists in
    // `m_openLoans`. That vector is already filtered to open loans, so the status is not tested
    // again.
    m_open->addRowAction(
        QStringLiteral("Renew"), QStringLiteral("libraryWorkflowRenew"),
        [this](int row) { return !m_busy && row >= 0 && size_t(row) < m_openLoans.size(); },
        [this](int row) { renew(row); });
    m_open->addRowAction(
        QStringLiteral("Return"), QStringLiteral("libraryWorkflowReturn"),
        [this](int row) { return !m_busy && row >= 0 && size_t(row) < m_openLoans.size(); },
        [this](int row) { returnLoan(row); });
    connect(m_open, &ActionList::retryRequested, this, [this] { m_container.invalidate(transactionsProvider); });
    frame->setRefreshAction([this] {
        m_container.invalidate(booksProvider);
        m_container.invalidate(transactionsProvider);
    });
    m_open->setMinimumHeight(200);
    layout->addWidget(m_open, 1);

    auto *scroll = presentation::scrollArea(body);
    frame->setBody(scroll);

    setTabOrder(m_member, m_memberType);
    setTabOrder(m_memberType, m_book);
    // The first button is Issue, so the buttons must be made before the tab order is set; the list
    // would be empty otherwise.
    setTabOrder(m_book, m_buttons.first());

    QPointer<LibraryWorkflowScreen> self(this);
    m_subscriptions.push_back(container.listen(
        transactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<BookTransaction>> &next) {
            if (!self) {
                return;
            }
            if (next.hasValue()) {
                self->m_openLoans.clear();
                for (const BookTransaction &loan : *next.valueOrPrevious()) {
                    // A loan stays in the list if its status counts as open, or if it has no
                    // return date and is not marked returned. The second part keeps loans with an
                    // unfamiliar status visible, so that they can still be returned or renewed.
                    if (libraryLoanStatusOpen(loan.status)
                        || (!loan.returnDate && !libraryStatusIs(loan.status, kLoanReturned))) {
                        self->m_openLoans.push_back(loan);
                    }
                }
                self->showOpenLoans();
            } else if (next.isLoading()) {
                self->m_open->setLoading();
            } else if (next.hasError()) {
                self->m_open->setError(QStringLiteral("Error: ") + libraryErrorOf(next));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(libraryListenBookChoices(container, m_bookChoices));
    fireAndForget(loadMembers(), QStringLiteral("LibraryWorkflowMembers"));
}

LibraryWorkflowScreen::~LibraryWorkflowScreen() = default;

// Fills the choices and then draws the open loans again, so that member names replace the ids
// shown until now.
QCoro::Task<> LibraryWorkflowScreen::loadMembers()
{
    QPointer<LibraryWorkflowScreen> self(this);
    auto members = co_await libraryDeskMembers(m_container.read(saas::firebaseFirestoreInstanceProvider), schoolId());
    if (!self) {
        co_return;
    }
    m_members = std::move(members);
    m_memberChoices->setStringList(libraryChoices(m_members, libraryMemberChoice));
    showOpenLoans();
}

// Resolves the inputs and then starts an issue or, with `reserving`, a reservation. The caller has
// already taken the busy state, so each way out with the screen still alive must give it back,
// through `refuse` or through run().
QCoro::Task<> LibraryWorkflowScreen::resolveAndRun(std::shared_ptr<LibraryWorkflowService> service, bool reserving)
{
    QPointer<LibraryWorkflowScreen> self(this);
    // The fields are read before the first wait, so later edits do not affect this operation. The
    // typed texts also serve as the ids until a record is found.
    const QString memberText = m_member->text().trimmed();
    const QString bookText = m_book->text().trimmed();
    QString memberType = m_memberType->currentText();
    QString memberId = memberText;
    QString bookId = bookText;
    // Needed because a refusal ends before run() is reached, and the buttons would otherwise stay
    // disabled. The field pointer is used only after the screen is found alive, since the field
    // goes with it.
    const auto refuse = [self](const QString &text, QLineEdit *field) {
        if (self) {
            self->setBusy(false);
            self->setMessage(text);
            field->setFocus();
        }
    };
    // A temporary member is no record of the school and is taken as typed; anyone else must be one of the
    // school's students, teachers or staff (an empty member is the service's to refuse).
    if (!memberText.isEmpty() && memberType != QLatin1String("Temporary")) {
        auto members = co_await libraryDeskMembers(m_container.read(saas::firebaseFirestoreInstanceProvider), schoolId());
        if (!self) {
            co_return;
        }
        m_members = std::move(members);
        const auto found = libraryNamedBy(m_members, memberText, libraryMemberMatches);
        if (found.size() != 1) {
            refuse(libraryMemberRefusal(memberText, found.empty()), m_member);
            co_return;
        }
        // Type and id both come from the record, and the box is moved to match: with "Student"
        // selected, a teacher's number still issues as a teacher.
        memberId = found.front()->id;
        memberType = found.front()->type;
        m_memberType->setCurrentText(memberType);
    }
    // The book by title, accession number or ISBN; what names no book goes on for the service to refuse.
    if (!bookText.isEmpty()) {
        const std::vector<Book> books = co_await libraryDeskBooks(m_container);
        if (!self) {
            co_return;
        }
        const auto found = libraryNamedBy(books, bookText, libraryBookMatches);
        // Only several matches stop the operation here. With one match the id replaces the text,
        // and with none the typed text is passed on as the id.
        if (found.size() > 1) {
            refuse(libraryBookRefusal(bookText, false), m_book);
            co_return;
        }
        if (found.size() == 1) {
            bookId = found.front()->id;
        }
    }
    // A reservation invalidates neither list, whereas an issue reloads both books and loans
    // because it changes the copies on the shelf and adds a loan.
    if (reserving) {
        run(service->reserve(bookId, memberId, memberType, schoolId()),
            [](const LibraryReservation &reservation) { return QStringLiteral("Reservation ") + reservation.status; });
        co_return;
    }
    run(service->issueValidated(bookId, memberId, memberType, schoolId()), [self](const BookTransaction &loan) {
        if (self) {
            self->m_container.invalidate(booksProvider);
            self->m_container.invalidate(transactionsProvider);
        }
        return QStringLiteral("Issued ") + loan.bookTitle + QStringLiteral(" due ") + libraryDay(loan.dueDate);
    });
}

// Searches the four action buttons and the search button by exact label; an unknown label gives
// null.
QPushButton *LibraryWorkflowScreen::button(const QString &text) const
{
    for (QPushButton *b : m_buttons) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Asks `isHidden` rather than `isVisible`: a shown banner inside a screen that is not itself on
// display is not visible, yet its message still counts.
QString LibraryWorkflowScreen::message() const
{
    return m_banner->isHidden() ? QString() : m_bannerText->text();
}

QString LibraryWorkflowScreen::stockLine() const
{
    return m_stock->isHidden() ? QString() : m_stock->text();
}

// The effective school just as the session gives it, or an empty text when there is none. It is
// read at each call, so an operation uses the school that is current when it starts.
QString LibraryWorkflowScreen::schoolId() const
{
    const std::optional<QString> effective = m_container.read(auth::effectiveSchoolIdProvider);
    return effective ? *effective : QString();
}

// The flag is set before the tables refresh, because their row conditions read it. In the other
// order the row actions would keep the state from before.
void LibraryWorkflowScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : m_buttons) {
        b->setEnabled(!busy);
    }
    m_results->refreshActions();
    m_open->refreshActions();
}

void LibraryWorkflowScreen::setMessage(const QString &text)
{
    m_bannerText->setText(text);
    m_banner->setVisible(!text.isEmpty());
}

void LibraryWorkflowScreen::clearMessage()
{
    setMessage(QString());
}

// Rows follow `m_openLoans` one to one, since renew and returnLoan take the row number as an index
// into it. Each member cell adds the type to the name or id, as in "Name (Student)".
void LibraryWorkflowScreen::showOpenLoans()
{
    QList<QVariantList> rows;
    QStringList ids;
    for (const BookTransaction &loan : m_openLoans) {
        // The member by name once the school's members are read.
        QString member = loan.memberId;
        for (const DeskMember &m : m_members) {
            if (m.id == loan.memberId && !m.name.isEmpty()) {
                member = m.name;
                break;
            }
        }
        rows << QVariantList {loan.bookTitle, member + QStringLiteral(" (") + loan.memberType + QLatin1Char(')'),
                              QStringLiteral("due ") + libraryDay(loan.dueDate)};
        ids << loan.id;
    }
    m_open->setRows(rows, ids);
    m_open->refreshActions();
}

// Ends an operation begun by startWork: the busy state is given back on success and on failure,
// then the banner shows the text from `onSuccess` or the failure's message. `onSuccess` may also
// redraw or invalidate lists, and it runs only when there is a result and the screen still exists.
template<typename T, typename F> void LibraryWorkflowScreen::run(QCoro::Task<Result<T>> call, F onSuccess)
{
    QPointer<LibraryWorkflowScreen> self(this);
    fireAndForget(std::move(call), QStringLiteral("LibraryWorkflow"), this,
                  [self, onSuccess = std::move(onSuccess)](Result<T> result) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      self->setMessage(result ? onSuccess(*result) : result.error().message());
                  });
}

// Takes the busy state and hands out the service, or gives null when an operation is already
// running. A caller that gets a service has to finish through run() or release the state itself,
// or the desk stays locked. The previous message is cleared so that it is not read as the new
// result.
std::shared_ptr<LibraryWorkflowService> LibraryWorkflowScreen::startWork()
{
    if (m_busy) {
        return nullptr;
    }
    setBusy(true);
    clearMessage();
    return m_container.read(libraryWorkflowServiceProvider);
}

void LibraryWorkflowScreen::issue()
{
    if (auto service = startWork()) {
        fireAndForget(resolveAndRun(std::move(service), false), QStringLiteral("LibraryWorkflowIssue"));
    }
}

void LibraryWorkflowScreen::reserve()
{
    if (auto service = startWork()) {
        fireAndForget(resolveAndRun(std::move(service), true), QStringLiteral("LibraryWorkflowReserve"));
    }
}

// Reads the stock figures without taking the busy state, so other actions stay available
// meanwhile; it only declines to start during another operation. The figures go to their own line,
// and the banner is used just for a failure.
void LibraryWorkflowScreen::inventory()
{
    if (m_busy) {
        return;
    }
    const auto service = m_container.read(libraryWorkflowServiceProvider);
    QPointer<LibraryWorkflowScreen> self(this);
    fireAndForget(service->inventory(schoolId()), QStringLiteral("LibraryInventory"), this,
                  [self](Result<QMap<QString, qint64>> summary) {
                      if (!self) {
                          return;
                      }
                      if (!summary) {
                          self->setMessage(summary.error().message());
                          return;
                      }
                      // A key absent from the summary reads as 0, since QMap::value gives a
                      // default value for it.
                      const auto n = [&summary](const char *key) {
                          return QString::number(summary->value(QString::fromLatin1(key)));
                      };
                      self->m_stock->setText(QStringLiteral("Titles ") + n("titles") + QStringLiteral(" \u00b7 Copies ")
                                             + n("copies") + QStringLiteral(" \u00b7 Available ") + n("available")
                                             + QStringLiteral(" \u00b7 Issued ") + n("issued"));
                      self->m_stock->show();
                  });
}

void LibraryWorkflowScreen::overdueReminders()
{
    const auto service = startWork();
    if (!service) {
        return;
    }
    // Maps member ids to names from the last member load. Before that load has finished the map is
    // empty, and the reminders are still sent for.
    QMap<QString, QString> names;
    for (const LibraryIssueReturnScreen::Member &member : m_members) {
        names.insert(member.id, member.name);
    }
    run(service->sendOverdueReminders(schoolId(), names),
        [](int count) { return QStringLiteral("Sent ") + veltra::countText(count, QStringLiteral("overdue notice")); });
}

void LibraryWorkflowScreen::searchCatalog()
{
    const auto service = startWork();
    if (!service) {
        return;
    }
    QPointer<LibraryWorkflowScreen> self(this);
    run(service->search(m_search->text().trimmed(), schoolId()), [self](const std::vector<Book> &books) {
        if (self) {
            // Kept in the same order as the rows, because the "Use" action picks the book by row
            // number. The results are replaced only after a successful search, so a failed one
            // leaves the earlier rows usable.
            self->m_found = books;
            QList<QVariantList> rows;
            QStringList ids;
            for (const Book &book : books) {
                rows << QVariantList {book.title, book.author, book.accessionNumber,
                                      QStringLiteral("avail ") + QString::number(book.availableCopies) + QLatin1Char('/')
                                          + QString::number(book.quantity)};
                ids << book.id;
            }
            self->m_results->setRows(rows, ids);
        }
        return veltra::countText(qint64(books.size()), QStringLiteral("match"), QStringLiteral("matches"));
    });
}

void LibraryWorkflowScreen::renew(int row)
{
    // The row is checked before startWork. Returning after it without calling run() would leave
    // the buttons disabled.
    if (row < 0 || size_t(row) >= m_openLoans.size()) {
        return;
    }
    const auto service = startWork();
    if (!service) {
        return;
    }
    QPointer<LibraryWorkflowScreen> self(this);
    // Only the loans are reloaded: a renewal moves the due date and leaves the number of copies
    // alone.
    run(service->renew(m_openLoans[size_t(row)]), [self](const BookTransaction &loan) {
        if (self) {
            self->m_container.invalidate(transactionsProvider);
        }
        return QStringLiteral("Renewed until ") + libraryDay(loan.dueDate);
    });
}

// Follows the same order as renew: check the row, take the busy state, run. Books and loans are
// both reloaded, since the copy goes back to the shelf and the loan is closed.
void LibraryWorkflowScreen::returnLoan(int row)
{
    if (row < 0 || size_t(row) >= m_openLoans.size()) {
        return;
    }
    const auto service = startWork();
    if (!service) {
        return;
    }
    QPointer<LibraryWorkflowScreen> self(this);
    run(service->returnValidated(m_openLoans[size_t(row)]), [self](const BookTransaction &loan) {
        if (self) {
            self->m_container.invalidate(booksProvider);
            self->m_container.invalidate(transactionsProvider);
        }
        // Amount and fine status come from the loan the service gives back and not from the row,
        // so the message shows the result of this return.
        return QStringLiteral("Returned. Fine ") + libraryRupees(loan.fineAmount) + QStringLiteral(" (")
            + loan.fineStatus + QLatin1Char(')');
    });
}

// ---------------------------------------------------------------------------------------------------------

LibraryReportsScreen::LibraryReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    ScreenFrame *frame = libraryFrame(this, QStringLiteral("Reports"), QStringLiteral("libraryReportsScreen"));
    QVBoxLayout *body = presentation::scrollingColumn(frame);
    body->setSpacing(theme::tokens::kSpaceM);
    // The titles double as keys of `m_subtitles`. The listener below sets its texts by the same
    // strings, and a title without a card would give it a null label to write to, so both places
    // must change together.
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
    } cards[] = {{"Books Issued", kLibraryIssuedIcon},
                 {"Overdue Books", kLibrarySwapIcon},
                 {"Fines Charged", kLibraryFineIcon},
                 {"Most Issued Books", kLibraryBookIcon}};
    for (const auto &c : cards) {
        const QString title = QString::fromLatin1(c.title);
        QLabel *subtitle = nullptr;
        body->addWidget(presentation::titledCard(title, theme::TextStyle::titleSmall, QStringLiteral("Loading\u2026"),
                                                 &subtitle));
        subtitle->setObjectName(QStringLiteral("libraryReport:") + title);
        subtitle->setWordWrap(true);
        subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_subtitles.insert(title, subtitle);
    }
    body->addStretch(1);

    QPointer<LibraryReportsScreen> self(this);
    m_subscriptions.push_back(container.listen(
        transactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<BookTransaction>> &next) {
            if (!self) {
                return;
            }
            const auto set = [&self](const char *title, const QString &text) {
                self->m_subtitles.value(QString::fromLatin1(title))->setText(text);
            };
            // A list held from before a reload or a failure is still reported on. The loading or
            // error text takes over all four cards only when there are no loans to count.
            if (!next.hasValue()) {
                const QString text = next.hasError() ? QStringLiteral("Error: ") + libraryErrorOf(next)
                                                     : QStringLiteral("Loading\u2026");
                for (const char *title : {"Books Issued", "Overdue Books", "Fines Charged", "Most Issued Books"}) {
                    set(title, text);
                }
                return;
            }
            const LibraryLoanFigures figures = libraryLoanFigures(*next.valueOrPrevious(), Clock::instance().now());
            set("Books Issued", QStringLiteral("Currently %1 issued").arg(figures.issued));
            set("Overdue Books", countText(figures.overdue, QStringLiteral("book")) + QStringLiteral(" overdue"));
            set("Fines Charged", QStringLiteral("Total ") + libraryRupees(figures.finesCharged)
                    + QStringLiteral(" charged"));
            // Names at most the first three titles, which are already sorted by count: "Botany
            // (3), Atlas (2), Zoology (2)". With fewer titles the line is simply shorter, and with
            // none a fixed sentence stands in.
            QStringList top;
            for (size_t i = 0; i < figures.mostIssued.size() && i < 3; ++i) {
                top << figures.mostIssued[i].first + QStringLiteral(" (") + QString::number(figures.mostIssued[i].second)
                        + QLatin1Char(')');
            }
            set("Most Issued Books", top.isEmpty() ? QStringLiteral("No books issued yet") : top.join(QStringLiteral(", ")));
        },
        providers::ListenOptions {true}));
}

LibraryReportsScreen::~LibraryReportsScreen() = default;

// Gives the text now shown on the card with this title, or an empty text for a title that has no
// card.
QString LibraryReportsScreen::subtitle(const QString &title) const
{
    const QLabel *label = m_subtitles.value(title);
    return label ? label->text() : QString();
}

} // namespace veltra::library
