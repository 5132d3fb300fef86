#pragma once

#include "models/file_entry.h"
#include "ui/ts_icons.h"
#include "ui/ts_tappable.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;

namespace tessivo {

class Clock;
class ClockTimer;

/// What a listing row holds, by its name's ending; the first match wins.
enum class FileKind { folder, image, video, archive, document, audio, code, appPackage, other };

FileKind fileKindOf(const FileEntry& entry);
TsIcon fileKindIcon(FileKind kind);
/// The kind's own colour; none for the kinds in the default colour.
std::optional<QColor> fileKindColor(FileKind kind);
/// The colour a row draws its kind in: its own, else white at 38 % (dark)
/// or grey (light).
QColor fileKindInk(FileKind kind, bool dark);
/// Month/day hours:minutes in local time, e.g. "5/1 09:05".
QString fileModifiedText(const QDateTime& modified);
/// "文件夹", or the size, two spaces and the modified time.
QString fileSubtitle(const FileEntry& entry);
/// The path's segments, with "\" read as "/" and empty parts dropped.
QStringList pathSegments(const QString& path);
/// "/" and the segments up to and including `index`.
QString pathUpTo(const QStringList& segments, int index);

/// A round icon button with its text as tooltip.
class ActionButton : public TsTappable {
    Q_OBJECT
public:
    ActionButton(TsIcon icon, const QColor& color, const QString& text,
                 std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsIcon m_icon;
    QColor m_color;
};

/// One row of a listing. A tap toggles in selection mode and opens
/// otherwise; a long press toggles in either mode.
class FileListTileWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 longPressMs = 500;

    struct Actions {
        std::function<void()> open;
        std::function<void()> upload;
        std::function<void()> download;
        std::function<void()> toggle;
    };

    FileListTileWidget(const FileEntry& entry, Actions actions, bool selected, bool selectionMode,
                       const Clock& clock, QWidget* parent = nullptr);
    ~FileListTileWidget() override;

    const FileEntry& entry() const { return m_entry; }
    bool selected() const { return m_selected; }
    QCheckBox* checkBox() const { return m_check; }
    /// The action button with this tooltip, or null.
    ActionButton* actionButton(const QString& text) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FileEntry m_entry;
    Actions m_actions;
    bool m_selected;
    bool m_selectionMode;
    QCheckBox* m_check = nullptr;
    std::unique_ptr<ClockTimer> m_hold;
    bool m_held = false;
    bool m_pressed = false;
};

} // namespace tessivo
