#pragma once

#include "core/providers/provider_container.h"
#include "features/portals/data/portal_data.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace veltra::platform {
class ListenerRegistration;
}
namespace veltra::presentation {
class DataList;
class KitTableModel;
} // namespace veltra::presentation

namespace veltra::portals {

// "/dashboard/search": students of the effective school whose first name begins with the typed text (same
// case), at most ten, live, each placed by its class's and section's names; a row opens the student's page.
// Without a school in scope nothing is listed. The field has the keyboard whenever the screen is shown.
class GlobalSearchScreen : public QWidget
{
    Q_OBJECT
public:
    GlobalSearchScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                       std::function<void(const QString &)> push, QWidget *parent = nullptr);
    ~GlobalSearchScreen() override;

    QLineEdit *field() const { return m_field; }
    void setQuery(const QString &text);
    // "prompt", "loading", "error", "none" or "results".
    QString state() const { return m_state; }
    QString stateText() const;
    const std::vector<StudentSearchRow> &results() const { return m_rows; }
    void open(int row);

protected:
    // The search field takes the keyboard as the screen opens (Ctrl+K, the palette): typing searches at once.
    void showEvent(QShowEvent *event) override;

private:
    void restart();
    // Shows m_rows, each placed by its class's and section's names when the school's structure knows them.
    void showRows();

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    std::function<void(const QString &)> m_push;
    QString m_query;
    QString m_state = QStringLiteral("prompt");
    QLineEdit *m_field;
    QStackedWidget *m_stack;
    QLabel *m_prompt;
    QLabel *m_message;
    QWidget *m_loading;
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    std::vector<StudentSearchRow> m_rows;
    // The class and section ids of each row of m_rows.
    std::vector<std::pair<QString, QString>> m_placements;
    std::vector<providers::ProviderSubscription> m_structureSubscriptions;
    std::unique_ptr<platform::ListenerRegistration> m_listener;
    std::shared_ptr<int> m_generation;
};

} // namespace veltra::portals
