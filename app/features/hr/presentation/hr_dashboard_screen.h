#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/hr/domain/hr_repository.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;

namespace veltra::presentation {
class EnterpriseKpiCard;
class ScreenFrame;
class VeltraCard;
} // namespace veltra::presentation

namespace veltra::hr {

class HrDashboardKpiGrid;

// The landing page of the HR area ("/dashboard/hr"): the school's headline figures and the tiles that open
// the HR screens. Navigation replaces the current location.
class HrDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    HrDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                      QWidget *parent = nullptr);
    ~HrDashboardScreen() override;

    // Columns of the headline cards for an available width: 4 from 1000 pixels, 2 from 600, else 1.
    static int kpiColumnsFor(int width);

    // The grid of headline cards (present while the figures are shown).
    HrDashboardKpiGrid *kpiGrid() const { return m_kpiGrid; }
    const std::vector<presentation::EnterpriseKpiCard *> &kpiCards() const { return m_kpiCards; }
    const std::vector<presentation::VeltraCard *> &tiles() const { return m_tiles; }
    // Re-reads the figures (F5).
    void refresh();

private:
    void showAnalytics(const providers::AsyncValue<std::optional<HrAnalytics>> &state);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    providers::ProviderSubscription m_analytics;
    presentation::ScreenFrame *m_frame = nullptr;
    QProgressBar *m_loading = nullptr;
    QLabel *m_error = nullptr;
    HrDashboardKpiGrid *m_kpiGrid = nullptr;
    std::vector<presentation::EnterpriseKpiCard *> m_kpiCards;
    std::vector<presentation::VeltraCard *> m_tiles;
};

// Cards in equal columns by the grid's own width (see HrDashboardScreen::kpiColumnsFor), 16 pixels apart.
class HrDashboardKpiGrid : public QWidget
{
    Q_OBJECT
public:
    explicit HrDashboardKpiGrid(QWidget *parent = nullptr);
    void addCard(QWidget *card);
    int columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    std::vector<QWidget *> m_cards;
    int m_placedColumns = 0;
};

} // namespace veltra::hr
