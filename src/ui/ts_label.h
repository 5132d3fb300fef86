#pragma once

#include "ui/ts_color_ref.h"
#include "ui/ts_type_scale.h"

#include <QWidget>

#include <optional>

namespace tessivo {

/// `text` with every `term` in it glued by word joiners, so a wrapping label
/// never breaks inside the term (Chinese text breaks between any two
/// characters). Assistive tools read the text without the joiners.
QString tsKeepTogether(const QString& text, const QString& term);

/// Plain text in one role of the type scale, coloured from the palette of its
/// theme at paint time. Never interprets markup: outside text is shown as is.
class TsLabel : public QWidget {
    Q_OBJECT
public:
    explicit TsLabel(const QString& text, TsTextRole role, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const TsColorRef& color);
    /// Overrides of the role's size and weight (0 keeps the role's).
    void setFontOverride(qreal size, int weight);
    void setLineHeight(qreal multiple);
    /// Extra space after each character, in pixels.
    void setLetterSpacing(qreal spacing);
    void setAlignment(Qt::Alignment alignment);
    /// Wraps onto several lines; otherwise one line cut with an ellipsis.
    void setWordWrap(bool wrap);

    QColor currentColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal lineHeightPx() const;
    void refresh();

    QString m_text;
    TsTextRole m_role;
    std::optional<TsColorRef> m_color;
    QFont m_font;
    qreal m_size = 0;
    int m_weight = 0;
    qreal m_lineHeight;
    qreal m_letterSpacing = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_wrap = false;
};

} // namespace tessivo
