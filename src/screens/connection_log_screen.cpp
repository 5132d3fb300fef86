/*
 * Builds the connection history page from the records of the ConnectionProvider found through the
 * window's HolderContext: an empty block when there are none, else a summary row of counts above a
 * list of cards. bind() runs from the constructor and again on events that may bring the context;
 * once it finds one, it watches the provider so each change reruns rebuild(). rebuild() syncs
 * keyed widgets, so a kept summary is only relabelled through showConnectionLogCounts. Cards are
 * matched by a key made of all their shown fields, and kept cards are left as they are. Tapping a
 * card hands its peer id to the provider and navigates to "/assist".
 */
#include "screens/connection_log_screen.h"

#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "ui/ts_back_button.h"
#include "ui/ts_card.h"
#include "ui/ts_icon_disc.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "ui/ts_type_scale.h"
#include "utils/navigator.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

ConnectionLogCounts connectionLogCounts(const QList<ConnectionRecord>& records)
{
    ConnectionLogCounts counts;
    counts.total = int(records.size());
    for (const ConnectionRecord& record : records) {
        // Only an exact match with kSuccess counts as success, so any other or unknown status
        // lands in failed.
        if (record.status == ConnectionRecord::kSuccess) {
            ++counts.success;
        }
    }
    // Example: 5 records, 3 of them successes, gives {success 3, failed 2, total 5}; an empty list
    // gives all zeros.
    counts.failed = counts.total - counts.success;
    return counts;
}

QString connectionLogTime(const QDateTime& at)
{
    // Converting to local time first makes the shown minute follow the user's clock rather than
    // the zone stored in the record.
    return at.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
}

QString connectionLogDetail(const ConnectionRecord& record)
{
    return record.peerId + u" · "_s + record.peerOs + u" · "_s +
           connectionLogTime(record.connectedAt);
}

namespace {

bool darkPalette(const QWidget* widget)
{
    // A background below half lightness counts as dark; only the strength of the chip's wash
    // depends on it.
    return TsPalette::of(widget).background.lightnessF() < 0.5;
}

/// An icon and a label in one colour on a pill of that colour, faint.
class StatChip final : public QWidget {
public:
    StatChip(std::optional<TsIcon> icon, const QString& label, const QColor& color, int fontSize,
             QWidget* parent)
        : QWidget(parent), m_icon(icon), m_label(label), m_color(color),
          m_font(tsFont(TsTextRole::labelMedium, fontSize, 600))
    {
        // showConnectionLogCounts finds the summary's chips by this name among the row's direct
        // children.
        setObjectName(u"statChip"_s);
        setAccessibleName(label);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString label() const { return m_label; }
    void setLabel(const QString& label)
    {
        // Relayout and repaint happen only on a real change; updateGeometry is needed because
        // sizeHint grows with the label's width.
        if (label != m_label) {
            m_label = label;
            setAccessibleName(label);
            updateGeometry();
            update();
        }
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        const int iconRoom = m_icon ? iconSize() + 4 : 0;
        // Example with an icon and a 16px line: width is 12*2 + (16+4) + text advance, height 16 +
        // 6*2 = 28; without an icon, width is 8*2 + text advance and height 16 + 2*2 = 20.
        return {horizontalPadding() * 2 + iconRoom + metrics.horizontalAdvance(m_label),
                metrics.height() + verticalPadding() * 2};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor wash = m_color;
        // The tint is 12% opaque on dark backgrounds and 8% on light ones, so the pill stays
        // visible on both.
        wash.setAlphaF(darkPalette(this) ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        const QRectF r = rect();
        // A radius of half the height gives fully round ends.
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        int x = horizontalPadding();
        if (m_icon) {
            const int size = iconSize();
            TsIcons::paint(&painter, *m_icon, QRect(x, (height() - size) / 2, size, size),
                           m_color);
            // Steps past the icon plus the same 4px gap that sizeHint reserves, so the text fits
            // the hinted width.
            x += size + 4;
        }
        painter.setPen(m_color);
        painter.setFont(m_font);
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_label);
    }

private:
    // The icon is as tall as one line of the chip's font.
    int iconSize() const { return QFontMetrics(m_font).height(); }
    int horizontalPadding() const { return m_icon ? 12 : 8; }
    int verticalPadding() const { return m_icon ? 6 : 2; }

    std::optional<TsIcon> m_icon;
    QString m_label;
    QColor m_color;
    QFont m_font;
};

QWidget* emptyBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(u"connectionLogEmpty"_s);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 80, 0, 80);
    column->setSpacing(0);
    // The history icon in a soft brand circle.
    column->addWidget(
        new TsIconDisc(TsIcon::history, 72, 32, &TsPalette::brandSoft, &TsPalette::brand, block), 0,
        Qt::AlignHCenter);
    column->addSpacing(16);
    auto* title = new TsLabel(u"暂无连接历史"_s, TsTextRole::titleMedium, block);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(6);
    auto* note = new TsLabel(u"成功或失败的连接都会记录在这里"_s, TsTextRole::bodySmall, block);
    note->setColor(&TsPalette::textSecondary);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    return block;
}

