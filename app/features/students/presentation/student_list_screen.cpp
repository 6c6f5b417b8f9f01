#include "features/students/presentation/student_list_screen.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/students/presentation/student_class_view.h"
#include "features/students/presentation/student_grid_model.h"
#include "features/students/presentation/student_promotion_dialog.h"
#include "features/students/presentation/student_providers.h"
#include "features/students/presentation/student_photo_loader.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"

#include "veltra/foundation/json.h"
#include "core/presentation/kit_theme_icon.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QDebug>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::students {

using presentation::DataList;
using presentation::KitIcons;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;

namespace {

const QString kListStudentsRoute = QStringLiteral("/dashboard/students/");

QPushButton *listScreenButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QCoro::Task<Result<void>> listScreenBulk(std::shared_ptr<StudentRepository> repository, QStringList ids, bool remove)
{
    Result<void> outcome;
    if (remove) {
        outcome = co_await repository->bulkDelete(ids);
    } else {
        outcome = co_await repository->bulkArchive(ids);
    }
    co_return outcome;
}

} // namespace

// ---- confirm dialog ----

bool StudentConfirmDialog::ask(QWidget *parent, const QString &title, const QString &message,
                               const QString &confirmLabel, bool destructive)
{
    return presentation::ConfirmDialog::ask(parent, title, message, confirmLabel, QStringLiteral("Cancel"), destructive);
}

// ---- filters drawer ----

StudentFiltersDrawer::StudentFiltersDrawer(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("studentFiltersDrawer"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(260);
    setMaximumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Advanced Filters"), this);
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    header->addWidget(title, 1);
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("studentFiltersClose"));
    close->setProperty("variant", QStringLiteral("text"));
    close->setToolTip(QStringLiteral("Close"));
    close->setIcon(presentation::kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));
    connect(close, &QPushButton::clicked, this, &StudentFiltersDrawer::closed);
    header->addWidget(close);
    layout->addLayout(header);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    m_gender = new QComboBox(this);
    m_gender->setObjectName(QStringLiteral("studentFilterGender"));
    m_gender->addItem(QStringLiteral("All"), QString());
    m_gender->addItem(QStringLiteral("Male"), QStringLiteral("Male"));
    m_gender->addItem(QStringLiteral("Female"), QStringLiteral("Female"));
    form->addRow(QStringLiteral("Gender"), m_gender);
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("studentFilterCategory"));
    m_category->addItem(QStringLiteral("All"), QString());
    for (const char *category : {"General", "OBC", "SC", "ST"}) {
        m_category->addItem(QString::fromLatin1(category), QString::fromLatin1(category));
    }
    form->addRow(QStringLiteral("Category"), m_category);
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("studentFilterSort"));
    m_sort->addItem(QStringLiteral("None"), QString());
    m_sort->addItem(QStringLiteral("Name"), QStringLiteral("name"));
    m_sort->addItem(QStringLiteral("Admission Date"), QStringLiteral("admissionDate"));
    m_sort->addItem(QStringLiteral("Roll Number"), QStringLiteral("rollNumber"));
    form->addRow(QStringLiteral("Sort By"), m_sort);
    m_ascending = new QCheckBox(QStringLiteral("Ascending"), this);
    m_ascending->setObjectName(QStringLiteral("studentFilterAscending"));
    form->addRow(QString(), m_ascending);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    auto *reset = listScreenButton(QStringLiteral("Reset"), QStringLiteral("studentFiltersReset"), this);
    auto *apply = listScreenButton(QStringLiteral("Apply"), QStringLiteral("studentFiltersApply"), this);
    apply->setProperty("variant", QStringLiteral("filled"));
    apply->setDefault(true);
    connect(reset, &QPushButton::clicked, this, [this] {
        m_gender->setCurrentIndex(0);
        m_category->setCurrentIndex(0);
        m_sort->setCurrentIndex(0);
        m_ascending->setChecked(true);
    });
    connect(apply, &QPushButton::clicked, this, &StudentFiltersDrawer::applied);
    buttons->addWidget(reset);
    buttons->addStretch();
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    layout->addStretch();
}

