#pragma once

#include "ui/ts_icons.h"
#include "ui/ts_tappable.h"
#include "ui/ts_tone.h"

#include <optional>

namespace tessivo {

class TsLabel;
class TsSwitch;
class TsIconView;

/// A chevron shows only for a tappable row that asks for one and has no switch.
bool tsTileShowsChevron(bool hasTap, bool showChevron, bool hasSwitch);
/// Titles of danger rows are red; all others use the primary text colour.
QColor TsPalette::*tsTileTitleColor(TsTone tone);

/// A settings row: tone badge, title with an optional subtitle, and an
/// optional switch or a chevron.
class TsTile : public TsTappable {
    Q_OBJECT
public:
    TsTile(TsIcon icon, const QString& title, std::optional<QString> subtitle = std::nullopt,
           TsSwitch* trailing = nullptr, std::function<void()> onTap = {},
           TsTone tone = TsTone::brand, bool showChevron = true, QWidget* parent = nullptr);

    TsLabel* titleLabel() const { return m_title; }
    TsLabel* subtitleLabel() const { return m_subtitle; }
    TsSwitch* trailing() const { return m_trailing; }
    /// The chevron, or null when the row shows none.
    TsIconView* chevron() const { return m_chevron; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsLabel* m_title;
    TsLabel* m_subtitle = nullptr;
    TsSwitch* m_trailing;
    TsIconView* m_chevron = nullptr;
};

} // namespace tessivo
