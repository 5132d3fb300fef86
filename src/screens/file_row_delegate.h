#pragma once

#include "screens/file_manager_rules.h"

#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QStyledItemDelegate>

namespace tessivo {

/// The places of a listing row that answer a press.
enum class FileRowPart { none, body, check, upload, download };

/// Where a row draws its parts. Pure, so hit testing and painting agree.
struct FileRowLayout {
    QRect check;    ///< empty outside selection mode
    QRect box;      ///< the kind's 42 × 42 box
    QRect name;
    QRect subtitle;
    QRect upload;   ///< empty unless the row offers it
    QRect download;
    QRect chevron;  ///< folders outside selection mode
};

/// `row` is the row's whole rectangle (its divider included).
FileRowLayout fileRowLayout(const QRect& row, bool selectionMode, bool isDir, bool local);
/// The part at `point`; `body` for the rest of the row.
FileRowPart fileRowPartAt(const FileRowLayout& layout, const QPoint& point);
/// The tooltip and accessible text of an action part, else empty.
QString fileRowPartText(FileRowPart part);

/// Paints a listing row in the kit's look from the view's palette: the
/// selected wash, hover and press ink, checkbox, kind box, name, subtitle,
/// the action buttons or chevron and the divider to the next row.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 64;
    static constexpr int dividerIndent = 66;

    /// `local`: the side whose files offer upload (the other offers download).
    explicit FileRowDelegate(bool local, QObject* parent = nullptr);

    bool local() const noexcept { return m_local; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static constexpr int kindBoxSize = 42;

    /// The kind's box with its icon, drawn once per look: filling a rounded
    /// shape per row costs more than the rest of the row.
    const QPixmap& kindBox(FileKind kind, bool dark, qreal dpr) const;
    const QPixmap& glyph(TsIcon icon, int size, const QColor& color, qreal dpr) const;

    bool m_local;
    mutable QHash<quint32, QPixmap> m_boxes;
    mutable QHash<quint64, QPixmap> m_glyphs;
};

} // namespace tessivo
