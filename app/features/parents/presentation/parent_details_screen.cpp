/*
 * Shows one family's record and keeps it current while the page is open. A load reads the parent,
 * stores it in m_parent and rebuilds the profile; the same path runs again when a synchronisation
 * writes the parent table. The linked students are drawn as chips straight away, with names from
 * m_studentNames where known, and the remaining names are filled in once their lookup answers. The
 * link dialog searches students and hands the chosen id to linkStudent, which saves the parent and
 * redraws the chips. Answers can arrive after the page or dialog is closed, so the callbacks check
 * a QPointer before they touch either.
 */
#include "features/parents/presentation/parent_details_screen.h"

#include "core/sync/synced_table_provider.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/responsive.h"
#include "core/presentation/toast.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::parents {

using presentation::RecordInfoSection;

namespace {

// The outcome of one read, with three cases: the read threw, it gave no result, or it gave a
// Result that holds a parent or a failure.
struct ParentDetailsLoad
{
    std::optional<Result<Parent>> result;
    bool raised = false;
};

// Repository and id are taken by value, so the coroutine owns both while it is suspended, whatever
// happens to the screen. An exception becomes a flag, which lets the callback in load handle it
// like the other failures.
QCoro::Task<ParentDetailsLoad> parentDetailsLoad(std::shared_ptr<ParentRepository> repository, QString id)
{
    ParentDetailsLoad load;
    try {
        load.result = co_await repository->getParentById(id);
    } catch (...) {
        load.raised = true;
    }
    co_return load;
}

// Only an absent value reads "N/A"; a stored empty text is shown as it is.
QString parentDetailsOrNa(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("N/A");
}

} // namespace

ParentDetailsScreen::ParentDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                         QString parentId, QWidget *parent)
    : RecordDetailsScreen(std::move(navigation), QStringLiteral("parent"), QStringLiteral("Parent Details"),
                          std::move(parentId), parent)
    , m_container(container)
{
    // The first read starts here, and the subscription below repeats it after later writes to the
    // table.
    load();
    QPointer<ParentDetailsScreen> self(this);
    m_follow = sync::followSyncedTable(m_container, database::LocalEntityType::parent, [self] {
        if (self) {
            self->load();
        }
    });
}

ParentDetailsScreen::~ParentDetailsScreen() = default;

void ParentDetailsScreen::loadFailed(const QString &text)
{
    // A record already shown stays (a re-read that failed, offline say); the first read says why it cannot.
    if (!m_parent) {
        showFailure(text);
    }
}

// Runs for the first read and for every repeat. A success replaces the shown record; a failure
// goes to loadFailed, which decides by m_parent whether to show it.
void ParentDetailsScreen::load()
{
    QPointer<ParentDetailsScreen> self(this);
    fireAndForget(parentDetailsLoad(m_container.read(parentRepositoryProvider), m_recordId),
                  QStringLiteral("ParentDetails"), this, [self](const ParentDetailsLoad &load) {
                      if (!self) {
                          return;
                      }
                      // The flag is tested first, because a read that threw also leaves the result
                      // empty and would otherwise show as "Not found".
                      if (load.raised) {
                          self->loadFailed(QStringLiteral("Error loading parent"));
                      } else if (!load.result) {
                          self->loadFailed(QStringLiteral("Not found"));
                      } else if (!*load.result) {
                          self->loadFailed(load.result->error().message());
                      } else {
                          // The first star opens the optional, the second the Result; both were
                          // checked in the branches above.
                          self->m_parent = **load.result;
                          self->showParent();
                      }
                  });
}