void StudentFiltersDrawer::load(const StudentQueryParams &query)
{
    const auto select = [](QComboBox *box, const std::optional<QString> &value) {
        const int index = box->findData(value.value_or(QString()));
        box->setCurrentIndex(index < 0 ? 0 : index);
    };
    select(m_gender, query.gender);
    select(m_category, query.category);
    select(m_sort, query.sortBy);
    m_ascending->setChecked(query.sortAscending);
}

StudentQueryParams StudentFiltersDrawer::applyTo(StudentQueryParams query) const
{
    const auto value = [](QComboBox *box) -> std::optional<QString> {
        const QString data = box->currentData().toString();
        return data.isEmpty() ? std::nullopt : std::optional<QString>(data);
    };
    query.gender = value(m_gender);
    query.category = value(m_category);
    query.sortBy = value(m_sort);
    query.sortAscending = m_ascending->isChecked();
    return query;
}

// ---- column manager ----

StudentColumnManager::StudentColumnManager(providers::ProviderContainer &container, QWidget *parent)
    : QDialog(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studentColumnManager"));
    setWindowTitle(QStringLiteral("Choose Columns"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Choose Columns"), this);
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("Show, hide, and reorder. Saved for your login."), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("studentColumnList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    layout->addWidget(m_list, 1);
    auto *buttons = new QHBoxLayout;
    auto *reset = listScreenButton(QStringLiteral("Reset"), QStringLiteral("studentColumnsReset"), this);
    auto *done = listScreenButton(QStringLiteral("Done"), QStringLiteral("studentColumnsDone"), this);
    done->setDefault(true);
    buttons->addWidget(reset);
    buttons->addStretch();
    buttons->addWidget(done);
    layout->addLayout(buttons);

    auto &prefs = m_container.read(studentColumnPrefsProvider.notifier());
    connect(reset, &QPushButton::clicked, this, [this, &prefs] {
        prefs.resetDefaults();
        reload();
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemChanged, this, [this, &prefs](QListWidgetItem *item) {
        if (!m_reloading) {
            prefs.setVisible(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
        }
    });
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this, &prefs](const QModelIndex &, int start, int, const QModelIndex &, int destination) {
                if (m_reloading) {
                    return;
                }
                // The list shows the saved order (then keys missing from it): move the key within it.
                const QString key = m_keys.value(start);
                const int from = int(prefs.state().order.indexOf(key));
                const QString target = m_keys.value(destination);
                int to = target.isEmpty() ? int(prefs.state().order.size()) : int(prefs.state().order.indexOf(target));
                if (from >= 0 && to >= 0) {
                    prefs.reorder(from, to);
                }
                QTimer::singleShot(0, this, [this] { reload(); });
            });
    const QSize window = parent ? parent->window()->size() : QSize(800, 900);
    resize(qMin(480, window.width()), qMax(360, window.height() * 3 / 4));
    reload();
}

void StudentColumnManager::reload()
{
    m_reloading = true;
    const StudentColumnPrefs prefs = m_container.read(studentColumnPrefsProvider);
    const auto catalogue = StudentColumnRegistry::byKey();
    m_keys.clear();
    for (const QString &key : prefs.order) {
        if (catalogue.count(key) && !m_keys.contains(key)) {
            m_keys << key;
        }
    }
    for (const auto &column : StudentColumnRegistry::all()) {
        if (!m_keys.contains(column.key)) {
            m_keys << column.key;
        }
    }
    m_list->clear();
    for (const QString &key : m_keys) {
        auto *item = new QListWidgetItem(catalogue.at(key).label, m_list);
        item->setData(Qt::UserRole, key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(prefs.visible.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    m_reloading = false;
}

void showStudentColumnManager(providers::ProviderContainer &container, QWidget *parent)
{
    auto *dialog = new StudentColumnManager(container, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// ---- the screen ----

StudentListScreen::StudentListScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                     QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("studentListScreen"));
    buildUi();
    QPointer<StudentListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        studentColumnPrefsProvider, [self](const auto &, const auto &) {
            if (self) {
                self->applyColumns();
            }
        }));
    m_subscriptions.push_back(m_container.listen(
        selectedStudentsProvider, [self](const auto &, const auto &) {
            if (self) {
                self->showSelection();
            }
        }));
    m_subscriptions.push_back(m_container.listen(
        studentModuleViewProvider, [self](const auto &, const auto &) {
            if (self) {
                self->applyView();
            }
        }));
    m_subscriptions.push_back(m_container.listen(
        studentListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {}, [](std::exception_ptr) {}));
    // Classes, sections and sessions are shown by name.
    const auto namesChanged = [self](const auto &, const auto &) {
        if (self) {
            self->showNames();
        }
    };
    m_subscriptions.push_back(m_container.listen(studentModuleClassesProvider, namesChanged, {}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(studentModuleSectionsProvider, namesChanged, {}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(
        m_container.listen(structure::academicYearListProvider, namesChanged, {}, [](std::exception_ptr) {}));
    // The photo column shows the students' pictures (the placeholder where there is none or it cannot be read).
    try {
        m_model->setPhotoLoader(m_container.read(studentPhotoLoaderProvider));
        if (const auto &loader = m_model->photoLoader()) {
            // The cards show the pictures as they arrive, as the grid's photo column does.
            connect(loader.get(), &StudentPhotoLoader::photoReady, this, [this](const QString &address) {
                showCardPhotos(address);
            });
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[StudentList] no photos: ") + QString::fromUtf8(error.what());
    }
    showNames();
    applyColumns();
    applyView();
    showSelection();
    normaliseQuery();
    showList();
}

StudentListScreen::~StudentListScreen() = default;

void StudentListScreen::showNames()
{
    QHash<QString, QString> names;
    if (const auto classes = m_container.read(studentModuleClassesProvider); classes.hasValue()) {
        for (const auto &c : *classes.valueOrPrevious()) {
            names.insert(c.id, c.name);
        }
    }
    if (const auto sections = m_container.read(studentModuleSectionsProvider); sections.hasValue()) {
        for (const auto &s : *sections.valueOrPrevious()) {
            names.insert(s.id, s.name);
        }
    }
    if (const auto years = m_container.read(structure::academicYearListProvider); years.hasValue()) {
        for (const auto &y : *years.valueOrPrevious()) {
            names.insert(y.id, y.name);
        }
    }
    m_model->setNames(std::move(names));
    showList();
}

void StudentListScreen::buildUi()
{
    m_frame = ScreenFrame::fill(this, QStringLiteral("Students"));

    m_listViewButton = listScreenButton(QStringLiteral("List View"), QStringLiteral("studentListViewButton"), this);
    m_classViewButton = listScreenButton(QStringLiteral("Class View"), QStringLiteral("studentClassViewButton"), this);
    for (QPushButton *button : {m_listViewButton, m_classViewButton}) {
        button->setCheckable(true);
    }
    connect(m_listViewButton, &QPushButton::clicked, this,
            [this] { m_container.read(studentModuleViewProvider.notifier()).setView(StudentModuleView::list); });
    connect(m_classViewButton, &QPushButton::clicked, this,
            [this] { m_container.read(studentModuleViewProvider.notifier()).setView(StudentModuleView::classView); });
    m_frame->addFilter(m_listViewButton);
    m_frame->addFilter(m_classViewButton);

    m_columnsButton = m_frame->addAction(QStringLiteral("Choose Columns"),
                                         [this] { showStudentColumnManager(m_container, this); },
                                         ScreenFrame::ActionKind::secondary, icons::kViewColumn);
    m_columnsButton->setObjectName(QStringLiteral("studentChooseColumns"));
    auto *import = m_frame->addAction(
        QStringLiteral("Import"), [this] { if (m_navigation.go) m_navigation.go(QStringLiteral("/dashboard/students/import")); },
        ScreenFrame::ActionKind::secondary, icons::kDescription);
    import->setObjectName(QStringLiteral("studentImport"));
    auto *add = m_frame->addAction(
        QStringLiteral("Add Student"), [this] { if (m_navigation.go) m_navigation.go(QStringLiteral("/dashboard/students/new")); },
        ScreenFrame::ActionKind::primary, icons::kPersonAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    add->setObjectName(QStringLiteral("studentAdd"));
    m_frame->setRefreshAction([this] { invalidateStudentReads(m_container); });

    QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search Name, Admission, Roll, PEN, SR, NIC, Mobile..."));
    search->setObjectName(QStringLiteral("studentSearch"));
    connect(m_frame, &ScreenFrame::searchChanged, this, [this](const QString &text) {
        StudentQueryParams query = m_container.read(studentQueryParamsProvider);
        query.searchQuery = text;
        query.offset = 0;
        query.limit = kPageSize;
        m_page = 0;
        setQuery(query);
    });
    auto *filters = listScreenButton(QStringLiteral("Filters"), QStringLiteral("studentFiltersButton"), this);
    filters->setToolTip(QStringLiteral("Filters"));
    filters->setIcon(presentation::kitThemeIcon(icons::kFilterList, &theme::ThemeData::onSurfaceVariant, 18));
    connect(filters, &QPushButton::clicked, this, [this] {
        m_drawer->load(m_container.read(studentQueryParamsProvider));
        m_drawer->setVisible(!m_drawer->isVisible());
    });
    m_frame->addFilter(filters);

    auto *body = new QWidget(this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_views = new QStackedWidget(body);
    row->addWidget(m_views, 1);
    m_drawer = new StudentFiltersDrawer(body);
    m_drawer->hide();
    row->addWidget(m_drawer);
    connect(m_drawer, &StudentFiltersDrawer::closed, m_drawer, &QWidget::hide);
    connect(m_drawer, &StudentFiltersDrawer::applied, this, [this] {
        setQuery(m_drawer->applyTo(m_container.read(studentQueryParamsProvider)));
        m_drawer->hide();
    });

    m_listView = new QWidget(m_views);
    auto *list = new QVBoxLayout(m_listView);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);

    m_strip = new StudentClassDashboardStrip(m_container, m_listView);
    list->addWidget(m_strip);

    m_bulkBar = new QFrame(m_listView);
    m_bulkBar->setObjectName(QStringLiteral("studentBulkBar"));
    auto *bulk = new QHBoxLayout(m_bulkBar);
    bulk->setContentsMargins(12, 6, 12, 6);
    m_bulkCount = new QLabel(m_bulkBar);
    m_bulkCount->setObjectName(QStringLiteral("studentBulkCount"));
    QFont bold = m_bulkCount->font();
    bold.setBold(true);
    m_bulkCount->setFont(bold);
    bulk->addWidget(m_bulkCount);
    bulk->addStretch();
    auto *archive = listScreenButton(QStringLiteral("Archive"), QStringLiteral("studentBulkArchive"), m_bulkBar);
    connect(archive, &QPushButton::clicked, this, &StudentListScreen::bulkArchive);
    auto *remove = listScreenButton(QStringLiteral("Delete"), QStringLiteral("studentBulkDelete"), m_bulkBar);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AppTheme::css(theme::AppTheme::current().error)));
    connect(remove, &QPushButton::clicked, this, &StudentListScreen::bulkDelete);
    auto *clear = new QPushButton(m_bulkBar);
    clear->setObjectName(QStringLiteral("studentBulkClear"));
    clear->setProperty("variant", QStringLiteral("text"));
    clear->setIcon(presentation::kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));
    connect(clear, &QPushButton::clicked, this, [this] { m_container.read(selectedStudentsProvider.notifier()).clear(); });
    bulk->addWidget(archive);
    bulk->addWidget(remove);
    bulk->addWidget(clear);
    list->addWidget(m_bulkBar);

    m_area = new QStackedWidget(m_listView);
    m_model = new StudentGridModel(this);
    connect(m_model, &StudentGridModel::toggleRequested, this,
            [this](const QString &id) { m_container.read(selectedStudentsProvider.notifier()).toggle(id); });
    m_grid = new DataList(m_area);
    m_grid->setObjectName(QStringLiteral("studentGrid"));
    m_grid->setModel(m_model);
    m_grid->setPageSize(0);
    m_grid->setEmptyState(icons::kSchool, QStringLiteral("No students found."), QString());
    m_grid->view()->setSortingEnabled(false);
    m_grid->view()->horizontalHeader()->setSectionsClickable(false);
    // The row's actions ("⋯", Edit among them) sit beside the student's name, never past the columns that run
    // off a wide grid's right edge. Shown there again after every reset of the model (which resets the header).
    connect(m_model, &QAbstractItemModel::modelReset, m_grid, [this] {
        QHeaderView *header = m_grid->view()->horizontalHeader();
        const int actions = int(m_model->columns().size());
        if (actions >= 1 && header->count() > actions && header->visualIndex(actions) != 1) {
            header->moveSection(header->visualIndex(actions), 1);
        }
    });
    connect(m_grid, &DataList::retryRequested, this, [this] { m_container.invalidate(studentListProvider); });
    connect(m_grid, &DataList::rowActivated, this, [this](int row) {
        if (const Student *s = m_model->studentAt(row)) {
            openStudent(s->id);
        }
    });
    connect(m_grid->view(), &QTableView::clicked, this, [this](const QModelIndex &index) {
        onRowClicked(m_grid->sourceRowAt(index.row()), index.column());
    });
    m_area->addWidget(m_grid);

    m_cards = new QListView(m_area);
    m_cards->setObjectName(QStringLiteral("studentCards"));
    m_cards->setUniformItemSizes(true);
    m_cards->setIconSize(QSize(kCardAvatarSize, kCardAvatarSize));
    m_cards->setSpacing(4);
    m_cardModel = new QStandardItemModel(this);
    m_cards->setModel(m_cardModel);
    m_cards->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_cards, &QListView::clicked, this, [this](const QModelIndex &index) { onRowClicked(index.row(), 0); });
    connect(m_cards, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_cards->indexAt(pos);
        if (const Student *s = m_model->studentAt(index.row())) {
            rowActionsMenu(*s, this)->popup(m_cards->viewport()->mapToGlobal(pos));
        }
    });
    m_area->addWidget(m_cards);
    list->addWidget(m_area, 1);

    auto *pager = new QHBoxLayout;
    pager->addStretch();
    m_previous = listScreenButton(QStringLiteral("Previous"), QStringLiteral("studentPrevious"), m_listView);
    m_pageLabel = new QLabel(m_listView);
    m_pageLabel->setObjectName(QStringLiteral("studentPageLabel"));
    m_next = listScreenButton(QStringLiteral("Next"), QStringLiteral("studentNext"), m_listView);
    connect(m_previous, &QPushButton::clicked, this, &StudentListScreen::previousPage);
    connect(m_next, &QPushButton::clicked, this, &StudentListScreen::nextPage);
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel);
    pager->addWidget(m_next);
    list->addLayout(pager);
    m_views->addWidget(m_listView);

    m_classView = new StudentClassView(m_container, m_navigation, m_views);
    m_views->addWidget(m_classView);
    m_frame->setBody(body);
}

bool StudentListScreen::isWide() const
{
    return m_wide;
}

void StudentListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshLayoutMode();
}

void StudentListScreen::refreshLayoutMode()
{
    m_wide = width() >= kWideWidth;
    m_area->setCurrentWidget(m_wide ? static_cast<QWidget *>(m_grid) : static_cast<QWidget *>(m_cards));
    const bool listView = m_container.read(studentModuleViewProvider) == StudentModuleView::list;
    m_columnsButton->setVisible(listView && m_wide);
}

void StudentListScreen::normaliseQuery()
{
    // The list always opens on non-archived students, first page, pages of 50.
    QPointer<StudentListScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        StudentQueryParams query = self->m_container.read(studentQueryParamsProvider);
        if (query.archived) {
            query.archived = false;
            self->setQuery(query);
        }
        if (query.offset != 0 || query.limit != kPageSize) {
            query.offset = 0;
            query.limit = kPageSize;
            query.archived = false;
            self->setQuery(query);
        }
    });
}

