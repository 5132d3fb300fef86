/*
 * Builds the gesture guide screen at phone size and checks three things: the label text and order
 * of its six cards, the 10-pixel gap between the stacked cards, and the painted colours in the
 * light and dark themes. For each theme it saves a screenshot, then samples one pixel on the first
 * card and one on the page to confirm the palette's card and background colours.
 */
#include "screens/gesture_guide_screen.h"

#include "ui/app_theme.h"
#include "ui/ts_card.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

TEST(GestureGuideScreen, SixCardsInOrderInBothThemes)
{
    GestureGuideScreen screen;
    screen.resize(420, 760);
    screen.show();
    // Processing events once lets the layout place the cards before their labels and positions are
    // read.
    QCoreApplication::processEvents();
    QStringList titles;
    for (TsCard* card : screen.cards()) {
        QStringList texts;
        for (auto* label : card->findChildren<TsLabel*>()) {
            texts << label->text();
        }
        titles << texts.join(u"|"_s);
    }
    EXPECT_EQ(titles, (QStringList{u"单击|向远端发送一次点击。"_s,
                                   u"双击|执行双击操作，也可用于显示/隐藏工具栏。"_s,
                                   u"长按|向远端发送长按，可用于拖拽前准备。"_s,
                                   u"拖拽|按住并移动，映射为远端拖动手势。"_s,
                                   u"双指缩放|在查看模式下缩放远端画面。"_s,
                                   u"双指滑动|移动可视区域，适合大分辨率桌面。"_s}));
    // Cards stand 10 apart, in one column.
    for (int i = 1; i < screen.cards().size(); ++i) {
        // geometry().bottom() is the last pixel row of a card, so the gap is y minus bottom minus
        // 1; a card ending at row 99 followed by one starting at row 110 gives 10.
        EXPECT_EQ(screen.cards()[i]->y() - screen.cards()[i - 1]->geometry().bottom() - 1, 10);
    }

    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        const TsPalette& palette = look.palette;
        look.applyTo(*qApp);
        look.applyTo(&screen);
        QCoreApplication::processEvents();
        const QImage shot = screen.grab().toImage();
        ASSERT_TRUE(shot.save(dir + u"/gesture_guide_%1.png"_s.arg(theme)));
        TsCard* first = screen.cards().front();
        // The sample point sits 12 pixels in from the card's right edge and 8 down, away from its
        // text, so it reads the plain card fill.
        const QPoint inCard = first->mapTo(&screen, QPoint(first->width() - 12, 8));
        EXPECT_EQ(shot.pixelColor(inCard).rgb(), palette.card.rgb()) << theme.toStdString();
        // A point 4 pixels in from the bottom-left corner lies below the cards, on the page
        // background.
        EXPECT_EQ(shot.pixelColor(4, screen.height() - 4).rgb(), palette.background.rgb());
    }
}
