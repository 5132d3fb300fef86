/*
 * Paints one row of a file listing: selection wash, hover and press ink, an optional check box,
 * the kind box, name and subtitle, an upload or download button or a folder chevron, and a
 * divider. fileRowLayout places these parts from the row rectangle and mode, and fileRowPartAt
 * maps a point back to a part through the same layout, so drawing and hit-testing agree. The
 * delegate reads entries and selection from FileListModel and the pressed and hovered parts from
 * FileListView. It caches kind boxes and glyphs per delegate by packed keys.
 */
#include "screens/file_row_delegate.h"

#include "screens/file_list_model.h"
#include "screens/file_list_view.h"
#include "screens/file_manager_rules.h"
#include "ui/ts_icons.h"
#include "ui/ts_palette.h"
#include "ui/ts_type_scale.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const QColor kUploadBlue(0x2B, 0x6B, 0xFF);
// Upload is blue and download green; the green matches the selection bar's download button.
const QColor kDownloadGreen(0x16, 0xA3, 0x4A);

QColor withAlpha(QColor color, float alpha)
{
    color.setAlphaF(alpha);
    return color;
}

/// Hover and press ink of one part, as the kit's tappables draw it.
void paintRowInk(QPainter* painter, const QPainterPath& shape, const QColor& ink, bool hovered,
                 bool pressed)
{
    // Press takes precedence over hover: the ink is drawn at 12 % when pressed, 5 % when only
    // hovered, and not at all otherwise.
    if (pressed) {
        painter->fillPath(shape, withAlpha(ink, 0.12f));
    } else if (hovered) {
        painter->fillPath(shape, withAlpha(ink, 0.05f));
    }
}

/// One line of text in `box`, cut with an ellipsis, centred as a one-line
/// `drawText` into the box would, without laying it out as a paragraph.
void drawLine(QPainter* painter, const QRect& box, const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, box.width());
    // The line box is leading plus ascent plus descent, centred vertically in box, with the
    // baseline leading plus ascent below the box top. A 20-pixel box with ascent 11, descent 3 and
    // leading 0 puts the baseline 14 below the box top.
    const qreal height = metrics.leading() + metrics.ascent() + metrics.descent();
    const qreal baseline =
        box.top() + (box.height() - height) / 2 + metrics.leading() + metrics.ascent();
    painter->drawText(QPointF(box.left(), baseline), shown);
}

} // namespace

FileRowLayout fileRowLayout(const QRect& row, bool selectionMode, bool isDir, bool local)
{
    FileRowLayout l;
    // Parts are centred on the middle of rowHeight, which leaves out the divider pixel that
    // sizeHint adds.
    const int cy = row.top() + FileRowDelegate::rowHeight / 2;
    int x = row.left() + 12;
    if (selectionMode) {
        l.check = QRect(x, cy - 10, 20, 20);
        // right() is left + width - 1, so right() + 1 is the first pixel past a rect, and each
        // part is followed by a 12-pixel gap. With the row at x 0: check 12–31, box from 44, text
        // from 98. Without selection mode the text starts at 66.
        x = l.check.right() + 1 + 12;
    }
    l.box = QRect(x, cy - 21, 42, 42);
    x = l.box.right() + 1 + 12;
    // The right edge starts 8 pixels in, and trailing parts are laid from right to left.
    int right = row.right() + 1 - 8;
    // Selection mode has no chevron or action button, so the text runs to the right edge.
    if (!selectionMode) {
        if (isDir) {
            l.chevron = QRect(right - 24, cy - 10, 20, 20);
            right = l.chevron.left() - 12;
        } else {
            // A file gets an upload button in the local listing and a download button in the
            // remote one; the other rect stays empty.
            QRect& button = local ? l.upload : l.download;
            button = QRect(right - 36, cy - 18, 36, 36);
            right = button.left() - 12;
        }
    }
    // Clamped at zero, so a very narrow row gives empty text boxes rather than negative widths.
    const int width = std::max(0, right - x);
    l.name = QRect(x, cy - 20, width, 20);
    l.subtitle = QRect(x, cy + 2, width, 17);
    return l;
}

