/*
 * Sorts file entries into kinds by lowercase extension, maps each kind to an icon and an ink
 * colour, formats subtitles and path segments, and builds one widget row per entry.
 * FileListTileWidget lays out an optional check box, a reserved slot for the painted kind box, the
 * name and subtitle, and either upload or download buttons or a painted chevron. A left press
 * starts a single-shot clock timer; its timeout marks the press held and runs toggle. A release
 * inside the row without a hold runs toggle in selection mode, or open otherwise.
 */
#include "screens/file_manager_rows.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// The comparison is case-sensitive; fileKindOf lowercases the name first.
bool endsWithAny(const QString& name, std::initializer_list<const char16_t*> endings)
{
    for (const char16_t* ending : endings) {
        if (name.endsWith(QString::fromUtf16(ending))) {
            return true;
        }
    }
    return false;
}

bool isDark(const QWidget* widget)
{
    return TsPalette::of(widget).background.lightnessF() < 0.5;
}

} // namespace

// Directories are folders whatever their name. For files the first matching group wins, so the
// order decides. "Photo.JPG" becomes "photo.jpg" and is an image; "backup.tar.gz" ends in .gz and
// is an archive; a name with no listed ending is other.
FileKind fileKindOf(const FileEntry& entry)
{
    if (entry.isDir) {
        return FileKind::folder;
    }
    const QString name = entry.name.toLower();
    if (endsWithAny(name, {u".png", u".jpg", u".jpeg", u".gif", u".webp", u".bmp"})) {
        return FileKind::image;
    }
    if (endsWithAny(name, {u".mp4", u".mov", u".mkv", u".avi", u".flv"})) {
        return FileKind::video;
    }
    if (endsWithAny(name, {u".zip", u".rar", u".7z", u".tar", u".gz"})) {
        return FileKind::archive;
    }
    if (endsWithAny(name, {u".pdf", u".doc", u".docx", u".xls", u".xlsx", u".ppt", u".txt"})) {
        return FileKind::document;
    }
    if (endsWithAny(name, {u".mp3", u".wav", u".flac", u".aac"})) {
        return FileKind::audio;
    }
    if (endsWithAny(name, {u".py", u".js", u".ts", u".rs", u".java", u".bash"})) {
        return FileKind::code;
    }
    if (endsWithAny(name, {u".apk", u".ipa"})) {
        return FileKind::appPackage;
    }
    return FileKind::other;
}

TsIcon fileKindIcon(FileKind kind)
{
    switch (kind) {
    case FileKind::folder:
        return TsIcon::folder;
    case FileKind::image:
        return TsIcon::image;
    case FileKind::video:
        return TsIcon::film;
    case FileKind::archive:
        return TsIcon::archive;
    case FileKind::document:
        return TsIcon::document;
    case FileKind::audio:
        return TsIcon::music;
    case FileKind::code:
        return TsIcon::code;
    case FileKind::appPackage:
        return TsIcon::android;
    case FileKind::other:
        break;
    }
    return TsIcon::file;
}

// Code, app packages and other kinds have no colour of their own, so fileKindInk picks a neutral
// one per theme.
std::optional<QColor> fileKindColor(FileKind kind)
{
    switch (kind) {
    case FileKind::folder:
        return QColor(0xFF, 0xA7, 0x26);
    case FileKind::image:
        return QColor(0x26, 0xC6, 0xDA);
    case FileKind::video:
        return QColor(0xEF, 0x53, 0x50);
    case FileKind::archive:
        return QColor(0x8D, 0x6E, 0x63);
    case FileKind::document:
        return QColor(0x2B, 0x6B, 0xFF);
    case FileKind::audio:
        return QColor(0x6D, 0x5B, 0xD0);
    case FileKind::code:
    case FileKind::appPackage:
    case FileKind::other:
        break;
    }
    return std::nullopt;
}

// A code file gives white at alpha 0.38 on a dark theme, and plain gray on a light one.
QColor fileKindInk(FileKind kind, bool dark)
{
    if (const std::optional<QColor> own = fileKindColor(kind)) {
        return *own;
    }
    if (dark) {
        QColor white(Qt::white);
        white.setAlphaF(0.38f);
        return white;
    }
    return QColor(Qt::gray);
}

// Converts to local time first; month and day are not zero-padded, so 5 March at 14:07 reads "3/5
// 14:07".
QString fileModifiedText(const QDateTime& modified)
{
    const QDateTime local = modified.toLocalTime();
    return u"%1/%2 %3"_s.arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().toString(u"HH:mm"_s));
}

QString fileSubtitle(const FileEntry& entry)
{
    if (entry.isDir) {
        return u"文件夹"_s;
    }
    // Size text, two spaces, then the modified time.
    return entry.sizeDisplay() + u"  "_s + fileModifiedText(entry.modified);
}

// Backslashes become slashes and empty parts are dropped, so "/a//b/" gives [a, b] and "C:\x"
// gives [C:, x].
QStringList pathSegments(const QString& path)
{
    QString normal = path;
    normal.replace(u'\\', u'/');
    return normal.split(u'/', Qt::SkipEmptyParts);
}

// index is inclusive and the result always starts with a slash: [a, b, c] with 1 gives "/a/b", and
// -1 gives "/".
QString pathUpTo(const QStringList& segments, int index)
{
    return u"/"_s + segments.mid(0, index + 1).join(u'/');
}

