// Renders every kit component and the styled standard controls in both
// themes to PNG files (build/gallery/) and checks key pixels of each against
// the palette. The images are meant to be looked at too.
#include "ui/app_theme.h"
#include "ui/theme_animator.h"
#include "ui/ts_action_button.h"
#include "ui/ts_card.h"
#include "ui/ts_chip.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_dialog.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_group.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_section_header.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_status_dot.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "widgets/bottom_sheet.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// Returns the gallery folder under the build directory. mkpath also succeeds when the folder
// already exists, and its result is not checked here; the image.save ASSERTs catch a missing
// folder.
QString galleryDir()
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/gallery"_s;
    QDir().mkpath(dir);
    return dir;
}

// Passes `under` first and `over` second to lerpColor, with `opacity` as the fraction. Callers can
// then write the colour that is drawn on top first.
QColor blend(const QColor& over, const QColor& under, qreal opacity)
{
    return lerpColor(under, over, opacity);
}

/// Each colour channel within `tolerance` of the expected one.
::testing::AssertionResult near(const QImage& image, QPoint at, const QColor& expected,
                                int tolerance = 3)
{
    // A point outside the image becomes a failure with a message, instead of a pixelColor read out
    // of range.
    if (!image.rect().contains(at)) {
        return ::testing::AssertionFailure() << "point outside the image";
    }
    const QColor got = image.pixelColor(at);
    // Only red, green and blue are compared, and alpha is ignored. For example, got (250,250,250)
    // against expected (252,248,250) passes with the default tolerance of 3.
    const bool ok = std::abs(got.red() - expected.red()) <= tolerance &&
                    std::abs(got.green() - expected.green()) <= tolerance &&
                    std::abs(got.blue() - expected.blue()) <= tolerance;
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "at (" << at.x() << "," << at.y() << ") got " << got.name().toStdString()
           << ", expected " << expected.name().toStdString();
}

// Stacks a section header over `body` in a box and places the box in the given grid cell, where
// the grid reparents it. It returns `body`, not the box, so callers keep the pointer to the widget
// they check.
QWidget* section(QGridLayout* grid, int row, int column, const QString& title, QWidget* body)
{
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TsSectionHeader(title));
    layout->addWidget(body);
    layout->addStretch(1);
    grid->addWidget(box, row, column);
    return body;
}

// Each widget is centred vertically, and the trailing stretch keeps the row packed to the left.
QWidget* rowOf(const QList<QWidget*>& widgets, int spacing = 12)
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets) {
        layout->addWidget(w, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    return row;
}

// Unlike rowOf, this adds no stretch, so the widgets share the column's height.
QWidget* columnOf(const QList<QWidget*>& widgets, int spacing = 10)
{
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets) {
        layout->addWidget(w);
    }
    return column;
}

/// Everything a theme's sheet shows, with the views whose pixels are checked.
struct Gallery {
    // `root` owns the whole widget tree. The raw pointers below are its descendants and are valid
    // only while `root` lives.
    std::unique_ptr<QWidget> root;
    TsCard* card = nullptr;
    TsGroup* group = nullptr;
    // Six slots each, one per tone, in the same order as the `tones` arrays in buildGallery and
    // checkGallery.
    TsIconBadge* badges[6] = {};
    TsStatusPill* pills[6] = {};
    TsStatusDot* dot = nullptr;
    TsDeviceGlyph* glyphOnline = nullptr;
    TsDeviceGlyph* glyphOffline = nullptr;
    TsDeviceGlyph* glyphUnknown = nullptr;
    TsActionButton* actionOn = nullptr;
    TsActionButton* actionOff = nullptr;
    TsEmptyState* empty = nullptr;
    QPushButton* filled = nullptr;
    QPushButton* filledOff = nullptr;
    QPushButton* outlined = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* fieldError = nullptr;
    QCheckBox* check = nullptr;
    TsSwitch* switchOn = nullptr;
    TsSwitch* switchOff = nullptr;
    TsChip* chipOn = nullptr;
    TsChip* chipOff = nullptr;
    TsSegmentedButton* segments = nullptr;
    QProgressBar* progress = nullptr;
    TsProgressRing* ring = nullptr;
    QTabBar* tabs = nullptr;
    QScrollBar* scrollBar = nullptr;
    SnackBar* snack = nullptr;
};

