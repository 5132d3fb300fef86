#pragma once

#include "screens/wake_screen_rules.h"
#include "utils/wake_target_grouping.h"
#include "widgets/keyed_widgets.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QToolButton;

namespace tessivo {

class TsDeviceGlyph;
class TsLabel;
class TsStatusPill;

/// An item of the page whose label `labelName` shows `text`: made by
/// `make`, and when kept only its text changes.
KeyedWidgets::Item wakeLabelItem(const QString& key, std::function<QWidget*()> make,
                                 const QString& labelName, const QString& text);

/// What one computer's card shows.
struct WakeTargetView {
    WakeTargetGroup group;
    bool online = false;
    WakeTargetState state;
    bool helperOffline = false;
    WakePowerButton power;
};

/// The page's list of computers that can be woken: a card per computer, kept
/// by its group key, or the empty card; then the line naming the helpers.
class WakeTargetList : public QWidget {
    Q_OBJECT
public:
    using Wake = std::function<void(const WakeTarget& primary)>;
    using Menu = std::function<void(QWidget* anchor, const WakeTargetGroup& group)>;

    WakeTargetList(Wake wake, Menu menu, QWidget* parent = nullptr);
    ~WakeTargetList() override;

    /// `helpers`: the helpers line, none hides it.
    void setTargets(const QList<WakeTargetView>& targets, const std::optional<QString>& helpers);

private:
    Wake m_wake;
    Menu m_menu;
    std::unique_ptr<KeyedWidgets> m_items;
};

} // namespace tessivo
