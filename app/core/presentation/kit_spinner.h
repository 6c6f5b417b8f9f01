#pragma once

// An indeterminate spinner in the accent gold.
//
//     layout->addWidget(new KitSpinner(32, parent));

#include <QWidget>

class QTimer;

namespace veltra::presentation {

class KitSpinner : public QWidget
{
public:
    explicit KitSpinner(int size = 28, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_angle = 0;
};

} // namespace veltra::presentation