// Builds the sheet for one theme, then shows it and processes events, so that the layout and
// polish are done before the caller grabs it.
Gallery buildGallery(const AppTheme& theme)
{
    Gallery g;
    // Nothing hovered: the pointer is far away from the sheet.
    QCursor::setPos(-1000, -1000);
    g.root = std::make_unique<QWidget>();
    QWidget* root = g.root.get();
    // The theme goes on `root` before any child exists, so every child added below inherits it.
    theme.applyTo(root);
    root->setAutoFillBackground(true);
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(24);

    auto* cardBody = new TsLabel(u"客厅电脑 · 123 456 789"_s, TsTextRole::titleMedium);
    g.card = new TsCard(cardBody, QMargins(16, 16, 16, 16), [] {});
    section(grid, 0, 0, u"卡片 TsCard"_s, g.card);

    g.group = new TsGroup({
        new TsTile(
            TsIcon::history, u"连接记录"_s, u"最近 30 天"_s, nullptr, [] {}, TsTone::brand),
        new TsTile(
            TsIcon::power, u"开机助手"_s, std::nullopt, new TsSwitch(true), [] {}, TsTone::power),
        new TsTile(
            TsIcon::personRemove, u"注销账号"_s, u"永久删除账号"_s, nullptr, [] {}, TsTone::danger),
    });
    section(grid, 1, 0, u"分组 TsGroup / TsTile"_s, g.group);

    QList<QWidget*> badges;
    QList<QWidget*> pills;
    const TsTone tones[] = {TsTone::neutral, TsTone::brand,  TsTone::online,
                            TsTone::warning, TsTone::danger, TsTone::power};
    const QString names[] = {u"空闲"_s, u"品牌"_s, u"在线"_s, u"唤醒中"_s, u"失败"_s, u"开机"_s};
    // The loop bound of 6 matches the lengths of `tones`, `names` and the two arrays in Gallery.
    // `i` indexes all of them together.
    for (int i = 0; i < 6; ++i) {
        g.badges[i] = new TsIconBadge(TsIcon::devices, tones[i], 36);
        g.pills[i] = new TsStatusPill(names[i], tones[i]);
        badges << g.badges[i];
        pills << g.pills[i];
    }
    // The dot joins the badge row but not the `badges` array; it has its own field and check.
    g.dot = new TsStatusDot(&TsPalette::online, 10);
    badges << g.dot;
    section(grid, 2, 0, u"徽标 TsIconBadge / TsStatusDot"_s, rowOf(badges));
    section(grid, 3, 0, u"状态 TsStatusPill"_s, rowOf(pills, 8));

    g.glyphOnline = new TsDeviceGlyph(u"macOS 14"_s, true, 44);
    g.glyphOffline = new TsDeviceGlyph(u"Windows 11"_s, false, 44);
    // A glyph with no known state. checkGallery expects no dot in its corner.
    g.glyphUnknown = new TsDeviceGlyph(u"Ubuntu Linux"_s, std::nullopt, 44);
    section(
        grid, 4, 0, u"设备 TsDeviceGlyph"_s,
        rowOf({g.glyphOnline, g.glyphOffline, g.glyphUnknown,
               new TsDeviceGlyph(u"Android"_s, true, 44), new TsDeviceGlyph(u"iPadOS"_s, false, 44),
               new TsDeviceGlyph(u""_s, std::nullopt, 44)}));

    g.actionOn = new TsActionButton(
        TsIcon::desktop, u"远程控制"_s, [] {}, TsTone::brand);
    // Given `{}` as its callback. checkGallery expects its badge drawn faded at 45 % over the
    // page.
    g.actionOff = new TsActionButton(TsIcon::power, u"远程开机"_s, {}, TsTone::power);
    section(grid, 5, 0, u"操作 TsActionButton"_s,
            rowOf({g.actionOn, g.actionOff,
                   new TsActionButton(
                       TsIcon::folder, u"文件传输"_s, [] {}, TsTone::online)}));

    auto* emptyAction =
        new QPushButton(TsIcons::icon(TsIcon::add, &TsPalette::card), u"添加设备"_s);
    TsStyle::setButtonKind(emptyAction, TsButtonKind::filled);
    g.empty = new TsEmptyState(TsIcon::devicesOther, u"暂无设备"_s,
                               u"登录账号后，你的设备会自动出现在这里"_s, emptyAction);
    section(grid, 0, 1, u"空状态 TsEmptyState"_s,
            new TsCard(g.empty, QMargins(), {}, std::nullopt, 16));

    g.filled = new QPushButton(u"连接"_s);
    TsStyle::setButtonKind(g.filled, TsButtonKind::filled);
    g.filledOff = new QPushButton(u"连接中"_s);
    TsStyle::setButtonKind(g.filledOff, TsButtonKind::filled);
    // The disabled filled button is expected to paint in the divider colour.
    g.filledOff->setEnabled(false);
    g.outlined = new QPushButton(u"取消"_s);
    TsStyle::setButtonKind(g.outlined, TsButtonKind::outlined);
    auto* text = new QPushButton(u"全部"_s);
    TsStyle::setButtonKind(text, TsButtonKind::text);
    auto* tool = new QToolButton();
    tool->setIcon(TsIcons::icon(TsIcon::refresh));
    tool->setIconSize(QSize(22, 22));
    tool->setAutoRaise(true);
    tool->setToolTip(u"刷新"_s);
    section(grid, 1, 1, u"按钮"_s, rowOf({g.filled, g.filledOff, g.outlined, text, tool}, 10));

    g.field = new QLineEdit();
    g.field->setPlaceholderText(u"请输入对方的设备码"_s);
    g.fieldError = new QLineEdit(u"12345"_s);
    // The error state is expected to turn this field's top border towards danger.
    TsStyle::setFieldError(g.fieldError, true);
    auto* combo = new QComboBox();
    combo->addItems({u"默认"_s, u"家里"_s, u"公司"_s});
    section(grid, 2, 1, u"输入框"_s, columnOf({g.field, g.fieldError, combo}));

    g.check = new QCheckBox(u"记住密码"_s);
    g.check->setChecked(true);
    auto* unchecked = new QCheckBox(u"自动登录"_s);
    auto* radio = new QRadioButton(u"标清"_s);
    radio->setChecked(true);
    g.switchOn = new TsSwitch(true);
    g.switchOff = new TsSwitch(false);
    section(grid, 3, 1, u"选择"_s, rowOf({g.check, unchecked, radio, g.switchOn, g.switchOff}));

    g.chipOn = new TsChip(u"在线"_s, TsIcon::check, true);
    g.chipOff = new TsChip(u"收藏"_s, TsIcon::star);
    g.segments = new TsSegmentedButton({u"流畅"_s, u"标清"_s, u"高清"_s}, 1);
    g.segments->setFixedWidth(240);
    section(grid, 4, 1, u"筛选 / 分段"_s, rowOf({g.chipOn, g.chipOff, g.segments}, 8));

    g.progress = new QProgressBar();
    g.progress->setRange(0, 100);
    g.progress->setValue(60);
    g.progress->setTextVisible(false);
    g.ring = new TsProgressRing(32, 3.5);
    g.ring->setValue(0.7);
    g.tabs = new QTabBar();
    g.tabs->addTab(u"本地文件"_s);
    g.tabs->addTab(u"远程文件"_s);
    g.tabs->setDrawBase(true);
    g.scrollBar = new QScrollBar(Qt::Horizontal);
    g.scrollBar->setRange(0, 100);
    // With range 0–100, a page step of 50 and value 0, the thumb starts at the left end.
    // checkGallery expects x 50 on the thumb and x 150 on the track of this 200 px bar.
    g.scrollBar->setPageStep(50);
    g.scrollBar->setValue(0);
    g.scrollBar->setFixedWidth(200);
    section(grid, 5, 1, u"进度 / 标签 / 滚动条"_s,
            columnOf({rowOf({g.progress, g.ring}), g.tabs, g.scrollBar}));

    g.snack = new SnackBar(u"开机信号已发出，电脑启动并运行Tessivo后会显示在线"_s, u"查看"_s);
    section(grid, 6, 0, u"提示条 SnackBar"_s, g.snack);

    // Tooltip and menu surfaces drawn through the style, as the pop-ups do.
    auto* popups = new QLabel();
    // An empty label that reserves room; paintPopups draws the menu and tooltip into it after the
    // grab.
    popups->setFixedSize(420, 150);
    section(grid, 6, 1, u"菜单 / 工具提示"_s, popups);

    // 1200 px wide, with the height taken from the size hint. show and processEvents make the
    // geometry final before anything is grabbed.
    root->resize(1200, root->sizeHint().height());
    root->show();
    QCoreApplication::processEvents();
    return g;
}

