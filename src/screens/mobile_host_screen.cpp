/*
 * Shows the mobile host page: a title and, on any platform other than Android and iOS, a centred
 * notice made of a drawn phone symbol, a bold heading and a smaller grey hint. mobileHostView
 * takes every text, the colour and the choice to show the notice from the platform alone. The
 * constructor only lays those values out, so the decision can be checked without widgets. On
 * Android and iOS only the title and two empty stretches remain.
 */
#include "screens/mobile_host_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

// The phone symbol of the notice, drawn so it needs no icon font.
class PhoneSymbol : public QWidget {
public:
    PhoneSymbol(QColor color, QWidget* parent) : QWidget(parent), m_color(color)
    {
        // The fixed 64 × 64 size is the box that the coordinates in paintEvent are written for.
        setFixedSize(64, 64);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // A 32 × 56 body starts at x 16, so it sits centred in the 64-wide box (16 + 32 + 16).
        const QRectF body(16, 4, 32, 56);
        QPainterPath outline;
        outline.addRoundedRect(body, 6, 6);
        QPainterPath screen;
        // The screen is inset 4 at the sides, 8 at the top and 10 at the bottom. Subtracting it
        // from the outline leaves a frame with a hole, so the background shows through the screen.
        screen.addRect(body.adjusted(4, 8, -4, -10));
        painter.drawPath(outline.subtracted(screen));
    }

private:
    QColor m_color;
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so label text is never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

MobileHostView mobileHostView(const PlatformCapabilities& platform)
{
    MobileHostView view;
    view.title = u"屏幕共享"_s;
    // Only Android and iOS clear the flag; every other platform value shows the notice.
    view.unsupported = platform.platform() != TargetPlatform::Android &&
                       platform.platform() != TargetPlatform::IOS;
    view.heading = u"当前平台不支持移动被控"_s;
    view.hint = u"请在 Android 或 iOS 客户端中使用该入口。"_s;
    view.symbolColor = QColor(0x2B, 0x6B, 0xFF);
    // The brand-blue symbol is drawn at 35% opacity, so it stays faint behind the text.
    view.symbolColor.setAlphaF(0.35f);
    return view;
}

MobileHostScreen::MobileHostScreen(const PlatformCapabilities& platform, QWidget* parent)
    : QWidget(parent)
{
    const MobileHostView view = mobileHostView(platform);
    auto* layout = new QVBoxLayout(this);

    auto* title = plainLabel(view.title, this);
    title->setObjectName(u"mobileHostTitle"_s);
    QFont titleFont = title->font();
    // The title is 1.3 times the inherited size, for example 10 pt becomes 13 pt; the hint below
    // uses 0.9 times.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    layout->addWidget(title);
    // Stretches before and after the notice centre it vertically; without the notice they only
    // keep the title at the top.
    layout->addStretch(1);

    if (view.unsupported) {
        auto* symbol = new PhoneSymbol(view.symbolColor, this);
        symbol->setObjectName(u"phoneSymbol"_s);
        layout->addWidget(symbol, 0, Qt::AlignHCenter);

        auto* heading = plainLabel(view.heading, this);
        heading->setObjectName(u"unsupportedHeading"_s);
        heading->setAlignment(Qt::AlignCenter);
        QFont headingFont = heading->font();
        headingFont.setBold(true);
        heading->setFont(headingFont);
        layout->addWidget(heading);

        auto* hint = plainLabel(view.hint, this);
        hint->setObjectName(u"unsupportedHint"_s);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        QFont hintFont = hint->font();
        hintFont.setPointSizeF(hintFont.pointSizeF() * 0.9);
        hint->setFont(hintFont);
        QPalette hintPalette = hint->palette();
        hintPalette.setColor(QPalette::WindowText, QColor(0x8A, 0x93, 0xA3));
        hint->setPalette(hintPalette);
        layout->addWidget(hint);
    }
    layout->addStretch(1);
}

} // namespace tessivo
