#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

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

namespace veltra::parents {

// One family: the parents' names and code, father, mother, primary contact, address, the linked students
// and the documents (uploaded by administrators, restricted for everybody else). Read once when opened.
class ParentDetailsScreen : public QWidget
{
    Q_OBJECT
public:
    enum class State { loading, failed, ready };

    ParentDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                       QString parentId, QWidget *parent = nullptr);
    ~ParentDetailsScreen() override;

    State state() const { return m_state; }
    // The centred text of a failed load.
    QString message() const;
    const std::optional<Parent> &record() const { return m_parent; }
    presentation::RecordDetailsLayout *profileLayout() const { return m_profile; }
    presentation::RecordAvatar *avatar() const { return m_avatar; }
    presentation::RecordInfoSection *section(const QString &title) const;
    // The upload page of one document kind of this parent.
    QString documentRoute(const QString &kind) const;

private:
    void load();
    void showParent();
    void showFailure(const QString &text);

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;
    QString m_parentId;
    State m_state = State::loading;
    std::optional<Parent> m_parent;
    presentation::ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    presentation::RecordDetailsLayout *m_profile = nullptr;
    presentation::RecordAvatar *m_avatar = nullptr;
};

} // namespace veltra::parents
