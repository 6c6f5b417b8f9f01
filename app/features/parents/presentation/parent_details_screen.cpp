#include "features/parents/presentation/parent_details_screen.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/responsive.h"
#include "features/parents/presentation/parent_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace veltra::parents {

using presentation::RecordInfoSection;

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
    : RecordDetailsScreen(std::move(navigation), QStringLiteral("parent"), QStringLiteral("Parent Details"),
                          std::move(parentId), parent)
    , m_container(container)
{
    load();
}

ParentDetailsScreen::~ParentDetailsScreen() = default;

void ParentDetailsScreen::load()
{
    QPointer<ParentDetailsScreen> self(this);
    fireAndForget(parentDetailsLoad(m_container.read(parentRepositoryProvider), m_recordId),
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
                          self->showParent();
                      }
                  });
}

void ParentDetailsScreen::showParent()
{
    const Parent &p = *m_parent;
    const bool canUpload = m_container.read(parentDocumentUploadAllowedProvider);
    const QString names = p.fatherName + QStringLiteral(" & ") + p.motherName;
    beginProfile(names, QString(), canUpload, QStringLiteral("Parent"), QStringLiteral("ID: ") + p.parentId,
                 QStringLiteral("parentDetailsParentId"));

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

    addDocuments({{"Aadhaar Card", "AadhaarCard"},
                  {"ID Proof", "IdProof"},
                  {"Address Proof", "AddressProof"},
                  {"Family Documents", "FamilyDocuments"}},
                 QStringLiteral("Parent"), canUpload);
    finishProfile();
}

} // namespace veltra::parents
