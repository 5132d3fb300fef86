/*
 * Builds and tears down the black-box lab for the wake helper by running ip, openssl and the fake
 * service as child processes, each shell command cut off by a 20 s timeout. The constructor makes
 * two namespaces, a veth pair and a one-day test CA with a server certificate in the TempDir, and
 * records which namespaces it created so the destructor deletes only those. startServer keeps one
 * fake service at a time, each writing a numbered request log that requests() and count() read
 * back. helperCommand wraps the helper in namespace A and a private mount namespace where ca.pem
 * covers the system bundle, while capture listens in namespace B.
 */
#include "wake_lab.h"

#include "magic_packet.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wake::test {

namespace {

// The file that ca.pem is bind-mounted over, so inside the helper's mount namespace anything
// reading this path sees only the test CA.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Every lab command is bounded by timeout 20, and stderr is folded into the returned text so a
// failure message can quote it; code receives the exit status when given.
std::string sh(const std::string& command, int* code = nullptr)
{
    return runShell("timeout 20 " + command + " 2>&1", code);
}

} // namespace

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Checks every 20 ms, so timeoutMs 10000 allows up to 500 checks plus the final call after the
    // loop, which lets a condition that turns true right at the deadline still count; with
    // timeoutMs 0 or less, done() runs once.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string readFile(const std::string& path)
{
    // An unreadable or absent file leaves the stream with nothing to copy, so the result is an
    // empty string rather than an error.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string packetLine(const std::string& mac)
{
    std::string hex;
    // If magicPacket refuses the MAC, hex stays empty and the line ends after the port, so it
    // cannot equal any captured datagram.
    const Result<std::vector<std::uint8_t>> packet = magicPacket(mac);
    if (packet.ok()) {
        for (std::uint8_t b : *packet) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            hex += h;
        }
    }
    return "102 10.88.0.255 9 " + hex;
}

WakeLab::WakeLab()
{
    // The pid keeps names apart between test processes running at once: pid 4242 gives tvl4242a
    // and tvl4242b.
    const std::string tag = std::to_string(::getpid());
    m_a = "tvl" + tag + "a";
    m_b = "tvl" + tag + "b";
    const std::string d = m_dir.path();
    const std::string steps[] = {
        "ip netns add " + m_a,
        "ip netns add " + m_b,
        "ip -n " + m_a + " link add vA address 02:00:00:00:00:01 type veth peer name vB netns " +
            m_b,
        "ip -n " + m_a + " addr add 10.88.0.1/24 dev vA",
        "ip -n " + m_b + " addr add 10.88.0.2/24 dev vB",
        "ip -n " + m_a + " link set vA up",
        "ip -n " + m_b + " link set vB up",
        "ip -n " + m_a + " link set lo up",
        "sh -c " +
            shellQuote("cd " + shellQuote(d) +
                       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                       " -nodes -days 1 -keyout ca.key -out ca.pem -subj /CN=wake-lab-ca"
                       " -addext basicConstraints=critical,CA:TRUE"
                       " -addext keyUsage=critical,keyCertSign,cRLSign"
                       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                       " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
                       " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
                       "extendedKeyUsage=serverAuth\\n' > ext.cnf"
                       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                       " -CAcreateserial -days 1 -out server.pem -extfile ext.cnf"),
    };
    for (const std::string& step : steps) {
        int code = 0;
        const std::string out = sh(step, &code);
        // Without root the step's output is replaced by a plain reason; as root the message names
        // the failing step and its output. Either way the constructor returns early and problem()
        // is no longer empty.
        if (code != 0) {
            m_problem = ::geteuid() != 0
                            ? std::string("needs root: network namespaces")
                            : "test network or certificates cannot be set up: " + step + ": " + out;
            return;
        }
        // A namespace is marked as made only after its add succeeded, so the destructor never
        // deletes a same-named namespace this lab did not create.
        if (step == "ip netns add " + m_a) {
            m_madeA = true;
        } else if (step == "ip netns add " + m_b) {
            m_madeB = true;
        }
    }
}

WakeLab::~WakeLab()
{
    // The service runs inside namespace A, so it is stopped before the namespaces are deleted.
    stopServer();
    if (m_madeA) {
        sh("ip netns del " + m_a);
    }
    if (m_madeB) {
        sh("ip netns del " + m_b);
    }
}

