#pragma once

#include "ui/ts_palette.h"

#include <QProxyStyle>

class QAbstractButton;
class QAction;

namespace tessivo {

/// Kinds of push buttons; a button without a kind draws as outlined.
enum class TsButtonKind { filled, raised, outlined, text, tonal };

/// Colours of a push button of one kind; a transparent background or border
/// means none is drawn.
struct TsButtonColors {
    QColor background;
    QColor foreground;
    QColor border;
};
TsButtonColors tsButtonColors(TsButtonKind kind, bool enabled, const TsPalette& palette);

/// How a pop-up window (menu, tooltip, dialog) is framed. See-through corners
/// and shadow margins need a compositor; without one they show black, so the
/// window is opaque and square with a 1 px border instead.
struct TsPopupFrame {
    bool translucent;
    int shadowMargin;
    bool operator==(const TsPopupFrame&) const = default;
};
TsPopupFrame tsPopupFrame(bool compositing, int shadow);

/// Whether translucent windows blend with what is below: on X11 only while a
/// compositing manager owns the screen's _NET_WM_CM_S<n> selection; true on
/// other platforms. Asked when a pop-up is made, so a compositor that starts
/// or stops is followed from the next pop-up on.
bool tsCompositingActive();

/// The app's style for the standard controls: every colour is read from the
/// palette of the widget's theme at paint time, so theme animations repaint
/// the controls without re-polishing them.
class TsStyle : public QProxyStyle {
    Q_OBJECT
public:
    TsStyle();

    static constexpr int smallRadius = 10;
    static constexpr int cardRadius = 12;
    static constexpr int tooltipDelayMs = 400;

    static void setButtonKind(QAbstractButton* button, TsButtonKind kind);
    static TsButtonKind buttonKind(const QWidget* widget);
    /// Marks a text field as being in error (danger border).
    static void setFieldError(QWidget* field, bool error);
    static bool fieldError(const QWidget* widget);
    /// Shows a menu item in the danger colour ("删除").
    static void setDangerAction(QAction* action);

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace tessivo