FileRowPart fileRowPartAt(const FileRowLayout& layout, const QPoint& point)
{
    // Empty rects contain no point, so parts absent in this mode never match. Every other point,
    // the chevron included, counts as body.
    if (layout.check.contains(point)) {
        return FileRowPart::check;
    }
    if (layout.upload.contains(point)) {
        return FileRowPart::upload;
    }
    if (layout.download.contains(point)) {
        return FileRowPart::download;
    }
    return FileRowPart::body;
}

QString fileRowPartText(FileRowPart part)
{
    switch (part) {
    case FileRowPart::upload:
        return u"上传到远端"_s;
    case FileRowPart::download:
        return u"下载到本地"_s;
    case FileRowPart::none:
    case FileRowPart::body:
    case FileRowPart::check:
        break;
    }
    // Parts without a label get an empty string.
    return {};
}

FileRowDelegate::FileRowDelegate(bool local, QObject* parent)
    : QStyledItemDelegate(parent), m_local(local)
{
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The width is the option's width, or 300 when it has none yet. The height adds one pixel for
    // the divider drawn under the row.
    return {option.rect.width() > 0 ? option.rect.width() : 300, rowHeight + 1};
}

const QPixmap& FileRowDelegate::kindBox(FileKind kind, bool dark, qreal dpr) const
{
    // The key packs the device-pixel ratio in hundredths from bit 8 up, the kind in bits 1–7 and
    // the theme in bit 0. For example, ratio 2, image (1), dark gives 200<<8 | 1<<1 | 1 = 51203.
    const quint32 key = quint32(qRound(dpr * 100)) << 8 | quint32(kind) << 1 | (dark ? 1 : 0);
    if (const auto found = m_boxes.constFind(key); found != m_boxes.cend()) {
        return *found;
    }
    const QColor ink = fileKindInk(kind, dark);
    // The pixmap is sized in device pixels and carries the ratio, so it paints at kindBoxSize
    // logical pixels.
    QPixmap box(QSize(kindBoxSize, kindBoxSize) * dpr);
    box.setDevicePixelRatio(dpr);
    box.fill(Qt::transparent);
    QPainter painter(&box);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, kindBoxSize, kindBoxSize), 12, 12);
    // A 10 % wash of the ink sits behind the icon, which is inset 10 pixels on each side.
    painter.fillPath(shape, withAlpha(ink, 0.10f));
    TsIcons::paint(&painter, fileKindIcon(kind), QRect(10, 10, kindBoxSize - 20, kindBoxSize - 20),
                   ink);
    painter.end();
    // The returned reference points into the cache; paint uses it at once, before any later
    // insert.
    return *m_boxes.insert(key, box);
}

