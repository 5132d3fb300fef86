#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tessivo {

/// Base of the kit's tappable views: runs its action on a click or on
/// Space/Enter and draws a touch ripple. Without an action it is inert.
class TsTappable : public QWidget {
    Q_OBJECT
public:
    explicit TsTappable(QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    bool hasTap() const { return static_cast<bool>(m_onTap); }

Q_SIGNALS:
    void tapped();

protected:
    /// Paints hover wash and ripple inside `shape`, in `ink` (alpha applied here).
    void paintInk(QPainter& painter, const QPainterPath& shape, const QColor& ink) const;
    /// Whether a tap is possible right now.
    virtual bool acceptsTap() const { return hasTap() && isEnabled(); }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void activate();

    std::function<void()> m_onTap;
    QVariantAnimation* m_ripple;
    QPointF m_origin;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

} // namespace tessivo