// Maps a widget-local point into root coordinates. These are image coordinates, because the image
// is a grab of root.
QPoint at(const QWidget* w, QPoint local, const QWidget* root)
{
    return w->mapTo(root, local);
}

void checkGallery(const Gallery& g, const QImage& image, const TsPalette& p)
{
    const QWidget* root = g.root.get();
    // Page background, card fill and card border.
    EXPECT_TRUE(near(image, QPoint(4, 4), p.background));
    EXPECT_TRUE(
        near(image, at(g.card, QPoint(g.card->width() - 6, g.card->height() / 2), root), p.card));
    // Row 0 of the card, at half its width, is the top border.
    EXPECT_TRUE(near(image, at(g.card, QPoint(g.card->width() / 2, 0), root), p.border));
    // Group divider, indented 56.
    const QList<QWidget*> rows = g.group->rows();
    // The bottom edge of the first row, in root coordinates, is where the divider runs.
    const int dividerY = rows.at(0)->mapTo(root, QPoint(0, rows.at(0)->height())).y();
    const int groupX = g.group->mapTo(root, QPoint(0, 0)).x();
    // The divider is indented: x 100 past the group's left edge hits the line, and x 40 still
    // shows the card fill.
    EXPECT_TRUE(near(image, QPoint(groupX + 100, dividerY), p.divider));
    EXPECT_TRUE(near(image, QPoint(groupX + 40, dividerY), p.card));
    // Every tone: badge fill (just inside the corner rounding) and pill fill.
    const TsTone tones[] = {TsTone::neutral, TsTone::brand,  TsTone::online,
                            TsTone::warning, TsTone::danger, TsTone::power};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const TsToneColors colors = tsToneColors(tones[i], p);
        // (5,18) on a 36 px badge is near the left edge at mid height, inside the rounded corners.
        EXPECT_TRUE(near(image, at(g.badges[i], QPoint(5, 18), root), colors.soft));
        EXPECT_TRUE(near(
            image, at(g.pills[i], QPoint(g.pills[i]->width() - 4, g.pills[i]->height() / 2), root),
            colors.soft));
        // The pill's dot, in the tone's foreground.
        EXPECT_TRUE(near(image, at(g.pills[i], QPoint(11, g.pills[i]->height() / 2), root),
                         colors.foreground, 12));
    }
    EXPECT_TRUE(near(image, at(g.dot, QPoint(5, 5), root), p.online));
    // Glyphs: fill by state; the dot only when the state is known.
    const QPoint dotCentre(44 + 2 - 5, 44 + 2 - 5); // 0.22 × 44 ≈ 9.7 across
    EXPECT_TRUE(near(image, at(g.glyphOnline, QPoint(6, 22), root), p.brandSoft));
    EXPECT_TRUE(near(image, at(g.glyphOnline, dotCentre, root), p.online, 6));
    EXPECT_TRUE(near(image, at(g.glyphOffline, QPoint(6, 22), root), p.tint));
    EXPECT_TRUE(near(image, at(g.glyphOffline, dotCentre, root), p.textTertiary, 6));
    // No dot: that corner looks like the opposite one.
    EXPECT_TRUE(near(
        image, at(g.glyphUnknown, dotCentre, root),
        image.pixelColor(at(g.glyphUnknown, QPoint(43 - dotCentre.x(), 43 - dotCentre.y()), root)),
        1));
    // Action buttons: full badge, and the disabled one at 45 % over the page.
    const QPoint badgeEdge(g.actionOn->badge()->x() + 4, g.actionOn->badge()->y() + 22);
    EXPECT_TRUE(near(image, at(g.actionOn, badgeEdge, root), p.brandSoft));
    const QPoint offEdge(g.actionOff->badge()->x() + 4, g.actionOff->badge()->y() + 22);
    // The expected colour is powerSoft at 45 % over the page background, with a tolerance of 4.
    EXPECT_TRUE(
        near(image, at(g.actionOff, offEdge, root), blend(p.powerSoft, p.background, 0.45), 4));
    // Empty state tile.
    const QWidget* tile = g.empty->findChildren<QWidget*>().value(1);
    // An ASSERT inside this void helper returns from checkGallery, so the checks after it are
    // skipped when the tile is missing.
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(near(image, at(tile, QPoint(32, 6), root), p.brandSoft));
    // Buttons.
    EXPECT_TRUE(near(image, at(g.filled, QPoint(6, g.filled->height() / 2), root), p.brand));
    EXPECT_TRUE(
        near(image, at(g.filledOff, QPoint(6, g.filledOff->height() / 2), root), p.divider));
    EXPECT_TRUE(near(image, at(g.outlined, QPoint(g.outlined->width() / 2, 0), root), p.border, 6));
    // Text fields: tint fill, border by state.
    EXPECT_TRUE(near(image, at(g.field, QPoint(g.field->width() - 8, g.field->height() / 2), root),
                     p.tint));
    EXPECT_TRUE(near(image, at(g.field, QPoint(g.field->width() / 2, 0), root), p.border, 6));
    // Tolerance 40 here, much wider than the default 3 used elsewhere.
    EXPECT_TRUE(
        near(image, at(g.fieldError, QPoint(g.fieldError->width() / 2, 0), root), p.danger, 40));
    // Check box fill, switch tracks and thumb.
    EXPECT_TRUE(near(image, at(g.check, QPoint(9, g.check->height() / 2 - 6), root), p.brand, 6));
    // Switch on: the track at the left is brand, and the thumb at the right is white. Switch off:
    // the track at the right is divider, and the thumb at the left is tertiary text.
    EXPECT_TRUE(near(image, at(g.switchOn, QPoint(12, 16), root), p.brand));
    EXPECT_TRUE(near(image, at(g.switchOn, QPoint(36, 16), root), QColor(Qt::white)));
    EXPECT_TRUE(near(image, at(g.switchOff, QPoint(38, 16), root), p.divider));
    EXPECT_TRUE(near(image, at(g.switchOff, QPoint(17, 16), root), p.textTertiary));
    // Chips and segments.
    EXPECT_TRUE(near(image, at(g.chipOn, QPoint(g.chipOn->width() - 8, 16), root), p.brandSoft));
    EXPECT_TRUE(near(image, at(g.chipOff, QPoint(g.chipOff->width() - 8, 16), root), p.card));
    // Index 1 is selected. With three equal thirds of 240 px (about 80 each), x 120 lies in the
    // selected segment and x 200 in the third.
    EXPECT_TRUE(near(image, at(g.segments, QPoint(120, 6), root), p.card));
    EXPECT_TRUE(near(image, at(g.segments, QPoint(200, 6), root), p.tint));
    // Progress: brand on a divider track.
    const int mid = g.progress->height() / 2;
    // The value is 60 of 100: a quarter of the width lies in the filled part, and nine tenths lies
    // past 60 % on the track.
    EXPECT_TRUE(near(image, at(g.progress, QPoint(g.progress->width() / 4, mid), root), p.brand));
    EXPECT_TRUE(
        near(image, at(g.progress, QPoint(g.progress->width() * 9 / 10, mid), root), p.divider));
    // Tab indicator and divider; scrollbar thumb.
    const QRect first = g.tabs->tabRect(0);
    // The indicator is checked one pixel above the bottom of the first tab, at its centre.
    EXPECT_TRUE(
        near(image, at(g.tabs, QPoint(first.center().x(), first.bottom() - 1), root), p.brand));
    EXPECT_TRUE(near(image, at(g.scrollBar, QPoint(50, 3), root), p.border));
    EXPECT_TRUE(near(image, at(g.scrollBar, QPoint(150, 3), root), p.background));
    // Snack bar.
    EXPECT_TRUE(
        near(image, at(g.snack, QPoint(4, g.snack->height() / 2), root), tsSnackBarBackground(p)));
}