std::string WakeLab::startServer(const std::string& options)
{
    stopServer();
    // Each start gets a new log, requests1.jsonl, then requests2.jsonl and so on, so counts from
    // an earlier service never mix with the current one.
    m_log = m_dir / ("requests" + std::to_string(++m_servers) + ".jsonl");
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     m_a,
                                     "python3",
                                     std::filesystem::path(TESSIVO_SOURCE_DIR) /
                                         "tests/wake-helper/fake_https_server.py",
                                     m_dir / "server.pem",
                                     m_dir / "server.key",
                                     m_log,
                                     "wake"};
    if (!options.empty()) {
        argv.push_back(options);
    }
    m_server = std::make_unique<HelperChild>(argv);
    // The service's first stdout line is its port; an empty line after 30 s gives an empty origin,
    // while m_server still holds the child until the next stopServer.
    const std::string port = m_server->readLine(30000);
    return port.empty() ? std::string() : "https://127.0.0.1:" + port;
}

void WakeLab::stopServer()
{
    if (m_server) {
        // Closing stdin is what ends the service here; waitExit allows it 5 s before the handle is
        // dropped.
        m_server->closeInput();
        m_server->waitExit(5000);
        m_server.reset();
    }
}

std::vector<Json> WakeLab::requests() const
{
    std::vector<Json> out;
    std::istringstream lines(readFile(m_log));
    for (std::string line; std::getline(lines, line);) {
        // The service appends whole lines; a line still being written is left for later.
        if (std::optional<Json> r = parseJson(line)) {
            out.push_back(*r);
        }
    }
    return out;
}

int WakeLab::count(const std::string& end) const
{
    int n = 0;
    for (const Json& r : requests()) {
        const std::string path = r["path"].get<std::string>();
        // Counts paths ending in end, such as "/poll" or "/result"; a path shorter than end adds 0
        // instead of comparing out of range.
        n += path.size() >= end.size() &&
             path.compare(path.size() - end.size(), end.size(), end) == 0;
    }
    return n;
}

std::unique_ptr<HelperChild> WakeLab::helper(const std::vector<std::string>& args,
                                             const std::string& prepare) const
{
    return std::make_unique<HelperChild>(helperCommand(args, prepare));
}

std::vector<std::string> WakeLab::helperCommand(const std::vector<std::string>& args,
                                                const std::string& prepare) const
{
    // In the sh -c script $0 is ca.pem and "$@" is the helper path followed by args; the bind
    // mount stays private to the unshare -m namespace, prepare runs after it, && stops before the
    // helper when either fails, and exec replaces the shell so signals and the exit code reach the
    // helper itself.
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     m_a,
                                     "unshare",
                                     "-m",
                                     "sh",
                                     "-c",
                                     "mount --bind \"$0\" " + std::string(kSystemBundle) +
                                         (prepare.empty() ? "" : " && " + prepare) +
                                         " && exec \"$@\"",
                                     m_dir / "ca.pem",
                                     TESSIVO_WAKE_HELPER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::unique_ptr<ChildProcess> WakeLab::capture() const
{
    // timeout 60 bounds the capture if nobody closes it, and a capture that does not print "ready"
    // within 10 s is returned as null.
    auto capture = std::make_unique<ChildProcess>(std::vector<std::string>{
        "timeout", "60", "ip", "netns", "exec", m_b, TESSIVO_WAKE_PACKET_PROBE, "capture"});
    if (capture->readLine(10000) != "ready") {
        return nullptr;
    }
    return capture;
}

bool WakeLab::setLan(bool up) const
{
    int code = 0;
    sh("ip -n " + m_a + " link set vA " + (up ? "up" : "down"), &code);
    return code == 0;
}

std::string WakeLab::stateWithConfig(const std::string& name, const std::string& origin,
                                     const std::string& token) const
{
    // mkdir's result is not checked, so an existing folder of that name is reused and its
    // config.json overwritten.
    const std::string state = m_dir / name;
    ::mkdir(state.c_str(), 0700);
    const Json config = {{"server", origin},
                         {"agent_id", "agent1"},
                         {"token", token},
                         {"interface", "vA"},
                         {"ipv4_cidr", "10.88.0.1/24"},
                         {"interface_hardware", "02:00:00:00:00:01"}};
    const std::string path = state + "/config.json";
    // Written indented, then set to 0600, the mode the flow test expects on an enrolled
    // config.json.
    std::ofstream(path) << jsonText(config, 2);
    ::chmod(path.c_str(), 0600);
    return state;
}

} // namespace wake::test
