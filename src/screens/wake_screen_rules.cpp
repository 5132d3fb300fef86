/*
 * Pure mappings from wake state to the texts, colours, tones and enabled flags the page draws.
 * None of them touch widgets, and the results depend only on the arguments (plus
 * describeHelperError for helper errors).
 */
#include "screens/wake_screen_rules.h"

#include "services/wake_agent_channel.h"
#include "ui/ts_palette.h"

using namespace Qt::StringLiterals;

namespace tessivo {

WakeHelperLine wakeHelperLine(const WakeAgentStatus& status, const PlatformCapabilities& platform)
{
    // An error outranks the running flag.
    if (status.error) {
        return {describeHelperError(*status.error), &TsPalette::warning};
    }
    if (status.running) {
        return {platform.isMacOS() ? u"运行中 · 家里的电脑可以通过这台 Mac开机"_s
                                   : u"运行中 · 家里的电脑可以通过这台电脑开机"_s,
                &TsPalette::online};
    }
    return {platform.isMacOS() ? u"让这台 Mac帮家里的电脑开机，需要一直留在家中联网"_s
                               : u"让这台电脑帮家里的电脑开机，需要一直留在家中联网"_s,
            &TsPalette::textSecondary};
}

WakeTargetState wakeTargetState(bool online, bool waking, bool unconfirmed)
{
    // Order decides: online beats waking, and waking beats an unconfirmed request. For example,
    // online and waking together read as online.
    if (online) {
        return {u"在线"_s, TsTone::online};
    }
    if (waking) {
        return {u"正在开机"_s, TsTone::power};
    }
    if (unconfirmed) {
        return {u"已发送，未等到上线"_s, TsTone::warning};
    }
    return {u"离线"_s, TsTone::neutral};
}

bool wakeShowsHelperOffline(bool online, bool helperOnline)
{
    // The helper-offline hint is shown only for a target that is itself offline.
    return !online && !helperOnline;
}

WakePowerButton wakePowerButton(bool waking, bool busy)
{
    // The button is enabled only when this target isn't waking and the holder isn't busy.
    return {waking ? u"开机中"_s : u"开机"_s, !waking && !busy};
}

QStringList wakeTargetMenu(int usableHelpers)
{
    QStringList items;
    // Changing helpers is offered only when there is a second usable helper to switch to.
    if (usableHelpers > 1) {
        items << u"更换家中助手"_s;
    }
    items << u"移除这台电脑"_s;
    return items;
}

QString wakeRemoveTitle(const QString& name, int members)
{
    return members > 1 ? u"移除「%1」的全部开机配置？"_s.arg(name) : u"移除「%1」？"_s.arg(name);
}

QString wakeHelperListText(const QList<WakeAgent>& helpers)
{
    QStringList parts;
    for (const WakeAgent& helper : helpers) {
        parts << helper.name + u"（"_s + (helper.online ? u"在线"_s : u"离线"_s) + u"）"_s;
    }
    return u"家中助手："_s + parts.join(u"、"_s);
}

WakeLoginRow wakeLoginRow(const std::optional<LoginItemState>& state,
                          const PlatformCapabilities& platform)
{
    // No state yet, or an unsupported one, returns a default-constructed row.
    if (!state || !state->supported) {
        return {};
    }
    const QString restores = platform.isMacOS() ? u"Mac 重启或更新后，助手会在同一家庭网络自动恢复"_s
                                                : u"电脑重启或更新后，助手会在同一家庭网络自动恢复"_s;
    // The switch reads on while approval is pending too, and the line then asks for approval
    // instead of showing the restore note.
    return {true, state->enabled || state->requiresApproval,
            state->requiresApproval ? u"需要在系统设置的「登录项」中允许Tessivo"_s : restores};
}

} // namespace tessivo