// Draws onto the grabbed image, not into the widget tree, so the pop-ups only appear in the saved
// file and in the reserved slot.
void paintPopups(QImage& image, const Gallery& g)
{
    // A menu and a tooltip drawn into the reserved corner.
    const QWidget* root = g.root.get();
    // The slot is taken as the last QLabel found under root.
    const QWidget* slot = root->findChildren<QLabel*>().constLast();
    QPainter painter(&image);
    const QPoint origin = slot->mapTo(root, QPoint(0, 0));
    QMenu menu;
    menu.addAction(u"编辑"_s);
    menu.addAction(u"连接"_s);
    QAction* remove = menu.addAction(u"删除"_s);
    TsStyle::setDangerAction(remove);
    // The menu is not a child of root, so it gets root's palette both through TsPalette and
    // directly before it is grabbed.
    TsPalette::install(&menu, TsPalette::of(root));
    menu.setPalette(root->palette());
    // grab renders the menu off-screen without opening it as a pop-up.
    const QPixmap menuShot = menu.grab();
    painter.drawPixmap(origin, menuShot);

    QStyleOption tip;
    // The tooltip is a 64×28 rect placed 20 px right of the menu's grab and 10 px down.
    tip.rect = QRect(origin + QPoint(menuShot.width() + 20, 10), QSize(64, 28));
    tip.palette = root->palette();
    // Drawn through root's style, the same primitive that styled tooltips use.
    root->style()->drawPrimitive(QStyle::PE_PanelTipLabel, &tip, &painter, root);
    painter.setFont(tsFont(TsTextRole::labelSmall));
    painter.setPen(Qt::white);
    painter.drawText(tip.rect, Qt::AlignCenter, u"刷新"_s);
}

