/*
 * Builds the viewer's side panel: a header naming the current display, four collapsible sections
 * built from static tables of keys, titles and controls, and two footer buttons. Every control's
 * tap goes through run, which either toggles full screen itself or calls the matching callback
 * from the actions the layout supplied, skipping empty ones. Section widgets are made on the first
 * rebuildSections call, and later calls only flip visibility and chevrons from the open set. The
 * quality panel is the exception: it is created when its section opens and deleted when it closes.
 * The header text follows the session's changed signal.
 */
#include "widgets/viewer_sidebar.h"

#include "providers/session_provider.h"
#include "ui/ts_chip.h"
#include "ui/ts_divider.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"
#include "widgets/quality_settings_content.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_wrap_row.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace tessivo {

const QStringList& sidebarSectionKeys()
{
    // This order is the order sections are built and shown in. A key missing from the title and
    // control tables gets an empty title and no controls.
    static const QStringList keys = {u"quality"_s, u"window"_s, u"peripherals"_s, u"more"_s};
    return keys;
}

QString sidebarSectionTitle(const QString& key)
{
    static const std::map<QString, QString> titles = {{u"quality"_s, u"画质"_s},
                                                      {u"window"_s, u"窗口"_s},
                                                      {u"peripherals"_s, u"外设"_s},
                                                      {u"more"_s, u"更多"_s}};
    // An unknown key gives an empty title instead of failing.
    const auto found = titles.find(key);
    return found == titles.end() ? QString() : found->second;
}

const std::vector<SidebarControl>& sidebarSectionControls(const QString& key)
{
    using W = SidebarWork;
    // With chip set, a control goes into its section's shared chip row instead of getting its own
    // line; only the "more" remote actions set it. For remoteAction entries, action is the string
    // that sendAction receives; other kinds of work leave it empty.
    static const std::map<QString, std::vector<SidebarControl>> controls = {
        {u"quality"_s, {}},
        {u"window"_s, {{u"切换全屏"_s, W::fullscreen, {}}}},
        {u"peripherals"_s,
         {{u"文本输入"_s, W::textInput, {}},
          {u"推送剪贴板"_s, W::pushClipboard, {}},
          {u"拉取剪贴板"_s, W::pullClipboard, {}},
          {u"退格键"_s, W::remoteAction, u"delete"_s},
          {u"回车键"_s, W::remoteAction, u"enter"_s}}},
        {u"more"_s,
         {{u"文件管理"_s, W::openFiles, {}},
          {u"返回"_s, W::remoteAction, u"back"_s, true},
          {u"主页"_s, W::remoteAction, u"home"_s, true},
          {u"任务"_s, W::remoteAction, u"recents"_s, true},
          {u"唤醒"_s, W::remoteAction, u"wake_screen"_s, true},
          {u"上滑"_s, W::remoteAction, u"scroll_up"_s, true},
          {u"下滑"_s, W::remoteAction, u"scroll_down"_s, true}}},
    };
    // It is a function-local static, so the reference returned for an unknown key stays valid
    // after the call.
    static const std::vector<SidebarControl> none;
    const auto found = controls.find(key);
    return found == controls.end() ? none : found->second;
}

QString sidebarDisplayName(const QStringList& monitors, int current)
{
    // Covers a negative index and one past the end; with two monitors, for example, both current
    // -1 and current 2 give the fallback name.
    if (current < 0 || current >= monitors.size()) {
        return u"主显示器"_s;
    }
    return monitors.at(current);
}

namespace {

TsIcon sectionIcon(const QString& key)
{
    // Any key other than the first three, "more" included, gets the horizontal-dots icon.
    if (key == u"quality"_s) {
        return TsIcon::tune;
    }
    if (key == u"window"_s) {
        return TsIcon::fullscreen;
    }
    if (key == u"peripherals"_s) {
        return TsIcon::keyboard;
    }
    return TsIcon::moreHoriz;
}

TsIcon controlIcon(const QString& label)
{
    // Keyed by the visible label, so a label changed in sidebarSectionControls must change here
    // too, or the control falls back to the touch icon.
    static const std::map<QString, TsIcon> icons = {
        {u"切换全屏"_s, TsIcon::fullscreen}, {u"文本输入"_s, TsIcon::keyboard},
        {u"推送剪贴板"_s, TsIcon::upload},   {u"拉取剪贴板"_s, TsIcon::download},
        {u"退格键"_s, TsIcon::backspace},    {u"回车键"_s, TsIcon::keyboardReturn},
        {u"文件管理"_s, TsIcon::folder},     {u"返回"_s, TsIcon::arrowBack},
        {u"主页"_s, TsIcon::home},           {u"任务"_s, TsIcon::apps},
        {u"唤醒"_s, TsIcon::power},          {u"上滑"_s, TsIcon::expandLess},
        {u"下滑"_s, TsIcon::expandMore},
    };
    const auto found = icons.find(label);
    return found == icons.end() ? TsIcon::touch : found->second;
}

/// A tappable line of the panel: icon, label and a trailing icon (the
/// section chevron or a row's right chevron).
class PanelLine : public TsTappable {
public:
    PanelLine(TsIcon icon, const QString& label, TsIcon trailing, bool header, QWidget* parent)
        : TsTappable(parent), m_icon(icon), m_label(label), m_trailing(trailing), m_header(header)
    {
        // Section headers are 4 pixels taller than control rows.
        setFixedHeight(header ? 48 : 44);
        setAccessibleName(label);
        setFocusPolicy(Qt::TabFocus);
    }

