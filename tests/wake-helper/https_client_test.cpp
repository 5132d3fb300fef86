// The server client against a scripted loopback HTTPS server. The client is the real one,
// trusting the test CA only because it runs in a private mount namespace where the CA bundle
// is bind-mounted over the system's; the shipped code has no way to add a CA.
#include "json_text.h"

#include "process_runner.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wake {
namespace {

using test::shellQuote;

// The system CA bundle that the trusted probe's namespace covers with the test CA.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

class HttpsClient : public ::testing::Test {
protected:
    // Runs once for the suite: it makes a one-day P-256 CA and a server certificate for the
    // loopback address signed by it. It then tries a bind mount in a throwaway namespace and
    // starts the fake server. Any failure sets s_skip, so each test skips with that reason rather
    // than failing.
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir();
        const std::string d = s_dir->path();
        const std::string gen =
            "cd " + shellQuote(d) +
            " && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-keyout ca.key -out ca.pem -subj /CN=wake-test-ca "
            "-addext basicConstraints=critical,CA:TRUE -addext "
            "keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
            "printf "
            "'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage="
            "serverAuth\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
            "-out server.pem -extfile ext.cnf";
        int code = 0;
        test::runShell("(" + gen + ") >/dev/null 2>&1", &code);
        if (code != 0) {
            s_skip = "openssl could not make the test certificates";
            return;
        }
        // The bind mount happens inside an unshare -m namespace, so the host's bundle is
        // untouched. sh -c receives the CA path as $0.
        test::runShell("timeout 10 unshare -m sh -c " +
                           shellQuote("mount --bind \"$0\" " + std::string(kSystemBundle)) + " " +
                           shellQuote(d + "/ca.pem") + " >/dev/null 2>&1",
                       &code);
        if (code != 0) {
            s_skip = ::geteuid() != 0
                         ? "needs root: mount namespaces"
                         : "a private mount namespace (unshare -m, mount --bind) is not permitted here";
            return;
        }
        // The distribution's interpreter directly: wrapper shims are slow to start under load.
        const std::string python =
            ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        s_server = new test::ChildProcess(
            {python, std::string(TESSIVO_SOURCE_DIR) + "/tests/wake-helper/fake_https_server.py",
             d + "/server.pem", d + "/server.key", d + "/requests.jsonl"});
        // The server prints its port as its first line; no line within 30 s means it did not
        // start.
        const std::string port = s_server->readLine(30000);
        if (port.empty()) {
            s_skip = "the loopback HTTPS test server did not start";
            return;
        }
        s_origin = "https://127.0.0.1:" + port;
    }

    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        if (!s_skip.empty()) {
            GTEST_SKIP() << s_skip;
        }
        // Truncating the request log makes seen() return only this test's requests.
        std::ofstream(s_dir->path() + "/requests.jsonl", std::ios::trunc);
    }

    /// Runs the probe; `trusted` puts it in the namespace that trusts the test CA.
    static Json probe(const std::vector<std::string>& args, bool trusted = true,
                      const std::string& env = "", const std::string* input = nullptr)
    {
        // env applies any variables given, such as proxy settings, to the probe; timeout 60 ends a
        // probe that hangs.
        std::string cmd = "timeout 60 env " + env + " ";
        if (trusted) {
            // sh -c gets the CA path as $0 and the probe's command line as $@. It bind-mounts the
            // CA over the system bundle and execs the probe inside that namespace.
            cmd += "unshare -m sh -c " +
                   shellQuote("mount --bind \"$0\" " + std::string(kSystemBundle) +
                              " && exec \"$@\"") +
                   " " + shellQuote(s_dir->path() + "/ca.pem") + " ";
        }
        cmd += shellQuote(TESSIVO_WAKE_HTTPS_PROBE);
        for (const std::string& a : args) {
            cmd += " " + shellQuote(a);
        }
        // stdin always comes from a file or /dev/null, so the probe never reads the test's own
        // stdin.
        if (input) {
            const std::string path = s_dir->path() + "/stdin.txt";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << *input;
            cmd += " < " + shellQuote(path);
        } else {
            cmd += " < /dev/null";
        }
        const std::string out = test::runShell(cmd + " 2>/dev/null");
        // The probe prints one JSON object. Any other output becomes a code starting with
        // probe_failed followed by that output, so a failed assertion shows it.
        return parseJson(out).value_or(Json{{"code", "probe_failed: " + out}});
    }

    /// The requests the server saw since the test began.
    static std::vector<Json> seen()
    {
        std::vector<Json> out;
        std::ifstream in(s_dir->path() + "/requests.jsonl");
        // Lines that do not parse as JSON are skipped.
        for (std::string line; std::getline(in, line);) {
            if (auto j = parseJson(line)) {
                out.push_back(*j);
            }
        }
        return out;
    }

    // Shared by all tests of the suite; s_skip stays empty when setup succeeded.
    static inline test::TempDir* s_dir = nullptr;
    static inline test::ChildProcess* s_server = nullptr;
    static inline std::string s_skip;
    static inline std::string s_origin;
};