void renderTheme(const AppTheme& theme, const QString& name)
{
    // The app always gets the light theme's style and fonts. The sheet's own theme is applied to
    // root inside buildGallery.
    AppTheme::lightTheme().applyTo(*qApp); // style and fonts of the app
    Gallery g = buildGallery(theme);
    // RGB32 drops alpha, so every checked pixel is opaque.
    QImage image = g.root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    paintPopups(image, g);
    const QString file = galleryDir() + u"/kit_"_s + name + u".png"_s;
    // If the save fails, the ASSERT returns before any pixel check.
    ASSERT_TRUE(image.save(file));
    // The checks run after the save, so the image can be looked at even when a check fails.
    checkGallery(g, image, theme.palette);
}

} // namespace

TEST(Gallery, LightTheme)
{
    renderTheme(AppTheme::lightTheme(), u"light"_s);
}

TEST(Gallery, DarkTheme)
{
    renderTheme(AppTheme::darkTheme(), u"dark"_s);
}

TEST(Gallery, PageAndSheetInBothThemes)
{
    AppTheme::lightTheme().applyTo(*qApp); // style and fonts of the app
    // Each theme is drawn at 390 and at 1000 px, one narrow and one wide width, with a new window
    // each time.
    for (const AppTheme& theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString name = theme.dark ? u"dark"_s : u"light"_s;
        for (int width : {390, 1000}) {
            QWidget window;
            theme.applyTo(&window);
            window.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* refresh = new QToolButton();
            refresh->setIcon(TsIcons::icon(TsIcon::refresh));
            refresh->setAutoRaise(true);
            refresh->setIconSize(QSize(22, 22));
            auto* header = new TsSectionHeader(u"我的设备"_s, new QPushButton(u"全部"_s));
            auto* group = new TsGroup({
                new TsTile(
                    TsIcon::shield, u"受信设备"_s, u"3 台"_s, nullptr, [] {}, TsTone::online),
                new TsTile(
                    TsIcon::info, u"关于"_s, std::nullopt, nullptr, [] {}, TsTone::neutral),
            });
            auto* page =
                new TsPage(u"设备"_s, u"共 3 台设备，2 台在线"_s, {refresh}, {header, group},
                           nullptr, 960, []() -> QCoro::Task<void> { co_return; });
            layout->addWidget(page);
            window.resize(width, 640);
            window.show();
            QCoreApplication::processEvents();

            auto* sheetBody = new QWidget();
            auto* sheetLayout = new QVBoxLayout(sheetBody);
            sheetLayout->setContentsMargins(20, 20, 20, 24);
            sheetLayout->addWidget(new TsLabel(u"添加设备"_s, TsTextRole::titleLarge));
            sheetLayout->addSpacing(12);
            auto* id = new QLineEdit();
            id->setPlaceholderText(u"设备码"_s);
            sheetLayout->addWidget(id);
            sheetLayout->addSpacing(12);
            auto* add = new QPushButton(u"添加"_s);
            TsStyle::setButtonKind(add, TsButtonKind::filled);
            sheetLayout->addWidget(add);
            // The sheet opens only below 720 px. At the wide width `sheetBody` never gets an
            // owner, so it is deleted here.
            BottomSheet* sheet =
                width < 720 ? BottomSheet::open(&window, sheetBody, true) : nullptr;
            if (sheet == nullptr) {
                delete sheetBody;
            }
            // Waits at most 300 × 10 ms = 3 s for the rise to finish; the loop stops at once when
            // no sheet is open.
            for (int i = 0; i < 300 && sheet != nullptr && sheet->isRising(); ++i) {
                QTest::qWait(10);
            }
            QCoreApplication::processEvents();

            const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_TRUE(image.save(galleryDir() + u"/page_%1_%2.png"_s.arg(name).arg(width)));
            const TsPalette& p = theme.palette;
            const QMargins pad = page->contentPadding();
            // The page's padding must equal what tsPageLayout gives for this width.
            EXPECT_EQ(pad, tsPageLayout(width).padding);
            if (sheet != nullptr) {
                const QRect panel = sheet->panelRect();
                EXPECT_TRUE(near(image, QPoint(panel.center().x(), panel.bottom() - 4), p.card));
                // The dimmed page above the sheet.
                EXPECT_TRUE(near(image, QPoint(4, 4), blend(Qt::black, p.background, 0.54), 4));
            } else {
                EXPECT_TRUE(near(image, QPoint(4, 4), p.background));
                const QPoint inGroup = group->mapTo(&window, QPoint(group->width() - 20, 8));
                EXPECT_TRUE(near(image, inGroup, p.card));
            }
        }
    }
}