void StudentListScreen::setQuery(StudentQueryParams query)
{
    m_container.read(studentQueryParamsProvider.notifier()).setQuery(std::move(query));
}

void StudentListScreen::showList()
{
    const auto value = m_container.read(studentListProvider);
    const bool empty = m_model->students().empty();
    if (value.isLoading() && empty) {
        m_grid->setLoading();
    } else if (value.error() && !value.isLoading()) {
        m_grid->setError(QStringLiteral("Error: ") + (value.error()->failure() ? value.error()->failure()->message()
                                                                               : value.error()->message()));
    }
    if (value.isData()) {
        m_model->setStudents(*value.valueOrPrevious());
        m_grid->setReady();
        m_cardModel->clear();
        const auto &theme = theme::AppTheme::current();
        const QSet<QString> selected = m_container.read(selectedStudentsProvider);
        for (const Student &s : m_model->students()) {
            auto *item = new QStandardItem(m_model->avatar(s, kCardAvatarSize), s.fullName() + QStringLiteral("\nAdm: ") + s.admissionNumber
                                                       + QStringLiteral(" | Class: ") + m_model->nameOf(s.classId));
            item->setEditable(false);
            item->setData(s.id, Qt::UserRole);
            if (selected.contains(s.id)) {
                item->setBackground(theme::AppTheme::withOpacity(theme.primary, 0.12));
            }
            m_cardModel->appendRow(item);
        }
    }
    const int count = int(m_model->students().size());
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(count >= kPageSize);
    m_pageLabel->setText(QStringLiteral("Page ") + QString::number(m_page + 1));
    if (value.isData()) {
        m_frame->setStatus(count == 0 ? QString()
                                      : QStringLiteral("Showing %1–%2").arg(m_page * kPageSize + 1).arg(m_page * kPageSize + count));
    }
    refreshLayoutMode();
}

