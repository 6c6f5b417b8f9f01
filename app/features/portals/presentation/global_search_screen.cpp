/*
 * Runs a live student search from a text field and shows its outcome on one of four stacked pages.
 * A change of text reaches setQuery, which stores it and calls restart; restart leaves the prompt,
 * a "none" message or the loading page, and in the last case registers a store listener. That
 * listener fills two parallel lists, the rows and their class and section ids, and hands them to
 * showRows for the table. A shared generation number ties each listener to the query that started
 * it, so snapshots of an older query are dropped. Changes in the class or section lists redraw the
 * rows without a new query.
 */
#include "features/portals/presentation/global_search_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::portals {

namespace icons = presentation::icons;

namespace {

// Gives a field of a document as text, whatever its JSON type. A missing or null field gives an
// empty string, a string comes without quotes, and other values come as their JSON text, so a
// class id stored as the number 5 reads "5".
QString searchText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

} // namespace

// The generation counter lives on the heap because listener callbacks hold it too and may outlast
// the screen.
GlobalSearchScreen::GlobalSearchScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                       std::function<void(const QString &)> push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
    , m_push(std::move(push))
    , m_generation(std::make_shared<int>(0))
{
    setObjectName(QStringLiteral("GlobalSearchScreen"));
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Search"), this);
    // Without a push callback the button stays visible and does nothing.
    frame->addAction(QStringLiteral("Comm Search"),
                     [this] {
                         if (m_push) {
                             m_push(QStringLiteral("/dashboard/communications/search"));
                         }
                     },
                     presentation::ScreenFrame::ActionKind::secondary, icons::kManageSearch);
    m_field = frame->enableSearch(QStringLiteral("Search students, communications, notices…"));
    m_field->setObjectName(QStringLiteral("globalSearchField"));
    m_field->setClearButtonEnabled(true);
    m_field->setAccessibleName(QStringLiteral("Search"));
    // Focus given to the screen as a whole lands in the field.
    setFocusProxy(m_field);
    // Every change starts a new query at once.
    connect(m_field, &QLineEdit::textChanged, this, &GlobalSearchScreen::setQuery);

    // Pages are chosen by number elsewhere, so the order of the addWidget calls matters: 0 prompt,
    // 1 loading, 2 message, 3 results. A page inserted between them would shift the numbers that
    // restart and stateText use.
    m_stack = new QStackedWidget;
    auto *promptPage = new QWidget;
    auto *promptLayout = new QVBoxLayout(promptPage);
    promptLayout->addStretch(1);
    promptLayout->addWidget(presentation::KitIcons::label(icons::kSearch, 64, theme::Accent::slate, promptPage), 0,
                            Qt::AlignCenter);
    m_prompt = new QLabel(QStringLiteral("Enter a query to search across the ERP."), promptPage);
    m_prompt->setObjectName(QStringLiteral("searchPrompt"));
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setProperty("kitText", QStringLiteral("muted"));
    promptLayout->addWidget(m_prompt);
    promptLayout->addStretch(2);
    m_stack->addWidget(promptPage);
    m_loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new presentation::KitSpinner(32, m_loading), 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("searchMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);
    auto *resultsPage = new QWidget;
    auto *resultsLayout = new QVBoxLayout(resultsPage);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(QStringLiteral("Search Results"), resultsPage);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    heading->setFont(bold);
    resultsLayout->addWidget(heading);
    // The two columns match the title and subtitle that showRows puts into each row.
    m_model = new presentation::KitTableModel({{QStringLiteral("Student")}, {QStringLiteral("Class")}}, this);
    m_list = new presentation::DataList(resultsPage);
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setModel(m_model);
    resultsLayout->addWidget(m_list, 1);
    connect(m_list, &presentation::DataList::rowActivated, this, &GlobalSearchScreen::open);
    m_stack->addWidget(resultsPage);
    frame->setBody(m_stack);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);

    // The rows name classes and sections: shown again when the school's structure arrives or changes.
    QPointer<GlobalSearchScreen> self(this);
    // The state check keeps a structure change from touching the table while another page is
    // showing; the next snapshot with students calls showRows anyway.
    const auto again = [self](const auto &, const auto &) {
        if (self && self->m_state == QLatin1String("results")) {
            self->showRows();
        }
    };
    // Errors of the two structure lists are swallowed: the search goes on, and rows whose class
    // has no known name keep the subtitle they were built with.
    m_structureSubscriptions.push_back(m_container.listen(structure::classListProvider, again, {}, [](std::exception_ptr) {}));
    m_structureSubscriptions.push_back(m_container.listen(structure::sectionListProvider, again, {}, [](std::exception_ptr) {}));
}

void GlobalSearchScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // After the shell has placed the screen: the field, not the sidebar, has the keyboard.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::ShortcutFocusReason); });
}

