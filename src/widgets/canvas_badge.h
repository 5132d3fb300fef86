#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

class QPainter;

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
    /// What the badge shows, drawn once into `m_drawn`.
    struct Look {
        Indicator indicator = Indicator::none;
        QString text;
        int phase = 0;
        QSize size;
        qreal devicePixelRatio = 1;
        bool operator==(const Look&) const = default;
    };

    void syncSpinner();
    void drawLook(QPainter& painter) const;

    Indicator m_indicator = Indicator::none;
    QString m_text;
    QTimer* m_spin;
    int m_phase = 0;
    QImage m_drawn;
    Look m_drawnLook;
};

} // namespace tessivo