void StudentListScreen::showCardPhotos(const QString &address)
{
    for (int row = 0; row < m_cardModel->rowCount(); ++row) {
        const Student *student = m_model->studentAt(row);
        if (student && student->photoUrl && student->photoUrl->trimmed() == address) {
            m_cardModel->item(row)->setIcon(m_model->avatar(*student, kCardAvatarSize));
        }
    }
}

void StudentListScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(selectedStudentsProvider);
    m_bulkBar->setVisible(!selected.isEmpty());
    m_bulkCount->setText(QString::number(selected.size()) + QStringLiteral(" selected"));
    m_model->setSelection(selected);
    const auto &theme = theme::AppTheme::current();
    for (int row = 0; row < m_cardModel->rowCount(); ++row) {
        QStandardItem *item = m_cardModel->item(row);
        item->setBackground(selected.contains(item->data(Qt::UserRole).toString())
                                ? QBrush(theme::AppTheme::withOpacity(theme.primary, 0.12))
                                : QBrush());
    }
}

void StudentListScreen::applyColumns()
{
    const StudentColumnPrefs prefs = m_container.read(studentColumnPrefsProvider);
    auto columns = prefs.visibleColumns();
    const bool none = columns.empty();
    m_model->setColumns(columns);
    if (none) {
        m_grid->setEmptyState(icons::kViewColumn, QStringLiteral("No columns visible. Use Choose Columns."), QString());
    } else {
        m_grid->setEmptyState(icons::kSchool, QStringLiteral("No students found."), QString());
    }
    QHeaderView *header = m_grid->view()->horizontalHeader();
    header->setStretchLastSection(false);
    for (int i = 0; i < int(columns.size()); ++i) {
        const auto saved = prefs.widths.find(columns[size_t(i)].key);
        const double width = saved != prefs.widths.end() ? saved->second : columns[size_t(i)].width;
        // Widths are logical pixels of a smaller type than the kit's; the cell padding and the check box
        // of the first column come on top.
        m_grid->setColumnWidth(i, int(width * 1.3) + (i == 0 ? 28 : 16));
    }
    m_grid->setColumnWidth(int(columns.size()), 72);
    m_grid->setReady();
}

