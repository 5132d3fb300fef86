#pragma once

#include <QString>
#include <QWidget>

class QTimer;

namespace tessivo {

/// A small rounded, half-transparent dark label drawn over the remote
/// picture, optionally led by an indicator. Takes no input.
class CanvasBadge : public QWidget {
    Q_OBJECT
public:
    enum class Indicator { none, progressRing, linkBroken };

    explicit CanvasBadge(QWidget* parent = nullptr);

    /// Repaints only when something changed; the text is shown as is.
    void setContent(Indicator indicator, const QString& text);
    Indicator indicator() const { return m_indicator; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncSpinner();

    Indicator m_indicator = Indicator::none;
    QString m_text;
    QTimer* m_spin;
    int m_phase = 0;
};

} // namespace tessivo