// Needs m_rows and m_placements to be of equal length and order, since one index reads both. The
// subtitle is rewritten in m_rows itself, so results() gives the same text as the table. It can
// run repeatedly on the same rows, because each subtitle is built afresh from the ids.
void GlobalSearchScreen::showRows()
{
    const QHash<QString, QString> classNames = structure::classNamesById(m_container);
    const QHash<QString, QString> sectionNames = structure::sectionNamesById(m_container);
    QList<QVariantList> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        StudentSearchRow &row = m_rows[i];
        const auto &[classId, sectionId] = m_placements[i];
        if (classNames.contains(classId)) {
            // A class known by name is shown as the office named it ("Class 5 - A"), not as a grade number.
            row.subtitle = QStringLiteral("Admissions > ") + classNames.value(classId) + QStringLiteral(" - ")
                + structure::structureNameOf(sectionNames, sectionId);
        }
        rows << QVariantList {row.title, row.subtitle};
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
    m_list->view()->resizeColumnsToContents();
}

GlobalSearchScreen::~GlobalSearchScreen()
{
    // Makes the number held by a pending callback stale, so it returns before touching members
    // that are being destroyed.
    ++*m_generation;
}

void GlobalSearchScreen::setQuery(const QString &text)
{
    // A call from code first goes through the field, so text and query stay equal. With "A" in the
    // field, setQuery("An") sets the text, textChanged calls back with "An", and that inner call
    // restarts the search once. Passing the text already there skips this and runs the query
    // again.
    if (m_field->text() != text) {
        m_field->setText(text);
        return;
    }
    m_query = text;
    restart();
}

void GlobalSearchScreen::restart()
{
    m_listener.reset();
    // The new number is taken before any early return, so clearing the field also invalidates the
    // search under way. If query 4 is running, this makes the counter 5 and a late snapshot
    // carrying 4 is ignored.
    const int generation = ++*m_generation;
    m_rows.clear();
    // Only a wholly empty text brings back the prompt; a single space counts as a query.
    if (m_query.isEmpty()) {
        m_state = QStringLiteral("prompt");
        m_stack->setCurrentIndex(0);
        return;
    }
    // Only the school in scope is searched: an operator outside a preview, or a user without a school, has
    // none and so lists nothing.
    const QString school = m_container.read(auth::effectiveSchoolIdProvider).value_or(QString()).trimmed();
    // The id was trimmed above, so one made of blanks counts as no school.
    if (school.isEmpty()) {
        m_state = QStringLiteral("none");
        m_message->setText(QStringLiteral("No results found."));
        m_stack->setCurrentIndex(2);
        return;
    }
    m_state = QStringLiteral("loading");
    m_stack->setCurrentIndex(1);
    const auto store = m_container.read(saas::firebaseFirestoreInstanceProvider);
    QPointer<GlobalSearchScreen> self(this);
    const std::shared_ptr<int> current = m_generation;
    // The callback stays registered after its first snapshot and replaces the shown outcome each
    // time, until the next restart or the screen's end.
    m_listener = std::make_unique<platform::ListenerRegistration>(store->listenQuery(
        globalStudentSearchQuery(school, m_query),
        [self, current, generation](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
            if (!self || *current != generation) {
                return;
            }
            if (!snapshot) {
                self->m_state = QStringLiteral("error");
                self->m_message->setText(QStringLiteral("Error: ") + snapshot.error().toString());
                self->m_stack->setCurrentIndex(2);
                return;
            }
            // Each snapshot is taken as the full result, so both lists are emptied and refilled
            // together, which keeps them in step.
            self->m_rows.clear();
            self->m_placements.clear();
            for (const auto &doc : snapshot->docs) {
                const QString classId = searchText(doc.data, "classId");
                const QString sectionId = searchText(doc.data, "sectionId");
                self->m_rows.push_back(studentSearchRow(doc.id, searchText(doc.data, "firstName"),
                                                        searchText(doc.data, "lastName"), classId, sectionId));
                self->m_placements.emplace_back(classId, sectionId);
            }
            // A live result can become empty later, for instance when the last match is renamed;
            // the table then gives way to the message.
            if (self->m_rows.empty()) {
                self->m_state = QStringLiteral("none");
                self->m_message->setText(QStringLiteral("No results found."));
                self->m_stack->setCurrentIndex(2);
                return;
            }
            self->m_state = QStringLiteral("results");
            // The table is filled before its page is raised, so rows of an earlier query don't
            // flash up.
            self->showRows();
            self->m_stack->setCurrentIndex(3);
        }));
}

QString GlobalSearchScreen::stateText() const
{
    // Reads the visible page rather than m_state, as "none" and "error" share the message page.
    // The loading and results pages have no text of their own and give an empty string.
    switch (m_stack->currentIndex()) {
    case 0:
        return m_prompt->text();
    case 2:
        return m_message->text();
    default:
        return {};
    }
}

void GlobalSearchScreen::open(int row)
{
    // The row is an index into m_rows: with three results, 0 to 2 open a page, while -1 or 3 does
    // nothing. The same holds when no go callback was given.
    if (row >= 0 && row < int(m_rows.size()) && m_go) {
        m_go(QStringLiteral("/dashboard/students/") + m_rows[std::size_t(row)].id);
    }
}

} // namespace veltra::portals
