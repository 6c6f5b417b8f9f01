#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/staff/domain/staff.h"

#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;

namespace veltra::presentation {
class RecordAvatar;
class RecordDetailsLayout;
class RecordInfoSection;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::staff {

// One staff member: photo and name, professional, personal and emergency details, and the documents
// (uploaded by administrators, restricted for everybody else). Read once when opened.
class StaffDetailsScreen : public QWidget
{
    Q_OBJECT
public:
    enum class State { loading, failed, ready };

    StaffDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                       QString staffId, QWidget *parent = nullptr);
    ~StaffDetailsScreen() override;

    State state() const { return m_state; }
    // The centred text of a failed load.
    QString message() const;
    const std::optional<Staff> &staffMember() const { return m_staff; }
    presentation::RecordDetailsLayout *profileLayout() const { return m_profile; }
    presentation::RecordAvatar *avatar() const { return m_avatar; }
    presentation::RecordInfoSection *section(const QString &title) const;
    // The upload page of one document kind of this staff member.
    QString documentRoute(const QString &kind) const;

private:
    void load();
    void showStaff();

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;
    QString m_staffId;
    State m_state = State::loading;
    std::optional<Staff> m_staff;
    presentation::ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    presentation::RecordDetailsLayout *m_profile = nullptr;
    presentation::RecordAvatar *m_avatar = nullptr;
};

} // namespace veltra::staff
