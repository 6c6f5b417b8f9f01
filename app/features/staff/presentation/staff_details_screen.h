#pragma once

#include "core/presentation/records/record_details_screen.h"
#include "core/providers/provider_container.h"
#include "features/staff/domain/staff.h"

#include <optional>

namespace veltra::staff {

// One staff member: photo and name, professional, personal and emergency details, and the documents
// (uploaded by administrators, restricted for everybody else). Read once when opened.
class StaffDetailsScreen : public presentation::RecordDetailsScreen
{
    Q_OBJECT
public:
    StaffDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                       QString staffId, QWidget *parent = nullptr);
    ~StaffDetailsScreen() override;

    const std::optional<Staff> &staffMember() const { return m_staff; }
    // The upload page of one document kind of this staff member.
    QString documentRoute(const QString &kind) const { return uploadRoute(kind, QStringLiteral("Staff")); }

protected:
    QString ownerId() const override { return m_staff ? m_staff->id : m_recordId; }

private:
    void loadFailed(const QString &text);
    void load();
    void showStaff();

    providers::ProviderContainer &m_container;
    // Read again whenever a synchronisation run writes the record's table, as the open list is.
    providers::ProviderSubscription m_follow;
    std::optional<Staff> m_staff;
};

} // namespace veltra::staff
