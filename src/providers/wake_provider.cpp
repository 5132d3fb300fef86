/*
 * Holds the bound account's wake targets, home helpers and per-target request histories, and keeps
 * them fresh with a single-shot poll timer whose interval depends on whether any target is waking.
 * User operations go through mutate, which allows one at a time, opens a scoped client for it, and
 * applies results and errors only while the generation captured at the start still matches.
 * bindAccount, stopForAccountExit and dispose bump that generation, so each coroutine checks a
 * QPointer to itself and current(generation) after every await before touching state. Starts and
 * stops of the helper process are queued on m_native, and every state change is published through
 * changed().
 */
#include "providers/wake_provider.h"

#include "models/wake_state_error.h"
#include "platform/clock.h"
#include "services/wake_agent_channel.h"
#include "services/wake_api.h"
#include "services/wake_api_exception.h"
#include "utils/spawn.h"
#include "utils/wake_target_grouping.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Shown for any failure that is neither a WakeApiException nor a WakeStateError.
const QString fallbackText = u"操作失败，请检查网络、权限后重试"_s;

// Linear scan by id, so wakeHistoryWithSentMeanwhile is quadratic in history length.
bool wakeHistoryHas(const QList<WakeRequest>& list, const QString& id)
{
    return std::any_of(list.begin(), list.end(), [&](const WakeRequest& r) { return r.id == id; });
}

/// A fetched history, with the requests a wake added while it was fetched
/// (newest first, as the wake put them).
QList<WakeRequest> wakeHistoryWithSentMeanwhile(const QList<WakeRequest>& fetched,
                                                const QList<WakeRequest>& before,
                                                const QList<WakeRequest>& now)
{
    // Example: before = [A], fetched = [A], now = [B, A] because a wake inserted B during the
    // fetch, so out = [B, A]. A request present in both now and fetched comes only from fetched,
    // so the server's copy wins.
    QList<WakeRequest> out;
    for (const WakeRequest& r : now) {
        if (!wakeHistoryHas(before, r.id) && !wakeHistoryHas(fetched, r.id)) {
            out.append(r);
        }
    }
    out.append(fetched);
    return out;
}

} // namespace

WakeProvider::WakeProvider(WakeApi& api, WakeAgentChannel& channel, Preferences& preferences,
                           Clock& clock, bool followApplicationState, QObject* parent)
    : QObject(parent), m_api(api), m_channel(channel), m_preferences(preferences), m_clock(clock),
      m_timer(clock.createTimer())
{
    // Single-shot: each poll's refresh ends in schedule(), which re-arms the timer only while
    // polling conditions hold.
    m_timer->setSingleShot(true);
    connect(m_timer.get(), &ClockTimer::timeout, this,
            [this] { spawn(refresh(), u"wake poll"_s); });
    // qGuiApp is null without a QGuiApplication; then no state is observed and m_foreground stays
    // true until the owner forwards a change.
    if (followApplicationState && qGuiApp) {
        m_lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                        &WakeProvider::didChangeAppLifecycleState);
    }
}

WakeProvider::~WakeProvider()
{
    // dispose returns at once when it already ran, so an explicit earlier call is not repeated.
    dispose();
}

