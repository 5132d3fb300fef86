/*
 * Builds the two read-only reports. inspect reads config.json, checks the network and prints the
 * last event lines of the previous file, then the current one. diagnose fetches targets from
 * ServerApi, then each matching target's requests, sorted newest first. Both flush out before
 * returning, also on errors reached after printing has begun. Both bound their input: files by
 * size caps, server lists by counts.
 */
#include "reports.h"

#include "clean.h"
#include "config.h"
#include "explain.h"
#include "id_pattern.h"
#include "json_reader.h"
#include "network_check.h"
#include "server_api.h"
#include "stamp.h"
#include "state_dir.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

namespace wake {

namespace {

constexpr std::size_t kConfigCap = 8192;
constexpr std::size_t kEventsCap = 307200;
// Only the last 100 lines of each event file are printed.
constexpr std::size_t kEventLines = 100;
// A longer server list fails the report as invalid_response instead of being cut.
constexpr std::size_t kMaxTargets = 20;
constexpr std::size_t kMaxRequests = 50;

std::string trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    // For "  a b \n", first is 2 and the last non-space is 4, giving substr(2, 3) = "a b".
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void printEvents(const std::string& text, std::FILE* out)
{
    std::vector<std::string> lines;
    const std::string body = trimmed(text);
    std::size_t start = 0;
    // Trimming first leaves no trailing empty line, and an all-space text gives no lines. Blank
    // lines inside are kept here and later fail parseJson.
    while (start <= body.size() && !body.empty()) {
        const std::size_t nl = body.find('\n', start);
        lines.push_back(
            body.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    const std::size_t from = lines.size() > kEventLines ? lines.size() - kEventLines : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        // A line that is not JSON, or has a member of the wrong type, is skipped rather than
        // failing the report.
        std::optional<Json> parsed = parseJson(lines[i]);
        if (!parsed) {
            continue;
        }
        std::string time, event, requestId, code;
        std::int64_t packets = 0;
        if (!JsonReader(*parsed)
                 .text("time", time)
                 .text("event", event)
                 .text("request_id", requestId)
                 .text("code", code)
                 .integer("packets", packets)
                 .ok()) {
            continue;
        }
        // Every text taken from the file passes through clean before printing.
        std::fprintf(out, "%s  %s  请求=%s  代码=%s  包数=%lld\n", clean(time).c_str(),
                     clean(event).c_str(), clean(requestId).c_str(), clean(code).c_str(),
                     static_cast<long long>(packets));
    }
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::string localRfc3339(std::time_t time)
{
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff counts seconds east of UTC. For example, -19800 gives magnitude 19800, then 5
    // hours and 30 minutes, printed as "-05:30".
    const long offset = local.tm_gmtoff;
    if (offset == 0) {
        return std::string(text) + "Z";
    }
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude % 3600 / 60);
    return std::string(text) + zone;
}

Result<Config> readConfigFile(const StateDir& dir)
{
    // Every read failure, a missing file included, becomes config_unreadable.
    Result<std::string> text = dir.readPrivate("config.json", kConfigCap);
    if (!text) {
        return fault("config_unreadable");
    }
    std::optional<Json> parsed = parseJson(*text);
    std::optional<Config> config = parsed ? decodeConfig(*parsed) : std::nullopt;
    if (!config) {
        return fault("invalid_config");
    }
    return *config;
}

Status inspect(const StateDir& dir, NetworkPlatform& network, std::FILE* out)
{
    Result<Config> config = readConfigFile(dir);
    if (!config) {
        return config.status();
    }
    std::fputs("Tessivo 家中助手本地诊断（没有发送唤醒包）\n", out);
    // checkNetwork returns no status on success. Any failure, including a refused address, prints
    // the network_changed explanation.
    if (!checkNetwork(*config, network)) {
        std::fputs("网络检查：指定接口、IPv4 和硬件地址符合登记配置。\n", out);
    } else {
        std::fprintf(out, "网络检查：%s\n", explain("failed", "network_changed").c_str());
    }
    std::fputs("下方 packet_written 仅代表操作系统接受了 UDP 数据，不证明电脑已收到或已开机。\n",
               out);
    for (const char* name : {"events.previous.jsonl", "events.jsonl"}) {
        Result<std::string> events = dir.readPrivate(name, kEventsCap);
        if (!events) {
            // A missing event file is skipped. Any other read failure ends the report after what
            // has already been printed.
            if (isSystemError(events.error(), ENOENT)) {
                continue;
            }
            std::fflush(out);
            return events.error();
        }
        printEvents(*events, out);
    }
    std::fflush(out);
    return std::nullopt;
}

Status diagnose(ServerApi& server, const std::string& targetId, std::FILE* out)
{
    // An empty targetId selects all targets. A given one must match the id pattern before any
    // server call.
    if (!targetId.empty() && !matchesIdPattern(targetId)) {
        return fault("invalid_target");
    }
    Result<std::vector<TargetRecord>> targets = server.targets();
    if (!targets) {
        return targets.error();
    }
    if (targets->size() > kMaxTargets) {
        return fault("invalid_response");
    }
    std::fprintf(out, "Tessivo 远程开机诊断 · %s\n", localRfc3339(std::time(nullptr)).c_str());
    std::fputs("只读报告，不发出开机指令。密码、令牌、MAC 和局域网地址不包含在此报告中。\n", out);
    std::fputs("线上记录保留最近 7 天、每账号最多 50 条；无记录不等于从未请求。\n", out);

    bool found = false;
    for (const TargetRecord& target : *targets) {
        if (!targetId.empty() && target.id != targetId) {
            continue;
        }
        found = true;
        // The id is checked before printing because it is printed without clean.
        if (!matchesIdPattern(target.id)) {
            std::fflush(out);
            return fault("invalid_response");
        }
        std::fprintf(out, "\n电脑：%s\n配置 ID：%s\n助手在线：%s；电脑应用在线：%s；最近心跳：%s\n",
                     clean(target.name).c_str(), target.id.c_str(), boolText(target.agentOnline),
                     boolText(target.online), stamp(target.lastSeenMs).c_str());
        Result<std::vector<RequestRecord>> requests = server.requests(target.id);
        if (!requests) {
            std::fflush(out);
            return requests.error();
        }
        if (requests->size() > kMaxRequests) {
            std::fflush(out);
            return fault("invalid_response");
        }
        std::vector<RequestRecord> list = std::move(*requests);
        // std::sort is not stable, so requests with equal createdAtMs may print in any order.
        std::sort(list.begin(), list.end(), [](const RequestRecord& a, const RequestRecord& b) {
            return a.createdAtMs > b.createdAtMs;
        });
        if (list.empty()) {
            std::fputs("暂无保留中的开机请求。\n", out);
        }
        for (const RequestRecord& r : list) {
            std::fprintf(out, "\n  请求：%s\n  状态：%s\n  判断：%s\n", clean(r.id).c_str(),
                         clean(r.phase).c_str(), explain(r.phase, r.errorCode).c_str());
            std::fprintf(out,
                         "  提交：%s\n  领取：%s\n  授权：%s\n  发送回执：%s\n  应用上线：%s\n"
                         "  发送截止：%s\n  观察截止：%s\n",
                         stamp(r.createdAtMs).c_str(), stamp(r.claimedAtMs).c_str(),
                         stamp(r.authorizedAtMs).c_str(), stamp(r.sentAtMs).c_str(),
                         stamp(r.onlineAtMs).c_str(), stamp(r.expiresAtMs).c_str(),
                         stamp(r.observeUntilMs).c_str());
            if (!r.errorCode.empty()) {
                std::fprintf(out, "  诊断代码：%s\n", clean(r.errorCode).c_str());
            }
        }
    }
    std::fflush(out);
    // A requested target that is missing fails only after the header lines are already out.
    if (!targetId.empty() && !found) {
        return fault("target_not_found");
    }
    // The hint is printed only in the all-targets case when the server returned none.
    if (targetId.empty() && targets->empty()) {
        std::fputs("账号下暂无远程开机电脑，请先在 Windows 和手机完成配对。\n", out);
        std::fflush(out);
    }
    return std::nullopt;
}

} // namespace wake