    void setTrailing(TsIcon trailing)
    {
        if (trailing != m_trailing) {
            m_trailing = trailing;
            update();
        }
    }
    TsIcon trailing() const { return m_trailing; }

    QSize sizeHint() const override { return {DesktopViewerSidebar::panelWidth, height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The ink and tap shape sit 6 pixels in from each side and 2 from top and bottom, with
        // 10-pixel corners.
        shape.addRoundedRect(QRectF(rect()).adjusted(6, 2, -6, -2), 10, 10);
        paintInk(painter, shape, p.brand);
        const int iconSize = 20;
        const int left = 16;
        TsIcons::paint(&painter, m_icon, QRect(left, (height() - iconSize) / 2, iconSize, iconSize),
                       m_header ? p.brand : p.textSecondary);
        TsIcons::paint(&painter, m_trailing,
                       QRect(width() - 16 - 18, (height() - 18) / 2, 18, 18), p.textTertiary);
        painter.setFont(m_header ? tsFont(TsTextRole::titleSmall, 0, 600)
                                 : tsFont(TsTextRole::bodyMedium));
        painter.setPen(p.textPrimary);
        // The icon starts at 16 and is 20 wide, plus a 12-pixel gap, so text starts at 48. On a
        // 280-wide line the text gets 280 - 48 - 40 = 192 pixels, which keeps it clear of the
        // trailing icon at width - 34.
        const int textLeft = left + iconSize + 12;
        painter.drawText(QRectF(textLeft, 0, width() - textLeft - 40, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
    }

private:
    TsIcon m_icon;
    QString m_label;
    TsIcon m_trailing;
    bool m_header;
};

/// A footer button: outlined in brand, or (danger) filled red with white text.
class FooterButton : public TsTappable {
public:
    FooterButton(TsIcon icon, const QString& label, bool danger, QWidget* parent)
        : TsTappable(parent), m_icon(icon), m_label(label), m_danger(danger)
    {
        setFixedHeight(40);
        setAccessibleName(label);
        setFocusPolicy(Qt::TabFocus);
    }

    // As wide as the panel less the footer's 16-pixel margin on each side.
    QSize sizeHint() const override { return {DesktopViewerSidebar::panelWidth - 32, 40}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset keeps the 1-pixel outline inside the widget so its edges are not
        // cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(box, 10, 10);
        const QColor ink = m_danger ? QColor(Qt::white) : p.brand;
        if (m_danger) {
            painter.fillPath(shape, p.danger);
        } else {
            painter.setPen(QPen(p.brand, 1));
            painter.drawPath(shape);
        }
        paintInk(painter, shape, m_danger ? QColor(Qt::white) : p.brand);
        const QFont font = tsFont(TsTextRole::labelLarge, 0, 600);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(m_label);
        // The 18-pixel icon, an 8-pixel gap and the text are centred as one block. For example, a
        // 248-wide button with 60-pixel text gives total 86 and left 81, so the icon sits at 81
        // and the text at 107 (left + 26).
        const qreal total = 18 + 8 + textWidth;
        const qreal left = (width() - total) / 2;
        TsIcons::paint(&painter, m_icon,
                       QRect(static_cast<int>(left), (height() - 18) / 2, 18, 18), ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(left + 26, 0, textWidth + 2, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
    }

private:
    TsIcon m_icon;
    QString m_label;
    bool m_danger;
};

} // namespace

DesktopViewerSidebar::DesktopViewerSidebar(DesktopViewerSidebarActions actions,
                                           SessionProvider& session, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_session(session),
      m_displayName(new TsLabel(QString(), TsTextRole::titleSmall, this)),
      m_sections(new QWidget), m_sectionLayout(new QVBoxLayout(m_sections))
{
    // Fixed at panelWidth, the same value the line and footer size hints are built on.
    setFixedWidth(panelWidth);
    setAttribute(Qt::WA_StyledBackground, false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 14);
    header->setSpacing(10);
    header->addWidget(new TsIconView(TsIcon::display, 20, &TsPalette::brand, this));
    m_displayName->setFontOverride(0, 600);
    header->addWidget(m_displayName, 1);
    column->addLayout(header);
    column->addWidget(new TsDivider(0, Qt::Horizontal, this));

    m_sectionLayout->setContentsMargins(0, 4, 0, 4);
    m_sectionLayout->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    // setWidget reparents m_sections, which was created without a parent, so the scroll area owns
    // it from here on.
    scroll->setWidget(m_sections);
    // Resizable, with the horizontal bar off, so the sections follow the viewport width and only
    // scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_sections->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    column->addWidget(new TsDivider(0, Qt::Horizontal, this));
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 12, 16, 16);
    footer->setSpacing(10);
    auto* fullscreen = new FooterButton(TsIcon::fullscreen, u"进入全屏幕"_s, false, this);
    fullscreen->setOnTap([this] { toggleFullscreen(); });
    auto* leave = new FooterButton(TsIcon::logout, u"退出远控"_s, true, this);
    // The leave button does nothing when no disconnect callback was supplied.
    leave->setOnTap([this] {
        if (m_actions.disconnect) {
            m_actions.disconnect();
        }
    });
    footer->addWidget(fullscreen);
    footer->addWidget(leave);
    column->addLayout(footer);

    // Builds the sections with "peripherals" open, taken from m_open's initial value, and fills
    // the header once before it starts following session changes.
    rebuildSections();
    refreshHeader();
    connect(&m_session, &SessionProvider::changed, this, &DesktopViewerSidebar::refreshHeader);
}

QString DesktopViewerSidebar::displayName() const
{
    return m_displayName->text();
}

void DesktopViewerSidebar::refreshHeader()
{
    const QString name =
        sidebarDisplayName(m_session.availableMonitors(), m_session.currentMonitor());
    // The text is set only when it changes, so a changed signal that leaves the display the same
    // causes no relabel.
    if (name != m_displayName->text()) {
        m_displayName->setText(name);
    }
}

QWidget* DesktopViewerSidebar::control(const QString& label) const
{
    // Matches on accessible name, which rows, chips and footer buttons set to their label. Hidden
    // section contents are skipped through isVisibleTo, and section headers are skipped through
    // their sectionKey property. When labels repeat, the first match in findChildren order is
    // returned.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->accessibleName() == label && child->isVisibleTo(this) &&
            (dynamic_cast<TsTappable*>(child) != nullptr ||
             dynamic_cast<TsChip*>(child) != nullptr) &&
            !child->property("sectionKey").isValid()) {
            return child;
        }
    }
    return nullptr;
}

TsTappable* DesktopViewerSidebar::sectionHeader(const QString& key) const
{
    // Only section headers carry sectionKey, so this finds them among all of the sections'
    // descendants.
    for (auto* child : m_sections->findChildren<TsTappable*>()) {
        if (child->property("sectionKey").toString() == key) {
            return child;
        }
    }
    return nullptr;
}

void DesktopViewerSidebar::toggleSection(const QString& key)
{
    // Flips membership, so two taps on the same header leave it as it was; the rebuild then shows
    // the new state.
    if (m_open.contains(key)) {
        m_open.remove(key);
    } else {
        m_open.insert(key);
    }
    rebuildSections();
}

void DesktopViewerSidebar::rebuildSections()
{
    // Headers and contents are made once; only their visibility follows the
    // open set. The quality panel is made anew each time its section opens,
    // so it starts from the session's current choices.
    if (m_sectionLayout->count() == 0) {
        // Each key adds three layout items (header, content and divider), plus one stretch at the
        // end. The layout is therefore never empty again, and this block runs only once.
        for (const QString& key : sidebarSectionKeys()) {
            auto* header = new PanelLine(sectionIcon(key), sidebarSectionTitle(key),
                                         TsIcon::chevronRight, true, m_sections);
            header->setProperty("sectionKey", key);
            header->setOnTap([this, key] { toggleSection(key); });
            m_sectionLayout->addWidget(header);
            QWidget* content = buildSectionContent(key);
            // Later rebuilds find this section's content among the direct children by its
            // contentKey.
            content->setProperty("contentKey", key);
            m_sectionLayout->addWidget(content);
            m_sectionLayout->addWidget(new TsDivider(16, Qt::Horizontal, m_sections));
        }
        m_sectionLayout->addStretch(1);
    }
    for (const QString& key : sidebarSectionKeys()) {
        const bool open = m_open.contains(key);
        // An open section shows expand-more and a closed one shows the right chevron. The cast
        // holds because only the PanelLine headers made above carry sectionKey.
        static_cast<PanelLine*>(sectionHeader(key))
            ->setTrailing(open ? TsIcon::expandMore : TsIcon::chevronRight);
        QWidget* content = nullptr;
        for (QWidget* child : m_sections->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->property("contentKey").toString() == key) {
                content = child;
            }
        }
        if (key == u"quality"_s) {
            // m_quality is a QPointer, so it reads null after the delete. The next opening then
            // builds a fresh panel seeded with the session's current preset and fps, and an
            // applied choice goes straight to setQualityPreset.
            if (open && !m_quality) {
                m_quality = new QualitySettingsContent(m_session.qualityPreset(), m_session.fps(),
                                                       content);
                // content->layout() is the column made in buildSectionContent, so the panel sits
                // inside the quality section's 12-pixel side margins.
                content->layout()->addWidget(m_quality);
                connect(m_quality, &QualitySettingsContent::qualityApplied, this,
                        [this](const QString& preset, int fps) {
                            m_session.setQualityPreset(preset, fps);
                        });
            } else if (!open && m_quality) {
                delete m_quality;
            }
        }
        // Applied to every section, so a closed section's content widget is hidden even while it
        // still holds its children.
        content->setVisible(open);
    }
}

QWidget* DesktopViewerSidebar::buildSectionContent(const QString& key)
{
    auto* content = new QWidget(m_sections);
    auto* column = new QVBoxLayout(content);
    // Only the quality section gets 12-pixel side margins; every section gets a 6-pixel bottom
    // margin.
    column->setContentsMargins(key == u"quality"_s ? 12 : 0, 0, key == u"quality"_s ? 12 : 0, 6);
    column->setSpacing(0);
    WrapRow* chips = nullptr;
    for (const SidebarControl& entry : sidebarSectionControls(key)) {
        if (entry.chip) {
            // A WrapRow is made at a section's first chip, so all its chips flow together in one
            // row, and a section without chips gets none.
            if (chips == nullptr) {
                chips = new WrapRow(QMargins(16, 4, 16, 12), 8, content);
                column->addWidget(chips);
            }
            auto* chip = new TsChip(entry.label, controlIcon(entry.label), false, chips);
            chip->setCheckable(false);
            chip->setAccessibleName(entry.label);
            // entry is captured by value, so each chip and row keeps its own copy of its control.
            connect(chip, &TsChip::clicked, this, [this, entry] { run(entry); });
            chips->add(chip);
            continue;
        }
        auto* row = new PanelLine(controlIcon(entry.label), entry.label, TsIcon::chevronRight,
                                  false, content);
        row->setOnTap([this, entry] { run(entry); });
        column->addWidget(row);
    }
    return content;
}

void DesktopViewerSidebar::run(const SidebarControl& control)
{
    // Empty callbacks are skipped, so the layout may leave any action unset.
    const auto call = [](const std::function<void()>& f) {
        if (f) {
            f();
        }
    };
    // Full screen is handled inside the panel; the other kinds of work go to the layout's
    // callbacks.
    switch (control.work) {
    case SidebarWork::remoteAction:
        if (m_actions.sendAction) {
            m_actions.sendAction(control.action);
        }
        break;
    case SidebarWork::fullscreen:
        toggleFullscreen();
        break;
    case SidebarWork::textInput:
        call(m_actions.textInput);
        break;
    case SidebarWork::pushClipboard:
        call(m_actions.pushClipboard);
        break;
    case SidebarWork::pullClipboard:
        call(m_actions.pullClipboard);
        break;
    case SidebarWork::openFiles:
        call(m_actions.openFiles);
        break;
    }
}

void DesktopViewerSidebar::toggleFullscreen()
{
    QWidget* top = window();
    // The state is read before switching, so the message names the change just made. The message
    // shows for snackMs (800 ms), and only when a snack bar host is found.
    const bool leaving = top->isFullScreen();
    if (leaving) {
        top->showNormal();
    } else {
        top->showFullScreen();
    }
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        host->show(leaving ? u"已退出全屏"_s : u"已进入全屏模式"_s,
                   std::chrono::milliseconds(snackMs));
    }
}

} // namespace tessivo