void WakeProvider::notify()
{
    // Coroutines still pending after dispose may call notify; they emit nothing.
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

std::optional<qint64> WakeProvider::pollIntervalMs() const
{
    return m_timer->isActive() ? std::optional<qint64>(m_timer->intervalMs()) : std::nullopt;
}

QString WakeProvider::failureText(const std::exception_ptr& failure) const
{
    // Rethrowing is how the held type is inspected; only the two app exception types carry text
    // meant for the user.
    try {
        std::rethrow_exception(failure);
    } catch (const WakeApiException& e) {
        return e.message();
    } catch (const WakeStateError& e) {
        return e.message();
    } catch (...) {
        // Record defects and everything else: the user cannot act on their text.
        return fallbackText;
    }
}

QList<WakeAgent> WakeProvider::usableHelpers() const
{
    QList<WakeAgent> out;
    for (const WakeAgent& a : m_agents) {
        if (a.enabled) {
            out.append(a);
        }
    }
    // Stable sort, so ties keep m_agents order. Online helpers sort before offline ones, then
    // larger lastSeenMs first; a missing lastSeenMs counts as 0 and sorts last within its class.
    std::stable_sort(out.begin(), out.end(), [](const WakeAgent& a, const WakeAgent& b) {
        if (a.online != b.online) {
            return a.online;
        }
        return a.lastSeenMs.value_or(0) > b.lastSeenMs.value_or(0);
    });
    return out;
}

QList<WakeTarget> WakeProvider::groupOf(const WakeTarget& target) const
{
    // The target itself first, then the other members in list order.
    QList<WakeTarget> group{target};
    // Targets with equal group keys are treated as one computer for waking state and latest
    // request.
    const QString key = wakeTargetGroupKey(target);
    for (const WakeTarget& t : m_targets) {
        // The id check keeps the target from appearing twice; a target absent from m_targets still
        // heads its own group.
        if (t.id != target.id && wakeTargetGroupKey(t) == key) {
            group.append(t);
        }
    }
    return group;
}

bool WakeProvider::isWaking(const WakeTarget& target) const
{
    const QList<WakeTarget> group = groupOf(target);
    // Any online member means the machine is up, so in-flight requests no longer count as waking.
    if (std::any_of(group.begin(), group.end(), [](const WakeTarget& t) { return t.online; })) {
        return false;
    }
    return std::any_of(group.begin(), group.end(), [&](const WakeTarget& t) {
        // value() yields an empty list for a target whose history was never fetched.
        const QList<WakeRequest> requests = m_history.value(t.id);
        return std::any_of(requests.begin(), requests.end(),
                           [](const WakeRequest& r) { return r.inFlight(); });
    });
}

std::optional<WakeRequest> WakeProvider::latestRequestForTarget(const WakeTarget& target) const
{
    std::optional<WakeRequest> latest;
    for (const WakeTarget& t : groupOf(target)) {
        for (const WakeRequest& r : m_history.value(t.id)) {
            // Strictly greater keeps the first one seen on ties, and the target itself is visited
            // first.
            if (!latest || r.createdAtMs > latest->createdAtMs) {
                latest = r;
            }
        }
    }
    return latest;
}

void WakeProvider::schedule()
{
    // Stopped first so a stale countdown never survives; start() below sets the new interval.
    m_timer->stop();
    // No polling in the background, while unbound, or after dispose.
    if (!m_foreground || !m_userId || m_disposed) {
        return;
    }
    const bool waking = std::any_of(m_targets.begin(), m_targets.end(),
                                    [this](const WakeTarget& t) { return isWaking(t); });
    // Hidden with nothing waking: no polling. Hidden but waking polls at 2000 ms; visible and idle
    // polls at 15000 ms.
    if (!m_visible && !waking) {
        return;
    }
    m_timer->start(waking ? wakingPollMs : visiblePollMs);
}

void WakeProvider::setVisible(bool visible)
{
    m_visible = visible;
    // Becoming visible in the foreground refreshes now rather than after a poll interval; that
    // refresh reschedules when it ends.
    m_timer->stop();
    if (visible && m_foreground) {
        spawn(refresh(), u"wake refresh"_s);
    } else {
        schedule();
    }
}

void WakeProvider::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    const bool foreground = state == Qt::ApplicationActive;
    // Repeated reports of the same state trigger nothing, so only a real change refreshes.
    if (m_disposed || foreground == m_foreground) {
        return;
    }
    m_foreground = foreground;
    // Going to the background just stops polling; returning refreshes, and that refresh restarts
    // the timer through schedule().
    m_timer->stop();
    if (foreground) {
        spawn(refresh(), u"wake refresh"_s);
    }
}

void WakeProvider::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    QObject::disconnect(m_lifecycleConnection);
    // Makes every pending coroutine see a stale generation before the client is closed under it.
    ++m_generation;
    m_timer->stop();
    m_api.close();
}

