// The server report on scripted account data: order, cleaning, stamps and where each failure
// stops it (what was printed stays).
#include "reports.h"

#include "server_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

namespace wake {
namespace {

// Scripted server: only targets and requests answer, and every other call fails with the fault
// "unused". targets counts its calls; requests records each asked id in order and fails for an id
// with no scripted list.
class AccountServer : public ServerApi {
public:
    Result<AgentCredentials> registerAgent(const std::string&) override { return fault("unused"); }
    Status deleteAgent(const std::string&) override { return fault("unused"); }
    Result<std::optional<Job>> poll(const std::string&) override { return fault("unused"); }
    Result<std::int64_t> authorizeSend(const std::string&) override { return fault("unused"); }
    Status postResult(const std::string&, const std::string&, const std::string&) override
    {
        return fault("unused");
    }
    Result<std::vector<TargetRecord>> targets() override
    {
        ++targetCalls;
        return targetList;
    }
    Result<std::vector<RequestRecord>> requests(const std::string& targetId) override
    {
        asked.push_back(targetId);
        auto it = requestLists.find(targetId);
        return it == requestLists.end() ? Result<std::vector<RequestRecord>>(fault("unused"))
                                        : it->second;
    }

    // Defaults to an empty list, so an unscripted account has no targets rather than failing.
    Result<std::vector<TargetRecord>> targetList = std::vector<TargetRecord>{};
    std::map<std::string, Result<std::vector<RequestRecord>>> requestLists;
    int targetCalls = 0;
    std::vector<std::string> asked;
};

/// The report in UTC, without its first line (it carries the time of printing).
struct Report {
    // "ok", or the safe error code of the failed status.
    std::string code;
    std::string body;
};

// Pins TZ to UTC0 and calls tzset, so the local-time stamps print as +00:00. The previous TZ is
// restored, or unset if there was none, and tzset is called again so later tests see the original
// zone.
Report report(AccountServer& server, const std::string& target)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    std::FILE* out = std::tmpfile();
    const Status s = diagnose(server, target, out);
    std::rewind(out);
    std::string text;
    // The whole report is read back from the start of the temporary file, so partial output from a
    // failed run is kept for comparison.
    for (int c; (c = std::fgetc(out)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(out);
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    const std::string title = "Tessivo 远程开机诊断 · ";
    // A report stopped before its header has no title line, so the body stays as printed; for
    // example, invalid_target yields an empty body.
    if (text.rfind(title, 0) == 0) {
        const std::size_t nl = text.find('\n');
        // The time between the title and the line break must end in Z, i.e. it is printed in UTC.
        EXPECT_EQ(text.substr(title.size(), nl - title.size()).back(), 'Z') << text;
        text.erase(0, nl + 1);
    }
    return {s ? safeError(*s) : "ok", text};
}

const std::string kHeader =
    "只读报告，不发出开机指令。密码、令牌、MAC 和局域网地址不包含在此报告中。\n"
    "线上记录保留最近 7 天、每账号最多 50 条；无记录不等于从未请求。\n";

// Sets only id, phase, creation time and code; every other stamp keeps its default and prints as
// 未记录.
RequestRecord request(const std::string& id, const std::string& phase, std::int64_t created,
                      const std::string& code = {})
{
    RequestRecord r;
    r.id = id;
    r.phase = phase;
    r.createdAtMs = created;
    r.errorCode = code;
    return r;
}

// Expected block of the seven stamp lines: the given creation time, then the same text for the
// other six.
std::string stamps(const std::string& created, const std::string& rest = "未记录")
{
    return "  提交：" + created + "\n  领取：" + rest + "\n  授权：" + rest + "\n  发送回执：" +
           rest + "\n  应用上线：" + rest + "\n  发送截止：" + rest + "\n  观察截止：" + rest +
           "\n";
}

TEST(Diagnose, TargetsInReplyOrderRequestsNewestFirstEverythingCleaned)
{
    AccountServer server;
    // The name's newline and the trailing escaped bytes are removed, and the name is cut: 书房电脑
    // plus 156 of the 200 x remain, 160 characters in all.
    TargetRecord home{"t-home", "书房\n电脑\xe2\x80\xae" + std::string(200, 'x'), true, false, 1};
    TargetRecord office{"t-office", "office", false, true, 0};
    server.targetList = std::vector<TargetRecord>{home, office};
    RequestRecord late = request("r3", "sent", 3000);
    late.claimedAtMs = std::numeric_limits<std::int64_t>::max(); // any stored value prints
    // Supplied as r1 (1000), r3 (3000), r2 (2000); the expected text prints them r3, r2, r1,
    // sorted newest first by creation time.
    server.requestLists.insert_or_assign(
        "t-home", std::vector<RequestRecord>{
                      request("r1", "failed", 1000, "http_429"), late,
                      request("r2\x1b[2J", "odd\xe2\x80\x8bphase", 2000, "bad\ncode")});
    server.requestLists.insert_or_assign("t-office", std::vector<RequestRecord>{});

    const Report r = report(server, "");
    EXPECT_EQ(r.code, "ok");
    const std::string expected =
        kHeader + "\n电脑：书房电脑" + std::string(156, 'x') +
        "\n配置 ID：t-home\n助手在线：false；电脑应用在线：true；"
        "最近心跳：1970-01-01 00:00:00.001 +00:00\n"
        "\n  请求：r3\n  状态：sent\n"
        "  判断：助手报告已发送唤醒包，正在等待电脑应用上线。这不证明硬件已经开机。\n"
        "  提交：1970-01-01 00:00:03.000 +00:00\n"
        "  领取：292278994-08-17 07:12:55.807 +00:00\n"
        "  授权：未记录\n  发送回执：未记录\n  应用上线：未记录\n  发送截止：未记录\n"
        "  观察截止：未记录\n"
        "\n  请求：r2[2J\n  状态：oddphase\n"
        "  判断：暂无足够诊断信息，不能判断电脑是否开机。\n" +
        stamps("1970-01-01 00:00:02.000 +00:00") + "  诊断代码：badcode\n" +
        "\n  请求：r1\n  状态：failed\n  判断：请求过于频繁，请等待后重试。\n" +
        stamps("1970-01-01 00:00:01.000 +00:00") + "  诊断代码：http_429\n" +
        "\n电脑：office\n配置 ID：t-office\n助手在线：true；电脑应用在线：false；最近心跳：未记录\n"
        "暂无保留中的开机请求。\n";
    EXPECT_EQ(r.body, expected);
    // Requests are fetched once per target, in the order the targets reply lists them.
    EXPECT_EQ(server.asked, (std::vector<std::string>{"t-home", "t-office"}));

    // One target by its id: only its requests are fetched.
    server.asked.clear();
    const Report one = report(server, "t-office");
    EXPECT_EQ(one.code, "ok");
    EXPECT_EQ(one.body, kHeader +
                            "\n电脑：office\n配置 ID：t-office\n助手在线：true；电脑应用在线："
                            "false；最近心跳：未记录\n暂无保留中的开机请求。\n");
    EXPECT_EQ(server.asked, (std::vector<std::string>{"t-office"}));
}

TEST(Diagnose, EachFailureStopsTheReportWhereItHappens)
{
    const std::string block =
        "\n电脑：pc\n配置 ID：t1\n助手在线：false；电脑应用在线：false；最近心跳：未记录\n";
    struct Case {
        std::string name;
        std::string target;
        std::vector<TargetRecord> targets;
        std::optional<Result<std::vector<RequestRecord>>> requests; // for t1
        // A Fault with an empty code means "no error": the loop below scripts the target list
        // instead of a failure.
        Error targetsError = Fault{""};
        std::string code;
        std::string body;
    };
    const TargetRecord pc{"t1", "pc", false, false, 0};
    // 21 targets fail with invalid_response before anything is printed, so the body is empty.
    const std::vector<TargetRecord> many(21, pc);
    // 51 requests fail after the target's block is printed, keeping the header and that block.
    const std::vector<RequestRecord> tooMany(51, request("r", "sent", 1));
    const Case cases[] = {
        {"no target yet",
         "",
         {},
         std::nullopt,
         Fault{""},
         "ok",
         kHeader + "账号下暂无远程开机电脑，请先在 Windows 和手机完成配对。\n"},
        {"target id not an id", "t 1", {pc}, std::nullopt, Fault{""}, "invalid_target", ""},
        {"no such target", "t2", {pc}, std::nullopt, Fault{""}, "target_not_found", kHeader},
        {"targets refused", "", {}, std::nullopt, HTTPError{401}, "http_401", ""},
        {"21 targets", "", many, std::nullopt, Fault{""}, "invalid_response", ""},
        {"a target id the pattern refuses",
         "",
         {pc, TargetRecord{"../x", "evil", false, false, 0}},
         std::vector<RequestRecord>{},
         Fault{""},
         "invalid_response",
         kHeader + block + "暂无保留中的开机请求。\n"},
        {"requests failed",
         "",
         {pc},
         Result<std::vector<RequestRecord>>(HTTPError{500}),
         Fault{""},
         "http_500",
         kHeader + block},
        {"51 requests", "", {pc}, tooMany, Fault{""}, "invalid_response", kHeader + block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountServer server;
        if (const Fault* f = std::get_if<Fault>(&c.targetsError); f && f->code.empty()) {
            server.targetList = c.targets;
        } else {
            server.targetList = c.targetsError;
        }
        if (c.requests) {
            server.requestLists.emplace("t1", *c.requests);
        }
        const Report r = report(server, c.target);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
        // Every case except the refused id asks for targets exactly once.
        EXPECT_EQ(server.targetCalls, c.code == "invalid_target" ? 0 : 1);
    }
}

} // namespace
} // namespace wake
