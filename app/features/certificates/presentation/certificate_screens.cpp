/*
 * Three pages for issuing certificates, linked by navigation: a dashboard of kinds, a generator
 * where a person is picked and details are typed, and a preview that shows, prints and exports the
 * finished page. The generator keeps its choices in State, goes through the transfer step for a
 * transfer certificate, and hands a CertificateRequest to the preview as the navigation's extra.
 * The preview reads what the request lacks, builds one CertificateDocument in render(), and gives
 * that same document to the sheet, the printer and the PDF export. Repository reads run as
 * coroutines whose callbacks test a QPointer, because a page can be closed before the answer
 * comes.
 */
#include "features/certificates/presentation/certificate_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/certificates/data/certificate_pdf.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/domain/structure_repositories.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/presentation/teacher_providers.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"
#include "core/presentation/kit_theme_icon.h"

#include <QFrame>
#include <QHash>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace veltra::certificates {

namespace {

const QString kCertGenerateRoute = QStringLiteral("/dashboard/certificates/generate");
const QString kCertPreviewRoute = QStringLiteral("/dashboard/certificates/preview");

QScrollArea *certScroll(QWidget *content, QWidget *parent)
{
    auto *scroll = presentation::scrollArea(content, parent);
    return scroll;
}

QLabel *certHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    return label;
}

QLineEdit *certField(const QString &placeholder, const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setObjectName(name);
    return field;
}

// Turns blank text into nullopt, so an emptied filter box means "no filter" and not "match the
// empty text": "  5 " gives "5", "   " gives nullopt.
std::optional<QString> certTrimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The result goes into the document as generatedBy, so it is not left blank for a known user: the
// trimmed full name, else the uid, and a dash when nobody is signed in.
QString certSignedInName(providers::ProviderContainer &container)
{
    const auto state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return QStringLiteral("—");
    }
    const QString name = user->fullName().trimmed();
    return name.isEmpty() ? user->uid : name;
}

// The effective school wins over the one in the user's own record. An empty string counts as no
// school at either step, so callers get a non-empty id or nullopt.
std::optional<QString> certSchoolId(providers::ProviderContainer &container)
{
    if (auto effective = container.read(auth::effectiveSchoolIdProvider); effective && !effective->isEmpty()) {
        return effective;
    }
    const auto state = container.read(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId && !user->schoolId->isEmpty()) {
        return user->schoolId;
    }
    return std::nullopt;
}

// The on-screen page: white, black text and a faint watermark behind a transfer certificate, whatever the
// application's theme.
class CertificateSheet : public QFrame
{
public:
    CertificateSheet(bool watermark, QWidget *parent)
        : QFrame(parent)
        , m_watermark(watermark)
    {
        setObjectName(QStringLiteral("certificateSheet"));
        setMinimumHeight(842);
        const auto &paper = theme::AppTheme::lightTheme();
        // The selectors go by the object name set above, so the border stays on the sheet and does
        // not spread to child frames. Labels get a transparent background so that the watermark
        // shows through behind their text. The colours come from the light theme and not from the
        // current one, which keeps the page white in a dark application.
        setStyleSheet(QStringLiteral("#certificateSheet { background: %1; border: 1px solid %2; } "
                                     "#certificateSheet QLabel { color: %3; background: transparent; }")
                          .arg(theme::AppTheme::css(paper.surface), theme::AppTheme::css(paper.outlineVariant),
                               theme::AppTheme::css(paper.onSurface)));
    }

protected:
    // The base class paints first, so its background cannot cover the watermark. Child labels are
    // painted after their parent, which puts the watermark behind the text without any stacking
    // code.
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        if (!m_watermark) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(theme::AppTheme::withOpacity(theme::AppTheme::lightTheme().accent(theme::Accent::blue), 0.08));
        QFont font = theme::AppTheme::font(theme::TextStyle::headlineSmall, QFont::Black);
        // The letters grow with the sheet but not below 40 pixels: a width of 900 gives 100, and
        // 300 would give 33 and is raised to 40.
        font.setPixelSize(std::max(40, width() / 9));
        painter.setFont(font);
        painter.translate(rect().center());
        // QPainter::rotate() takes degrees, so the angle of -0.5 radians is converted, to about
        // -28.6. A negative angle turns counter-clockwise, so the words climb to the right. The
        // origin was moved to the centre first; without that the text would swing around the top
        // left corner.
        painter.rotate(-0.5 * 180.0 / M_PI);
        // The rectangle is centred on the moved origin and twice as wide as the sheet. For a width
        // of 900 it runs from -900 to 900, which leaves the large letters room on both sides.
        painter.drawText(QRectF(-width(), -height() / 2.0, 2.0 * width(), height()), Qt::AlignCenter,
                         QStringLiteral("TRANSFER\nCERTIFICATE"));
    }

private:
    bool m_watermark;
};

// Makes a label for the white sheet with its size given in pixels, so the page does not follow the
// application's text styles. The text format stays at QLabel's automatic detection: plain values
// show as typed, while text that looks like markup is rendered as rich text, which the signature
// block relies on.
QLabel *certSheetLabel(const QString &text, QWidget *parent, int pixel = 12, bool bold = false,
                       Qt::Alignment align = Qt::AlignLeft)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixel);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(align);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}


// "Class 5 - A": a student's class and section by the names the school gave them; while the structure is not
// read (or does not know them), nothing in their place rather than the records' ids.
QString certClassAndSection(providers::ProviderContainer &container, const QString &classId, const QString &sectionId)
{
    // Both names start empty and are filled only by a matching id, so each part can be missing on
    // its own: "5" and "A" give "5 - A", a section alone gives "A", and neither gives an empty
    // string. The lists are scanned again on each call, which rebuildResults() makes once for each
    // student row it shows.
    QString klass;
    QString section;
    if (const auto list = container.read(structure::classListProvider); list.valueOrPrevious()) {
        for (const auto &entity : *list.valueOrPrevious()) {
            if (entity.id == classId) {
                klass = entity.name;
            }
        }
    }
    if (const auto list = container.read(structure::sectionListProvider); list.valueOrPrevious()) {
        for (const auto &entry : *list.valueOrPrevious()) {
            if (entry.id == sectionId) {
                section = entry.name;
            }
        }
    }
    if (klass.isEmpty()) {
        return section;
    }
    return section.isEmpty() ? klass : klass + QStringLiteral(" - ") + section;
}

// The card's class, section and session by the names the school gave them (an id the structure does not
// know shows as is); the record's internal id is left out, the admission number names the student.
QList<CertificateRow> certNamedRows(providers::ProviderContainer &container, QList<CertificateRow> rows)
{
    // The three lists are turned into id-to-name tables before the rows are walked. A list that
    // has no value yet leaves its table empty, and the lookups below then fall back to the id.
    QHash<QString, QString> classes;
    QHash<QString, QString> sections;
    QHash<QString, QString> years;
    if (const auto list = container.read(structure::classListProvider); list.valueOrPrevious()) {
        for (const auto &entity : *list.valueOrPrevious()) {
            classes.insert(entity.id, entity.name);
        }
    }
    if (const auto list = container.read(structure::sectionListProvider); list.valueOrPrevious()) {
        for (const auto &section : *list.valueOrPrevious()) {
            sections.insert(section.id, section.name);
        }
    }
    if (const auto list = container.read(structure::academicYearListProvider); list.valueOrPrevious()) {
        for (const auto &year : *list.valueOrPrevious()) {
            years.insert(year.id, year.name);
        }
    }
    QList<CertificateRow> named;
    // Each row is taken by copy because its value is rewritten before it joins the new list.
    for (CertificateRow row : rows) {
        // Rows are recognised by their label text, so these literals must match the labels that
        // autoFilledStudentRows() gives. If a label is renamed there, its row passes through here
        // with the raw id still in it.
        if (row.label == QLatin1String("Student ID")) {
            continue;
        }
        if (row.label == QLatin1String("Class")) {
            // The second argument is the fallback: an id missing from the table, or the dash of a
            // blank value, comes back unchanged.
            row.value = classes.value(row.value, row.value);
        } else if (row.label == QLatin1String("Section")) {
            row.value = sections.value(row.value, row.value);
        } else if (row.label == QLatin1String("Academic Session")) {
            row.value = years.value(row.value, row.value);
        }
        named << row;
    }
    return named;
}
} // namespace

