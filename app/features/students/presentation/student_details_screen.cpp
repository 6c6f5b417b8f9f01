/*
 * Shows one student as a photo column and a column of cards, side by side or stacked by width.
 * load() reads the record in the background: the first success builds the profile, later ones
 * refresh the texts, and a failure is shown only while no student is on the page. detailRows()
 * turns the record into flat rows that each carry a section title, and showDetails() groups them
 * into cards. showDetails() reads m_student, so that has to be set first. A change in the synced
 * student table starts a new load; a change in the class, section or session lists redraws the
 * rows alone.
 */
#include "features/students/presentation/student_details_screen.h"

#include "core/desktop/import/entity_extras_store.h"
#include "core/presentation/kit_icons.h"
#include "features/students/presentation/student_photo_loader.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/sync/synced_table_provider.h"
#include "core/theme/app_theme.h"
#include "features/students/presentation/student_column_registry.h"
#include "features/students/presentation/student_providers.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/safe_date.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>

namespace veltra::students {

using presentation::KitIcons;
namespace icons = presentation::icons;

namespace {

// Absent and stored-as-empty values both read N/A. Fields that are not optional skip this helper,
// so an empty one shows as a blank row.
QString detailsOrNa(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? *value : QStringLiteral("N/A");
}

QString detailsYesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// An invalid date is passed on as no date, so the formatter treats it as missing.
QString detailsDate(const QDateTime &date)
{
    return SafeDate::formatOrDash(date.isValid() ? std::optional<QDateTime>(date) : std::nullopt);
}

// The outcome of the read: the student, or the text shown instead.
struct StudentDetailsRead
{
    std::optional<Student> student;
    QString message;
};

// Folds the ways a read can end into one struct: an exception or an error result becomes a text,
// so the callback in load() has no errors of its own to handle. The arguments are held by value
// while the coroutine is suspended.
QCoro::Task<StudentDetailsRead> detailsRead(std::shared_ptr<StudentRepository> repository, QString id)
{
    StudentDetailsRead read;
    try {
        auto result = co_await repository->getStudentById(id);
        if (result) {
            read.student = *result;
        } else {
            read.message = result.error().message();
        }
    } catch (...) {
        read.message = QStringLiteral("Error loading student");
    }
    // Covers a read that gave neither a student nor a text. From here on one of the two is
    // present, so load() does not put up a blank message.
    if (!read.student && read.message.isEmpty()) {
        read.message = QStringLiteral("Not found");
    }
    co_return read;
}

} // namespace

// Rows of one section must be added together. showDetails() and sectionTitles() begin a new
// section whenever the title differs from the row before, so a row added out of place would make a
// second card with the same title.
std::vector<StudentDetailsScreen::DetailRow> StudentDetailsScreen::detailRows(const Student &s, const StructureNames &names)
{
    std::vector<DetailRow> rows;
    QString section;
    // The lambda sees section by reference: assigning a new title below moves the rows that follow
    // into the next group.
    const auto add = [&](const char *label, const QString &value) {
        rows.push_back({section, QString::fromLatin1(label), value});
    };
    // A class, section or session by the name the school gave it; one this desk does not hold (yet) is a
    // dash, never its id.
    const auto named = [](const QHash<QString, QString> &byId, const QString &id) {
        const QString name = byId.value(id);
        return name.isEmpty() ? QStringLiteral("—") : name;
    };
    const QString className = named(names.classes, s.classId);
    const QString sectionName = named(names.sections, s.sectionId);
    // One academic section: the class, section and roll number once each.
    section = QStringLiteral("Academic Details");
    // With the class named 5 and the section named A this reads "5 - A"; if only the section name
    // is not known, a dash takes the place of the A.
    add("Class & Section", className + QStringLiteral(" - ") + sectionName);
    add("Roll Number", detailsOrNa(s.rollNumber));
    add("Session", named(names.years, s.academicYearId));
    add("House", detailsOrNa(s.houseId));
    // Archived wins over the active flag, in the same order as the status column of the grid.
    add("Status", s.archived ? QStringLiteral("Archived") : (s.active ? QStringLiteral("Active") : QStringLiteral("Inactive")));
    add("Admission Date", detailsDate(s.admissionDate));
    add("PEN Number", detailsOrNa(s.penNumber));
    add("School Register Number (SR)", detailsOrNa(s.schoolRegisterNumber));
    add("NIC Number", detailsOrNa(s.nicNumber));
    section = QStringLiteral("Basic Information");
    add("Gender", s.gender);
    add("Date of Birth", detailsDate(s.dateOfBirth));
    add("Blood Group", detailsOrNa(s.bloodGroup));
    add("Aadhaar", detailsOrNa(s.aadhaarNumber));
    add("Religion", detailsOrNa(s.religion));
    add("Category", detailsOrNa(s.category));
    add("Caste", detailsOrNa(s.caste));
    section = QStringLiteral("Parents & Guardian");
    add("Father Name", s.fatherName);
    add("Mother Name", s.motherName);
    add("Guardian", detailsOrNa(s.guardianName));
    add("Mobile", s.mobile);
    add("Alt Mobile", detailsOrNa(s.alternateMobile));
    add("Email", detailsOrNa(s.email));
    section = QStringLiteral("Transport / Hostel");
    add("Transport", detailsYesNo(s.transportEnabled));
    add("Hostel", detailsYesNo(s.hostelEnabled));
    // Custom values are kept by student id in a store of their own, not in the Student. When there
    // are none, the section is left out and the catalogue is not built.
    const auto custom = desktop::EntityExtrasStore::instance().all(s.id);
    if (!custom.empty()) {
        // Fetched once before the loop, because byKey() builds a new map of the whole catalogue on
        // each call.
        const auto catalogue = StudentColumnRegistry::byKey();
        for (const auto &[key, value] : custom) {
            // A value whose key has no column is still listed, under the bare key.
            const auto column = catalogue.find(key);
            const QString text = desktop::EntityExtrasStore::valueText(value);
            rows.push_back({QStringLiteral("Custom Fields"), column != catalogue.end() ? column->second.label : key,
                            text.isEmpty() ? QStringLiteral("—") : text});
        }
    }
    section = QStringLiteral("Import / Audit Metadata");
    add("Created", SafeDate::formatOrDash(s.createdAt));
    add("Updated", SafeDate::formatOrDash(s.updatedAt));
    section = QStringLiteral("Address");
    add("Line 1", s.address);
    add("City/State", s.city + QStringLiteral(", ") + s.state);
    add("Pincode", s.pincode);
    section = QStringLiteral("Facilities");
    add("Transport Enabled", detailsYesNo(s.transportEnabled));
    add("Hostel Enabled", detailsYesNo(s.hostelEnabled));
    return rows;
}

StudentDetailsScreen::StudentDetailsScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                           QString studentId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_studentId(std::move(studentId))
{
    setObjectName(QStringLiteral("studentDetailsScreen"));
    buildUi();
    load();
    QPointer<StudentDetailsScreen> self(this);
    // A report that the student table has changed reads the record again, so the open page follows
    // it. The QPointer makes a report that comes after the screen is gone do nothing.
    m_follow = sync::followSyncedTable(m_container, database::LocalEntityType::student, [self] {
        if (self) {
            self->load();
        }
    });
}

void StudentDetailsScreen::load()
{
    QPointer<StudentDetailsScreen> self(this);
    std::shared_ptr<StudentRepository> repository;
    try {
        repository = m_container.read(studentRepositoryProvider);
    } catch (...) {
        // A student already on the page stays there when the repository cannot be had; the message
        // is only for a page with nothing to show.
        if (!m_student) {
            showMessage(QStringLiteral("Error loading student"));
        }
        return;
    }
    fireAndForget(detailsRead(repository, m_studentId), QStringLiteral("StudentDetails"), this,
                  [self](const StudentDetailsRead &read) {
                      if (!self) {
                          return;
                      }
                      // A student read for a page that already has one refreshes it in place; the
                      // first one goes to showStudent(). Without a student the message appears
                      // only if the page has none, so a failed reload changes nothing. The split
                      // matters because showStudent() puts a layout on the photo column, and Qt
                      // does not accept a second layout on the same widget.
                      if (read.student && self->m_student) {
                          // The page shown stays; its name and rows show the record as it now is.
                          self->m_student = *read.student;
                          self->m_frame->setTitle(read.student->fullName().trimmed());
                          // The label is found by the object name given in showStudent(), so the
                          // two names must change together.
                          if (auto *name = self->findChild<QLabel *>(QStringLiteral("studentDetailsName"))) {
                              name->setText(read.student->fullName());
                          }
                          self->showDetails();
                      } else if (read.student) {
                          self->showStudent(*read.student);
                      } else if (!self->m_student) {
                          self->showMessage(read.message);
                      }
                  });
}

StudentDetailsScreen::~StudentDetailsScreen() = default;

void StudentDetailsScreen::buildUi()
{
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Student Details"));
    m_stack = new QStackedWidget(m_frame);
    auto *loading = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new presentation::KitSpinner(28, loading), 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    // The order in which the three pages are added fixes their numbers: 0 loading, 1 message, 2
    // profile. state(), showMessage() and showStudent() use these numbers as they are. The first
    // page added is the current one, so the screen opens on the spinner.
    m_stack->addWidget(loading);

    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("studentDetailsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("studentDetailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_profile = new QWidget(scroll);
    m_profileLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_profile);
    m_profileLayout->setSpacing(24);
    // Has no layout yet; showStudent() gives it one together with its content.
    m_photoColumn = new QWidget(m_profile);
    m_photoColumn->setObjectName(QStringLiteral("studentDetailsPhotoColumn"));
    m_photoColumn->setMaximumWidth(250);
    m_detailsColumn = new QWidget(m_profile);
    m_detailsColumn->setObjectName(QStringLiteral("studentDetailsColumn"));
    m_detailsLayout = new QVBoxLayout(m_detailsColumn);
    m_detailsLayout->setContentsMargins(0, 0, 0, 0);
    m_detailsLayout->setSpacing(12);
    m_profileLayout->addWidget(m_photoColumn, 0, Qt::AlignTop);
    // Stretch 1 against 0 for the photo column gives the spare room to the details.
    m_profileLayout->addWidget(m_detailsColumn, 1);
    scroll->setWidget(m_profile);
    m_stack->addWidget(scroll);
    m_frame->setBody(m_stack);
}

// Taken from the page on view, so there is no separate state to keep in step with the stack.
QString StudentDetailsScreen::state() const
{
    switch (m_stack->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("message");
    default:
        return QStringLiteral("profile");
    }
}

// The label keeps its last text when another page is on view, so state() tells whether this text
// is showing.
QString StudentDetailsScreen::message() const
{
    return m_message->text();
}

// Section and label must both match exactly, and the first match wins. A row that is not found
// gives an empty string, as does any call before a student is shown, so an empty result does not
// prove that the row exists.
QString StudentDetailsScreen::value(const QString &section, const QString &label) const
{
    for (const DetailRow &row : m_rows) {
        if (row.section == section && row.label == label) {
            return row.value;
        }
    }
    return {};
}

// Drops a title only when it repeats the one before it: rows tagged A, A, B give A, B. This
// matches the cards on the page one for one.
QStringList StudentDetailsScreen::sectionTitles() const
{
    QStringList titles;
    for (const DetailRow &row : m_rows) {
        if (titles.isEmpty() || titles.last() != row.section) {
            titles << row.section;
        }
    }
    return titles;
}

// Reads the direction last applied to the layout, not the current width.
bool StudentDetailsScreen::isSideBySide() const
{
    return m_profileLayout->direction() == QBoxLayout::LeftToRight;
}

void StudentDetailsScreen::showMessage(const QString &text)
{
    m_message->setText(text);
    m_stack->setCurrentIndex(1);
}

// Builds the photo column and brings up the profile page. load() comes here only while m_student
// is empty, so it runs once per screen.
void StudentDetailsScreen::showStudent(const Student &student)
{
    const auto &theme = theme::AppTheme::current();
    m_frame->setTitle(student.fullName().trimmed());

    auto *photo = new QVBoxLayout(m_photoColumn);
    photo->setContentsMargins(0, 0, 0, 0);
    photo->setSpacing(8);
    auto *avatar = new QLabel(m_photoColumn);
    avatar->setObjectName(QStringLiteral("studentDetailsAvatar"));
    avatar->setAlignment(Qt::AlignCenter);
    // The radius of 60 below is half of this side, which makes the background a full circle. The
    // loaded photo is cut to 120 as well, so the three numbers belong together.
    avatar->setFixedSize(120, 120);
    // The placeholder until the photo has loaded (off the UI thread); an unreadable photo keeps it.
    m_hasPhoto = false;
    avatar->setPixmap(KitIcons::pixmap(icons::kPerson, theme.onSurfaceVariant, 72));
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 60px;")
                              .arg(theme::AppTheme::css(theme::AppTheme::withOpacity(theme.primary, 0.12))));
    const QString address = student.photoUrl.value_or(QString()).trimmed();
    if (!address.isEmpty()) {
        std::shared_ptr<StudentPhotoLoader> photos;
        // Without a loader the placeholder stays and the rest of the profile is still built.
        try {
            photos = m_container.read(studentPhotoLoaderProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[StudentDetails] no photos: ") + QString::fromUtf8(error.what());
        }
        if (photos) {
            QPointer<QLabel> target(avatar);
            // Used for the first try and again when the photo is ready. The captured loader
            // pointer keeps the loader alive as long as the connection; target turns null when the
            // avatar is gone. A null picture means there is nothing to draw, so the placeholder
            // stays.
            const auto show = [this, target, photos, address] {
                const QImage picture = photos->photo(address);
                if (!target || picture.isNull()) {
                    return;
                }
                // Takes away the tinted circle of the placeholder, which would otherwise remain
                // behind the photo.
                target->setStyleSheet(QString());
                target->setPixmap(StudentPhotoLoader::roundAvatar(picture, 120));
                m_hasPhoto = true;
            };
            // Connected before the first try, so that a photo that becomes ready during it is not
            // missed. The avatar is the context object: when it is destroyed the connection ends,
            // and with it the use of the captured screen. The signal names the address that is
            // ready, and others than this student's are passed over.
            connect(photos.get(), &StudentPhotoLoader::photoReady, avatar, [show, address](const QString &ready) {
                if (ready == address) {
                    show();
                }
            });
            // Shows the photo at once if the loader already has it; otherwise photoReady brings it
            // later.
            show();
        }
    }
    photo->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(student.fullName(), m_photoColumn);
    name->setObjectName(QStringLiteral("studentDetailsName"));
    name->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    photo->addWidget(name);
    auto *admission = new QLabel(student.admissionNumber, m_photoColumn);
    admission->setProperty("kitText", QStringLiteral("muted"));
    admission->setAlignment(Qt::AlignCenter);
    photo->addWidget(admission);
    // Both buttons lead to the same route and differ only in label and object name.
    for (const auto &[label, object] : {std::pair {"Show QR", "studentDetailsShowQr"}, std::pair {"ID Card", "studentDetailsIdCard"}}) {
        auto *button = new QPushButton(QString::fromLatin1(label), m_photoColumn);
        button->setObjectName(QString::fromLatin1(object));
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_navigation.go) {
                m_navigation.go(QStringLiteral("/dashboard/id-cards"));
            }
        });
        photo->addWidget(button);
    }
    photo->addStretch();

    // Set before showDetails(), which reads m_student without a check.
    m_student = student;
    showDetails();
    m_stack->setCurrentIndex(2);
    relayout();
    // The rows name the class, section and session: shown again when the structure arrives or changes.
    if (m_subscriptions.empty()) {
        QPointer<StudentDetailsScreen> self(this);
        const auto again = [self](const auto &, const auto &) {
            if (self && self->m_student) {
                self->showDetails();
            }
        };
        // A structure list that fails to load leaves the rows as they are, with dashes for the
        // names that are not known.
        const auto ignore = [](std::exception_ptr) {};
        m_subscriptions.push_back(m_container.listen(structure::classListProvider, again, {}, ignore));
        m_subscriptions.push_back(m_container.listen(structure::sectionListProvider, again, {}, ignore));
        m_subscriptions.push_back(m_container.listen(structure::academicYearListProvider, again, {}, ignore));
    }
}