TEST_F(HttpsClient, RepliesMapToStatusesAndCodes)
{
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> extra;
        int status;
        std::string code;
    };
    // Status 0 marks a call that got no reply: /hold/1500 outlasts a 300 ms header limit and fails
    // as network_or_tls. A 65536-byte body is accepted and one of 65537 is refused.
    const std::vector<Case> cases = {
        {"POST", "/api/wake/agents/a1/poll", {"--body", "{}"}, 204, "ok"},
        {"POST", "/redirect", {"--body", "{}"}, 302, "http_302"},
        {"GET", "/status/401", {}, 401, "http_401"},
        {"DELETE", "/status/409", {}, 409, "http_409"},
        {"GET", "/huge/404", {}, 404, "http_404"}, // a huge error body must not hide the status
        {"POST", "/huge/410", {"--body", "{}"}, 410, "http_410"},
        {"GET", "/body/65536", {}, 200, "ok"},
        {"GET", "/body/65537", {}, 200, "invalid_response"},
        {"GET", "/body/2", {}, 200, "ok"},
        {"GET", "/hold/1500", {"--headers-ms", "300"}, 0, "network_or_tls"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {s_origin, c.method, c.path};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Json r = probe(args);
        EXPECT_EQ(r.value("code", ""), c.code) << c.method << " " << c.path;
        EXPECT_EQ(r.value("status", -1), c.status) << c.method << " " << c.path;
    }
    const Json full = probe({s_origin, "GET", "/body/65536"});
    EXPECT_EQ(full["reply"].get<std::string>().size(), 65534u);
    // No request reached /landing, so the 302 was reported and not followed.
    for (const Json& r : seen()) {
        EXPECT_NE(r["path"], "/landing") << "a redirect was followed";
    }
}

TEST_F(HttpsClient, SendsJsonHeadersAndJoinsPathsOnce)
{
    // The bare origin and the one with a trailing slash must both yield the same single-slash
    // path.
    for (const std::string& origin : {s_origin, s_origin + "/"}) {
        EXPECT_EQ(probe({origin, "POST", "/api/wake/agents/a1/poll", "--token", "tok_1", "--body",
                         "{}"})["code"],
                  "ok");
    }
    // The target list's member is matched in any letter case ("Targets" here).
    const Json targets = probe({s_origin, "GET", "/", "--targets"});
    EXPECT_EQ(targets["code"], "ok");
    EXPECT_EQ(targets["ids"], Json::parse(R"(["t1/pc/online"])"));
    const std::vector<Json> requests = seen();
    // Two polls and one targets request.
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i]["path"], "/api/wake/agents/a1/poll");
        EXPECT_EQ(requests[i]["headers"]["content-type"], "application/json");
        EXPECT_EQ(requests[i]["headers"]["authorization"], "Bearer tok_1");
        EXPECT_EQ(requests[i]["body"], "{}");
    }
    // A GET has no body but still says it speaks JSON; no token, no authorization header.
    EXPECT_EQ(requests[2]["method"], "GET");
    EXPECT_EQ(requests[2]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(requests[2]["headers"].contains("authorization"));
}

TEST_F(HttpsClient, TrustsOnlyTheSystemStoreAndNoProxy)
{
    // Outside the namespace the test CA is unknown: the certificate check fails.
    EXPECT_EQ(probe({s_origin, "GET", "/status/200"}, false)["code"], "network_or_tls");

    // A proxy named by the environment, at a port nobody listens on, is ignored.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ::close(sock);
    // Both letter cases of each variable are set and no_proxy is emptied, so no exemption could
    // hide a proxy that was used.
    const std::string env = "https_proxy=" + proxy + " HTTPS_PROXY=" + proxy +
                            " all_proxy=" + proxy + " ALL_PROXY=" + proxy + " no_proxy= NO_PROXY=";
    const Json r = probe({s_origin, "POST", "/api/wake/agents/a1/poll", "--body", "{}"}, true, env);
    EXPECT_EQ(r["code"], "ok");
    EXPECT_EQ(r["status"], 204);
}

TEST_F(HttpsClient, CancellationAbortsACallInFlight)
{
    // The server holds its reply for 20 s and no limit would end the call sooner: only an abort
    // of the call in flight can make it come back cancelled rather than with the reply.
    const Json r = probe({s_origin, "GET", "/hold/20000", "--headers-ms", "60000", "--total-ms",
                          "60000", "--cancel-after-ms", "150"});
    // A cancelled call has no status, so 0 is expected.
    EXPECT_EQ(r["code"], "cancelled");
    EXPECT_EQ(r["status"], 0);
}

TEST_F(HttpsClient, AccountLoginReadsBoundedCredentials)
{
    const std::string good = R"({"username":"u","password":"p"})";
    struct Case {
        std::string input;
        std::string code;
    };
    // good is 31 characters, so padding with 4065 spaces gives exactly 4096 bytes, which is
    // accepted; one more byte is refused. An empty password, a non-text password, a list or empty
    // input are all refused before any request.
    const std::vector<Case> cases = {
        {good, "ok"},
        {good + std::string(4096 - good.size(), ' '), "ok"},
        {good + std::string(4097 - good.size(), ' '), "credentials_stdin_required"},
        {R"({"username":"u","password":""})", "credentials_stdin_required"},
        {R"({"username":"u","password":5})", "credentials_stdin_required"},
        {"[]", "credentials_stdin_required"},
        {"", "credentials_stdin_required"},
        {R"({"username":"u","password":"wrong"})", "http_401"},
    };
    for (const Case& c : cases) {
        const Json r = probe({s_origin, "POST", "/", "--login"}, true, "", &c.input);
        EXPECT_EQ(r["code"], c.code) << c.input.substr(0, 60);
        if (c.code == "ok") {
            // The token the fake server hands out for a good sign-in.
            EXPECT_EQ(r["token"], "account-token_1");
        }
    }
    const std::string input = good;
    // A plain http origin is refused as invalid_https_origin even with good credentials.
    EXPECT_EQ(probe({"http://127.0.0.1:1", "POST", "/", "--login"}, true, "", &input)["code"],
              "invalid_https_origin");
}

} // namespace
} // namespace wake