// ---- dashboard ----

CertificatesDashboardScreen::CertificatesDashboardScreen(providers::ProviderContainer &container,
                                                         CertificateNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("certificatesDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Certificates"));
    auto *content = new QWidget(frame);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // The user is read once while the page is built and is not listened to, so a later change of
    // user or permission does not alter a page that is already open.
    const auto state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    // Without a signed-in user who may manage certificates, the page ends here with a plain
    // notice. This branch has to set the frame's body itself, because it returns before the call
    // at the end of the constructor.
    if (!user || !user->hasPermission(auth::AppPermission::certificatesManage)) {
        column->addWidget(certHeading(QStringLiteral("My Certificates"), content));
        auto *none = new QLabel(QStringLiteral("No certificates issued yet."), content);
        none->setObjectName(QStringLiteral("certificatesNone"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
        frame->setBody(certScroll(content, frame));
        return;
    }
    // Adds a heading and one tile for each kind on the wanted side of isStaffKind(): seven kinds
    // for students, two for staff. The lambda holds the constructor's locals by reference and may
    // only be called within it. The click handlers outlive it and therefore copy their route.
    auto addSection = [&](const QString &title, bool staff) {
        column->addWidget(certHeading(title, content));
        auto *grid = new presentation::ResponsiveCardGrid(16, content);
        for (const CertificateType type : allCertificateTypes()) {
            if (isStaffKind(type) != staff) {
                continue;
            }
            auto *tile = new presentation::DashboardCard(certificateTypeLabel(type), presentation::icons::kDescription,
                                                         staff ? theme::Accent::amber : theme::Accent::blue, grid);
            tile->setObjectName(QStringLiteral("certificateCard_") + certificateTypeName(type));
            tile->setFocusPolicy(Qt::StrongFocus);
            // The kind travels by its machine name, the form certificateTypeName() writes and the
            // parsers read back, and not by its enum number.
            const QString route = kCertGenerateRoute + QStringLiteral("?type=") + certificateTypeName(type);
            connect(tile, &presentation::DashboardCard::tapped, this, [this, route] { m_navigation.go(route); });
            grid->addWidget(tile);
        }
        column->addWidget(grid);
    };
    addSection(QStringLiteral("Student Certificates"), false);
    addSection(QStringLiteral("Teacher Certificates"), true);
    auto *bulkRow = new QHBoxLayout;
    bulkRow->setSpacing(12);
    const QList<std::pair<QString, QString>> bulk {
        {QStringLiteral("Bulk — Student"), kCertGenerateRoute + QStringLiteral("?type=bonafide&bulk=1")},
        {QStringLiteral("Bulk — Teacher"), kCertGenerateRoute + QStringLiteral("?type=experience&bulk=1")}};
    for (const auto &[label, route] : bulk) {
        auto *button = new QPushButton(presentation::kitThemeIcon(presentation::icons::kChecklist, &theme::ThemeData::primary),
                                       label, content);
        button->setProperty("kind", QStringLiteral("primary"));
        // The two buttons are told apart by the kind in their route, so a changed bulk route for
        // teachers must still contain "experience" to keep this object name.
        button->setObjectName(route.contains(QStringLiteral("experience")) ? QStringLiteral("certificatesBulkTeacher")
                                                                           : QStringLiteral("certificatesBulkStudent"));
        // The route is copied into the handler, as the list it comes from is gone by the time the
        // button is clicked.
        connect(button, &QPushButton::clicked, this, [this, route] { m_navigation.push(route); });
        bulkRow->addWidget(button);
    }
    bulkRow->addStretch();
    column->addLayout(bulkRow);
    column->addStretch();
    frame->setBody(certScroll(content, frame));
}

// ---- generator ----

namespace {

// Empties the layout: its widgets, also those of nested layouts, go; each nested layout is deleted once.
void certClearLayout(QLayout *layout)
{
    // takeAt() removes the item from the layout and leaves its ownership here, hence the delete at
    // the end of each pass. Widgets go through deleteLater(), so a widget that is still handling
    // an event is not destroyed under it.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            // A nested layout is its own layout item, so the delete below already frees it.
            // Deleting the inner layout here as well would free it twice; only its contents are
            // cleared.
            certClearLayout(inner);
        }
        delete item;
    }
}

} // namespace

// What the generator remembers between clicks. The selected id and name are set as soon as a
// result is picked, while the full record follows when its read ends. Widgets are redrawn from
// these values by updateSelection() and rebuildResults(), so a change made here has no visible
// effect until one of them is called.
struct CertificateGeneratorScreen::State
{
    std::optional<QString> selectedId;
    std::optional<QString> selectedName;
    std::optional<QString> classFilter;
    std::optional<QString> sectionFilter;
    std::optional<students::Student> student;
    bool studentLoading = false;
    // The transfer made by this screen, by student id: a second press opens the preview without a second
    // transfer, and every document shows the number stored with it.
    QHash<QString, QString> transferred;
    // Kept with the state, so the subscriptions end when the screen is destroyed.
    std::vector<providers::ProviderSubscription> subscriptions;
};

