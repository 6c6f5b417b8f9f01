#pragma once

// The gold filled button of primary actions.
//
//     auto *save = new VeltraPrimaryButton("Save", parent);
//     save->setLoading(true, "Saving…");   // disabled, spinner and the loading label
//     save->setFullWidth(true);

#include <QPushButton>

class QTimer;

namespace veltra::presentation {

class VeltraPrimaryButton : public QPushButton
{
    Q_OBJECT
public:
    explicit VeltraPrimaryButton(const QString &label, QWidget *parent = nullptr);

    // While loading the button ignores clicks and shows a spinner (with `loadingLabel` when given).
    void setLoading(bool loading, const QString &loadingLabel = {});
    bool isLoading() const { return m_loading; }
    // The label shown while not loading.
    void setLabel(const QString &label);
    void setFullWidth(bool fullWidth);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_loadingLabel;
    bool m_loading = false;
    int m_angle = 0;
    QTimer *m_spin;
};

} // namespace veltra::presentation
