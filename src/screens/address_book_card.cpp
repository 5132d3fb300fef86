/*
 * Draws saved devices as cards for the address book page. Each card builds its widgets once.
 * display() then refreshes them, so setEntry() can reuse one card for a changed entry. A tap and
 * the three menu actions call the caller's Handlers with m_entry as it is at the moment of the
 * action. A private tag widget draws the group and the id. The id tag exists only while the entry
 * has an alias.
 */
#include "screens/address_book_card.h"

#include "screens/address_book_screen.h"
#include "ui/format_device_id.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "widgets/page_app_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

/// A small rounded box of faint `color` holding `text` in `color`.
class AddressBookTag final : public QWidget {
public:
    // Fixed size policy plus an 11-pixel font means a layout gives the tag exactly its sizeHint.
    AddressBookTag(const QString& text, std::optional<TsColorRef> color, QWidget* parent)
        : QWidget(parent), m_text(text), m_color(color)
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QFont f = font();
        f.setPixelSize(11);
        setFont(f);
    }
    QString text() const { return m_text; }
    // Calls updateGeometry because the width follows the text. Calls nothing when the text is
    // unchanged.
    void setText(const QString& text)
    {
        if (text != m_text) {
            m_text = text;
            setAccessibleName(text);
            updateGeometry();
            update();
        }
    }
    // Adds 6 pixels on each side and 2 above and below. A 30-pixel text gives a 42-pixel-wide tag,
    // and an empty text still gives 12.
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(m_text) + 12, m.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        // Without a colour the tag uses textSecondary. The background is the same ink at 12%
        // opacity.
        const QColor ink = m_color ? m_color->resolve(p) : p.textSecondary;
        QColor wash = ink;
        wash.setAlphaF(0.12f);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    std::optional<TsColorRef> m_color;
};

} // namespace

AddressBookPlatformBox::AddressBookPlatformBox(TsIcon icon, QWidget* parent)
    : QWidget(parent), m_icon(icon)
{
    // A fixed 44-by-44 square. The paint below centres a 22-pixel icon in it with 11 pixels on
    // every side.
    setFixedSize(44, 44);
}

void AddressBookPlatformBox::setIcon(TsIcon icon)
{
    // Repaints only when the icon actually changes.
    if (icon != m_icon) {
        m_icon = icon;
        update();
    }
}

void AddressBookPlatformBox::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.brandSoft);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    TsIcons::paint(&painter, m_icon, QRect(11, 11, 22, 22), p.brand);
}

AddressBookCard::AddressBookCard(const AddressBookEntry& entry, const QString& lastConnect,
                                 Handlers handlers, QWidget* parent)
    : TsCard(new QWidget, QMargins(14, 12, 8, 12), {}, std::nullopt, 16, parent),
      m_entry(entry), m_handlers(std::move(handlers))
{
    setObjectName(u"addressBookCard"_s);
    // The card outlives many entries: each handler reads the one shown now.
    setOnTap([this] {
        // An empty handler is skipped, so a card can be built with only some actions wired.
        if (m_handlers.connect) {
            m_handlers.connect(m_entry);
        }
    });
    QWidget* inner = child();
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_platform = new AddressBookPlatformBox(addressBookPlatformIcon(entry.platform), inner);
    row->addWidget(m_platform);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    m_first = new QHBoxLayout;
    m_first->setSpacing(8);
    // Aliases and ids are the user's own text: TsLabel shows plain text.
    m_name = new TsLabel(QString(), TsTextRole::titleSmall, inner);
    m_name->setObjectName(u"addressBookName"_s);
    m_name->setFontOverride(0, 600);
    m_first->addWidget(m_name, 0);
    m_first->addStretch(1);
    lines->addLayout(m_first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    // Starts empty. display() sets every label's text, so there is one path for both construction
    // and updates.
    auto* group = new AddressBookTag(QString(), AddressBookScreen::kGroupColor, inner);
    group->setObjectName(u"addressBookGroup"_s);
    m_group = group;
    second->addWidget(group, 0, Qt::AlignVCenter);
    m_last = new TsLabel(QString(), TsTextRole::bodySmall, inner);
    m_last->setObjectName(u"addressBookLast"_s);
    m_last->setColor(&TsPalette::textTertiary);
    second->addWidget(m_last);
    second->addStretch(1);
    lines->addLayout(second);
    row->addLayout(lines, 1);

    auto* more = PageAppBar::iconAction(TsIcon::moreVert, u"更多"_s, inner);
    more->setObjectName(u"addressBookMore"_s);
    auto* menu = new QMenu(more);
    QAction* edit = menu->addAction(u"编辑"_s);
    edit->setData(u"edit"_s);
    QAction* connectAction = menu->addAction(u"连接"_s);
    connectAction->setData(u"connect"_s);
    QAction* remove = menu->addAction(u"删除"_s);
    remove->setData(u"delete"_s);
    // Marks the remove action with the danger style.
    TsStyle::setDangerAction(remove);
    connect(edit, &QAction::triggered, this, [this] {
        if (m_handlers.edit) {
            m_handlers.edit(m_entry);
        }
    });
    connect(connectAction, &QAction::triggered, this, [this] {
        if (m_handlers.connect) {
            m_handlers.connect(m_entry);
        }
    });
    connect(remove, &QAction::triggered, this, [this] {
        if (m_handlers.remove) {
            m_handlers.remove(m_entry);
        }
    });
    // `more` is both sender and context, so the connection goes with the button. The menu opens at
    // the button's bottom-left corner.
    connect(more, &QPushButton::clicked, more, [more, menu] {
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    row->addWidget(more, 0, Qt::AlignVCenter);
    // The first display() happens here, after every widget it touches exists.
    display(entry, lastConnect);
}

void AddressBookCard::setEntry(const AddressBookEntry& entry, const QString& lastConnect)
{
    // m_entry is replaced before display(), so the handlers act on the new entry from now on.
    m_entry = entry;
    display(entry, lastConnect);
}

void AddressBookCard::display(const AddressBookEntry& entry, const QString& lastConnect)
{
    setAccessibleName(entry.displayName());
    m_platform->setIcon(addressBookPlatformIcon(entry.platform));
    m_name->setText(entry.displayName());
    const bool tagged = !entry.alias.isEmpty();
    // The id tag shows only when an alias is set. It is created lazily and inserted at index 1,
    // just after the name and before the stretch.
    if (tagged && m_id == nullptr) {
        m_id = new AddressBookTag(QString(), std::nullopt, child());
        m_id->setObjectName(u"addressBookId"_s);
        m_first->insertWidget(1, m_id, 0, Qt::AlignVCenter);
    } else if (!tagged && m_id != nullptr) {
        // Gone, not hidden: the id is already the name.
        delete m_id;
        m_id = nullptr;
    }
    if (m_id != nullptr) {
        // The id text is refreshed on every display, even when the tag already existed.
        static_cast<AddressBookTag*>(m_id)->setText(formatDeviceId(entry.deviceId));
    }
    static_cast<AddressBookTag*>(m_group)->setText(entry.group);
    m_last->setText(lastConnect);
    // An empty last-connection text hides the label, so it leaves no gap in the row.
    m_last->setVisible(!lastConnect.isEmpty());
}

} // namespace tessivo