CertificateGeneratorScreen::CertificateGeneratorScreen(providers::ProviderContainer &container,
                                                       CertificateNavigation navigation,
                                                       CertificateGeneratorOptions options, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_options(std::move(options))
    , m_state(std::make_unique<State>())
{
    setObjectName(QStringLiteral("certificateGeneratorScreen"));
    // The widgets have to exist before the first listen() below, because the callbacks write into
    // the result list and the session label.
    buildUi();
    QPointer<CertificateGeneratorScreen> self(this);
    // The generic parameters let one callback serve lists of different element types. It ignores
    // both arguments, since rebuildResults() reads the current state from the providers itself.
    auto rebuild = [self](const auto &, const auto &) {
        if (self) {
            self->rebuildResults();
        }
    };
    // Only the lists that this kind can be issued to are listened to: teachers and staff, or
    // students. The error handlers are empty because rebuildResults() takes the error text from
    // the provider's state when it runs.
    if (isStaffKind(m_options.type)) {
        m_state->subscriptions.push_back(m_container.listen(teachers::teacherListProvider, rebuild,
                                                            providers::ListenOptions {true}, [](std::exception_ptr) {}));
        m_state->subscriptions.push_back(m_container.listen(staff::staffListProvider, rebuild,
                                                            providers::ListenOptions {true}, [](std::exception_ptr) {}));
    } else {
        m_state->subscriptions.push_back(m_container.listen(students::studentListProvider, rebuild,
                                                            providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }
    m_state->subscriptions.push_back(m_container.listen(
        structure::academicYearListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->refreshSession();
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    // The student's card names class, section and session: shown again when the structure arrives.
    const auto again = [self](const auto &, const auto &) {
        if (self) {
            self->rebuildResults();
            self->updateSelection();
        }
    };
    m_state->subscriptions.push_back(m_container.listen(structure::classListProvider, again, {}, [](std::exception_ptr) {}));
    m_state->subscriptions.push_back(m_container.listen(structure::sectionListProvider, again, {}, [](std::exception_ptr) {}));
    // One run by hand fills the page from whatever the providers hold now, without waiting for a
    // change to be reported.
    rebuildResults();
    refreshSession();
    // The page was opened for a given student. The chip shows the name at once, or the id when no
    // name was passed, and the record is read afterwards.
    if (!m_options.studentId.isEmpty()) {
        m_state->selectedId = m_options.studentId;
        m_state->selectedName = m_options.studentName.isEmpty() ? m_options.studentId : m_options.studentName;
        updateSelection();
        // The read waits for the event loop, so the constructor has finished by then. The
        // selection is tested again because it may have been cleared in between, and the id is
        // taken from the state, so a student picked meanwhile is the one that is read.
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_state->selectedId) {
                self->loadStudent(*self->m_state->selectedId);
            }
        });
    }
}

// Defaulted here, where State is a complete type and can be destroyed.
CertificateGeneratorScreen::~CertificateGeneratorScreen() = default;

// Builds the page once, with parts that depend on the kind and on bulk mode. The date, reason,
// conduct and result fields are created together and only for a transfer certificate. Other
// methods rely on that: they test m_leavingDate, and then use the rest of the group without a
// further test.
void CertificateGeneratorScreen::buildUi()
{
    const bool staffKind = isStaffKind(m_options.type);
    const bool transfer = isTransferKind(m_options.type);
    m_frame = presentation::ScreenFrame::fill(
        this, m_options.bulk ? QStringLiteral("Bulk Certificate Generator") : QStringLiteral("Generate Certificate"));
    auto *content = new QWidget(m_frame);
    content->setMaximumWidth(720);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);

    auto *info = new presentation::VeltraCard(content);
    auto *infoLayout = new QVBoxLayout(info->body());
    infoLayout->addWidget(new QLabel(QStringLiteral("Template: ") + certificateTypeLabel(m_options.type), info));
    const auto schoolId = certSchoolId(m_container);
    // The school by its name, once read ("—" without a school or while its record cannot be read).
    auto *school = new QLabel(QStringLiteral("School: —"), info);
    school->setObjectName(QStringLiteral("certificateSchool"));
    infoLayout->addWidget(school);
    std::shared_ptr<structure::SchoolRepository> schools;
    // Getting the repository may throw. The page still opens then, with the dash standing in for
    // the school's name.
    try {
        schools = m_container.read(structure::schoolRepositoryProvider);
    } catch (const std::exception &) {
    }
    if (schoolId && !schoolId->isEmpty() && schools) {
        // The coroutine captures nothing and takes its values as parameters. Parameters are copied
        // into the coroutine's frame and live until it ends, while captures belong to the lambda
        // object, which is gone when this block is left, possibly before the read has finished.
        auto read = [](std::shared_ptr<structure::SchoolRepository> repository, QString id) -> QCoro::Task<QString> {
            try {
                if (auto found = co_await repository->getSchoolById(id)) {
                    co_return found->schoolName;
                }
            } catch (const std::exception &) {
            }
            // An empty name stands for "not found" and for "the read failed" alike; the callback
            // below then leaves the dash in place.
            co_return QString();
        };
        QPointer<QLabel> shown(school);
        fireAndForget(read(schools, *schoolId), QStringLiteral("CertificateSchoolName"), school, [shown](const QString &name) {
            if (shown && !name.trimmed().isEmpty()) {
                shown->setText(QStringLiteral("School: ") + name.trimmed());
            }
        });
    }
    m_sessionLabel = new QLabel(QStringLiteral("Academic session: …"), info);
    m_sessionLabel->setObjectName(QStringLiteral("certificateSession"));
    infoLayout->addWidget(m_sessionLabel);
    column->addWidget(info);

    // The filters exist only for bulk work on students. Each keystroke stores the trimmed text, or
    // nullopt when blank, and filters the loaded list again without a repository call from here.
    // The same values later go into the request.
    if (m_options.bulk && !staffKind) {
        auto *classFilter = certField(QStringLiteral("Class filter (optional)"), QStringLiteral("certificateClassFilter"), content);
        auto *sectionFilter = certField(QStringLiteral("Section filter (optional)"), QStringLiteral("certificateSectionFilter"), content);
        connect(classFilter, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_state->classFilter = certTrimmedOrNone(text);
            rebuildResults();
        });
        connect(sectionFilter, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_state->sectionFilter = certTrimmedOrNone(text);
            rebuildResults();
        });
        column->addWidget(classFilter);
        column->addWidget(sectionFilter);
    }
    column->addWidget(certHeading(staffKind ? QStringLiteral("Search Teacher / Staff") : QStringLiteral("Search Student"), content));
    m_search = certField(staffKind ? QStringLiteral("Employee ID, name, or ID")
                                   : QStringLiteral("Admission number, name, or student ID"),
                         QStringLiteral("certificateSearch"), content);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildResults(); });
    column->addWidget(m_search);
    m_listProgress = new QProgressBar(content);
    // A range from 0 to 0 makes Qt show a moving busy bar, as the length of the wait is not known.
    m_listProgress->setRange(0, 0);
    m_listProgress->setMaximumHeight(4);
    m_listProgress->setTextVisible(false);
    column->addWidget(m_listProgress);
    m_resultsMessage = new QLabel(content);
    m_resultsMessage->setObjectName(QStringLiteral("certificateResultsMessage"));
    column->addWidget(m_resultsMessage);
    m_results = new QListWidget(content);
    m_results->setObjectName(QStringLiteral("certificateResults"));
    m_results->setMaximumHeight(220);
    // Holds because each result has exactly two lines of text, the name and the subtitle; the view
    // can then measure one item and reuse its size. Items of differing height would be drawn
    // wrongly.
    m_results->setUniformItemSizes(true);
    connect(m_results, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // Id and name are copied out of the item first, because rebuildResults() clears the list
        // and destroys the item. They come from the two user roles, since the visible text joins
        // the name with the subtitle.
        const QString id = item->data(Qt::UserRole).toString();
        const QString name = item->data(Qt::UserRole + 1).toString();
        // Staff certificates need no record beyond id and name, so the choice is complete at once.
        // For a student the full record has to be read, which selectStudent() starts.
        if (isStaffKind(m_options.type)) {
            m_state->selectedId = id;
            m_state->selectedName = name;
            m_state->student.reset();
            updateSelection();
            rebuildResults();
        } else {
            selectStudent(id, name);
        }
    });
    // A click is passed on as an activation, so mouse and keyboard reach the same handler.
    connect(m_results, &QListWidget::itemClicked, m_results, &QListWidget::itemActivated);
    column->addWidget(m_results);

    m_selectedChip = new QPushButton(content);
    m_selectedChip->setObjectName(QStringLiteral("certificateSelectedChip"));
    m_selectedChip->setToolTip(QStringLiteral("Clear the selection"));
    // Clears the selection but keeps the transferred numbers, so a student who is picked again
    // later still gets the number from this session and is not handed over a second time.
    connect(m_selectedChip, &QPushButton::clicked, this, [this] {
        m_state->selectedId.reset();
        m_state->selectedName.reset();
        m_state->student.reset();
        updateSelection();
        rebuildResults();
    });
    column->addWidget(m_selectedChip, 0, Qt::AlignLeft);
    m_studentProgress = new QProgressBar(content);
    m_studentProgress->setRange(0, 0);
    m_studentProgress->setMaximumHeight(4);
    m_studentProgress->setTextVisible(false);
    column->addWidget(m_studentProgress);

    auto *studentCard = new presentation::VeltraCard(content);
    studentCard->setObjectName(QStringLiteral("certificateStudentCard"));
    m_studentCard = studentCard;
    m_studentCardLayout = new QVBoxLayout(studentCard->body());
    column->addWidget(m_studentCard);

    column->addWidget(new QLabel(QStringLiteral("Special Remarks"), content));
    m_remarks = new QPlainTextEdit(content);
    m_remarks->setObjectName(QStringLiteral("certificateRemarks"));
    m_remarks->setMaximumHeight(56);
    m_remarks->setTabChangesFocus(true);
    column->addWidget(m_remarks);
    if (transfer) {
        // Read once for both fields, so that the two dates start out equal even when the page is
        // opened around midnight.
        const QDateTime now = Clock::instance().now();
        m_leavingDate = new forms::SafeDateField(QStringLiteral("School Leaving Date"), now, content);
        m_leavingDate->setObjectName(QStringLiteral("certificateLeavingDate"));
        m_issueDate = new forms::SafeDateField(QStringLiteral("TC Issue Date"), now, content);
        m_issueDate->setObjectName(QStringLiteral("certificateIssueDate"));
        column->addWidget(m_leavingDate);
        column->addWidget(m_issueDate);
        m_reason = certField(QStringLiteral("Reason for Leaving"), QStringLiteral("certificateReason"), content);
        m_conduct = certField(QStringLiteral("Conduct"), QStringLiteral("certificateConduct"), content);
        m_conduct->setText(QStringLiteral("Good"));
        m_workingDays = certField(QStringLiteral("Working Days (optional)"), QStringLiteral("certificateWorkingDays"), content);
        m_attendance = certField(QStringLiteral("Attendance (optional)"), QStringLiteral("certificateAttendance"), content);
        m_result = certField(QStringLiteral("Result / Promotion Status (optional)"), QStringLiteral("certificateResult"), content);
        for (QLineEdit *field : {m_reason, m_conduct, m_workingDays, m_attendance, m_result}) {
            column->addWidget(field);
        }
    }
    if (staffKind) {
        // Shown for the record; the certificate does not carry it.
        column->addWidget(certField(m_options.type == CertificateType::relieving ? QStringLiteral("Relieving date")
                                                                                 : QStringLiteral("Experience period"),
                                    QStringLiteral("certificateStaffNote"), content));
    }
    // The doubled ampersand shows as a single one; a lone "&" would be taken as the mark of a
    // keyboard shortcut.
    m_generate = new QPushButton(presentation::kitThemeIcon(presentation::icons::kDescription, &theme::ThemeData::onPrimary),
                                 QStringLiteral("Preview && Print"), content);
    m_generate->setObjectName(QStringLiteral("certificateGenerate"));
    m_generate->setProperty("kind", QStringLiteral("primary"));
    connect(m_generate, &QPushButton::clicked, this, [this] { generate(); });
    column->addWidget(m_generate, 0, Qt::AlignLeft);
    column->addStretch();
    // The content is limited in width, so it sits in a holder with a stretch to its right. This
    // keeps it at the left edge while the scroll area takes the full width.
    auto *holder = new QWidget(m_frame);
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->addWidget(content);
    holderLayout->addStretch();
    m_frame->setBody(certScroll(holder, m_frame));
    // Nothing is selected yet, so this hides the chip, the student progress bar and the card. It
    // must come after all three have been created.
    updateSelection();
}

