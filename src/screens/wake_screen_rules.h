#pragma once

#include "models/login_item_state.h"
#include "models/wake_agent.h"
#include "models/wake_agent_status.h"
#include "ui/ts_tone.h"
#include "utils/platform_capabilities.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

struct TsPalette;

/// The helper card's state line and its colour.
struct WakeHelperLine {
    QString text;
    QColor TsPalette::*color;
    bool operator==(const WakeHelperLine&) const = default;
};
WakeHelperLine wakeHelperLine(const WakeAgentStatus& status, const PlatformCapabilities& platform);

/// A target card's request state.
struct WakeTargetState {
    QString text;
    TsTone tone;
    bool operator==(const WakeTargetState&) const = default;
};
WakeTargetState wakeTargetState(bool online, bool waking, bool unconfirmed);
/// "助手离线" shows for an offline target whose helper is offline too.
bool wakeShowsHelperOffline(bool online, bool helperOnline);
struct WakePowerButton {
    QString label;
    bool enabled;
    bool operator==(const WakePowerButton&) const = default;
};
WakePowerButton wakePowerButton(bool waking, bool busy);
QStringList wakeTargetMenu(int usableHelpers);
QString wakeRemoveTitle(const QString& name, int members);
/// "家中助手：" and the helpers as "name（在线）", joined by "、".
QString wakeHelperListText(const QList<WakeAgent>& helpers);

/// The helper card's launch-at-login row: shown only when supported.
struct WakeLoginRow {
    bool shown = false;
    bool on = false;
    QString line;
    bool operator==(const WakeLoginRow&) const = default;
};
WakeLoginRow wakeLoginRow(const std::optional<LoginItemState>& state,
                          const PlatformCapabilities& platform);

} // namespace tessivo
