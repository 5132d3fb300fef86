/*
 * Paints a pill-shaped row of equal-width segments with one selected, and exposes each painted
 * segment to accessibility tools. Mouse release and the Left and Right keys both go through
 * setCurrentIndex. It ignores out-of-range or unchanged indexes, repaints, announces the selection
 * change on the old and new segment interfaces, then emits currentIndexChanged. A factory,
 * installed once by the first button constructed, gives each button a PageTabList interface. That
 * interface lazily creates, registers and caches one PageTab child per segment, and the children
 * read name, geometry and state back from the button on every call.
 */
#include "ui/ts_segmented_button.h"

#include "ui/ts_palette.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessivo {

namespace {

// The segments are painted, not widgets: each gets an accessible object of
// its own, so a screen reader (and a tree walker) can name and press it.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds only a guarded pointer and an index; everything else is read from the button when
    // asked.
    SegmentAccessible(TsSegmentedButton* owner, int index) : m_owner(owner), m_index(index) {}

    // Turns invalid once the button is destroyed, since the QPointer clears, or once the segment
    // list no longer reaches this index.
    bool isValid() const override { return m_owner && m_index < m_owner->segments().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner ? m_owner->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_owner ? QAccessible::queryAccessibleInterface(m_owner) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        // Only the Name text is given, and it is the segment's label; every other text is empty.
        return t == QAccessible::Name && isValid() ? m_owner->segments().at(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        // An invalid segment or a hidden button reports an empty rectangle.
        if (!isValid() || !m_owner->isVisible()) {
            return {};
        }
        const QRect local = m_owner->segmentGeometry(m_index);
        // Accessibility geometry is global, so the segment's local top-left corner is mapped
        // through the button while the size is kept.
        return QRect(m_owner->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        // The selected flag mirrors currentIndex, so the announcements made in setCurrentIndex
        // match what a tool reads back.
        s.selected = m_owner->currentIndex() == m_index;
        s.disabled = !m_owner->isEnabled();
        s.invisible = !m_owner->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered; it lists the single press action handled below.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // Pressing goes through setCurrentIndex, so it gets the same range check, repaint,
        // announcement and signal as a click; a disabled button ignores it.
        if (name == pressAction() && isValid() && m_owner->isEnabled()) {
            m_owner->setCurrentIndex(m_index);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TsSegmentedButton> m_owner;
    int m_index;
};

class SegmentedButtonAccessible : public QAccessibleWidget {
public:
    explicit SegmentedButtonAccessible(TsSegmentedButton* button)
        : QAccessibleWidget(button, QAccessible::PageTabList)
    {
    }
    ~SegmentedButtonAccessible() override
    {
        // The children were registered with QAccessible, so they are deleted through it by id
        // together with this parent.
        for (QAccessible::Id id : std::as_const(m_children)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return static_cast<int>(button()->segments().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        // Reusing the cached id means repeated child() calls return the same interface instead of
        // registering a new one each time.
        if (const auto found = m_children.constFind(index); found != m_children.constEnd()) {
            return QAccessible::accessibleInterface(*found);
        }
        auto* segment = new SegmentAccessible(button(), index);
        // Registering gives the new interface an id, and that id is stored per index for later
        // lookups.
        m_children.insert(index, QAccessible::registerAccessibleInterface(segment));
        return segment;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Scans only the children created so far, so an interface never handed out yields -1.
        for (auto it = m_children.constBegin(); it != m_children.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) {
                return it.key();
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The global point is mapped back into the button; a point outside every segment gives -1
        // and so no child.
        const int index = button()->segmentAt(button()->mapFromGlobal(QPoint(x, y)));
        return index < 0 ? nullptr : child(index);
    }

private:
    TsSegmentedButton* button() const { return static_cast<TsSegmentedButton*>(widget()); }

    // Mutable because the const child() creates and caches interfaces on demand.
    mutable QHash<int, QAccessible::Id> m_children;
};

QAccessibleInterface* segmentedButtonAccessible(const QString&, QObject* object)
{
    auto* button = qobject_cast<TsSegmentedButton*>(object);
    // Returns null for any other object, leaving it to other factories or the default lookup.
    return button ? new SegmentedButtonAccessible(button) : nullptr;
}

} // namespace

TsSegmentedButton::TsSegmentedButton(const QStringList& segments, int current, QWidget* parent)
    : QWidget(parent), m_segments(segments),
      m_current(std::clamp<int>(current, 0, std::max<int>(0, segments.size() - 1)))
{
    setFont(tsFont(TsTextRole::labelMedium));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A function-local static runs the lambda once per process, so only the first button
    // constructed installs the factory.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(segmentedButtonAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void TsSegmentedButton::setCurrentIndex(int index)
{
    // Rejects the -1 from segmentAt and the indexes past either end that arrow keys produce, and
    // does nothing when the selection would not change.
    if (index < 0 || index >= m_segments.size() || index == m_current) {
        return;
    }
    const int previous = m_current;
    m_current = index;
    update();
    // The change is reported on both the deselected and the newly selected child, so tools see the
    // selection move.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(this)) {
        QAccessible::State changed;
        changed.selected = true;
        tsAnnounceState(iface->child(previous), changed);
        tsAnnounceState(iface->child(index), changed);
    }
    Q_EMIT currentIndexChanged(index);
}

QSize TsSegmentedButton::sizeHint() const
{
    // Measured in the selected segment's bold face, so no label is cut when chosen.
    const QFontMetricsF fm(tsFont(TsTextRole::labelMedium, 0, 700));
    // Each segment gets the widest label plus 16 px per side, times the segment count; for
    // example, a widest label of 40 px over 3 segments gives 72 * 3 = 216 by 40.
    qreal widest = 0;
    for (const QString& s : m_segments) {
        widest = std::max(widest, fm.horizontalAdvance(s));
    }
    return QSize(static_cast<int>(std::ceil(widest + 32)) * std::max<int>(1, m_segments.size()),
                 40);
}

QRectF TsSegmentedButton::segmentRect(int index) const
{
    // Width is split evenly, and max(1, …) avoids dividing by zero with no segments; for example,
    // 300 px over 3 segments gives spans of 100 px each.
    const qreal w = qreal(width()) / std::max<qsizetype>(1, m_segments.size());
    return QRectF(index * w, 0, w, height());
}

int TsSegmentedButton::segmentAt(const QPoint& point) const
{
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void TsSegmentedButton::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    // The half-pixel inset puts the 1 px border on whole pixels, and a radius of half the height
    // makes both ends fully round.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outline.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(outline, radius, radius);
    painter.fillPath(shape, p.tint);
    painter.save();
    // Clipping to the pill rounds the selected fill at the first and last segments.
    painter.setClipPath(shape);
    painter.fillRect(segmentRect(m_current), p.card);
    painter.restore();
    painter.setPen(QPen(p.border, 1));
    for (int i = 1; i < m_segments.size(); ++i) {
        // Rounding and then adding 0.5 centres each 1 px divider on a pixel column.
        const qreal x = std::round(segmentRect(i).left()) + 0.5;
        painter.drawLine(QPointF(x, outline.top()), QPointF(x, outline.bottom()));
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    // The selected label is bold, matching the face that sizeHint measured with.
    const QFont selectedFont = tsFont(TsTextRole::labelMedium, 0, 700);
    for (int i = 0; i < m_segments.size(); ++i) {
        const bool selected = i == m_current;
        const QFont& face = selected ? selectedFont : font();
        painter.setFont(face);
        painter.setPen(selected ? p.textPrimary : p.textSecondary);
        const QRectF r = segmentRect(i);
        // Labels are elided to the segment width less 8 px on each side.
        painter.drawText(r, Qt::AlignCenter,
                         QFontMetrics(face).elidedText(m_segments.at(i), Qt::ElideRight,
                                                       static_cast<int>(r.width() - 16)));
    }
}

void TsSegmentedButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A release outside every segment gives -1, which setCurrentIndex ignores.
        setCurrentIndex(segmentAt(event->position().toPoint()));
    }
}

void TsSegmentedButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left) {
        // The keys do not wrap: stepping past either end gives an index that setCurrentIndex
        // rejects.
        setCurrentIndex(m_current - 1);
    } else if (event->key() == Qt::Key_Right) {
        setCurrentIndex(m_current + 1);
    } else {
        // Any other key goes to the base class.
        QWidget::keyPressEvent(event);
    }
}

} // namespace tessivo