void StudentListScreen::applyView()
{
    const auto view = m_container.read(studentModuleViewProvider);
    m_listViewButton->setChecked(view == StudentModuleView::list);
    m_classViewButton->setChecked(view == StudentModuleView::classView);
    // The chosen view is drawn filled.
    for (QPushButton *button : {m_listViewButton, m_classViewButton}) {
        button->setProperty("variant", button->isChecked() ? QStringLiteral("filled") : QString());
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    m_views->setCurrentWidget(view == StudentModuleView::list ? m_listView : static_cast<QWidget *>(m_classView));
    refreshLayoutMode();
}

void StudentListScreen::openStudent(const QString &id)
{
    if (m_navigation.go) {
        m_navigation.go(kListStudentsRoute + id);
    }
}

void StudentListScreen::onRowClicked(int row, int column)
{
    const Student *student = m_model->studentAt(row);
    if (!student) {
        return;
    }
    if (m_area->currentWidget() == m_grid && m_model->isActionsColumn(column)) {
        QMenu *menu = rowActionsMenu(*student, this);
        const QRect cell = m_grid->view()->visualRect(m_grid->view()->currentIndex());
        menu->popup(m_grid->view()->viewport()->mapToGlobal(cell.bottomLeft()));
        return;
    }
    if (m_area->currentWidget() == m_grid && column == 0) {
        return; // the check box
    }
    if (!m_container.read(selectedStudentsProvider).isEmpty()) {
        m_container.read(selectedStudentsProvider.notifier()).toggle(student->id);
    } else {
        openStudent(student->id);
    }
}

QMenu *StudentListScreen::rowActionsMenu(const Student &student, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("studentRowActions"));
    menu->setToolTip(QStringLiteral("Actions"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString id = student.id;
    const QString name = student.fullName();
    menu->addAction(QStringLiteral("More Info"), this, [this, id] { openStudent(id); });
    menu->addAction(QStringLiteral("Upgrade Class"), this,
                    [this, student] { showStudentPromotionDialog(m_container, this, student); });
    menu->addAction(QStringLiteral("Generate TC"), this, [this, id, name] {
        const QString location = QStringLiteral("/dashboard/certificates/generate?type=transfer&studentId=")
            + QString::fromUtf8(QUrl::toPercentEncoding(id)) + QStringLiteral("&studentName=")
            + QString::fromUtf8(QUrl::toPercentEncoding(name));
        // The student is withdrawn with the certificate: a choice handed over beside the location, never in it
        // (a link from anywhere could carry it).
        if (m_navigation.pushWithExtra) {
            m_navigation.pushWithExtra(location, Json {{"autoArchive", true}});
        } else if (m_navigation.push) {
            m_navigation.push(location);
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Edit"), this, [this, id] {
        if (m_navigation.go) {
            m_navigation.go(kListStudentsRoute + id + QStringLiteral("/edit"));
        }
    });
    return menu;
}

void StudentListScreen::nextPage()
{
    ++m_page;
    StudentQueryParams query = m_container.read(studentQueryParamsProvider);
    query.offset = m_page * kPageSize;
    query.limit = kPageSize;
    setQuery(query);
}

void StudentListScreen::previousPage()
{
    if (m_page == 0) {
        return;
    }
    --m_page;
    StudentQueryParams query = m_container.read(studentQueryParamsProvider);
    query.offset = m_page * kPageSize;
    query.limit = kPageSize;
    setQuery(query);
}

void StudentListScreen::bulkArchive()
{
    if (StudentConfirmDialog::ask(this, QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected students?"))) {
        runBulk(false);
    }
}

void StudentListScreen::bulkDelete()
{
    if (StudentConfirmDialog::ask(this, QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected students permanently?"),
                                  QStringLiteral("Confirm"), true)) {
        runBulk(true);
    }
}

void StudentListScreen::runBulk(bool remove)
{
    const QSet<QString> selected = m_container.read(selectedStudentsProvider);
    QStringList ids(selected.begin(), selected.end());
    ids.sort();
    auto repository = m_container.read(studentRepositoryProvider);
    QPointer<StudentListScreen> self(this);
    fireAndForget(listScreenBulk(repository, ids, remove), QStringLiteral("StudentList"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->m_container.read(selectedStudentsProvider.notifier()).clear();
                      invalidateStudentReads(self->m_container);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error);
                      }
                  });
}

} // namespace veltra::students
