/*
 * Looks up fixed user-facing texts. A failure code with an entry wins; otherwise the request phase
 * is used, and otherwise a default saying there is too little information to tell whether the
 * computer is on. Lookup is a linear scan by exact match.
 */
#include "explain.h"

#include <array>
#include <utility>

namespace wake {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Keyed by codes as safeError prints them, so HTTP failures appear as "http_" plus the status.
// Only 401, 403, 404 and 429 have texts.
constexpr std::array<Entry, 22> kCodes = {{
    {"network_changed",
     "助手的局域网接口或地址与登记时不同。期间暂停领取和发包，所选 "
     "LAN、网卡和地址恢复后自动继续；不会改用其他网络。长时间未恢复时检查固定地址或重新选择网络。"},
    {"network_or_tls",
     "助手到服务的网络或证书校验失败。检查联网、DNS、系统时间和 CA 证书；恢复网络后会退避重连。"},
    {"permit_expired",
     "发送授权在发包前或三次发送中途过期。查看本地发包计数；不要把此状态当作绝对未发包。"},
    {"request_expired", "请求已超过发送期限，未开始新的发送。请恢复连接后重新发起。"},
    {"authorization_uncertain", "未能确认发送授权。本助手不再执行这条请求，请查看回执后重新发起。"},
    {"execution_uncertain",
     "助手执行期间中断，不能确认是否已经发过包。为避免重复操作，不自动重发。"},
    {"send_failed", "向局域网写入唤醒包失败或仅完成部分发送。检查接口权限和本地发包计数。"},
    {"setup_incomplete", "电脑配置尚未完成，请在 App 内完成助手和 BIOS 确认。"},
    {"server_restarted", "服务器重启后旧请求已中断，请重新发起。"},
    {"http_401",
     "登录或助手授权已失效，也可能已被停用。检查 App 中助手状态，重新登记前先移除失效助手。"},
    {"http_403", "服务器拒绝该身份执行操作。检查账号和助手归属。"},
    {"http_404", "服务器没有该接口或资源，请确认服务地址和版本。"},
    {"http_429", "请求过于频繁，请等待后重试。"},
    {"storage_failed", "本地记录无法可靠保存，已停止执行以避免重复发包。检查空间、权限和磁盘。"},
    {"journal_corrupt",
     "去重记录损坏，已拒绝运行。保留日志排查，不要在有未完成请求时清空记录重试。"},
    {"journal_full", "本地去重记录达到上限，暂停执行。最近七天内的记录不会为新请求被强制覆盖。"},
    {"already_running", "该配置目录已有助手进程运行。不要并行启动第二个实例。"},
    {"cannot_bind_lan_interface",
     "无法绑定 LAN 网卡。Linux 需要相应网络权限（root 或 CAP_NET_RAW），并且接口必须在线。"},
    {"daemon_requires_linux", "此平台只提供登记与诊断命令；发送助手须运行在支持的 Linux 设备。"},
    {"credentials_stdin_required", "请通过随附的安全输入脚本传入账号，不要把密码放在命令参数中。"},
    {"config_already_exists", "该目录已有登记配置。保留去重记录；更换助手前先在 App 停用旧助手。"},
    {"enrollment_cleanup_required",
     "本地保存失败且未能撤销登记，请到 App 助手管理移除刚创建的助手。"},
}};

// Keyed by request phase and consulted only when the code has no entry. Example: explain("sent",
// "http_500") falls through to the sent text.
constexpr std::array<Entry, 9> kPhases = {{
    {"queued", "服务器已收到请求，尚未被家中助手领取。检查助手是否持续在线。"},
    {"claimed", "助手已领取，尚无成功发送回执。结合授权时间和助手日志区分授权、发包或回执故障。"},
    {"sent", "助手报告已发送唤醒包，正在等待电脑应用上线。这不证明硬件已经开机。"},
    {"online",
     "请求后收到电脑应用的新心跳。若电脑原本在线或人工启动，这也不能单独证明是唤醒包导致开机。"},
    {"unconfirmed", "观察期内未收到电脑应用心跳。电脑可能已经开机但仍在登录界面；确认 Windows "
                    "登录和 Tessivo 自启动，再检查网卡供电与 BIOS。"},
    {"expired",
     "请求过期，没有成功发送回执；若已领取，仍需查看助手本地日志确认是否部分发送或回执丢失。"},
    {"failed", "本次执行失败，查看诊断代码及助手本地日志定位。"},
    {"cancelled", "配置或助手发生变化，本次请求已取消。"},
    {"interrupted", "服务或任务中断，旧请求不会自动重发。"},
}};

constexpr std::string_view kDefault = "暂无足够诊断信息，不能判断电脑是否开机。";

// Returns a pointer into the static table, valid for the whole program, or null when the key is
// absent. The first match wins.
template <size_t N>
const std::string_view* find(const std::array<Entry, N>& table, std::string_view key)
{
    for (const Entry& e : table) {
        if (e.first == key) {
            return &e.second;
        }
    }
    return nullptr;
}

} // namespace

// Example: explain("failed", "") gives the failed text, while an unknown phase and code give the
// default.
std::string explain(std::string_view phase, std::string_view code)
{
    if (const auto* text = find(kCodes, code)) {
        return std::string(*text);
    }
    if (const auto* text = find(kPhases, phase)) {
        return std::string(*text);
    }
    return std::string(kDefault);
}

} // namespace wake