// Builds the whole profile from m_parent, so m_parent must be set before the call. It runs after
// each successful load, and m_noStudents and m_chips are then pointed at the newly made widgets.
void ParentDetailsScreen::showParent()
{
    const Parent &p = *m_parent;
    // Read once, so the profile head and the document section below follow the same permission.
    const bool canUpload = m_container.read(parentDocumentUploadAllowedProvider);
    const QString names = p.namesText();
    beginProfile(names, QString(), canUpload, QStringLiteral("Parent"),
                 p.primaryContactNumber.trimmed().isEmpty() ? QString()
                                                           : QStringLiteral("Contact: ") + p.primaryContactNumber.trimmed(),
                 QStringLiteral("parentDetailsParentId"));

    // Father and mother get the same four rows. The name is a plain text and is shown even when
    // empty, while the three optional values fall back to "N/A".
    const auto person = [this](const QString &title, const QString &name, const std::optional<QString> &occupation,
                               const std::optional<QString> &mobile, const std::optional<QString> &email) {
        addSection(title, {{QStringLiteral("Name"), name},
                           {QStringLiteral("Occupation"), parentDetailsOrNa(occupation)},
                           {QStringLiteral("Mobile"), parentDetailsOrNa(mobile)},
                           {QStringLiteral("Email"), parentDetailsOrNa(email)}});
    };
    person(QStringLiteral("Father Info"), p.fatherName, p.fatherOccupation, p.fatherMobile, p.fatherEmail);
    person(QStringLiteral("Mother Info"), p.motherName, p.motherOccupation, p.motherMobile, p.motherEmail);

    addSection(QStringLiteral("Primary / Emergency Contact"),
               {{QStringLiteral("Contact Name"), parentDetailsOrNa(p.primaryContactName)},
                {QStringLiteral("Contact Number"), p.primaryContactNumber}});
    addSection(QStringLiteral("Address"), {{QStringLiteral("Details"), addressLine(p.address, p.city, p.state, p.pincode)}});

    RecordInfoSection *students = addSection(QStringLiteral("Linked Students"));
    m_noStudents = students->addLine(QStringLiteral("No students linked yet."));
    m_noStudents->setObjectName(QStringLiteral("parentNoStudents"));
    m_chips = new QWidget(students);
    m_chips->setObjectName(QStringLiteral("parentLinkedStudents"));
    // The layout belongs to m_chips and is fetched again through m_chips->layout() when chips are
    // added.
    new presentation::FlowLayout(m_chips, 6, 6);
    students->addWidget(m_chips);
    auto *linkRow = new QWidget(students);
    auto *linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 4, 0, 0);
    auto *link = new QPushButton(QStringLiteral("Link Student"), linkRow);
    link->setObjectName(QStringLiteral("parentLinkStudent"));
    connect(link, &QPushButton::clicked, this, [this] { openLinkDialog(); });
    linkLayout->addWidget(link);
    linkLayout->addStretch();
    students->addWidget(linkRow);
    // Has to come after the empty-list line and the chip area are created, since it switches the
    // visibility of both.
    showLinkedStudents();

    addDocuments({{"Aadhaar Card", "AadhaarCard"},
                  {"ID Proof", "IdProof"},
                  {"Address Proof", "AddressProof"},
                  {"Family Documents", "FamilyDocuments"}},
                 QStringLiteral("Parent"), canUpload);
    finishProfile();
}

namespace {

// "Asha Verma (ADM-042)".
QString parentStudentText(const students::Student &student)
{
    const QString name = student.fullName().simplified();
    return student.admissionNumber.isEmpty() ? name : name + QStringLiteral(" (") + student.admissionNumber + QLatin1Char(')');
}

// Looks the students up one after another. An id whose lookup fails is left out of the answer, and
// the caller recognises it by its absence.
QCoro::Task<QHash<QString, QString>> parentStudentNames(std::shared_ptr<students::StudentRepository> repository,
                                                       QStringList ids)
{
    QHash<QString, QString> names;
    for (const QString &id : ids) {
        const auto student = co_await repository->getStudentById(id);
        if (student) {
            names.insert(id, parentStudentText(*student));
        }
    }
    co_return names;
}

} // namespace

// Reads the texts from the chips themselves, so a name still being looked up appears as "…".
// Before the profile is built the list is empty.
QStringList ParentDetailsScreen::linkedStudentTexts() const
{
    QStringList out;
    if (m_chips) {
        for (auto *chip : m_chips->findChildren<QLabel *>(QStringLiteral("parentStudentChip"))) {
            out << chip->text();
        }
    }
    return out;
}