void WakeProvider::clearAccountState()
{
    m_timer->stop();
    m_targets.clear();
    m_agents.clear();
    m_history.clear();
    // A stale mutate never resets these itself, so the new binding must start from false or it
    // could never operate.
    m_busy = false;
    // A refresh of the previous binding no longer holds the new one's back.
    m_loading = false;
    m_helperStatus = {};
}

QCoro::Task<bool> WakeProvider::mutate(Operation operation)
{
    // Refused while another operation runs or while unbound; the error is left untouched.
    if (m_busy || !m_userId) {
        co_return false;
    }
    m_busy = true;
    m_error.reset();
    // Pages see busy and the cleared error before the first await.
    notify();
    const int generation = m_generation;
    // The coroutine can resume after the holder is deleted; the QPointer goes null then.
    QPointer<WakeProvider> self(this);

    std::unique_ptr<WakeApi> scoped;
    std::exception_ptr failure;
    try {
        scoped = co_await m_api.scoped();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // If the binding changed while the client opened, the operation is skipped but the client is
    // still closed below.
    if (!failure && current(generation)) {
        try {
            co_await operation(*scoped, generation);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (scoped) {
        scoped->close();
    }
    if (!self) {
        co_return false;
    }
    // A stale run leaves m_busy and m_error to the newer binding and reports false.
    const bool same = current(generation);
    if (same) {
        if (failure) {
            m_error = failureText(failure);
        }
        m_busy = false;
        notify();
    }
    co_return same && !failure;
}

QCoro::Task<bool> WakeProvider::wake(WakeTarget target)
{
    Operation operation = [this, target](WakeApi& api, int generation) { return wakeSteps(api, generation, target); };
    co_return co_await mutate(std::move(operation));
}

QCoro::Task<> WakeProvider::wakeSteps(WakeApi& api, int generation, WakeTarget target)
{
    QPointer<WakeProvider> self(this);
    // Targets are fetched again rather than trusting the passed copy, which may be outdated; each
    // WakeStateError thrown below becomes m_error through mutate.
    const QList<WakeTarget> targets = co_await api.targets();
    if (!self || !current(generation)) {
        co_return;
    }
    m_targets = targets;
    const auto fresh = std::find_if(targets.begin(), targets.end(),
                                    [&](const WakeTarget& t) { return t.id == target.id; });
    if (fresh == targets.end()) {
        throw WakeStateError(u"这台电脑的远程开机设置已移除，请刷新设备列表"_s);
    }
    const WakeTarget found = *fresh;
    if (found.online) {
        throw WakeStateError(u"电脑已经在线"_s);
    }

    const QList<WakeRequest> history = co_await api.history(found.id);
    if (!self || !current(generation)) {
        co_return;
    }
    m_history.insert(found.id, history);
    // Only this target's own history is checked here, not its group's.
    if (std::any_of(history.begin(), history.end(),
                    [](const WakeRequest& r) { return r.inFlight(); })) {
        throw WakeStateError(u"正在开机，请稍候"_s);
    }

    const QList<WakeAgent> agents = co_await api.agents();
    if (!self || !current(generation)) {
        co_return;
    }
    m_agents = agents;
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool(const WakeAgent&)> usable = [](const WakeAgent& a) {
        return a.enabled && a.online;
    };
    const auto own = std::find_if(agents.begin(), agents.end(),
                                  [&](const WakeAgent& a) { return a.id == found.agentId; });
    // A missing, disabled or offline assigned helper is replaced by the first enabled online
    // helper in server order. The change is saved through updateTarget and mirrored locally with
    // withAgentId.
    if (own == agents.end() || !usable(*own)) {
        const auto other = std::find_if(agents.begin(), agents.end(), usable);
        if (other == agents.end()) {
            throw WakeStateError(
                u"家中没有在线的开机助手。请在家里的安卓手机或 Mac 上打开Tessivo并开启开机助手。"_s);
        }
        const QString helperId = other->id;
        co_await api.updateTarget(found.id, helperId, found.mac, found.name);
        if (!self || !current(generation)) {
            co_return;
        }
        for (WakeTarget& t : m_targets) {
            if (t.id == found.id) {
                t = t.withAgentId(helperId);
            }
        }
    }

    const WakeRequest request = co_await api.requestWake(found.id);
    if (!self || !current(generation)) {
        co_return;
    }
    // The new request goes first (newest first) and an older copy with the same id is dropped. A
    // refresh running meanwhile keeps it through wakeHistoryWithSentMeanwhile.
    QList<WakeRequest> updated{request};
    for (const WakeRequest& r : m_history.value(found.id)) {
        if (r.id != request.id) {
            updated.append(r);
        }
    }
    m_history.insert(found.id, updated);
    // schedule() now finds the target waking and switches to 2000 ms polling.
    schedule();
    notify();
}

QCoro::Task<bool> WakeProvider::rebind(WakeTarget target, QString helperId)
{
    Operation operation = [this, target, helperId](WakeApi& api, int generation) {
        return rebindSteps(api, generation, target, helperId);
    };
    co_return co_await mutate(std::move(operation));
}

QCoro::Task<> WakeProvider::rebindSteps(WakeApi& api, int generation, WakeTarget target,
                                        QString helperId)
{
    QPointer<WakeProvider> self(this);
    // Reloads everything after the server change; refresh does nothing but reschedule if one is
    // already loading.
    co_await api.updateTarget(target.id, helperId, target.mac, target.name);
    if (self && current(generation)) {
        co_await refresh();
    }
}

QCoro::Task<bool> WakeProvider::remove(WakeTarget target)
{
    Operation operation = [this, target](WakeApi& api, int generation) {
        return removeSteps(api, generation, target);
    };
    co_return co_await mutate(std::move(operation));
}

QCoro::Task<> WakeProvider::removeSteps(WakeApi& api, int generation, WakeTarget target)
{
    QPointer<WakeProvider> self(this);
    co_await api.deleteTarget(target.id);
    if (self && current(generation)) {
        co_await refresh();
    }
}

QCoro::Task<> WakeProvider::refresh()
{
    // A refresh while another is loading is dropped, not queued.
    if (!m_userId || m_loading || m_disposed) {
        schedule();
        co_return;
    }
    m_loading = true;
    const int generation = m_generation;
    QPointer<WakeProvider> self(this);
    std::unique_ptr<WakeApi> scoped;
    std::exception_ptr first;

    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> run = [&]() -> bool { return self && current(generation); };
    std::exception_ptr targetsFailure;
    std::optional<QList<WakeTarget>> targets;
    try {
        scoped = co_await m_api.scoped();
        if (run()) {
            targets = co_await scoped->targets();
        }
    } catch (...) {
        targetsFailure = std::current_exception();
    }
    // A failure opening the client or fetching targets keeps the previous targets and histories
    // and shows only the error.
    if (run() && targetsFailure) {
        m_error = failureText(targetsFailure);
    } else if (run() && targets) {
        m_targets = *targets;
        // keys() is a copy, so removing entries inside the loop is fine; histories of unlisted
        // targets are dropped.
        for (const QString& id : m_history.keys()) {
            if (std::none_of(m_targets.begin(), m_targets.end(),
                             [&](const WakeTarget& t) { return t.id == id; })) {
                m_history.remove(id);
            }
        }
        m_error.reset();
        // Targets are published before agents and histories arrive.
        notify();

        try {
            const QList<WakeAgent> agents = co_await scoped->agents();
            if (run()) {
                m_agents = agents;
            }
        } catch (...) {
            // Agent and history failures do not stop the remaining fetches; after all are tried,
            // only the first one is shown.
            first = std::current_exception();
        }
        // A copy, so a wake rewriting m_targets during an await does not disturb the loop.
        const QList<WakeTarget> loaded = *targets;
        for (const WakeTarget& t : loaded) {
            if (!run()) {
                break;
            }
            try {
                // Snapshot taken before the await; comparing it with m_history afterwards reveals
                // requests a wake added meanwhile.
                const QList<WakeRequest> before = m_history.value(t.id);
                const QList<WakeRequest> history = co_await scoped->history(t.id);
                if (run()) {
                    m_history.insert(t.id, wakeHistoryWithSentMeanwhile(history, before,
                                                                        m_history.value(t.id)));
                }
            } catch (...) {
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
        if (run()) {
            m_helperStatus = m_channel.status();
            // A fully successful pass clears the error.
            m_error = first ? std::optional<QString>(failureText(first)) : std::nullopt;
        }
    }
    if (scoped) {
        scoped->close();
    }
    if (!self) {
        co_return;
    }
    // A stale refresh leaves m_loading to the new binding, whose clearAccountState already reset
    // it.
    if (current(generation)) {
        m_loading = false;
    }
    schedule();
    notify();
}

QCoro::Task<> WakeProvider::bindAccount(std::optional<QString> userId, QString server)
{
    // The first call always proceeds, even unbound; later ones with the same user and server do
    // nothing.
    if (m_boundBefore && userId == m_userId && m_server == server) {
        co_return;
    }
    const bool firstBinding = !m_boundBefore;
    const bool hadServer = m_server.has_value();
    m_boundBefore = true;
    m_userId = userId;
    m_server = server;
    // The generation is bumped before clearing, so the old binding's pending coroutines stop
    // applying results.
    const int generation = ++m_generation;
    clearAccountState();
    m_error.reset();
    // Pages drop the previous account's targets now, not after the helper work.
    notify();

    QPointer<WakeProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await bindSteps(generation, firstBinding, hadServer, userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation)) {
        co_return;
    }
    // Every bind-step failure gets the same helper message.
    if (failure) {
        m_error = u"开机助手状态读取失败，请重新启用"_s;
    }
    notify();
    // When hidden, loading waits for setVisible(true).
    if (m_visible) {
        co_await refresh();
    }
}

QCoro::Task<> WakeProvider::bindSteps(int generation, bool firstBinding, bool hadServer,
                                      std::optional<QString> userId)
{
    QPointer<WakeProvider> self(this);
    // With an earlier server setting, a helper may still run for the old binding, so it is stopped
    // first through the chain.
    if (hadServer) {
        co_await stopHelper();
        if (!self) {
            co_return;
        }
    }
    const QUrl endpoint = co_await m_api.endpoint();
        const QString base = endpoint.toString();
    if (!self) {
        co_return;
    }
    std::function<QCoro::Task<>()> step = [this, generation, firstBinding, base, userId] {
        return adoptOrStop(generation, firstBinding, base, userId);
    };
    // Queued on the chain, so it cannot interleave with a start or stop of the helper process.
    co_await m_native.run<void>(std::move(step));
    // Resume is spawned, so bindAccount does not wait for it; it is skipped when unbound or
    // overtaken.
    if (self && current(generation) && userId) {
        spawn(resumeHelper(generation), u"wake helper resume"_s);
    }
}

QCoro::Task<> WakeProvider::adoptOrStop(int generation, bool firstBinding, QString base,
                                        std::optional<QString> userId)
{
    // Only on the first binding after launch is a helper already running for this user and server
    // adopted. In every other case it is stopped, and resumeHelper then sees it not running.
    const WakeAgentStatus status = m_channel.status();
    if (firstBinding && status.running && userId && status.userId == *userId &&
        status.server == base) {
        if (current(generation)) {
            m_helperStatus = status;
        }
        co_return;
    }
    co_await m_channel.stop();
}

QCoro::Task<> WakeProvider::stopForAccountExit()
{
    const std::optional<QString> userId = m_userId;
    // Pending operations of the leaving account stop applying results.
    ++m_generation;
    m_userId.reset();
    clearAccountState();
    notify();
    // Forgotten before the stops: an app that quits while they wait must not
    // bring the helper back at the next sign-in.
    if (userId) {
        spawn(forgetResume(*userId), u"wake helper resume intent"_s);
    }
    QPointer<WakeProvider> self(this);
    // This stop is immediate and outside the chain; stopHelper then stops again behind any queued
    // helper operation, such as a start in progress.
    co_await m_channel.stop();
    if (!self) {
        co_return;
    }
    co_await stopHelper();
}

} // namespace tessivo
