#pragma once

#include "ui/ts_icons.h"
#include "ui/ts_tappable.h"
#include "ui/ts_tone.h"

namespace tessivo {

class TsIconBadge;
class TsLabel;

/// How an action button draws for its state: full badge and primary label
/// when it has an action, a 45 % badge and tertiary label without one.
struct TsActionButtonLook {
    qreal badgeOpacity;
    QColor TsPalette::*label;

    bool operator==(const TsActionButtonLook&) const = default;
};
TsActionButtonLook tsActionButtonLook(bool enabled);

/// A tone badge over a one-line label; without an action it is disabled.
class TsActionButton : public TsTappable {
    Q_OBJECT
public:
    TsActionButton(TsIcon icon, const QString& label, std::function<void()> onTap = {},
                   TsTone tone = TsTone::brand, QWidget* parent = nullptr);

    TsIconBadge* badge() const { return m_badge; }
    TsLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    TsIconBadge* m_badge;
    TsLabel* m_label;
};

} // namespace tessivo
