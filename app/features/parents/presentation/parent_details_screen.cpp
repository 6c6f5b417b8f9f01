#include "features/parents/presentation/parent_details_screen.h"

#include "core/presentation/kit_spinner.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"
#include "features/parents/presentation/parent_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::parents {

using presentation::RecordInfoSection;
using theme::AppTheme;
using theme::TextStyle;

namespace {

struct ParentDetailsLoad
{
    std::optional<Result<Parent>> result;
    bool raised = false;
};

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

QString parentDetailsOrNa(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("N/A");
}

} // namespace

ParentDetailsScreen::ParentDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                         QString parentId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_parentId(std::move(parentId))
{
    setObjectName(QStringLiteral("parentDetailsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("Parent Details"), this);
    layout->addWidget(m_frame);
    m_stack = new QStackedWidget(m_frame);
    auto *loadingPanel = new QWidget(m_stack);
    auto *loading = new QVBoxLayout(loadingPanel);
    loading->addStretch();
    loading->addWidget(new presentation::KitSpinner(32, loadingPanel), 0, Qt::AlignHCenter);
    loading->addStretch();
    m_stack->addWidget(loadingPanel);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("parentDetailsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);
    m_frame->setBody(m_stack);
    load();
}

ParentDetailsScreen::~ParentDetailsScreen() = default;

QString ParentDetailsScreen::message() const
{
    return m_message->text();
}

RecordInfoSection *ParentDetailsScreen::section(const QString &title) const
{
    for (auto *s : findChildren<RecordInfoSection *>()) {
        if (s->titleLabel()->text() == title) {
            return s;
        }
    }
    return nullptr;
}

QString ParentDetailsScreen::documentRoute(const QString &kind) const
{
    return QStringLiteral("/dashboard/documents/upload?category=Parent&kind=") + kind + QStringLiteral("&ownerId=")
        + QString::fromUtf8(QUrl::toPercentEncoding(m_parent ? m_parent->id : m_parentId));
}

void ParentDetailsScreen::showFailure(const QString &text)
{
    m_state = State::failed;
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

void ParentDetailsScreen::load()
{
    QPointer<ParentDetailsScreen> self(this);
    fireAndForget(parentDetailsLoad(m_container.read(parentRepositoryProvider), m_parentId),
                  QStringLiteral("ParentDetails"), this, [self](const ParentDetailsLoad &load) {
                      if (!self) {
                          return;
                      }
                      if (load.raised) {
                          self->showFailure(QStringLiteral("Error loading parent"));
                      } else if (!load.result) {
                          self->showFailure(QStringLiteral("Not found"));
                      } else if (!*load.result) {
                          self->showFailure(load.result->error().message());
                      } else {
                          self->m_parent = **load.result;
                          self->m_state = State::ready;
                          self->showParent();
                      }
                  });
}

void ParentDetailsScreen::showParent()
{
    const Parent &p = *m_parent;
    const bool canUpload = m_container.read(parentDocumentUploadAllowedProvider);
    const QString names = p.fatherName + QStringLiteral(" & ") + p.motherName;
    m_frame->setTitle(names);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("parentDetailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_profile = new presentation::RecordDetailsLayout(scroll);
    m_profile->setWidthSource(this);

    m_avatar = new presentation::RecordAvatar(120, m_profile->photoColumn());
    m_avatar->button()->setObjectName(QStringLiteral("parentPhotoUpload"));
    m_avatar->button()->setEnabled(canUpload);
    m_avatar->button()->setToolTip(canUpload ? QStringLiteral("Upload Profile Photo") : QStringLiteral("Restricted"));
    connect(m_avatar->button(), &QToolButton::clicked, this,
            [this] { m_navigation.openOnTop(documentRoute(QStringLiteral("ProfilePhoto"))); });
    m_profile->photoLayout()->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(names, m_profile->photoColumn());
    name->setObjectName(QStringLiteral("parentDetailsName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    name->setFont(AppTheme::font(TextStyle::titleLarge, QFont::Bold));
    m_profile->photoLayout()->addWidget(name);
    auto *code = new QLabel(QStringLiteral("ID: ") + p.parentId, m_profile->photoColumn());
    code->setObjectName(QStringLiteral("parentDetailsParentId"));
    code->setAlignment(Qt::AlignCenter);
    code->setProperty("kitText", QStringLiteral("muted"));
    m_profile->photoLayout()->addWidget(code);
    m_profile->photoLayout()->addStretch();

    const auto person = [this](const QString &title, const QString &name, const std::optional<QString> &occupation,
                               const std::optional<QString> &mobile, const std::optional<QString> &email) {
        auto *section = new RecordInfoSection(title, m_profile->detailsColumn());
        section->addRow(QStringLiteral("Name"), name);
        section->addRow(QStringLiteral("Occupation"), parentDetailsOrNa(occupation));
        section->addRow(QStringLiteral("Mobile"), parentDetailsOrNa(mobile));
        section->addRow(QStringLiteral("Email"), parentDetailsOrNa(email));
        m_profile->addDetail(section);
    };
    person(QStringLiteral("Father Info"), p.fatherName, p.fatherOccupation, p.fatherMobile, p.fatherEmail);
    person(QStringLiteral("Mother Info"), p.motherName, p.motherOccupation, p.motherMobile, p.motherEmail);

    auto *contact = new RecordInfoSection(QStringLiteral("Primary / Emergency Contact"), m_profile->detailsColumn());
    contact->addRow(QStringLiteral("Contact Name"), parentDetailsOrNa(p.primaryContactName));
    contact->addRow(QStringLiteral("Contact Number"), p.primaryContactNumber);
    m_profile->addDetail(contact);

    auto *address = new RecordInfoSection(QStringLiteral("Address"), m_profile->detailsColumn());
    address->addRow(QStringLiteral("Details"), p.address + QStringLiteral(", ") + p.city + QStringLiteral(", ") + p.state
                                                   + QStringLiteral(" - ") + p.pincode);
    m_profile->addDetail(address);

    auto *students = new RecordInfoSection(QStringLiteral("Linked Students"), m_profile->detailsColumn());
    if (p.linkedStudentIds.isEmpty()) {
        students->addLine(QStringLiteral("No students linked yet."))->setObjectName(QStringLiteral("parentNoStudents"));
    } else {
        auto *chips = new QWidget(students);
        chips->setObjectName(QStringLiteral("parentLinkedStudents"));
        auto *flow = new presentation::FlowLayout(chips, 6, 6);
        for (const QString &id : p.linkedStudentIds) {
            auto *chip = new QLabel(id, chips);
            chip->setObjectName(QStringLiteral("parentStudentChip"));
            chip->setStyleSheet(QStringLiteral("QLabel#parentStudentChip { border: 1px solid palette(mid); border-radius: 11px;"
                                               " padding: 2px 10px; }"));
            flow->addWidget(chip);
        }
        students->addWidget(chips);
    }
    auto *linkRow = new QWidget(students);
    auto *linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 4, 0, 0);
    auto *link = new QPushButton(QStringLiteral("Link Student"), linkRow);
    link->setObjectName(QStringLiteral("parentLinkStudent"));
    connect(link, &QPushButton::clicked, this, [this] { m_navigation.open(QStringLiteral("/dashboard/students")); });
    linkLayout->addWidget(link);
    linkLayout->addStretch();
    students->addWidget(linkRow);
    m_profile->addDetail(students);

    auto *documents = new RecordInfoSection(QStringLiteral("Documents & Verification"), m_profile->detailsColumn());
    const std::pair<const char *, const char *> kinds[] = {{"Aadhaar Card", "AadhaarCard"},
                                                           {"ID Proof", "IdProof"},
                                                           {"Address Proof", "AddressProof"},
                                                           {"Family Documents", "FamilyDocuments"}};
    for (const auto &[title, kind] : kinds) {
        const QString k = QString::fromLatin1(kind);
        documents->addDocumentRow(QString::fromLatin1(title), canUpload, [this, k] { m_navigation.openOnTop(documentRoute(k)); });
    }
    m_profile->addDetail(documents);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 8, 24);
    pageLayout->addWidget(m_profile);
    pageLayout->addStretch();
    scroll->setWidget(page);
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);
}

} // namespace veltra::parents