// Shows the name of the academic year that contains today, or a dash when none does.
// buildRequest() reads the session back out of this label by cutting off its prefix, so the
// wording "Academic session: " must stay the same here, in buildUi() and there.
void CertificateGeneratorScreen::refreshSession()
{
    const auto years = m_container.read(structure::academicYearListProvider);
    // A value kept from an earlier read does not count while there is an error; the label goes
    // back to the ellipsis.
    if (!years.hasValue() || years.hasError()) {
        m_sessionLabel->setText(QStringLiteral("Academic session: …"));
        return;
    }
    const auto &list = *years.valueOrPrevious();
    QString session = QStringLiteral("—");
    if (const auto current = structure::currentAcademicYear(list, Clock::instance().now().date())) {
        session = current->name;
    }
    m_sessionLabel->setText(QStringLiteral("Academic session: ") + session);
}

// Refills the result list from the current state of the providers, the search text and the
// filters. It runs after each keystroke, filter change, provider change and cleared selection, so
// it starts from an empty list and keeps nothing from the run before. One label serves for read
// errors and for "no matches" alike.
void CertificateGeneratorScreen::rebuildResults()
{
    m_results->clear();
    const QString query = m_search->text();
    QList<std::pair<QString, QString>> rows; // (id, name), with the subtitles below
    // Runs parallel to rows: each entry added to one needs its partner in the other, as the loop
    // at the end reads both by the same index.
    QStringList subtitles;
    bool loading = false;
    QString error;
    if (isStaffKind(m_options.type)) {
        const auto teacherList = m_container.read(teachers::teacherListProvider);
        const auto staffList = m_container.read(staff::staffListProvider);
        loading = teacherList.isLoading() || staffList.isLoading();
        // An error in the teacher list is shown before one in the staff list. The search waits
        // until both lists have a value, so a half-loaded pair is not mistaken for the whole and
        // does not report a missing person.
        if (teacherList.hasError()) {
            error = teacherList.error()->message();
        } else if (staffList.hasError()) {
            error = staffList.error()->message();
        } else if (teacherList.hasValue() && staffList.hasValue()) {
            QList<std::pair<QString, QString>> people;
            for (const auto &t : *teacherList.valueOrPrevious()) {
                people << std::pair {t.id, t.fullName()};
            }
            // Staff are added after the teachers, and the search keeps the first 20 matches in
            // source order, so matching teachers take their places first.
            for (const auto &s : *staffList.valueOrPrevious()) {
                people << std::pair {s.id, s.fullName()};
            }
            rows = searchCertificatePeople(people, query);
            for (const auto &row : rows) {
                subtitles << row.first;
            }
            if (rows.isEmpty()) {
                error = QStringLiteral("No matching teachers/staff in this school.");
            }
        }
    } else {
        const auto list = m_container.read(students::studentListProvider);
        loading = list.isLoading();
        if (list.hasError()) {
            error = QStringLiteral("Students: ") + list.error()->message();
        } else if (list.hasValue()) {
            const QList<students::Student> all(list.valueOrPrevious()->begin(), list.valueOrPrevious()->end());
            for (const auto &s : searchCertificateStudents(all, query, m_state->classFilter, m_state->sectionFilter)) {
                rows << std::pair {s.id, s.fullName()};
                subtitles << s.admissionNumber + QStringLiteral(" · ") + certClassAndSection(m_container, s.classId, s.sectionId);
            }
            // Tested only once the list has a value. While it is still loading there is just the
            // progress bar, and no claim that nothing matched.
            if (rows.isEmpty()) {
                error = QStringLiteral("No matching students in this school.");
            }
        }
    }
    m_listProgress->setVisible(loading);
    m_resultsMessage->setText(error);
    m_resultsMessage->setVisible(!error.isEmpty());
    for (int i = 0; i < rows.size(); ++i) {
        auto *item = new QListWidgetItem(rows[i].second + QLatin1Char('\n') + subtitles[i], m_results);
        item->setData(Qt::UserRole, rows[i].first);
        item->setData(Qt::UserRole + 1, rows[i].second);
        // Clearing the list also dropped its highlight, so the chosen person is marked again.
        // Selecting from code does not emit itemActivated, so this starts no new read.
        if (m_state->selectedId && *m_state->selectedId == rows[i].first) {
            item->setSelected(true);
        }
    }
    m_results->setVisible(!rows.isEmpty());
}