TEST(Gallery, DialogInBothThemes)
{
    AppTheme::lightTheme().applyTo(*qApp);
    for (const AppTheme& theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        TsDialog dialog(u"删除设备"_s, u"删除后需要重新输入设备码才能连接。"_s);
        theme.applyTo(&dialog);
        dialog.addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
        QPushButton* confirm = dialog.addButton(u"删除"_s, TsButtonKind::filled, QDialog::Accepted);
        dialog.resize(420, dialog.sizeHint().height());
        dialog.show();
        QCoreApplication::processEvents();

        // The image is filled with the background first, because render with DrawChildren alone
        // draws no window background. Pixels outside the card then show the page colour.
        QImage image(dialog.size(), QImage::Format_ARGB32);
        image.fill(theme.palette.background);
        dialog.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        ASSERT_TRUE(image.save(galleryDir() +
                               u"/dialog_%1.png"_s.arg(theme.dark ? u"dark"_s : u"light"_s)));
        const QRect card = dialog.cardRect();
        const TsPalette& p = theme.palette;
        EXPECT_TRUE(near(image, QPoint(card.center().x(), card.top() + 6), p.card));
        // Radius 20: the corner pixel lies outside the card, inside at 20 it is card.
        EXPECT_FALSE(near(image, card.topLeft() + QPoint(2, 2), p.card, 2));
        EXPECT_TRUE(near(image, card.topLeft() + QPoint(20, 20), p.card));
        EXPECT_EQ(dialog.messageLabel()->currentColor(), p.textSecondary);

        QSignalSpy finished(&dialog, &QDialog::finished);
        // Clicking the filled button must finish the dialog exactly once, with Accepted. The
        // dialog is a loop-local object, so each theme gets a new one.
        QTest::mouseClick(confirm, Qt::LeftButton);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    }
}

TEST(Gallery, AppWideSwitchRepaintsStandardControls)
{
    // Controls read the palette when they paint, so an app-wide switch needs
    // no re-polish: the same button shows the dark brand after the switch.
    QCursor::setPos(-1000, -1000); // no hover wash
    ThemeAnimator animator;
    animator.setDark(false, false);
    QPushButton button(u"连接"_s);
    // Placed at (300,300), far from the pointer parked at (-1000,-1000).
    button.move(300, 300);
    TsStyle::setButtonKind(&button, TsButtonKind::filled);
    button.resize(button.sizeHint());
    button.show();
    QCoreApplication::processEvents();
    const QPoint inside(6, button.height() / 2);
    EXPECT_TRUE(near(button.grab().toImage(), inside, TsPalette::light().brand));
    animator.setDark(true, false);
    // The same button, with no re-polish in between, now shows the dark brand.
    EXPECT_TRUE(near(button.grab().toImage(), inside, TsPalette::dark().brand));
    EXPECT_EQ(qApp->palette().color(QPalette::Window), TsPalette::dark().background);
    animator.setDark(false, false);
    // Switching back leaves the button reading the light palette again.
    EXPECT_EQ(TsPalette::of(&button), TsPalette::light());
}
