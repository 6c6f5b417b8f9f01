#pragma once

#include <QHash>

#include "core/presentation/records/record_details_screen.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <optional>

class QDialog;
class QLabel;

namespace veltra::parents {

// One family: the parents' names and code, father, mother, primary contact, address, the linked students
// and the documents (uploaded by administrators, restricted for everybody else). Read once when opened.
class ParentDetailsScreen : public presentation::RecordDetailsScreen
{
    Q_OBJECT
public:
    ParentDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                        QString parentId, QWidget *parent = nullptr);
    ~ParentDetailsScreen() override;

    const std::optional<Parent> &record() const { return m_parent; }
    // The linked students as shown: "Asha Verma (ADM-042)".
    QStringList linkedStudentTexts() const;
    // "Link Student": a dialog that finds the school's students by name or admission number; choosing one
    // links them to this parent. Answers the dialog (shown, not run).
    QDialog *openLinkDialog();
    // Links the student to this parent and shows them among the linked students.
    void linkStudent(const QString &studentId);
    // The upload page of one document kind of this parent.
    QString documentRoute(const QString &kind) const { return uploadRoute(kind, QStringLiteral("Parent")); }

protected:
    QString ownerId() const override { return m_parent ? m_parent->id : m_recordId; }

private:
    void loadFailed(const QString &text);
    void load();
    void showParent();
    void showLinkedStudents();

    providers::ProviderContainer &m_container;
    // Read again whenever a synchronisation run writes the record's table, as the open list is.
    providers::ProviderSubscription m_follow;
    std::optional<Parent> m_parent;
    QWidget *m_chips = nullptr;
    QLabel *m_noStudents = nullptr;
    QHash<QString, QString> m_studentNames;
};

} // namespace veltra::parents