const QPixmap& FileRowDelegate::glyph(TsIcon icon, int size, const QColor& color, qreal dpr) const
{
    // The key packs the colour's RGBA in the top 32 bits, the icon from bit 24, the size's low
    // byte from bit 16 and the ratio in hundredths below that.
    const quint64 key = quint64(color.rgba()) << 32 | quint64(icon) << 24 |
                        quint64(size & 0xFF) << 16 | quint64(qRound(dpr * 100) & 0xFFFF);
    if (const auto found = m_glyphs.constFind(key); found != m_glyphs.cend()) {
        return *found;
    }
    return *m_glyphs.insert(key, TsIcons::pixmap(icon, size, color, dpr));
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    // Any model other than FileListModel draws nothing.
    const auto* model = qobject_cast<const FileListModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    // Without a FileListView the row still draws, but with no hover, press or focus ink.
    const auto* view = qobject_cast<const FileListView*>(option.widget);
    const FileEntry& entry = model->entryAt(index.row());
    const bool selectionMode = model->selectionMode();
    const bool selected = model->isSelected(index.row());
    const TsPalette p = TsPalette::of(option.widget);
    // Dark is taken to mean a background lightness below one half.
    const bool dark = p.background.lightnessF() < 0.5;
    const QRect row = option.rect;
    const QRect content(row.left(), row.top(), row.width(), rowHeight);
    const FileRowLayout l = fileRowLayout(row, selectionMode, entry.isDir, m_local);
    const FileRowPart pressed =
        view != nullptr ? view->pressedPart(index.row()) : FileRowPart::none;
    const FileRowPart hovered =
        view != nullptr ? view->hoveredPart(index.row()) : FileRowPart::none;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Selected rows get a brand wash: 15 % on dark, 8 % on light.
    if (selected) {
        painter->fillRect(content, withAlpha(p.brand, dark ? 0.15f : 0.08f));
    }
    const bool focused =
        view != nullptr && view->showsKeyboardFocus() && (option.state & QStyle::State_HasFocus);
    // Keyboard focus counts as hover for the body ink, but only when the view shows focus.
    if (hovered == FileRowPart::body || focused || pressed == FileRowPart::body) {
        QPainterPath body;
        body.addRect(QRectF(content));
        paintRowInk(painter, body, p.textPrimary, hovered == FileRowPart::body || focused,
                    pressed == FileRowPart::body);
    }

    if (!l.check.isEmpty()) {
        QStyleOptionButton check;
        check.rect = l.check;
        check.state = QStyle::State_Enabled | (selected ? QStyle::State_On : QStyle::State_Off);
        QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, option.widget);
    }

    // The paint device's ratio keys both caches, so a screen with another ratio builds new
    // pixmaps.
    const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const FileKind kind = fileKindOf(entry);
    painter->drawPixmap(l.box.topLeft(), kindBox(kind, dark, dpr));

    // Built once, on the first paint, and shared by every row.
    static const QFont nameFont = tsFont(TsTextRole::bodyMedium, 14, 500);
    static const QFont subtitleFont = tsFont(TsTextRole::bodySmall, 12, 0);
    painter->setFont(nameFont);
    painter->setPen(p.textPrimary);
    drawLine(painter, l.name, nameFont, entry.name);
    painter->setFont(subtitleFont);
    painter->setPen(dark ? withAlpha(Qt::white, 0.54f) : QColor(0x59, 0x62, 0x74));
    drawLine(painter, l.subtitle, subtitleFont, fileSubtitle(entry));

    const auto paintAction = [&](const QRect& r, FileRowPart part, TsIcon icon,
                                 const QColor& color) {
        if (r.isEmpty()) {
            return;
        }
        // Action ink uses the button's own colour on a circle rather than the row's text colour.
        if (hovered == part || pressed == part) {
            QPainterPath round;
            round.addEllipse(QRectF(r));
            paintRowInk(painter, round, color, hovered == part, pressed == part);
        }
        // The glyph is inset 8 pixels, so a 36-pixel button gives a 20-pixel glyph.
        const QRect glyph = r.adjusted(8, 8, -8, -8);
        painter->drawPixmap(glyph.topLeft(), this->glyph(icon, glyph.width(), color, dpr));
    };
    paintAction(l.upload, FileRowPart::upload, TsIcon::upload, kUploadBlue);
    paintAction(l.download, FileRowPart::download, TsIcon::download, kDownloadGreen);
    if (!l.chevron.isEmpty()) {
        painter->drawPixmap(l.chevron.topLeft(),
                            glyph(TsIcon::chevronRight, l.chevron.width(),
                                  dark ? withAlpha(Qt::white, 0.38f) : QColor(Qt::gray), dpr));
    }
    // The last row gets no divider.
    if (index.row() + 1 < model->rowCount()) {
        painter->fillRect(QRect(row.left() + dividerIndent, row.top() + rowHeight,
                                row.width() - dividerIndent, 1),
                          p.divider);
    }
    painter->restore();
}

} // namespace tessivo