// Redraws the chips from m_parent, both after a load and after a link. Names already in
// m_studentNames appear at once; only the others are looked up.
void ParentDetailsScreen::showLinkedStudents()
{
    if (!m_parent || !m_chips) {
        return;
    }
    // The old chips are deleted at once and not with deleteLater, so the search by object name
    // further down finds only the new ones.
    for (auto *chip : m_chips->findChildren<QLabel *>(QStringLiteral("parentStudentChip"))) {
        delete chip;
    }
    const QStringList ids = m_parent->linkedStudentIds;
    m_noStudents->setVisible(ids.isEmpty());
    m_chips->setVisible(!ids.isEmpty());
    for (const QString &id : ids) {
        // A student whose record cannot be read yet shows as "…" until it is; never as the record's id.
        auto *chip = new QLabel(m_studentNames.value(id, QStringLiteral("\u2026")), m_chips);
        // This name is how the chips are found again, and the style sheet below selects by it too.
        chip->setObjectName(QStringLiteral("parentStudentChip"));
        // Ties the chip to its student, so that the name can be set later without relying on the
        // chip's position.
        chip->setProperty("studentId", id);
        chip->setStyleSheet(QStringLiteral("QLabel#parentStudentChip { border: 1px solid palette(mid); border-radius: 11px;"
                                           " padding: 2px 10px; }"));
        m_chips->layout()->addWidget(chip);
    }
    // Only ids without a cached name are asked for: with A and B linked and A known, the lookup
    // covers B alone.
    QStringList unknown;
    for (const QString &id : ids) {
        if (!m_studentNames.contains(id)) {
            unknown << id;
        }
    }
    if (unknown.isEmpty()) {
        return;
    }
    QPointer<ParentDetailsScreen> self(this);
    fireAndForget(parentStudentNames(m_container.read(students::studentRepositoryProvider), unknown),
                  QStringLiteral("ParentStudents"), this, [self, unknown](const QHash<QString, QString> &names) {
                      if (!self) {
                          return;
                      }
                      // Goes through the ids that were asked for, not the answers, so that an id
                      // missing from the answer gets a text as well.
                      for (const QString &id : unknown) {
                          self->m_studentNames.insert(id, names.value(id, QStringLiteral("Student not found")));
                      }
                      // The chips may have been redrawn while the lookup ran. Matching by the
                      // stored id updates the present ones, and a chip whose id has no cached name
                      // keeps its text.
                      for (auto *chip : self->m_chips->findChildren<QLabel *>(QStringLiteral("parentStudentChip"))) {
                          chip->setText(self->m_studentNames.value(chip->property("studentId").toString(), chip->text()));
                      }
                  });
}

