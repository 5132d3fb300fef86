/*
 * Gives custom-painted widgets mouse, keyboard and accessibility behaviour. One accessibility
 * factory, installed on first use, maps TsTappable, TsSwitch and widgets with the role property to
 * interfaces that report a role, checked or selected state and press or toggle actions. TsTappable
 * turns a left click released inside it, or Space, Return or Enter, into activate(), which runs
 * the tap callback and then emits tapped(). Hover, keyboard focus, press and ripple state feed
 * paintInk, which draws a wash and a growing circle clipped to a shape.
 */
#include "ui/ts_tappable.h"

#include "ui/ts_progress_ring.h"
#include "ui/ts_switch.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>

namespace tessivo {

class TsTappableAccessible : public QAccessibleWidget {
public:
    explicit TsTappableAccessible(TsTappable* tappable) : QAccessibleWidget(tappable) {}

    // The role is whatever the widget holds, set through setAccessibleRole.
    QAccessible::Role role() const override { return tappable()->accessibleRole(); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const bool on = tappable()->accessibleSelected();
        // Check-box roles report checked; other roles report selected, and page tabs and list
        // items stay selectable even when not selected.
        if (role() == QAccessible::CheckBox) {
            s.checkable = true;
            s.checked = on;
        } else if (on || role() == QAccessible::PageTab || role() == QAccessible::ListItem) {
            s.selectable = true;
            s.selected = on;
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press is listed first, and only while acceptsTap() is true.
        if (tappable()->acceptsTap()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& name) override
    {
        // Other action names go to the base class; press does nothing while acceptsTap() is false.
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
        } else if (tappable()->acceptsTap()) {
            tappable()->activate();
        }
    }

private:
    TsTappable* tappable() const { return static_cast<TsTappable*>(widget()); }
};

namespace {

// Qt 6.4 has no switch role; a check box is what tools offer the same way.
class TsSwitchAccessible : public QAccessibleWidget {
public:
    explicit TsSwitchAccessible(TsSwitch* control)
        : QAccessibleWidget(control, QAccessible::CheckBox)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Checkable is always set, so tools read the switch as a check box whether it is on or
        // off.
        s.checkable = true;
        s.checked = control()->isChecked();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (control()->isEnabled()) {
            // Prepending toggle and then press puts press first in the list.
            names.prepend(toggleAction());
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            if (control()->isEnabled()) {
                // Both actions go through click(), so the switch toggles and emits its signals as
                // a mouse click would.
                control()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    TsSwitch* control() const { return static_cast<TsSwitch*>(widget()); }
};

constexpr const char* kRoleProperty = "tsAccessibleRole";

// A status, picture or text the kit paints: read by its name, in its role.
class TsIndicatorAccessible : public QAccessibleWidget {
public:
    explicit TsIndicatorAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override
    {
        // tsSetAccessibleRole stores the role as an int property.
        return static_cast<QAccessible::Role>(widget()->property(kRoleProperty).toInt());
    }
};

// A progress ring: its fraction as a value from 0 to 100, none while it spins.
class TsProgressAccessible : public TsIndicatorAccessible, public QAccessibleValueInterface {
public:
    explicit TsProgressAccessible(TsProgressRing* ring) : TsIndicatorAccessible(ring) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the value interface is added here; everything else comes from the widget interface.
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return TsIndicatorAccessible::interface_cast(type);
    }
    QVariant currentValue() const override
    {
        const std::optional<qreal> value = ring()->value();
        // An empty optional means the ring is spinning, so no value is reported; 0.456 becomes 46.
        return value ? QVariant(qRound(*value * 100)) : QVariant();
    }
    // Screen readers cannot set the value; the call does nothing.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    TsProgressRing* ring() const { return static_cast<TsProgressRing*>(widget()); }
};

// Checks run in order: tappables, switches, then any widget with the role property, where a
// progress ring also gets the value interface. Returning null lets Qt fall back to its own
// interface for the object.
QAccessibleInterface* tsAccessibleFor(const QString&, QObject* object)
{
    if (auto* tappable = qobject_cast<TsTappable*>(object)) {
        return new TsTappableAccessible(tappable);
    }
    if (auto* control = qobject_cast<TsSwitch*>(object)) {
        return new TsSwitchAccessible(control);
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property(kRoleProperty).isValid()) {
        return nullptr;
    }
    if (auto* ring = qobject_cast<TsProgressRing*>(widget)) {
        return new TsProgressAccessible(ring);
    }
    return new TsIndicatorAccessible(widget);
}

} // namespace

void tsInstallAccessibleFactory()
{
    // A function-local static runs its initializer once, so each constructor can call this and the
    // factory is installed a single time.
    static const bool installed = [] {
        QAccessible::installFactory(tsAccessibleFor);
        return true;
    }();
    Q_UNUSED(installed);
}

void tsSetAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    // Only the factory reads the role property, so it must be installed for the role to take
    // effect.
    tsInstallAccessibleFactory();
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void tsAnnounceState(QAccessibleInterface* iface, QAccessible::State changed)
{
    if (!iface) {
        return;
    }
    QAccessibleStateChangeEvent event(iface, changed);
    QAccessible::updateAccessibility(&event);
}

void tsAnnounceState(QObject* object, QAccessible::State changed)
{
    if (!object) {
        return;
    }
    QAccessibleStateChangeEvent event(object, changed);
    QAccessible::updateAccessibility(&event);
}

TsTappable::TsTappable(QWidget* parent) : QWidget(parent), m_ripple(new QVariantAnimation(this))
{
    m_ripple->setStartValue(0.0);
    m_ripple->setEndValue(1.0);
    // The ripple runs from 0 to 1 over 450 ms with OutCubic easing; each value change repaints, so
    // paintInk sees every step.
    m_ripple->setDuration(450);
    m_ripple->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_ripple, &QVariantAnimation::valueChanged, this, [this] { update(); });
    tsInstallAccessibleFactory();
}

void TsTappable::setAccessibleRole(QAccessible::Role role)
{
    m_role = role;
}

void TsTappable::setAccessibleSelected(bool selected)
{
    // An unchanged value returns early, so no duplicate state-change event is sent.
    if (selected == m_accessibleSelected) {
        return;
    }
    m_accessibleSelected = selected;
    QAccessible::State changed;
    // The event flags checked for check-box roles and selected for the rest, matching what the
    // accessible state() reports.
    if (m_role == QAccessible::CheckBox) {
        changed.checked = true;
    } else {
        changed.selected = true;
    }
    tsAnnounceState(this, changed);
}

void TsTappable::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    // Without a callback the widget shows an arrow cursor and leaves the tab chain.
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(m_onTap ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void TsTappable::paintInk(QPainter& painter, const QPainterPath& shape, const QColor& ink) const
{
    if (!acceptsTap()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    // Hover and keyboard focus share one 5% wash.
    if (m_hovered || m_keyboardFocus) {
        QColor wash = ink;
        wash.setAlphaF(0.05f);
        painter.fillPath(shape, wash);
    }
    const qreal t = m_ripple->currentValue().toReal();
    // The wave is drawn while the animation runs or the button is held, so a long press keeps a
    // full-strength circle after the 450 ms.
    if (m_ripple->state() == QAbstractAnimation::Running || m_pressed) {
        const QRectF r = shape.boundingRect();
        // reach is the distance from the press point to the farthest corner of the shape's bounds,
        // so at t=1 the circle covers the whole shape; a press at (10,10) in a 100x40 box gives
        // hypot(90, 30), about 94.9.
        const qreal reach = std::hypot(std::max(m_origin.x() - r.left(), r.right() - m_origin.x()),
                                       std::max(m_origin.y() - r.top(), r.bottom() - m_origin.y()));
        QColor wave = ink;
        // Fades while it grows unless the finger is still down.
        wave.setAlphaF(static_cast<float>(0.12 * (m_pressed ? 1.0 : 1.0 - t)));
        painter.setBrush(wave);
        painter.drawEllipse(m_origin, reach * t, reach * t);
    }
    painter.restore();
}

void TsTappable::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and widgets that take no tap, go to QWidget's handling.
    if (event->button() != Qt::LeftButton || !acceptsTap()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_origin = event->position();
    // Stopping first restarts the ripple from zero even if one is still running.
    m_ripple->stop();
    m_ripple->start();
    event->accept();
}

void TsTappable::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release that follows a press accepted above is handled here.
    if (!m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    update();
    // A release outside the widget cancels the tap, but the ripple still finishes.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate();
    }
}

void TsTappable::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (acceptsTap() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Keyboard taps ripple from the centre and activate on key press, not release.
        m_origin = rect().center();
        m_ripple->stop();
        m_ripple->start();
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TsTappable::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TsTappable::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void TsTappable::focusInEvent(QFocusEvent* event)
{
    // Only keyboard focus is shown; a click's focus would leave a grey card.
    m_keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void TsTappable::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

void TsTappable::activate()
{
    // The accessible press action also calls this, so acceptsTap() is checked again here.
    if (!acceptsTap()) {
        return;
    }
    // The action may close the page that owns this view.
    QPointer<TsTappable> self(this);
    // Calling a copy keeps the callback alive even if it replaces m_onTap or destroys this widget.
    auto action = m_onTap;
    action();
    // The QPointer becomes null if the widget was destroyed, and then tapped() is not emitted.
    if (self) {
        Q_EMIT self->tapped();
    }
}

} // namespace tessivo
