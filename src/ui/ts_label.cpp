/*
 * TsLabel paints plain text in a type-scale role, either on one line cut with a trailing ellipsis
 * or wrapped onto several lines. refresh() rebuilds the font from the role plus any size, weight
 * and letter-spacing overrides, then asks for new geometry and a repaint. The size hints,
 * heightForWidth and paintEvent all use lineHeightPx() and layoutLines(), so the height a layout
 * reserves matches the lines that are drawn. tsKeepTogether inserts word joiners into a term so it
 * cannot wrap, and the accessible name always has those joiners stripped out.
 */
#include "ui/ts_label.h"

#include "ui/ts_tappable.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tessivo {

namespace {

// Breaks the layout's text into lines of `width`, wrapping at word boundaries and falling back to
// breaking anywhere when a word is too long. Widths below 1 are raised to 1. The guard caps the
// loop at 10000 lines. Lines are not positioned here; callers place each line themselves.
QList<QTextLine> layoutLines(QTextLayout& layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (int guard = 0; guard < 10000; ++guard) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max<qreal>(width, 1));
        lines << line;
    }
    layout.endLayout();
    return lines;
}

} // namespace

constexpr QChar kWordJoiner(0x2060);

// A term of fewer than two characters is returned unchanged because there is no gap to glue. For
// example, "AB" becomes 'A', word joiner, 'B', and every occurrence of "AB" in `text` is replaced
// with that.
QString tsKeepTogether(const QString& text, const QString& term)
{
    if (term.size() < 2) {
        return text;
    }
    QString glued;
    for (qsizetype i = 0; i < term.size(); ++i) {
        if (i > 0) {
            glued += kWordJoiner;
        }
        glued += term.at(i);
    }
    QString out = text;
    return out.replace(term, glued);
}

TsLabel::TsLabel(const QString& text, TsTextRole role, QWidget* parent)
    : QWidget(parent), m_text(text), m_role(role), m_lineHeight(tsTextStyle(role).lineHeight)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Assistive tools (and the real-app tests) read the text as the name.
    tsSetAccessibleRole(this, QAccessible::StaticText);
    // The name has the joiners removed so assistive tools read the text as typed.
    setAccessibleName(QString(text).remove(kWordJoiner));
    refresh();
}

void TsLabel::setText(const QString& text)
{
    // An unchanged text causes no relayout. The font is unchanged, so refresh() is not needed;
    // only geometry and paint are updated.
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(QString(text).remove(kWordJoiner));
    updateGeometry();
    update();
}

void TsLabel::setColor(const TsColorRef& color)
{
    m_color = color;
    update();
}

void TsLabel::setFontOverride(qreal size, int weight)
{
    // Pages call this on every resize.
    if (size == m_size && weight == m_weight) {
        return;
    }
    m_size = size;
    m_weight = weight;
    refresh();
}

void TsLabel::setLineHeight(qreal multiple)
{
    m_lineHeight = multiple;
    refresh();
}

void TsLabel::setLetterSpacing(qreal spacing)
{
    if (spacing == m_letterSpacing) {
        return;
    }
    m_letterSpacing = spacing;
    refresh();
}

void TsLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TsLabel::setWordWrap(bool wrap)
{
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void TsLabel::refresh()
{
    // A size or weight of 0 keeps the role's own size or weight. Letter spacing is applied after
    // the font is built, as absolute pixels.
    m_font = tsFont(m_role, m_size, m_weight);
    m_font.setLetterSpacing(QFont::AbsoluteSpacing, m_letterSpacing);
    setFont(m_font);
    updateGeometry();
    update();
}

QColor TsLabel::currentColor() const
{
    const TsPalette palette = TsPalette::of(this);
    // An explicit colour wins. Otherwise the label uses the role's palette colour, taken from the
    // palette of the current theme at each paint.
    return m_color ? m_color->resolve(palette) : palette.*tsTextStyle(m_role).color;
}

// The role's size times the multiple, but never less than 90% of the font's real height. For
// example, a 14 px size with multiple 1.5 gives 21 px unless the font height times 0.9 is larger.
qreal TsLabel::lineHeightPx() const
{
    const qreal size = m_size > 0 ? m_size : tsTextStyle(m_role).size;
    return std::max<qreal>(size * m_lineHeight, QFontMetricsF(m_font).height() * 0.9);
}

QSize TsLabel::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const int height = static_cast<int>(std::ceil(lineHeightPx()));
    if (m_wrap) {
        // A wrapping label asks for at most 320 px of width, with the height that its lines need
        // at that width.
        const int width =
            static_cast<int>(std::ceil(std::min<qreal>(fm.horizontalAdvance(m_text), 320)));
        return QSize(width, heightForWidth(width));
    }
    return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(m_text))), height);
}

QSize TsLabel::minimumSizeHint() const
{
    const int height = static_cast<int>(std::ceil(lineHeightPx()));
    if (m_wrap) {
        return QSize(0, height);
    }
    // Cut with an ellipsis rather than push the row wider.
    const QFontMetricsF fm(m_font);
    // The width is capped at three ellipsis widths, so a long label can shrink to a short stub
    // while a short text keeps its own width.
    return QSize(static_cast<int>(std::min<qreal>(fm.horizontalAdvance(m_text),
                                                  fm.horizontalAdvance(QStringLiteral("…")) * 3)),
                 height);
}

int TsLabel::heightForWidth(int width) const
{
    if (!m_wrap) {
        return static_cast<int>(std::ceil(lineHeightPx()));
    }
    QTextLayout layout(m_text, m_font);
    const auto lines = layoutLines(layout, width);
    // An empty text still reserves one line, so the label keeps its height.
    return static_cast<int>(std::ceil(std::max<qsizetype>(lines.size(), 1) * lineHeightPx()));
}

void TsLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    p.setPen(currentColor());
    const QFontMetricsF fm(m_font);
    const qreal lh = lineHeightPx();
    // Splits the space between the line height and the glyph box evenly above and below, so the
    // glyphs sit centred in each line.
    const qreal leading = (lh - fm.ascent() - fm.descent()) / 2;
    if (!m_wrap) {
        const QString shown = fm.elidedText(m_text, Qt::ElideRight, width());
        const qreal textWidth = fm.horizontalAdvance(shown);
        qreal x = 0;
        if (m_alignment & Qt::AlignHCenter) {
            x = (width() - textWidth) / 2;
        } else if (m_alignment & Qt::AlignRight) {
            x = width() - textWidth;
        }
        // One line is centred vertically in the widget unless AlignTop is set.
        qreal top = (height() - lh) / 2;
        if (m_alignment & Qt::AlignTop) {
            top = 0;
        }
        p.drawText(QPointF(x, top + leading + fm.ascent()), shown);
        return;
    }
    QTextLayout layout(m_text, m_font);
    const auto lines = layoutLines(layout, width());
    qreal y = 0;
    for (const QTextLine& line : lines) {
        qreal x = 0;
        if (m_alignment & Qt::AlignHCenter) {
            x = (width() - line.naturalTextWidth()) / 2;
        } else if (m_alignment & Qt::AlignRight) {
            x = width() - line.naturalTextWidth();
        }
        // Subtracting line.x() and line.ascent() places the line's baseline at the same offset as
        // in the single-line case, and each following line starts exactly lh further down.
        line.draw(&p, QPointF(x - line.x(), y + leading + fm.ascent() - line.ascent()));
        y += lh;
    }
}

} // namespace tessivo