// Collects the names held at this moment. A list that has not arrived leaves its map without
// entries, and detailRows() then shows dashes until a listener calls showDetails() again.
StudentDetailsScreen::StructureNames StudentDetailsScreen::structureNames() const
{
    StructureNames names;
    names.classes = structure::classNamesById(m_container);
    names.sections = structure::sectionNamesById(m_container);
    if (const auto years = m_container.read(structure::academicYearListProvider); years.valueOrPrevious()) {
        for (const auto &year : *years.valueOrPrevious()) {
            names.years.insert(year.id, year.name);
        }
    }
    return names;
}

void StudentDetailsScreen::showDetails()
{
    // takeAt() hands the item over to the caller, so it is deleted here. The cards are separate
    // objects and go through deleteLater(); the stretch at the end has no widget, only an item.
    // Without this loop each refresh would add a second set of cards.
    while (QLayoutItem *item = m_detailsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    // Kept as a member because value() and sectionTitles() answer from the rows on the page.
    m_rows = detailRows(*m_student, structureNames());
    QGridLayout *grid = nullptr;
    QString current;
    for (const DetailRow &row : m_rows) {
        // Opens a new card for the first row and at each change of title; the rows after it go
        // into the same grid until the title changes again.
        if (!grid || row.section != current) {
            current = row.section;
            auto *card = new presentation::VeltraCard(m_detailsColumn);
            card->setPadding(16);
            auto *box = new QVBoxLayout(card->body());
            box->setContentsMargins(0, 0, 0, 0);
            auto *title = new QLabel(row.section, card->body());
            title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
            box->addWidget(title);
            grid = new QGridLayout;
            grid->setColumnStretch(1, 1);
            grid->setHorizontalSpacing(16);
            box->addLayout(grid);
            m_detailsLayout->addWidget(card);
        }
        // A new QGridLayout already reports one row, so the first pair goes into row 1, the next
        // into row 2, and row 0 stays empty.
        const int at = grid->rowCount();
        // The grid already belongs to the card's body, so adding the two labels to it makes the
        // body their parent; they are then destroyed together with the card.
        auto *label = new QLabel(row.label, m_detailsColumn);
        label->setProperty("kitText", QStringLiteral("muted"));
        auto *value = new QLabel(row.value, m_detailsColumn);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        grid->addWidget(label, at, 0, Qt::AlignTop);
        grid->addWidget(value, at, 1);
    }
    // Takes up the height left over, so that the cards keep to the top.
    m_detailsLayout->addStretch();
}

void StudentDetailsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void StudentDetailsScreen::relayout()
{
    // A width of exactly kWideWidth counts as wide.
    const bool wide = width() >= kWideWidth;
    m_profileLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The alignment has to follow the direction: beside the details the photo column sits at the
    // top, above them it is centred.
    m_profileLayout->setAlignment(m_photoColumn, wide ? Qt::AlignTop : Qt::AlignHCenter);
}

} // namespace veltra::students