// The chip shows the picked name at once, and loadStudent() replaces it with the full name from
// the record when the read succeeds.
void CertificateGeneratorScreen::selectStudent(const QString &id, const QString &name)
{
    m_state->selectedId = id;
    m_state->selectedName = name;
    updateSelection();
    loadStudent(id);
}

// Reads the full record and stores it in the state, then calls the optional continuation. The
// continuation runs after a failed read too: generate() depends on that, since its next step is
// also what opens the preview and enables the button again.
void CertificateGeneratorScreen::loadStudent(const QString &id, std::function<void()> then)
{
    m_state->studentLoading = true;
    updateSelection();
    auto repository = m_container.read(students::studentRepositoryProvider);
    QPointer<CertificateGeneratorScreen> self(this);
    // A lambda without captures again, so the repository pointer and the id live in the
    // coroutine's frame until the read is done.
    auto task = [](std::shared_ptr<students::StudentRepository> repo, QString id) -> QCoro::Task<Result<students::Student>> {
        co_return co_await repo->getStudentById(id);
    };
    fireAndForget(task(repository, id), QStringLiteral("CertificateGenerator"), this,
                  [self, then = std::move(then)](const Result<students::Student> &loaded) {
                      if (!self) {
                          return;
                      }
                      self->m_state->studentLoading = false;
                      if (loaded) {
                          self->m_state->student = *loaded;
                          // Id and name are replaced by the record's own, which matters when the
                          // page was opened with only an id and showed that as the name.
                          self->m_state->selectedId = loaded->id;
                          self->m_state->selectedName = loaded->fullName();
                      } else {
                          // The record is dropped but the selected id stays, so the preview can
                          // still try to read the student by that id.
                          self->m_state->student.reset();
                          presentation::Toast::show(self, QStringLiteral("Could not load student: ")
                                                              + loaded.error().message(),
                                                    presentation::ToastKind::error, 4000);
                      }
                      self->updateSelection();
                      // Comes last, because the continuation reads the record stored above and may
                      // navigate to another page.
                      if (then) {
                          then();
                      }
                  });
}

