#pragma once

#include <QAccessible>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tessivo {

/// Gives the kit's hand-painted controls (tappables, switches) their
/// accessible role, state and press action. Safe to call more than once.
void tsInstallAccessibleFactory();

/// Gives a painted view that is no control its role for assistive tools (a
/// status text, a picture, a progress); its accessible name says what it
/// shows. Installs the kit's factory.
void tsSetAccessibleRole(QWidget* widget, QAccessible::Role role);

/// Tells assistive tools that `changed` states of `iface` (or `object`)
/// flipped, as Qt's own buttons do.
void tsAnnounceState(QAccessibleInterface* iface, QAccessible::State changed);
void tsAnnounceState(QObject* object, QAccessible::State changed);

/// Base of the kit's tappable views: runs its action on a click or on
/// Space/Enter and draws a touch ripple. Without an action it is inert.
/// Assistive tools see it in its role with a press action.
class TsTappable : public QWidget {
    Q_OBJECT
public:
    explicit TsTappable(QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    bool hasTap() const { return static_cast<bool>(m_onTap); }

    /// Push button unless set (page tab, list item, check box).
    void setAccessibleRole(QAccessible::Role role);
    QAccessible::Role accessibleRole() const { return m_role; }
    /// The state tools read as checked for a check box and as selected for
    /// the other roles; a change is announced to them.
    void setAccessibleSelected(bool selected);
    bool accessibleSelected() const { return m_accessibleSelected; }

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
    friend class TsTappableAccessible;
    void activate();

    std::function<void()> m_onTap;
    QVariantAnimation* m_ripple;
    QPointF m_origin;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    QAccessible::Role m_role = QAccessible::Button;
    bool m_accessibleSelected = false;
};

} // namespace tessivo
