#pragma once

#include "screens/file_row_delegate.h"

#include <QListView>
#include <QPersistentModelIndex>

#include <memory>
#include <utility>

namespace tessivo {

class Clock;
class ClockTimer;
class FileListModel;

/// A listing of one side: a list view over a FileListModel that turns
/// presses into taps and 500 ms long presses on a row or one of its parts.
/// A press is held by the entry (a persistent index), so a model update
/// between press and release does not lose it.
class FileListView : public QListView {
    Q_OBJECT
public:
    static constexpr qint64 longPressMs = 500;

    FileListView(FileListModel& model, bool local, const Clock& clock, QWidget* parent = nullptr);
    ~FileListView() override;

    FileListModel& listModel() const { return m_model; }
    /// The row's part that is pressed, or none.
    FileRowPart pressedPart(int row) const;
    FileRowPart hoveredPart(int row) const;
    bool showsKeyboardFocus() const { return m_keyboardFocus && hasFocus(); }
    /// The layout of the row's parts, in viewport coordinates; empty when
    /// the row is not laid out.
    FileRowLayout rowLayout(int row) const;
    /// The row at the top of the viewport and how far it is scrolled past.
    std::pair<int, int> topRow() const;
    /// Scrolls back to a place read by topRow, after the rows changed.
    void keepRowAt(int row, int past);
    /// Does what a tap on the row's part does (keys and assistive tools).
    void activate(int row, FileRowPart part);
    /// The side whose rows offer upload; the other offers download.
    bool offersUpload() const;

Q_SIGNALS:
    /// A tap (or Enter/Space on the current row) on a part of the entry.
    void tapped(const QString& name, tessivo::FileRowPart part);
    void longPressed(const QString& name);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    FileRowPart partAt(const QModelIndex& index, const QPoint& point) const;
    void setHover(const QPoint& point);
    void clearPress();
    void repaintRow(const QPersistentModelIndex& index);

    FileListModel& m_model;
    FileRowDelegate* m_delegate;
    std::unique_ptr<ClockTimer> m_hold;
    QPersistentModelIndex m_pressed;
    FileRowPart m_pressedPart = FileRowPart::none;
    bool m_held = false;
    QPersistentModelIndex m_hovered;
    FileRowPart m_hoveredPart = FileRowPart::none;
    bool m_keyboardFocus = false;
};

} // namespace tessivo
