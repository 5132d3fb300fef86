#pragma once

#include "screens/device_detail_rules.h"
#include "ui/ts_card.h"
#include "ui/ts_icons.h"
#include "widgets/keyed_widgets.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessivo {

class TsIconView;
class TsLabel;
class TsProgressRing;
class TsStatusPill;

/// The large status card: a gradient, the faint platform icon cut at the
/// right edge, and 16:9 of its width. `show` updates it in place.
class DeviceHeroCard final : public QWidget {
    Q_OBJECT
public:
    DeviceHeroCard(std::function<void(DeviceHeroView::Control)> onPress, QWidget* parent = nullptr);
    void display(const DeviceDirectoryEntry& entry, const DeviceHeroView& view);
    bool isBlue() const { return m_blue; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::max(220, width * 9 / 16); }
    QSize sizeHint() const override { return {560, heightForWidth(560)}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void styleButton();

    std::function<void(DeviceHeroView::Control)> m_onPress;
    bool m_blue = false;
    TsIcon m_icon = TsIcon::devicesOther;
    DeviceHeroView m_view;
    bool m_styled = false;
    TsIconView* m_platformIcon;
    TsLabel* m_platform;
    TsLabel* m_name;
    TsLabel* m_hint;
    QWidget* m_gap;
    QPushButton* m_button;
    TsProgressRing* m_ring;
};

/// The row of action buttons, kept by what each one does.
class DeviceActionsCard final : public TsCard {
    Q_OBJECT
public:
    /// `onPress(label)` runs the action of the button labelled so now.
    explicit DeviceActionsCard(std::function<void(const QString& role)> onPress,
                               QWidget* parent = nullptr);
    void display(const QList<DeviceActionView>& views, bool favorite);

private:
    std::function<void(const QString&)> m_onPress;
    KeyedWidgets m_buttons;
};

/// The facts of the device; a value's text selection survives an update
/// that leaves the value as it was.
class DeviceInfoCard final : public TsCard {
    Q_OBJECT
public:
    struct Row {
        QString key;
        QString label;
        QString value;
        bool strong = false;
    };
    explicit DeviceInfoCard(QWidget* parent = nullptr);
    void display(const QList<Row>& rows);

private:
    KeyedWidgets m_rows;
};
QList<DeviceInfoCard::Row> deviceInfoRows(const DeviceDirectoryEntry& entry);

/// The state of remote power-on for the device's wake target.
class DeviceWakeCard final : public TsCard {
    Q_OBJECT
public:
    explicit DeviceWakeCard(QWidget* parent = nullptr);
    void display(bool setupComplete, const DeviceWakeHelperLine& helper,
              const std::optional<DeviceStatus>& pill, bool noHelperNote);

private:
    TsLabel* m_title;
    TsLabel* m_helper;
    TsStatusPill* m_pill;
    TsLabel* m_note;
};

} // namespace tessivo
