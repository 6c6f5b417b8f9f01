#include "features/staff/presentation/staff_details_screen.h"

#include "core/presentation/kit_spinner.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::staff {

using presentation::RecordInfoSection;
using theme::AppTheme;
using theme::TextStyle;

namespace {

QString staffDetailsIsoDay(const QDateTime &date)
{
    return date.date().toString(Qt::ISODate);
}

struct StaffDetailsLoad
{
    std::optional<Result<Staff>> result;
    bool raised = false;
};

QCoro::Task<StaffDetailsLoad> staffDetailsLoad(std::shared_ptr<StaffRepository> repository, QString id)
{
    StaffDetailsLoad load;
    try {
        load.result = co_await repository->getStaffById(id);
    } catch (...) {
        load.raised = true;
    }
    co_return load;
}

} // namespace

StaffDetailsScreen::StaffDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                       QString staffId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_staffId(std::move(staffId))
{
    setObjectName(QStringLiteral("staffDetailsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("Staff Details"), this);
    layout->addWidget(m_frame);
    m_stack = new QStackedWidget(m_frame);
    auto *loadingPanel = new QWidget(m_stack);
    auto *loading = new QVBoxLayout(loadingPanel);
    loading->addStretch();
    loading->addWidget(new presentation::KitSpinner(32, loadingPanel), 0, Qt::AlignHCenter);
    loading->addStretch();
    m_stack->addWidget(loadingPanel);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("staffDetailsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);
    m_frame->setBody(m_stack);
    load();
}

StaffDetailsScreen::~StaffDetailsScreen() = default;

QString StaffDetailsScreen::message() const
{
    return m_message->text();
}

RecordInfoSection *StaffDetailsScreen::section(const QString &title) const
{
    for (auto *s : findChildren<RecordInfoSection *>()) {
        if (s->titleLabel()->text() == title) {
            return s;
        }
    }
    return nullptr;
}

QString StaffDetailsScreen::documentRoute(const QString &kind) const
{
    return QStringLiteral("/dashboard/documents/upload?category=Staff&kind=") + kind + QStringLiteral("&ownerId=")
        + QString::fromUtf8(QUrl::toPercentEncoding(m_staff ? m_staff->id : m_staffId));
}

void StaffDetailsScreen::load()
{
    QPointer<StaffDetailsScreen> self(this);
    fireAndForget(staffDetailsLoad(m_container.read(staffRepositoryProvider), m_staffId), QStringLiteral("StaffDetails"),
                  this, [self](const StaffDetailsLoad &load) {
                      if (!self) {
                          return;
                      }
                      if (load.raised || !load.result || !*load.result) {
                          self->m_state = State::failed;
                          self->m_message->setText(load.raised ? QStringLiteral("Error loading staff")
                                                               : QStringLiteral("Not found"));
                          self->m_stack->setCurrentWidget(self->m_message);
                          return;
                      }
                      self->m_staff = **load.result;
                      self->m_state = State::ready;
                      self->showStaff();
                  });
}

void StaffDetailsScreen::showStaff()
{
    const Staff &s = *m_staff;
    const bool canUpload = m_container.read(staffDocumentUploadAllowedProvider);
    m_frame->setTitle(s.fullName());

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("staffDetailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_profile = new presentation::RecordDetailsLayout(scroll);
    m_profile->setWidthSource(this);

    m_avatar = new presentation::RecordAvatar(120, m_profile->photoColumn());
    m_avatar->setPhotoUrl(s.photoUrl.value_or(QString()));
    m_avatar->button()->setObjectName(QStringLiteral("staffPhotoUpload"));
    m_avatar->button()->setToolTip(QStringLiteral("Upload Profile Photo"));
    connect(m_avatar->button(), &QToolButton::clicked, this,
            [this] { m_navigation.openOnTop(documentRoute(QStringLiteral("ProfilePhoto"))); });
    m_profile->photoLayout()->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(s.fullName(), m_profile->photoColumn());
    name->setObjectName(QStringLiteral("staffDetailsName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    name->setFont(AppTheme::font(TextStyle::titleLarge, QFont::Bold));
    m_profile->photoLayout()->addWidget(name);
    auto *employeeId = new QLabel(s.employeeId, m_profile->photoColumn());
    employeeId->setObjectName(QStringLiteral("staffDetailsEmployeeId"));
    employeeId->setAlignment(Qt::AlignCenter);
    employeeId->setProperty("kitText", QStringLiteral("muted"));
    m_profile->photoLayout()->addWidget(employeeId);
    m_profile->photoLayout()->addStretch();

    auto *professional = new RecordInfoSection(QStringLiteral("Professional Info"), m_profile->detailsColumn());
    professional->addRow(QStringLiteral("Role"), s.role);
    professional->addRow(QStringLiteral("Qualification"), s.qualification);
    professional->addRow(QStringLiteral("Experience"), QString::number(s.experienceYears) + QStringLiteral(" Years"));
    professional->addRow(QStringLiteral("Joining Date"), staffDetailsIsoDay(s.joiningDate));
    professional->addRow(QStringLiteral("Status"), s.employmentStatus);
    m_profile->addDetail(professional);

    auto *personal = new RecordInfoSection(QStringLiteral("Personal Info"), m_profile->detailsColumn());
    personal->addRow(QStringLiteral("Gender"), s.gender);
    personal->addRow(QStringLiteral("Date of Birth"), staffDetailsIsoDay(s.dateOfBirth));
    personal->addRow(QStringLiteral("Mobile"), s.mobile);
    personal->addRow(QStringLiteral("Email"), s.email);
    personal->addRow(QStringLiteral("Address"), s.address + QStringLiteral(", ") + s.city + QStringLiteral(", ") + s.state
                                                    + QStringLiteral(" - ") + s.pincode);
    m_profile->addDetail(personal);

    auto *emergency = new RecordInfoSection(QStringLiteral("Emergency Contact"), m_profile->detailsColumn());
    emergency->addRow(QStringLiteral("Name"), s.emergencyContactName);
    emergency->addRow(QStringLiteral("Relation"), s.emergencyContactRelation);
    emergency->addRow(QStringLiteral("Number"), s.emergencyContactNumber);
    m_profile->addDetail(emergency);

    auto *documents = new RecordInfoSection(QStringLiteral("Documents & Verification"), m_profile->detailsColumn());
    const std::pair<const char *, const char *> kinds[] = {{"Aadhaar Card", "Aadhaar"},
                                                           {"Resume", "Resume"},
                                                           {"Qualification Certificates", "Qualification"},
                                                           {"Experience Certificates", "Experience"},
                                                           {"Police Verification", "PoliceVerification"},
                                                           {"Joining Documents", "JoiningDocuments"}};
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

} // namespace veltra::staff