// Redraws the chip, the progress bar and the student card from the state and changes nothing in
// it, so it can be called after any change. The card appears only for a transfer certificate whose
// student record has been read.
void CertificateGeneratorScreen::updateSelection()
{
    m_selectedChip->setVisible(m_state->selectedName.has_value());
    m_selectedChip->setText(QStringLiteral("Selected: ") + m_state->selectedName.value_or(QString())
                            + QStringLiteral("  ✕"));
    m_studentProgress->setVisible(m_state->studentLoading);
    const bool showCard = isTransferKind(m_options.type) && m_state->student.has_value();
    m_studentCard->setVisible(showCard);
    // Emptied before the early return, so a hidden card does not keep the rows of the student
    // shown before.
    certClearLayout(m_studentCardLayout);
    if (!showCard) {
        return;
    }
    auto *title = new QLabel(QStringLiteral("From the student's record"), m_studentCard);
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    m_studentCardLayout->addWidget(title);
    auto *grid = new QGridLayout;
    const auto &palette = theme::AppTheme::current();
    int row = 0;
    // The rows are named again on each call. When the class or section list arrives later, calling
    // this method once more is enough to replace the ids with names.
    for (const CertificateRow &r : certNamedRows(m_container, autoFilledStudentRows(*m_state->student))) {
        auto *label = new QLabel(r.label, m_studentCard);
        label->setFixedWidth(140);
        label->setStyleSheet(QStringLiteral("color: %1").arg(theme::AppTheme::css(palette.onSurfaceVariant)));
        auto *value = new QLabel(r.value, m_studentCard);
        value->setWordWrap(true);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    m_studentCardLayout->addLayout(grid);
}

// Takes a snapshot of the state and the typed fields for the preview. It is called at the moment
// of navigation, after the transfer step, so that a number stored by that step is included.
CertificateRequest CertificateGeneratorScreen::buildRequest() const
{
    CertificateRequest request;
    request.type = m_options.type;
    request.personId = m_state->selectedId;
    request.personName = m_state->selectedName;
    request.schoolId = certSchoolId(m_container);
    // Cuts off the prefix that refreshSession() writes and keeps the rest: "Academic session: —"
    // gives "—".
    const QString session = m_sessionLabel->text().mid(QStringLiteral("Academic session: ").size());
    request.session = session;
    // An empty box gives an empty string here and not nullopt, unlike the two filters. The
    // transfer fields below behave in the same way.
    request.remarks = m_remarks->toPlainText().trimmed();
    request.bulk = m_options.bulk;
    request.classFilter = m_state->classFilter;
    request.sectionFilter = m_state->sectionFilter;
    // Stands for the whole group of transfer fields, which buildUi() creates together; for other
    // kinds their values stay absent.
    if (m_leavingDate) {
        if (const auto date = m_leavingDate->value()) {
            // The ISO form does not depend on the user's locale. The document shows its dates as
            // dd/MM/yyyy, so this text is not what appears on the page.
            request.leavingDate = date->toString(Qt::ISODate);
        }
        if (const auto date = m_issueDate->value()) {
            request.issueDate = date->toString(Qt::ISODate);
        }
        request.reasonLeaving = m_reason->text().trimmed();
        request.conduct = m_conduct->text().trimmed();
        request.workingDays = m_workingDays->text().trimmed();
        request.attendance = m_attendance->text().trimmed();
        request.result = m_result->text().trimmed();
    }
    request.student = m_state->student;
    if (m_state->student) {
        // Looked up by the record's own id, the same kind of key under which generate() files the
        // number. When nothing is filed, tcNumber stays absent and the preview looks for an
        // earlier transfer itself.
        if (auto stored = m_state->transferred.constFind(m_state->student->id); stored != m_state->transferred.cend()) {
            request.tcNumber = *stored;
        }
    }
    return request;
}

// Checks the input, reads the student if needed, makes or finds the transfer, and opens the
// preview. The steps are chained as callbacks: loadStudent() calls handOff, and handOff calls
// openPreview. From the point where m_busy is set, each way out has to clear it and enable the
// button again, as openPreview and the failure branch do; a new exit without this would leave the
// button dead.
void CertificateGeneratorScreen::generate()
{
    if (m_busy) {
        return;
    }
    const bool transfer = isTransferKind(m_options.type);
    // Bulk mode may go on without a chosen person.
    if (!m_state->selectedId && !m_options.bulk) {
        presentation::Toast::show(this, isStaffKind(m_options.type) ? QStringLiteral("Select a teacher or staff member")
                                                                   : QStringLiteral("Select a student"),
                                  presentation::ToastKind::error, 4000);
        return;
    }
    // A leaving or issue date typed wrong is mended before the certificate is made.
    if (m_leavingDate) {
        // The result goes into a variable so that both checks run. Joined directly in one
        // condition, a wrong leaving date would skip the check of the issue date, and the user
        // would learn of the two mistakes one after the other.
        const bool leavingRead = m_leavingDate->checkEntry();
        if (!m_issueDate->checkEntry() || !leavingRead) {
            return;
        }
    }
    QPointer<CertificateGeneratorScreen> self(this);
    // Frees the button before leaving, so the generator can be used again when the user comes
    // back. The request is built here and not earlier, because the transfer step may have added a
    // number by now.
    auto openPreview = [self] {
        if (self) {
            self->m_busy = false;
            self->m_generate->setEnabled(true);
            self->m_navigation.pushWithExtra(kCertPreviewRoute, self->buildRequest());
        }
    };
    // The step between "student read" and "preview". It may run at once or after a read, so it
    // looks at the state anew and does not rely on values from the time of the click.
    auto handOff = [self, openPreview] {
        if (!self) {
            return;
        }
        auto &state = *self->m_state;
        // The transfer step needs a transfer certificate, a selection, a loaded record and a
        // student not yet filed in transferred. Otherwise the preview opens directly: for a
        // bonafide certificate, for a student whose record could not be read, or on a second press
        // for the same student.
        const bool known = isTransferKind(self->m_options.type) && state.selectedId && state.student
            && !state.transferred.contains(state.student->id);
        if (!known) {
            openPreview();
            return;
        }
        auto repository = self->m_container.read(students::studentLifecycleRepositoryProvider);
        const QString reason = transferHandOffReason(self->m_reason ? self->m_reason->text() : QString(),
                                                     self->m_remarks->toPlainText());
        // A student who left earlier keeps the number stored with that transfer and is not transferred again;
        // otherwise, with automatic archiving, the student is transferred now.
        auto task = [](std::shared_ptr<students::StudentLifecycleRepository> repo, students::Student student,
                       QString reason, bool autoArchive) -> QCoro::Task<Result<students::TransferRecord>> {
            // Looks for an earlier transfer before making one. The answer has two layers: the
            // result says whether the lookup worked, and the optional inside it says whether a
            // transfer was found, hence the double dereference below.
            const auto stored = co_await repo->latestTransfer(student.schoolId, student.id);
            if (!stored) {
                // Without a transfer to make, the preview still opens, with the number worked out there.
                if (!autoArchive) {
                    co_return students::TransferRecord {};
                }
                // With automatic archiving, a failed lookup stops everything. Going on without
                // knowing whether a transfer exists could transfer the same student twice.
                co_return fail(stored.error());
            }
            if (*stored) {
                co_return **stored;
            }
            // An empty record means "no transfer and none wanted". The callback recognises it by
            // its empty number and files nothing.
            if (!autoArchive) {
                co_return students::TransferRecord {};
            }
            co_return co_await repo->transferOrWithdraw(student, QStringLiteral("transfer"), reason);
        };
        // The student is copied into the coroutine, so picking someone else while the transfer is
        // running does not change who is transferred.
        fireAndForget(task(repository, *state.student, reason, self->m_options.autoArchive),
                      QStringLiteral("CertificateGenerator"), self.data(),
                      [self, openPreview](const Result<students::TransferRecord> &outcome) {
                          if (!self) {
                              return;
                          }
                          // The page stays open with its input and the button is enabled again, so
                          // the user can retry. The preview is not opened.
                          if (!outcome) {
                              self->m_busy = false;
                              self->m_generate->setEnabled(true);
                              presentation::Toast::show(self, QStringLiteral("Transfer failed: ") + outcome.error().message(),
                                                        presentation::ToastKind::error, 4000);
                              return;
                          }
                          // A number is present for a new transfer and for one found from earlier.
                          // It is filed before openPreview() runs, because buildRequest() picks it
                          // up from there. The cached student reads are then dropped, since a
                          // transfer may have changed what the lists should show.
                          if (!outcome->tcNumber.isEmpty()) {
                              self->m_state->transferred.insert(outcome->studentId, outcome->tcNumber);
                              students::invalidateStudentReads(self->m_container);
                          }
                          openPreview();
                      });
    };
    // Set before the steps start, as handOff can finish at once and clear the flag within the
    // call. Set afterwards, the flag would stay on and block the next press.
    m_busy = true;
    m_generate->setEnabled(false);
    // Only a transfer certificate has to wait for the record, because the transfer is made from
    // it. For other kinds the preview reads the student by id if the request carries none.
    if (transfer && !m_state->student && m_state->selectedId) {
        loadStudent(*m_state->selectedId, handOff);
    } else {
        handOff();
    }
}

// ---- preview ----

CertificateRequest certificateRequestFromNavigation(const std::any &extra,
                                                    const std::function<QString(const QString &)> &argument)
{
    // Tries three sources in order: a complete request from the generator, a bare kind, and then
    // the arguments of the location. The pointer form of any_cast gives null on another type and
    // does not throw, so an empty extra simply falls through.
    if (const auto *request = std::any_cast<CertificateRequest>(&extra)) {
        return *request;
    }
    CertificateRequest request;
    if (const auto *type = std::any_cast<CertificateType>(&extra)) {
        request.type = *type;
        return request;
    }
    request.type = certificateTypeFromName(argument(QStringLiteral("type")));
    auto text = [&](const char *key) -> std::optional<QString> {
        // A null string becomes nullopt, while an empty but non-null one is kept as an empty text.
        const QString value = argument(QString::fromLatin1(key));
        return value.isNull() ? std::nullopt : std::optional<QString>(value);
    };
    // Bulk mode, the filters, the student record and the certificate number are not taken from the
    // location. The preview finds the last two by personId.
    request.personId = text("personId");
    request.schoolId = text("schoolId");
    request.personName = text("personName");
    request.session = text("session");
    request.remarks = text("remarks");
    request.leavingDate = text("leavingDate");
    request.issueDate = text("issueDate");
    request.reasonLeaving = text("reasonLeaving");
    request.conduct = text("conduct");
    request.workingDays = text("workingDays");
    request.attendance = text("attendance");
    request.result = text("result");
    return request;
}

// Sets up the action panel and a waiting sheet, and leaves the reading to load(). The student is
// copied from m_request and not from the parameter, which has been moved from by then; this needs
// m_request to be declared before m_student in the class.
CertificatePreviewScreen::CertificatePreviewScreen(providers::ProviderContainer &container,
                                                   CertificateNavigation navigation, CertificateRequest request,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_request(std::move(request))
    , m_student(m_request.student)
{
    setObjectName(QStringLiteral("certificatePreviewScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, certificateTypeLabel(m_request.type));
    auto *body = new QWidget(frame);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    auto *panel = new presentation::VeltraCard(body);
    panel->setFixedWidth(240);
    auto *panelLayout = new QVBoxLayout(panel->body());
    panelLayout->addWidget(certHeading(QStringLiteral("Actions"), panel));
    // Returns the button so that a caller can still set properties on it, as the print button does
    // to become the primary one.
    auto addButton = [&](const QString &label, const QString &name, std::function<void()> action) {
        auto *button = new QPushButton(label, panel);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, std::move(action));
        panelLayout->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("Print Now"), QStringLiteral("certificatePrint"), [this] { printNow(); })
        ->setProperty("kind", QStringLiteral("primary"));
    auto *divider = new QFrame(panel);
    divider->setFrameShape(QFrame::HLine);
    panelLayout->addWidget(divider);
    panelLayout->addWidget(certHeading(QStringLiteral("Certificate Actions"), panel));
    addButton(QStringLiteral("PDF Export"), QStringLiteral("certificatePdfExport"), [this] { exportPdf(); });
    addButton(QStringLiteral("Email Certificate"), QStringLiteral("certificateEmail"), [this] {
        m_navigation.push(QStringLiteral("/dashboard/communications/compose?channel=email&category=certificate"));
    });
    addButton(QStringLiteral("School Logo Upload"), QStringLiteral("certificateLogo"),
              [this] { m_navigation.push(QStringLiteral("/dashboard/settings")); });
    addButton(QStringLiteral("Digital Signature Image"), QStringLiteral("certificateSignature"),
              [this] { m_navigation.push(QStringLiteral("/dashboard/settings")); });
    panelLayout->addStretch();
    row->addWidget(panel, 0, Qt::AlignTop);

    m_sheetHolder = new QWidget(body);
    m_sheetLayout = new QVBoxLayout(m_sheetHolder);
    m_sheetLayout->setContentsMargins(0, 0, 0, 0);
    // Stands in until the first render(), which empties this layout and so removes the spinner
    // together with the stretch.
    auto *spinner = new QProgressBar(m_sheetHolder);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    m_sheetLayout->addWidget(spinner);
    m_sheetLayout->addStretch();
    row->addWidget(certScroll(m_sheetHolder, body), 1);
    frame->setBody(body);

    QPointer<CertificatePreviewScreen> self(this);
    // Started from the event loop, after the constructor has finished, so the spinner page is in
    // place before any repository is asked.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->load();
        }
    });
}