void showConnectionLogCounts(QWidget* summary, const ConnectionLogCounts& counts)
{
    // The success chip, then the failure chip.
    const QList<QWidget*> chips =
        summary->findChildren<QWidget*>(u"statChip"_s, Qt::FindDirectChildrenOnly);
    // Expects a row made by buildSummary: the success chip is created before the failure chip, so
    // it comes first among the children.
    static_cast<StatChip*>(chips.at(0))->setLabel(u"成功 "_s + QString::number(counts.success));
    static_cast<StatChip*>(chips.at(1))->setLabel(u"失败 "_s + QString::number(counts.failed));
    summary->findChild<TsLabel*>(u"connectionLogTotal"_s)
        ->setText(u"共 "_s + QString::number(counts.total) + u" 条"_s);
}

/// A record is history and never changes: one that reads differently is
/// another record, so every shown field is part of its key.
QString connectionLogKey(const ConnectionRecord& record)
{
    // The unit separator keeps neighbouring fields from running together into the same key; an
    // absent failure reason joins as an empty field, like an empty one.
    return QStringList{QString::number(record.connectedAt.toMSecsSinceEpoch()), record.peerId,
                       record.status, record.peerHostname, record.peerOs, record.connectionType,
                       record.failureReason.value_or(QString())}
        .join(u'\x1f');
}

} // namespace

ConnectionLogScreen::ConnectionLogScreen(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"connectionLogScreen"_s);
    QPushButton* back = tsBackButton(this);
    connect(back, &QPushButton::clicked, this, [this] { goBack(); });
    // Besides building the body, this sets m_items to the keyed set that fills it, which rebuild()
    // needs before bind() runs below.
    QWidget* body = KeyedWidgets::column(u"connectionLogBody"_s, QMargins(), 0, m_items);
    m_page = new TsPage(u"连接记录"_s, std::nullopt, {}, {body}, back, 960, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // A context may already be reachable; if not, bind() still rebuilds so the empty view shows
    // until event() sees the context arrive.
    bind();
}

ConnectionLogScreen::~ConnectionLogScreen() = default;

bool ConnectionLogScreen::event(QEvent* event)
{
    // After binding, events no longer trigger the check.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    return QWidget::event(event);
}

void ConnectionLogScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (m_bound || context == nullptr) {
        // Without a context, m_bound stays false so a later event can retry, and the page still
        // shows the empty view.
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    // At once, not coalesced: the holder notifies once per finished operation,
    // and callers read the page right after it.
    m_connections = context->watch<ConnectionProvider>(this, [this] { rebuild(); });
    rebuild();
}

void ConnectionLogScreen::rebuild()
{
    const QList<ConnectionRecord> records =
        m_connections ? m_connections->recentConnections() : QList<ConnectionRecord>();
    if (records.isEmpty()) {
        // Only the empty item is listed, so it takes the place of the summary and the list.
        m_items->sync({KeyedWidgets::Item{u"empty"_s, [] { return emptyBlock(nullptr); }}});
        return;
    }
    const ConnectionLogCounts counts = connectionLogCounts(records);
    // The summary's second lambda relabels a kept summary with the new counts. The list's build
    // lambda sets m_cards, which is why the cards are synced only after this call.
    m_items->sync({
        KeyedWidgets::Item{u"summary"_s, [this, counts] { return buildSummary(counts); },
                           [counts](QWidget* summary) { showConnectionLogCounts(summary, counts); }},
        KeyedWidgets::Item{u"list"_s,
                           [this] {
                               return KeyedWidgets::column(u"connectionLogList"_s,
                                                           QMargins(0, 8, 0, 0), 10, m_cards);
                           }},
    });
    // The update callback does nothing: a record with any changed field gets another key and a
    // fresh card, so a kept card already shows its data.
    m_cards->sync<QWidget>(
        records, connectionLogKey,
        [this](const ConnectionRecord& record) { return buildCard(record); },
        [](QWidget*, const ConnectionRecord&) {});
}