// Builds the dialog, starts a first search and returns without waiting for a choice. The dialog
// deletes itself on closing, so a caller must not keep the returned pointer beyond that.
QDialog *ParentDetailsScreen::openLinkDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("parentLinkDialog"));
    dialog->setWindowTitle(QStringLiteral("Link Student"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(460, 420);
    auto *column = new QVBoxLayout(dialog);
    auto *search = new QLineEdit(dialog);
    search->setObjectName(QStringLiteral("parentLinkSearch"));
    search->setPlaceholderText(QStringLiteral("Search students by name or admission number"));
    search->setClearButtonEnabled(true);
    column->addWidget(search);
    auto *results = new QListWidget(dialog);
    results->setObjectName(QStringLiteral("parentLinkResults"));
    column->addWidget(results, 1);
    auto *message = new QLabel(dialog);
    message->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(message);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    auto *link = buttons->addButton(QStringLiteral("Link"), QDialogButtonBox::AcceptRole);
    link->setObjectName(QStringLiteral("parentLinkConfirm"));
    link->setEnabled(false);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The row is -1 while nothing is current, which keeps Link disabled until there is a student
    // to link.
    connect(results, &QListWidget::currentRowChanged, link, [link](int row) { link->setEnabled(row >= 0); });
    QPointer<ParentDetailsScreen> self(this);
    // Shared by the Link button and by activating a row. Without a current row nothing happens and
    // the dialog stays open. Otherwise the dialog closes without waiting for the save, whose
    // outcome appears as a toast on the page behind it.
    auto choose = [self, dialog, results] {
        QListWidgetItem *item = results->currentItem();
        if (!item || !self) {
            return;
        }
        self->linkStudent(item->data(Qt::UserRole).toString());
        dialog->accept();
    };
    connect(link, &QPushButton::clicked, dialog, choose);
    connect(results, &QListWidget::itemActivated, dialog, choose);
    QPointer<QDialog> guard(dialog);
    // Runs once on opening and again after each change of the search text.
    auto find = [self, guard, results, message](const QString &text) {
        if (!self) {
            return;
        }
        students::StudentQueryParams query;
        // The students of the parent records' school: the store answers nothing without the school.
        if (const QString school = self->m_container.read(parentSchoolIdProvider); !school.isEmpty()) {
            query.schoolId = school;
        }
        // A blank or space-only text sets no search, so the query then lists students without a
        // name filter.
        if (!text.trimmed().isEmpty()) {
            query.searchQuery = text.trimmed();
        }
        // The limit applies before linked students are left out below: 50 students found, 3 of
        // them already linked, leaves 47 rows.
        query.limit = 50;
        // A copy of the linked ids as they are when the search starts; the callback works with it
        // and does not need the page.
        const QStringList linked = self->m_parent ? self->m_parent->linkedStudentIds : QStringList();
        fireAndForget(self->m_container.read(students::studentRepositoryProvider)->getStudents(query),
                      QStringLiteral("ParentLinkSearch"), guard.data(),
                      [guard, results, message, linked](const Result<std::vector<students::Student>> &found) {
                          // The list and the message label are children of the dialog and are
                          // destroyed with it, so this check must come before either is used.
                          if (!guard) {
                              return;
                          }
                          results->clear();
                          if (!found) {
                              message->setText(found.error().message());
                              return;
                          }
                          for (const students::Student &student : *found) {
                              if (linked.contains(student.id)) {
                                  continue;
                              }
                              auto *item = new QListWidgetItem(parentStudentText(student), results);
                              // The row shows name and admission number; the id that choose passes
                              // on is kept here.
                              item->setData(Qt::UserRole, student.id);
                          }
                          // The empty text also removes a message left by an earlier search.
                          message->setText(results->count() == 0 ? QStringLiteral("No students found.") : QString());
                      });
    };
    connect(search, &QLineEdit::textChanged, dialog, find);
    // Fills the list before anything is typed.
    find(QString());
    dialog->open();
    search->setFocus();
    return dialog;
}

// Does nothing while no parent is loaded, for an empty id or for a student already linked, so an
// id is not added twice.
void ParentDetailsScreen::linkStudent(const QString &studentId)
{
    if (!m_parent || studentId.isEmpty() || m_parent->linkedStudentIds.contains(studentId)) {
        return;
    }
    // The change is made on a copy. m_parent keeps the old list until the save succeeds, so a
    // refused save leaves page and record as they were. The two records differ only in the linked
    // ids, which makes that the one field to write.
    Parent updated = *m_parent;
    updated.linkedStudentIds << studentId;
    QPointer<ParentDetailsScreen> self(this);
    fireAndForget(m_container.read(parentRepositoryProvider)->updateParentFrom(*m_parent, updated), QStringLiteral("ParentLink"), this,
                  [self](const Result<Parent> &saved) {
                      if (!self) {
                          return;
                      }
                      if (!saved) {
                          presentation::Toast::show(self, saved.error().message(), presentation::ToastKind::error, 4000);
                          return;
                      }
                      // The stored answer becomes the base of the next link: a second student is
                      // added to a list that already holds the first.
                      self->m_parent = *saved;
                      self->showLinkedStudents();
                      presentation::Toast::show(self, QStringLiteral("Student linked"), presentation::ToastKind::success);
                  });
}

} // namespace veltra::parents