CertificatePreviewScreen::~CertificatePreviewScreen() = default;

// Collects the student, the school and the stored transfer number as far as the request lacks
// them, then renders the page. render() runs whatever the reads gave, so a failed read leaves gaps
// in the page and not an endless spinner.
void CertificatePreviewScreen::load()
{
    // The school named in the request goes first and an empty id counts as none; the session's
    // school is the fallback.
    const std::optional<QString> schoolId = m_request.schoolId && !m_request.schoolId->isEmpty()
        ? m_request.schoolId
        : certSchoolId(m_container);
    // A record that came with the request is not read again. For staff kinds the id belongs to a
    // teacher or staff member, so it must not be looked up among the students.
    const bool readStudent = !m_student && m_request.personId && !m_request.personId->isEmpty()
        && isStudentKind(m_request.type);
    // A repository that cannot be had leaves its part of the page empty.
    std::shared_ptr<students::StudentRepository> studentRepo;
    std::shared_ptr<structure::SchoolRepository> schoolRepo;
    // Each repository has its own try block, so that one that cannot be had does not take the
    // other with it.
    try {
        studentRepo = m_container.read(students::studentRepositoryProvider);
    } catch (const std::exception &) {
    }
    try {
        schoolRepo = m_container.read(structure::schoolRepositoryProvider);
    } catch (const std::exception &) {
    }
    // A transfer certificate opened without a number shows the one stored with the student's earlier transfer.
    std::shared_ptr<students::StudentLifecycleRepository> lifecycleRepo;
    // The pointer stays null unless a number is wanted and can be looked up; the coroutine takes
    // null as the sign to skip that step.
    if (isTransferKind(m_request.type) && !m_request.tcNumber && m_request.personId && !m_request.personId->isEmpty()) {
        try {
            lifecycleRepo = m_container.read(students::studentLifecycleRepositoryProvider);
        } catch (const std::exception &) {
        }
    }
    struct Loaded
    {
        std::optional<students::Student> student;
        std::optional<structure::School> school;
        std::optional<QString> tcNumber;
    };
    // The two ids have separate jobs. personId is set only when the student still has to be read,
    // while transferOf is the person whose stored number is wanted. With a student already in the
    // request, the first is nullopt and the second is still given.
    auto task = [](std::shared_ptr<students::StudentRepository> students, std::shared_ptr<structure::SchoolRepository> schools,
                   std::shared_ptr<students::StudentLifecycleRepository> lifecycle, std::optional<QString> personId,
                   std::optional<QString> transferOf, std::optional<QString> schoolId) -> QCoro::Task<Loaded> {
        Loaded loaded;
        // The three reads run one after the other, each in its own try block, so an exception in
        // one leaves the results of the others usable.
        try {
            if (lifecycle && transferOf && schoolId) {
                if (auto stored = co_await lifecycle->latestTransfer(*schoolId, *transferOf); stored && *stored) {
                    loaded.tcNumber = (*stored)->tcNumber;
                }
            }
        } catch (const std::exception &) {
        }
        try {
            if (personId && students) {
                if (auto s = co_await students->getStudentById(*personId)) {
                    loaded.student = *s;
                }
            }
        } catch (const std::exception &) {
        }
        try {
            if (schoolId && !schoolId->isEmpty() && schools) {
                if (auto s = co_await schools->getSchoolById(*schoolId)) {
                    loaded.school = *s;
                }
            }
        } catch (const std::exception &) {
        }
        co_return loaded;
    };
    QPointer<CertificatePreviewScreen> self(this);
    fireAndForget(task(studentRepo, schoolRepo, lifecycleRepo, readStudent ? m_request.personId : std::nullopt,
                       m_request.personId, schoolId),
                  QStringLiteral("CertificatePreview"), this, [self](const Loaded &loaded) {
                      if (!self) {
                          return;
                      }
                      // Replaced only when a record was actually read, so the student that came
                      // with the request is not lost.
                      if (loaded.student) {
                          self->m_student = loaded.student;
                      }
                      if (loaded.school) {
                          self->m_school = std::make_unique<structure::School>(*loaded.school);
                          if (loaded.school->logoUrl && !loaded.school->logoUrl->trimmed().isEmpty()) {
                              // Only starts the download. Its answer comes through the event loop,
                              // so the page is first rendered with the icon and once more when the
                              // picture has arrived.
                              self->fetchLogo(loaded.school->logoUrl->trimmed());
                          }
                      }
                      // A number that came with the request wins over the stored one.
                      if (loaded.tcNumber && !self->m_request.tcNumber) {
                          self->m_request.tcNumber = loaded.tcNumber;
                      }
                      self->render();
                  });
}

// Loads the school's logo in the background. An invalid address, a network error or data that is
// no picture leave m_logo as it is, and the page keeps its icon.
void CertificatePreviewScreen::fetchLogo(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid()) {
        return;
    }
    // Made for this one download. As a child of the screen it goes away with it if the page is
    // closed early; otherwise the finished handler releases it.
    auto *manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // A slow or unreachable logo server must not hold the page: after the time limit the icon stays.
    request.setTransferTimeout(kCertificateLogoTimeoutMs);
    m_logoPending = true;
    QNetworkReply *reply = manager->get(request);
    // The signal also comes after an error or a timeout, so m_logoPending is cleared in those
    // cases too. With the screen as context, the connection ends when the screen is destroyed,
    // which makes the use of this valid. Both objects go through deleteLater(), because the
    // handler runs inside the reply's own signal.
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager] {
        reply->deleteLater();
        manager->deleteLater();
        m_logoPending = false;
        QPixmap pixmap;
        if (reply->error() == QNetworkReply::NoError && pixmap.loadFromData(reply->readAll())) {
            m_logo = std::make_unique<QPixmap>(std::move(pixmap));
            render();
        }
    });
}