// The text is both the tooltip and the accessible name; actionButton looks buttons up by that
// tooltip.
ActionButton::ActionButton(TsIcon icon, const QColor& color, const QString& text,
                           std::function<void()> onTap, QWidget* parent)
    : TsTappable(parent), m_icon(icon), m_color(color)
{
    setToolTip(text);
    setAccessibleName(text);
    setFixedSize(36, 36);
    setOnTap(std::move(onTap));
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addEllipse(QRectF(rect()));
    paintInk(painter, round, m_color);
    // A 20-pixel icon at offset 8 sits centred in the 36-pixel circle.
    TsIcons::paint(&painter, m_icon, QRect(8, 8, 20, 20), m_color);
}

FileListTileWidget::FileListTileWidget(const FileEntry& entry, Actions actions, bool selected,
                                       bool selectionMode, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_actions(std::move(actions)), m_selected(selected),
      m_selectionMode(selectionMode), m_hold(clock.createTimer())
{
    setAccessibleName(entry.name);
    setMinimumHeight(64);
    m_hold->setSingleShot(true);
    // The long press runs toggle in either mode, so holding a row outside selection mode also asks
    // for a toggle.
    connect(m_hold.get(), &ClockTimer::timeout, this, [this] {
        m_held = true;
        if (m_actions.toggle) {
            m_actions.toggle();
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(12);
    if (selectionMode) {
        m_check = new QCheckBox(this);
        m_check->setChecked(selected);
        m_check->setAccessibleName(entry.name);
        // The check box flips itself and runs toggle. m_selected, which drives the painted wash,
        // is only set at construction.
        connect(m_check, &QCheckBox::toggled, this, [this] {
            if (m_actions.toggle) {
                m_actions.toggle();
            }
        });
        row->addWidget(m_check);
    }
    // The kind's box is painted (see paintEvent); this reserves its place.
    row->addSpacing(42);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new TsLabel(entry.name, TsTextRole::bodyMedium, this);
    name->setFontOverride(14, 500);
    auto* subtitle = new TsLabel(fileSubtitle(entry), TsTextRole::bodySmall, this);
    subtitle->setFontOverride(12, 0);
    QColor faint(Qt::white);
    faint.setAlphaF(0.54f);
    // The subtitle colour is chosen once, from the parent's background lightness.
    subtitle->setColor(isDark(parent) ? faint : QColor(0x59, 0x62, 0x74));
    texts->addWidget(name);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // Buttons and the chevron appear only outside selection mode. Folders reserve 24 pixels for
    // the chevron, which is painted at width() - 32.
    if (!selectionMode) {
        if (entry.isDir) {
            row->addSpacing(24); // the chevron, painted
        } else {
            if (m_actions.upload) {
                row->addWidget(new ActionButton(TsIcon::upload, QColor(0x2B, 0x6B, 0xFF),
                                                u"上传到远端"_s, m_actions.upload, this));
            }
            if (m_actions.download) {
                row->addWidget(new ActionButton(TsIcon::download, QColor(0x16, 0xA3, 0x4A),
                                                u"下载到本地"_s, m_actions.download, this));
            }
        }
    }
}

FileListTileWidget::~FileListTileWidget() = default;

// Returns the first child whose tooltip equals text, or nullptr.
ActionButton* FileListTileWidget::actionButton(const QString& text) const
{
    for (auto* button : findChildren<ActionButton*>()) {
        if (button->toolTip() == text) {
            return button;
        }
    }
    return nullptr;
}

void FileListTileWidget::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    const bool dark = isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        QColor wash = p.brand;
        wash.setAlphaF(dark ? 0.15f : 0.08f);
        painter.fillRect(rect(), wash);
    }
    const FileKind kind = fileKindOf(m_entry);
    const QColor ink = fileKindInk(kind, dark);
    // geometry().right() is the check box's last pixel, so +13 lands past the 12-pixel spacing.
    // Without a check box, 12 is the left margin. Either way this matches the reserved 42-pixel
    // slot.
    const int left = m_check != nullptr ? m_check->geometry().right() + 13 : 12;
    // Centred vertically: a 64-pixel row puts the box top at 11.
    const QRectF box(left, (height() - 42) / 2.0, 42, 42);
    QColor soft = ink;
    soft.setAlphaF(0.10f);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    painter.fillPath(shape, soft);
    TsIcons::paint(&painter, fileKindIcon(kind),
                   QRect(static_cast<int>(box.left()) + 10, static_cast<int>(box.top()) + 10, 22, 22),
                   ink);
    if (!m_selectionMode && m_entry.isDir) {
        QColor chevron = dark ? QColor(255, 255, 255, 97) : QColor(Qt::gray);
        TsIcons::paint(&painter, TsIcon::chevronRight, QRect(width() - 32, (height() - 20) / 2, 20, 20),
                       chevron);
    }
}

void FileListTileWidget::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a press.
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_held = false;
    m_hold->start(longPressMs);
}

void FileListTileWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    m_pressed = false;
    m_hold->stop();
    // A held press has already toggled, and a release outside the row cancels the tap.
    if (m_held || !rect().contains(event->position().toPoint())) {
        return;
    }
    const std::function<void()>& action = m_selectionMode ? m_actions.toggle : m_actions.open;
    if (action) {
        // The action may rebuild the listing and so delete this row.
        const auto run = action;
        // run is a local copy, so the callable outlives m_actions if the widget is deleted during
        // the call.
        run();
    }
}

} // namespace tessivo
