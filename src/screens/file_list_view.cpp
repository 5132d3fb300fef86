#include "screens/file_list_view.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "screens/file_list_accessible.h"
#include "screens/file_list_model.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

namespace tessivo {

FileListView::FileListView(FileListModel& model, bool local, const Clock& clock, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(new FileRowDelegate(local, this)),
      m_hold(clock.createTimer())
{
    // Before anything that announces a change: the first announcement caches
    // the listing's accessible interface, which must already be ours.
    installFileListAccessibleFactory();
    setModel(&m_model);
    setItemDelegate(m_delegate);
    // Every row has one height, so layout and scrolling never measure rows.
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selection lives in the holder; the view only keeps a current row.
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAccessibleName(local ? QStringLiteral("本地文件") : QStringLiteral("远程文件"));
    // Rows are never edited, so no input method follows the focus.
    setAttribute(Qt::WA_InputMethodEnabled, false);

    m_hold->setSingleShot(true);
    connect(m_hold.get(), &ClockTimer::timeout, this, [this] {
        if (!m_pressed.isValid() || m_pressedPart != FileRowPart::body) {
            return;
        }
        m_held = true;
        Q_EMIT longPressed(m_model.entryAt(m_pressed.row()).name);
    });
    // A new folder ends a press that began in the old one.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_hold->stop();
        m_pressed = QPersistentModelIndex();
        m_hovered = QPersistentModelIndex();
    });
}

FileListView::~FileListView() = default;

FileRowPart FileListView::pressedPart(int row) const
{
    return m_pressed.isValid() && m_pressed.row() == row ? m_pressedPart : FileRowPart::none;
}

FileRowPart FileListView::hoveredPart(int row) const
{
    return m_hovered.isValid() && m_hovered.row() == row ? m_hoveredPart : FileRowPart::none;
}

FileRowLayout FileListView::rowLayout(int row) const
{
    const QRect rect = visualRect(m_model.index(row));
    if (rect.isEmpty()) {
        return {};
    }
    const FileEntry& entry = m_model.entryAt(row);
    return fileRowLayout(rect, m_model.selectionMode(), entry.isDir, m_delegate->local());
}

// Rows have one height and no spacing, so the place is plain arithmetic and
// costs nothing on an update that changes no rows.
std::pair<int, int> FileListView::topRow() const
{
    constexpr int pitch = FileRowDelegate::rowHeight + 1;
    const int value = verticalScrollBar()->value();
    return {value / pitch, value % pitch};
}

void FileListView::keepRowAt(int row, int past)
{
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(row * (FileRowDelegate::rowHeight + 1) + past);
}

void FileListView::activate(int row, FileRowPart part)
{
    if (row >= 0 && row < m_model.rowCount() && part != FileRowPart::none) {
        Q_EMIT tapped(m_model.entryAt(row).name, part);
    }
}

bool FileListView::offersUpload() const
{
    return m_delegate->local();
}

FileRowPart FileListView::partAt(const QModelIndex& index, const QPoint& point) const
{
    if (!index.isValid()) {
        return FileRowPart::none;
    }
    return fileRowPartAt(rowLayout(index.row()), point);
}

void FileListView::repaintRow(const QPersistentModelIndex& index)
{
    if (index.isValid()) {
        viewport()->update(visualRect(index));
    }
}

void FileListView::clearPress()
{
    m_hold->stop();
    const QPersistentModelIndex was = m_pressed;
    m_pressed = QPersistentModelIndex();
    m_pressedPart = FileRowPart::none;
    repaintRow(was);
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    clearPress();
    m_keyboardFocus = false;
    if (!index.isValid()) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    setCurrentIndex(index);
    m_pressed = index;
    m_pressedPart = partAt(index, at);
    m_held = false;
    if (m_pressedPart == FileRowPart::body) {
        m_hold->start(longPressMs);
    }
    repaintRow(m_pressed);
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    setHover(event->position().toPoint());
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed.isValid()) {
        return;
    }
    const int row = m_pressed.row();
    const FileRowPart part = m_pressedPart;
    const bool held = m_held;
    clearPress();
    const QPoint at = event->position().toPoint();
    // The release counts where the pressed entry is now: rows above it may
    // have come or gone in between.
    if (held || indexAt(at).row() != row || partAt(m_model.index(row), at) != part) {
        return;
    }
    Q_EMIT tapped(m_model.entryAt(row).name, part);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is a second tap, as on the kit's tappables.
    mousePressEvent(event);
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    m_keyboardFocus = true;
    const QModelIndex current = currentIndex();
    const int key = event->key();
    if (current.isValid() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        activate(current.row(), FileRowPart::body);
        return;
    }
    QListView::keyPressEvent(event);
    repaintRow(currentIndex());
}

// The item view repaints its whole viewport when focus comes or goes; rows
// here show focus only on the current row (and only for the keyboard), so
// that row is all there is to repaint.
void FileListView::focusInEvent(QFocusEvent* event)
{
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
        const QModelIndex first = indexAt(QPoint(0, 0));
        if (first.isValid()) {
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        }
    }
    repaintRow(currentIndex());
    event->accept();
}

void FileListView::focusOutEvent(QFocusEvent* event)
{
    repaintRow(currentIndex());
    event->accept();
}

void FileListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    setHover(QPoint(-1, -1));
}

void FileListView::setHover(const QPoint& point)
{
    const QModelIndex index = indexAt(point);
    const FileRowPart part = partAt(index, point);
    if (QPersistentModelIndex(index) == m_hovered && part == m_hoveredPart) {
        return;
    }
    repaintRow(m_hovered);
    m_hovered = index;
    m_hoveredPart = part;
    repaintRow(m_hovered);
}

void FileListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles)
{
    // Rows keep one height, so a changed row never moves another; the list
    // view's own handler would repaint the whole viewport for one checkbox.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

bool FileListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = fileRowPartText(partAt(index, help->pos()));
        if (!text.isEmpty()) {
            QToolTip::showText(help->globalPos(), text, viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace tessivo