// Builds the document and a new sheet from the request, the student and the school. It runs at the
// end of load() and again when a logo arrives, so it has to replace whatever the holder contains.
// The sheet shows only values from m_document, which printing and export use as well; a value
// changed just in the widgets would be missing from those.
void CertificatePreviewScreen::render()
{
    const std::optional<structure::School> school = m_school ? std::optional(*m_school) : std::nullopt;
    m_document = buildCertificateDocument(m_request, m_student, school, certSignedInName(m_container),
                                          Clock::instance().now());
    // Opens the way for printing and export, and therefore comes after m_document has been filled.
    m_loading = false;
    // Removes the spinner or the earlier sheet at once, so two sheets are not shown together. An
    // item that is a stretch has no widget, and deleting the null pointer does nothing.
    while (QLayoutItem *item = m_sheetLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool transfer = isTransferKind(m_document.type);
    auto *sheet = new CertificateSheet(transfer, m_sheetHolder);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(36, 28, 36, 28);
    column->setSpacing(4);
    const CertificateDocument &d = m_document;
    auto *header = new QHBoxLayout;
    QLabel *logo = nullptr;
    if (m_logo) {
        logo = new QLabel(sheet);
        logo->setFixedSize(48, 48);
        logo->setAlignment(Qt::AlignCenter);
        // Scaled from the full-size picture on each render, so repeated renders do not blur it.
        // The proportions are kept: a 200 by 100 logo becomes 48 by 24, centred in the square
        // label.
        logo->setPixmap(m_logo->scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        logo = presentation::KitIcons::label(presentation::icons::kSchool, 48, theme::AppTheme::lightTheme().primary,
                                             sheet);
    }
    logo->setObjectName(QStringLiteral("certificateLogo"));
    header->addWidget(logo, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->addWidget(certSheetLabel(d.school.name, sheet, 20, true, Qt::AlignHCenter));
    // Empty lines are skipped, so a school without, say, a board entry leaves no gap in the
    // header.
    for (const QString &line : {d.school.address, d.school.contact, d.school.board}) {
        if (!line.isEmpty()) {
            lines->addWidget(certSheetLabel(line, sheet, 11, false, Qt::AlignHCenter));
        }
    }
    header->addLayout(lines, 1);
    if (transfer) {
        auto *numberBox = certSheetLabel(d.number, sheet, 9, false, Qt::AlignCenter);
        numberBox->setObjectName(QStringLiteral("certificateNumberBox"));
        numberBox->setFixedSize(104, 56);
        numberBox->setFrameShape(QFrame::Box);
        header->addWidget(numberBox, 0, Qt::AlignTop);
    }
    column->addLayout(header);
    auto *rule = new QFrame(sheet);
    rule->setFrameShape(QFrame::HLine);
    column->addWidget(rule);
    if (transfer) {
        column->addWidget(certSheetLabel(QStringLiteral("TRANSFER CERTIFICATE"), sheet, 18, true, Qt::AlignHCenter));
        auto *meta = new QHBoxLayout;
        meta->addWidget(certSheetLabel(QStringLiteral("TC No: ") + d.number, sheet, 12, true));
        meta->addWidget(certSheetLabel(QStringLiteral("Issue Date: ") + d.issueDate, sheet, 12, true, Qt::AlignRight));
        column->addLayout(meta);
        auto *grid = new QGridLayout;
        grid->setVerticalSpacing(3);
        int r = 0;
        for (const CertificateRow &row : d.rows) {
            auto *label = certSheetLabel(row.label, sheet, 12, true);
            // One width for all labels keeps the colons of the second column in line.
            label->setFixedWidth(230);
            grid->addWidget(label, r, 0, Qt::AlignTop);
            grid->addWidget(certSheetLabel(QStringLiteral(":  ") + row.value, sheet, 12), r, 1, Qt::AlignTop);
            ++r;
        }
        column->addLayout(grid);
        column->addSpacing(8);
        column->addWidget(certSheetLabel(QStringLiteral("Certified that the above information is correct as per school records."), sheet));
        auto *blocks = new QHBoxLayout;
        // Room for the seal the office stamps and the principal's own signature: nothing printed claims a seal,
        // a code or a signature the page does not carry.
        blocks->addStretch(2);
        // The tags make QLabel treat this text as rich text, so the principal's name has to be
        // escaped: a "<" in it becomes "&lt;" and is shown as typed. Without that, part of the
        // name could be read as a tag and vanish.
        blocks->addWidget(certSheetLabel(QStringLiteral("<br>________________<br><b>%1</b><br>Principal Signature")
                                             .arg(d.school.principal.toHtmlEscaped()),
                                         sheet, 11, false, Qt::AlignCenter),
                          1);
        column->addLayout(blocks);
        column->addStretch();
        column->addWidget(certSheetLabel(QStringLiteral("Certificate No: ") + d.number + QStringLiteral("  ·  Generated: ")
                                             + d.issueDate + QStringLiteral("  ·  By: ") + d.generatedBy,
                                         sheet, 10, false, Qt::AlignHCenter));
    } else {
        column->addSpacing(24);
        // The heading is made from the label, so "Fee Certificate" is shown as "FEE CERTIFICATE"
        // and needs no text of its own.
        column->addWidget(certSheetLabel(certificateTypeLabel(d.type).toUpper(), sheet, 18, true, Qt::AlignHCenter));
        column->addSpacing(24);
        auto *sentence = certSheetLabel(d.sentence, sheet, 14, false, Qt::AlignJustify);
        sentence->setObjectName(QStringLiteral("certificateSentence"));
        column->addWidget(sentence);
        column->addStretch();
    }
    m_sheetLayout->addWidget(sheet);
}

void CertificatePreviewScreen::printNow()
{
    // Until the first render() there is no finished document, so an early click does nothing.
    if (m_loading) {
        return;
    }
    auto printing = m_container.read(presentation::printingProvider);
    QPointer<CertificatePreviewScreen> self(this);
    fireAndForget(printCertificate(*printing, m_document), QStringLiteral("CertificatePreview"), this,
                  [self](const CertificateOutputResult &outcome) {
                      if (!self) {
                          return;
                      }
                      // An error is tested before success, and an outcome with neither shows no
                      // message.
                      if (outcome.error) {
                          presentation::Toast::show(self, QStringLiteral("Print failed: ") + *outcome.error,
                                                    presentation::ToastKind::error, 4000);
                      } else if (outcome.done) {
                          presentation::Toast::show(self, QStringLiteral("Print dialog opened (AirPrint / Wi‑Fi / USB / network)"),
                                                    presentation::ToastKind::success);
                      }
                  });
}

// Works like printNow(), with the file dialogs in place of the printer: the same wait for the
// first render, the same document and the same three outcomes.
void CertificatePreviewScreen::exportPdf()
{
    if (m_loading) {
        return;
    }
    auto dialogs = m_container.read(presentation::fileDialogsProvider);
    QPointer<CertificatePreviewScreen> self(this);
    fireAndForget(exportCertificatePdf(*dialogs, m_document), QStringLiteral("CertificatePreview"), this,
                  [self](const CertificateOutputResult &outcome) {
                      if (!self) {
                          return;
                      }
                      if (outcome.error) {
                          presentation::Toast::show(self, QStringLiteral("PDF export failed: ") + *outcome.error,
                                                    presentation::ToastKind::error, 4000);
                      } else if (outcome.done) {
                          presentation::Toast::show(self, QStringLiteral("PDF ready — save or share from the system dialog."),
                                                    presentation::ToastKind::success);
                      }
                  });
}

} // namespace veltra::certificates
