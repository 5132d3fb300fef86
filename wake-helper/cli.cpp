/*
 * Runs one helper invocation, with the command word choosing the path. version, app-networks and
 * interfaces are answered before any flag is parsed. diagnose signs in and works against the
 * server, while enroll, run, inspect and app-run open the state directory first. Only after the
 * flags parse are SIGINT and SIGTERM tied to the shared cancel token and the HTTP client built on
 * it. Except for inspect, the directory commands take its lock before the clock, waiter and run
 * environment are built. helperMain turns any returned error into one failure line on stderr and
 * exit status 1.
 */
#include "cli.h"

#include "account_login.h"
#include "app_run.h"
#include "cancel_token.h"
#include "cancel_waiter.h"
#include "config.h"
#include "enroll.h"
#include "explain.h"
#include "flags.h"
#include "http_client.h"
#include "http_server_api.h"
#include "network_check.h"
#include "reports.h"
#include "run_loop.h"
#include "signal_cancel.h"
#include "state_dir.h"
#include "system_clock.h"
#include "system_network.h"
#include "version.h"

#include <csignal>

namespace wake {

namespace {

// The run path: the stored config must be read and must pass validate before run is reached. A
// missing or bad config.json ends the command with its own code.
Status runFromConfigFile(const StateDir& dir, RunEnv& env)
{
    Result<Config> config = readConfigFile(dir);
    if (!config) {
        return config.status();
    }
    if (Status refused = validate(*config)) {
        return refused;
    }
    return run(dir, *config, env);
}

} // namespace

// The phase is always "failed", so an unlisted code falls back to the failed-phase text and never
// to the default. Example: Fault{"journal_full"} gives "未完成：journal_full。" followed by the
// journal_full explanation.
std::string failureLine(const Error& error)
{
    const std::string code = safeError(error);
    return "未完成：" + code + "。" + explain("failed", code);
}

Status command(const std::vector<std::string>& args, CommandIo& io)
{
    SystemNetwork network;
    // With no command word, the usage banner is printed and the command succeeds.
    if (args.empty()) {
        std::fputs("Tessivo 局域网开机助手 0.1.0\n命令：interfaces / enroll / run / inspect / "
                   "diagnose / version\n详情见 docs/lan-wake-helper.md\n",
                   io.out);
        return std::nullopt;
    }
    const std::string& word = args[0];
    if (word == "version") {
        std::fprintf(io.out, "%s\n", versionText().c_str());
        return std::nullopt;
    }
    // These two need only the network view: no flags, no state directory and no cancellation
    // wiring.
    if (word == "app-networks") {
        return printAppNetworks(network, io.out);
    }
    if (word == "interfaces") {
        return interfaces(network, io.out);
    }

    // Every word after the command word goes to the flag parser. A bad flag or a stray positional
    // word ends the command with invalid_arguments before signals are wired or a client exists.
    Flags flags;
    if (Status refused =
            parseFlags(std::vector<std::string>(args.begin() + 1, args.end()), flags, io.err)) {
        return refused;
    }
    // From here on, SIGINT and SIGTERM trip io.cancel, which the HTTP client below is also given.
    cancelOnSignals(io.cancel);
    auto http = std::make_shared<HttpClient>(&io.cancel);

    // diagnose needs no state directory: it signs in with the account read from the input
    // descriptor and queries the server directly.
    if (word == "diagnose") {
        Result<API> account = accountLogin(trimSlashes(flags.server), http, io.inputFd, &io.cancel);
        if (!account) {
            return account.error();
        }
        HttpServerApi server(std::move(*account));
        return diagnose(server, flags.target, io.out);
    }
    // Unknown words are refused only after the flags parse. A misspelled command with a bad flag
    // therefore reports invalid_arguments, not unknown_command.
    if (word != "enroll" && word != "run" && word != "inspect" && word != "app-run") {
        return fault("unknown_command");
    }
    Result<StateDir> dir = StateDir::open(flags.state);
    if (!dir) {
        return dir.error();
    }
    // inspect runs before the lock is taken, so it only needs the directory to open.
    if (word == "inspect") {
        return inspect(*dir, network, io.out);
    }
    // The lock Result lives to the end of this scope, so the lock covers the rest of the command.
    // If it cannot be taken, the command ends before any work.
    Result<LockFile> lock = dir->lock();
    if (!lock) {
        return lock.error();
    }

    SystemClock clock;
    CancelWaiter waiter(io.cancel);
    RunEnv env{network, clock, waiter, http, io.out, {}};
    if (word == "app-run") {
        return appRun(io.cancel, *dir, io.inputFd, env);
    }
    if (word == "enroll") {
        const std::string origin = trimSlashes(flags.server);
        // Sign-in is deferred into a callback so that enroll can run its local checks first and
        // only then ask for the account.
        AccountSignIn signIn = [&]() -> Result<std::unique_ptr<ServerApi>> {
            Result<API> account = accountLogin(origin, http, io.inputFd, &io.cancel);
            if (!account) {
                return account.error();
            }
            return std::unique_ptr<ServerApi>(std::make_unique<HttpServerApi>(std::move(*account)));
        };
        return enroll(*dir, origin, flags.name, flags.interface, flags.cidr, network, signIn,
                      io.out);
    }
    // Only run is left at this point.
    return runFromConfigFile(*dir, env);
}

int helperMain(int argc, char** argv)
{
    // A reader that went away must not kill the helper mid-write; the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    CancelToken cancel;
    CommandIo io{0, stdout, stderr, cancel};
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Status failure = command(args, io);
    std::fflush(stdout);
    if (failure) {
        std::fprintf(stderr, "%s\n", failureLine(*failure).c_str());
        return 1;
    }
    return 0;
}

} // namespace wake
