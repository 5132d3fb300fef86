/*
 * Holds the section ids of the settings page, small helpers that map an id to its switcher segment
 * or build row texts, and the SettingsSections frame widget. The constructor builds a header
 * (optional back button, title, segmented switcher) and a scroll area whose body column is capped
 * at maxWidth. A switcher change is reported as selectRequested with the section id, while
 * setSelected moves the switcher silently, so only user choices come back out. updateLayout
 * reapplies the page padding on construction, resize and show, and setBody swaps the widget in the
 * body column.
 */
#include "widgets/settings_sections.h"

#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_style.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

const QStringList& settingsSectionIds()
{
    static const QStringList ids{u"general"_s, u"security"_s, u"network"_s, u"about"_s};
    return ids;
}

int settingsSectionIndex(const QString& id)
{
    // indexOf gives -1 for an id not in the list, including an empty one, and the clamp turns that
    // into 0, the general section; "about" gives 3, "foo" gives 0.
    return std::max(0, static_cast<int>(settingsSectionIds().indexOf(id)));
}

QString settingsShownSection(const QString& id)
{
    // The index is always 0 to 3 here, so at() never reads past the list.
    return settingsSectionIds().at(settingsSectionIndex(id));
}

QString settingsSectionAfterRoute(const QString& shown, const QString& oldRoute,
                                  const QString& newRoute)
{
    // With "network" shown and the route staying "security", "network" is kept; a route change to
    // "about" gives "about". The new route is returned unchecked, so it is not mapped to a known
    // section here.
    return newRoute == oldRoute ? shown : newRoute;
}

QString trustedPeerSubtitle(const TrustedPeer& peer)
{
    // The time is converted to local time before formatting, so the text follows the machine's
    // time zone.
    return peer.peerOs + u" · "_s +
           peer.lastUsedAt.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
}

QString settingsVersionText(const std::optional<QString>& version,
                            std::optional<qint64> buildNumber)
{
    // A missing and an empty version both give the unavailable text, and any build number is then
    // ignored.
    if (!version || version->isEmpty()) {
        return u"版本信息暂不可用"_s;
    }
    // This build may carry no build number: then the version stands alone.
    return buildNumber ? u"%1 (%2)"_s.arg(*version).arg(*buildNumber) : *version;
}

namespace {

/// Centres `inner` at most `SettingsSections::maxWidth` wide.
QWidget* centred(QWidget* inner, QHBoxLayout*& row)
{
    // `row` is handed back so updateLayout can later set its margins; `outer` has no parent until
    // the caller adds it to a layout.
    auto* outer = new QWidget;
    row = new QHBoxLayout(outer);
    inner->setMaximumWidth(SettingsSections::maxWidth);
    row->addWidget(inner, 1);
    return outer;
}

const QStringList& segmentLabels()
{
    static const QStringList labels{u"常规"_s, u"安全"_s, u"网络"_s, u"关于"_s};
    return labels;
}

} // namespace

// The switcher is made without a parent and is adopted when it is added to the header column.
SettingsSections::SettingsSections(const QString& selected, bool showBack, QWidget* parent)
    : QWidget(parent),
      m_switcher(new TsSegmentedButton(segmentLabels(), settingsSectionIndex(selected))),
      m_scroll(new QScrollArea(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    if (showBack) {
        auto* back = new QToolButton;
        back->setIcon(TsIcons::icon(TsIcon::arrowBack, &TsPalette::textPrimary));
        back->setToolTip(u"返回"_s);
        back->setAccessibleName(u"返回"_s);
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, &SettingsSections::backRequested);
        titleRow->addWidget(back);
        m_back = back;
    }
    m_title = new TsLabel(u"设置"_s, TsTextRole::headlineSmall);
    titleRow->addWidget(m_title, 1);
    headerColumn->addLayout(titleRow);
    headerColumn->addWidget(m_switcher);
    // value() returns an empty string for an index outside the id list instead of failing.
    connect(m_switcher, &TsSegmentedButton::currentIndexChanged, this, [this](int index) {
        Q_EMIT selectRequested(settingsSectionIds().value(index));
    });
    // This call sets m_headerRow, which updateLayout reads, so it must come before the
    // updateLayout call at the end.
    column->addWidget(centred(header, m_headerRow));

    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    m_bodyRow = outer;
    auto* inner = new QWidget;
    inner->setMaximumWidth(maxWidth);
    m_bodyColumn = new QVBoxLayout(inner);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inner, 1);
    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    // Both m_headerRow and m_bodyRow must exist by now, since updateLayout sets their margins.
    updateLayout();
}

void SettingsSections::updateLayout()
{
    // The title's edge and top, and its size, are those of the other pages.
    const QMargins pad = tsFitPageTitle(this, m_title).padding;
    // Only the sides and top come from the page padding; the 12 px gap under the switcher and the
    // body's 4 px top and 24 px bottom stay fixed.
    m_headerRow->setContentsMargins(pad.left(), pad.top(), pad.right(), 12);
    m_bodyRow->setContentsMargins(pad.left(), 4, pad.right(), 24);
}

void SettingsSections::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void SettingsSections::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateLayout();
}

void SettingsSections::setSelected(const QString& id)
{
    // The blocker stops currentIndexChanged, so a selection set from outside does not emit
    // selectRequested back.
    const QSignalBlocker quiet(m_switcher);
    m_switcher->setCurrentIndex(settingsSectionIndex(id));
}

void SettingsSections::setBody(QWidget* body)
{
    // The old body is hidden at once and deleted on a later event-loop pass, which also takes it
    // out of the column.
    if (m_body != nullptr) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    m_bodyColumn->addWidget(body);
}

} // namespace tessivo
