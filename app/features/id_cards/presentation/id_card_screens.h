#pragma once

#include "features/id_cards/domain/id_card.h"

#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPainter;
class QPushButton;
class QVBoxLayout;

namespace QCoro {
template<typename T> class Task;
}

namespace veltra::platform {
struct PrintDocument;
}

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
}

namespace veltra::structure {
struct School;
}

namespace veltra::id_cards {

inline const QString kNoPeopleToPrint = QStringLiteral("No people to print");

// The school's address as a card prints it: "12 MG Road, Pune, Maharashtra - 411001", empty parts left out.
QString idCardSchoolAddress(const structure::School &school);

struct IdCardNavigation
{
    std::function<void(const QString &location)> go;
    std::function<void(const QString &location, std::any extra)> pushWithExtra;
};

// The generator's filter: "type" ("Student", "Teacher" or "Staff"), "class" and "section".
struct IdCardFilter
{
    QMap<QString, QString> values {{QStringLiteral("type"), QStringLiteral("Student")},
                                   {QStringLiteral("class"), QString()},
                                   {QStringLiteral("section"), QString()}};
};

// The cards as a document of A4 pages, eight cards (two across, four down) to a page.
platform::PrintDocument idCardPrintDocument(const QList<IdCardData> &cards, bool front);

// Paints one face of a card into `rect` (a card is 54 by 86 units; any size keeps its proportions).
void paintIdCard(QPainter &painter, const QRectF &rect, const IdCardData &data, bool front);

// One card face, drawn at a fixed size.
class IdCardWidget : public QWidget
{
    Q_OBJECT
public:
    IdCardWidget(IdCardData data, bool showFront, QWidget *parent = nullptr);
    void setShowFront(bool showFront);
    void setData(IdCardData data);
    const IdCardData &data() const { return m_data; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IdCardData m_data;
    bool m_front;
};

class IdCardDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit IdCardDashboardScreen(IdCardNavigation navigation, QWidget *parent = nullptr);

private:
    IdCardNavigation m_navigation;
};

// The signed-in school's students (narrowed by class and section), teachers or staff, one card each.
class IdCardGeneratorScreen : public QWidget
{
    Q_OBJECT
public:
    IdCardGeneratorScreen(providers::ProviderContainer &container, IdCardNavigation navigation,
                          QWidget *parent = nullptr);
    ~IdCardGeneratorScreen() override;

    // The cards of the people listed now.
    const QList<IdCardData> &cards() const { return m_cards; }
    void setFilter(const QString &key, const QString &value);
    void previewAll();
    void previewSingle(int row);

private:
    void rebuild();

    providers::ProviderContainer &m_container;
    IdCardNavigation m_navigation;
    IdCardFilter m_filter;
    QList<IdCardData> m_cards;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QWidget *m_studentFilters = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
};

// The chosen people's cards under the school's own name and address, front or back, printed eight to an A4
// page. With nobody chosen it says so and prints nothing.
class IdCardPreviewScreen : public QWidget
{
    Q_OBJECT
public:
    IdCardPreviewScreen(providers::ProviderContainer &container, QList<IdCardData> cards, QWidget *parent = nullptr);
    const QList<IdCardData> &cards() const { return m_cards; }
    QPushButton *printButton() const { return m_print; }
    QPushButton *savePdfButton() const { return m_savePdf; }
    // True once the school's name and address are on the cards (or cannot be read).
    bool schoolLoaded() const { return m_schoolLoaded; }
    void setShowFront(bool front);
    // Prints the chosen cards; with nobody chosen says "No people to print" and prints nothing.
    void print();
    // Asks where to save the chosen cards as a PDF and saves them there (the pages Print would print).
    void savePdf();

signals:
    void pdfSaved(const QString &path);

private:
    providers::ProviderContainer &m_container;
    QCoro::Task<void> loadSchool();

    QList<IdCardData> m_cards;
    bool m_front = true;
    bool m_schoolLoaded = false;
    QPushButton *m_print = nullptr;
    QPushButton *m_savePdf = nullptr;
    QList<IdCardWidget *> m_widgets;
};

class QrVerificationScreen : public QWidget
{
    Q_OBJECT
public:
    explicit QrVerificationScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    void verify(const QString &text);
    const std::optional<IdCardVerification> &result() const { return m_result; }
    bool isBusy() const { return m_busy; }

private:
    void showResult();

    providers::ProviderContainer &m_container;
    std::optional<IdCardVerification> m_result;
    bool m_busy = false;
    QLineEdit *m_input = nullptr;
    QWidget *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
};

} // namespace veltra::id_cards
