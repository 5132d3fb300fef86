/*
 * Drives `enroll` end to end against a scripted server, network and state directory, checking the
 * error code, the number of sign-ins and deletions, and whether a config file was saved.
 * `RegisteringServer` counts registrations and records deletions. The sign-in callback wraps it in
 * a forwarding object so the test can still inspect it after `enroll` releases the server it was
 * given. Each table row runs in a fresh temporary directory.
 */
#include "enroll.h"

#include "fake_network.h"
#include "server_api.h"
#include "state_dir.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wake {
namespace {

using test::FakeNetwork;

// Only registration and deletion do real work; every other call answers with an "unused" fault.
class RegisteringServer : public ServerApi {
public:
    Result<AgentCredentials> registerAgent(const std::string&) override
    {
        ++registered;
        return AgentCredentials{"agent1", token};
    }
    Status deleteAgent(const std::string& id) override
    {
        deleted.push_back(id);
        // A failed deletion reports a transport fault, which the last case expects to surface as
        // "enrollment_cleanup_required".
        return deleteFails ? Status(fault("network_or_tls")) : Status();
    }
    Result<std::optional<Job>> poll(const std::string&) override { return fault("unused"); }
    Result<std::int64_t> authorizeSend(const std::string&) override { return fault("unused"); }
    Status postResult(const std::string&, const std::string&, const std::string&) override
    {
        return fault("unused");
    }
    Result<std::vector<TargetRecord>> targets() override { return fault("unused"); }
    Result<std::vector<RequestRecord>> requests(const std::string&) override
    {
        return fault("unused");
    }

    std::string token = std::string(64, 't');
    bool deleteFails = false;
    int registered = 0;
    std::vector<std::string> deleted;
};

std::string enrollCode(const Status& s)
{
    // A Status that holds a fault is truthy, and its safe code is compared; an empty Status reads
    // as "ok".
    return s ? safeError(*s) : "ok";
}

TEST(Enroll, NameRulesAndTheUndoOfARegistrationThatCannotBeKept)
{
    struct Case {
        std::string name;
        std::string token;
        bool deleteFails;
        std::string code;
        int registered;
        bool deleted;
    };
    // Eighty copies of a multibyte character: the table expects 80 to be accepted and 81 to be
    // rejected as "invalid_name".
    std::string chinese80;
    for (int i = 0; i < 80; ++i) {
        chinese80 += "家";
    }
    // The `registered` column is the expected number of sign-ins; the empty and overlong names
    // fail before any sign-in happens.
    const Case cases[] = {
        {chinese80, std::string(64, 't'), false, "ok", 1, false},
        {chinese80 + "家", std::string(64, 't'), false, "invalid_name", 0, false},
        {"", std::string(64, 't'), false, "invalid_name", 0, false},
        // The server handed out a token the configuration refuses: take the agent back.
        {"home", "short", false, "invalid_credentials", 1, true},
        {"home", "short", true, "enrollment_cleanup_required", 1, true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        Result<StateDir> state = StateDir::open(dir / "s");
        ASSERT_TRUE(state.ok());
        FakeNetwork net;
        net.list = {FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24)};
        auto* server = new RegisteringServer;
        server->token = c.token;
        server->deleteFails = c.deleteFails;
        // The sign-in hands over ownership; `server` stays readable through `keep`.
        std::shared_ptr<RegisteringServer> keep(server);
        int signIns = 0;
        AccountSignIn signIn = [&]() -> Result<std::unique_ptr<ServerApi>> {
            ++signIns;
            // Forwards every call to the shared server, so the object `enroll` owns can be
            // destroyed while `keep` keeps the server alive.
            class Forward : public ServerApi {
            public:
                explicit Forward(std::shared_ptr<RegisteringServer> s) : m_s(std::move(s)) {}
                Result<AgentCredentials> registerAgent(const std::string& n) override
                {
                    return m_s->registerAgent(n);
                }
                Status deleteAgent(const std::string& id) override { return m_s->deleteAgent(id); }
                Result<std::optional<Job>> poll(const std::string& a) override
                {
                    return m_s->poll(a);
                }
                Result<std::int64_t> authorizeSend(const std::string& r) override
                {
                    return m_s->authorizeSend(r);
                }
                Status postResult(const std::string& r, const std::string& p,
                                  const std::string& e) override
                {
                    return m_s->postResult(r, p, e);
                }
                Result<std::vector<TargetRecord>> targets() override { return m_s->targets(); }
                Result<std::vector<RequestRecord>> requests(const std::string& t) override
                {
                    return m_s->requests(t);
                }

            private:
                std::shared_ptr<RegisteringServer> m_s;
            };
            return std::unique_ptr<ServerApi>(std::make_unique<Forward>(keep));
        };
        // A temporary stream takes whatever `enroll` prints, so nothing reaches the test's stdout.
        std::FILE* out = std::tmpfile();
        const Status s = enroll(*state, "https://wake.example.test", c.name, "eth0",
                                "192.168.1.10/24", net, signIn, out);
        std::fclose(out);
        EXPECT_EQ(enrollCode(s), c.code) << c.code;
        EXPECT_EQ(signIns, c.registered) << c.code;
        // Deletions are only checked when a sign-in happened, since without one no server call
        // could have been made.
        if (c.registered) {
            EXPECT_EQ(server->deleted.size(), c.deleted ? 1u : 0u) << c.code;
        }
        struct stat st {};
        // The config file must exist exactly when enrollment succeeded, so a failed or undone
        // registration leaves nothing behind.
        const bool saved = ::stat((dir / "s/config.json").c_str(), &st) == 0;
        EXPECT_EQ(saved, c.code == "ok") << c.code;
        if (saved) {
            // The saved configuration must be readable and writable by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

} // namespace
} // namespace wake