QWidget* ConnectionLogScreen::buildSummary(const ConnectionLogCounts& counts)
{
    auto* row = new QWidget;
    row->setObjectName(u"connectionLogSummary"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(8);
    // The labels start empty and are filled by showConnectionLogCounts below, the same path that
    // relabels the chips on later rebuilds.
    layout->addWidget(new StatChip(TsIcon::check, QString(), kSuccessColor, 13, row));
    layout->addWidget(new StatChip(TsIcon::cancel, QString(), kFailureColor, 13, row));
    layout->addStretch(1);
    auto* total = new TsLabel(QString(), TsTextRole::bodySmall, row);
    total->setObjectName(u"connectionLogTotal"_s);
    total->setColor(&TsPalette::textSecondary);
    layout->addWidget(total);
    showConnectionLogCounts(row, counts);
    return row;
}

QWidget* ConnectionLogScreen::buildCard(const ConnectionRecord& record)
{
    const bool success = record.isSuccess();
    const QColor tone = success ? kSuccessColor : kFailureColor;
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Only the exact type "p2p" gets the link icon; any other type, empty included, gets the
    // cloud.
    const bool p2p = record.connectionType == u"p2p"_s;
    row->addWidget(new TsIconView(p2p ? TsIcon::link : TsIcon::cloud, 24, TsColorRef(tone), inner),
                   0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    // Names, ids, systems and reasons come from peers and servers: TsLabel
    // shows them as plain text.
    auto* name = new TsLabel(record.peerHostname, TsTextRole::titleSmall, inner);
    name->setObjectName(u"connectionLogName"_s);
    name->setFontOverride(0, 700);
    heading->addWidget(name, 0);
    heading->addWidget(new StatChip(std::nullopt, success ? u"成功"_s : u"失败"_s, tone, 11, inner),
                       0, Qt::AlignVCenter);
    heading->addStretch(1);
    lines->addLayout(heading);
    auto* detail = new TsLabel(connectionLogDetail(record), TsTextRole::bodySmall, inner);
    detail->setObjectName(u"connectionLogDetail"_s);
    detail->setColor(&TsPalette::textSecondary);
    lines->addWidget(detail);
    // An empty reason adds no line, the same as an absent one.
    if (record.failureReason && !record.failureReason->isEmpty()) {
        auto* reason = new TsLabel(*record.failureReason, TsTextRole::bodySmall, inner);
        reason->setObjectName(u"connectionLogReason"_s);
        reason->setColor(TsColorRef(kFailureColor));
        lines->addWidget(reason);
    }
    row->addLayout(lines, 1);
    row->addWidget(new TsIconView(TsIcon::replay, 20, TsColorRef(&TsPalette::textTertiary), inner),
                   0, Qt::AlignVCenter);

    // Copying the id means the tap handler needs only the id, not the record it came from.
    const QString peerId = record.peerId;
    auto* card = new TsCard(inner, QMargins(16, 14, 16, 14), [this, peerId] { openRecord(peerId); });
    card->setObjectName(u"connectionLogCard"_s);
    card->setAccessibleName(record.peerHostname);
    return card;
}

void ConnectionLogScreen::openRecord(const QString& peerId)
{
    if (m_connections) {
        // The id is handed over before navigating, so the connect tab is opened after the provider
        // has it. With no provider, navigation still happens.
        m_connections->prepareQuickConnect(peerId);
    }
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->go(u"/assist"_s);
    }
}

void ConnectionLogScreen::goBack()
{
    goBackOrHome(HolderContext::navigatorOf(this));
}

} // namespace tessivo
