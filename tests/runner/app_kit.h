#pragma once

// The kit for running the real app: each scenario in a child copy of the
// test program inside its own network namespace, the app under its own
// Xvfb with a private bus, keyring and accessibility bus, controls found by
// their labels in the accessibility tree and driven with XTest input.
#include "models/account_session.h"

#include "support/dbus_keyring_session.h"
#include "support/fake_account_service.h"
#include "support/fake_relay_service.h"
#include "support/fake_wake_service.h"
#include "support/loopback_server.h"
#include "support/xvfb_server.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>

namespace tessivo {
class TessivoBridgeService;
}

namespace tessivo::test {

/// Runs a short command to its end (10 s at most); true when it exited 0.
/// `output` gets what it printed on both channels.
bool runQuiet(const QString& program, const QStringList& args, QString* output = nullptr);

/// Where the running test body is.
enum class ChildCopy {
    /// In the parent: the child copy ran (its result is already asserted).
    parentDone,
    /// In the child copy, inside its own network namespace: run the scenario.
    child,
    /// The namespace cannot be made here; `why` says what is needed.
    unavailable,
};

/// Runs the current test again in a child copy of this program inside a new
/// network namespace with only loopback up; with `ownMounts` also in a mount
/// namespace of its own (private propagation), so it may mount over system
/// folders.
ChildCopy runInChildNetworkNamespace(QString* why, bool ownMounts = false);

/// The scenario's start: skips (with its one form) when no namespace can be
/// made, returns in the parent, and goes on in the child copy.
#define TESSIVO_RUN_IN_CHILD_NAMESPACES(ownMounts)                                         \
    do {                                                                                   \
        QString whyNot;                                                                    \
        const auto where = ::tessivo::test::runInChildNetworkNamespace(&whyNot, ownMounts); \
        if (where == ::tessivo::test::ChildCopy::unavailable)                              \
            GTEST_SKIP() << whyNot.toStdString();                                          \
        if (where == ::tessivo::test::ChildCopy::parentDone)                               \
            return;                                                                        \
    } while (false)
#define TESSIVO_RUN_IN_CHILD_NAMESPACE() TESSIVO_RUN_IN_CHILD_NAMESPACES(false)

/// An accessible object as the tree reports it.
struct AccessibleNode {
    QString name;
    QRect extents;
    /// The AT-SPI role number.
    unsigned role = 0;
    /// Where the object lives on the accessibility bus.
    QString service;
    QString path;

    /// A text field (plain or password).
    bool isField() const;
};

/// The accessibility tree of the apps on one session bus, read over the
/// accessibility bus that bus names.
class AccessibilityTree {
public:
    explicit AccessibilityTree(const QString& sessionBusAddress);
    ~AccessibilityTree();

    bool connected() const;
    /// Every named object with a visible extent, in tree order.
    QList<AccessibleNode> nodes();
    /// The first shown object with this exact name (only fields when asked).
    std::optional<QRect> find(const QString& name, bool fieldOnly = false);
    /// The object's AT-SPI state set (bit n: state number n).
    quint64 states(const AccessibleNode& node);
    /// The names of the object's actions, in order.
    QStringList actions(const AccessibleNode& node);
    /// Runs the action of that name, as a screen reader does; false when the
    /// object has none or refused.
    bool doAction(const AccessibleNode& node, const QString& action);
    /// The accessibility bus itself, for listening to its events.
    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

private:
    QString m_connectionName;
};

/// Pointer and keyboard input on one X display through XTest.
class XTestPointer {
public:
    explicit XTestPointer(const QString& display);
    ~XTestPointer();
    bool isOpen() const { return m_display != nullptr; }
    void click(QPoint at);
    /// Types printable ASCII text with the server's keymap.
    void type(const QString& text);

private:
    struct _XDisplay* m_display = nullptr;
};

/// A screenshot of a display's whole screen.
QImage grabScreen(const QString& display);

/// Where the screenshots go.
QString screenshotDir();

/// The real `tessivo` under its own X server, bus and keyring.
class RealApp {
public:
    /// `display`: run on that X server instead of an own Xvfb.
    explicit RealApp(const QString& display = {});
    ~RealApp();

    /// Why the environment could not be set up; empty when it could.
    QString problem() const { return m_problem; }
    /// The preferences file the app reads; write it before start().
    QString preferencesPath() const;
    QString display() const { return m_display; }
    QString sessionBusAddress() const { return m_keyring.busAddress(); }
    /// What the app is started with (its own HOME, XDG folders and bus).
    QProcessEnvironment environment() const { return m_keyring.environment(); }
    /// One "NAME=value" entry unique to this app's environment: whatever the
    /// app starts inherits it, so its processes can be told from those the
    /// buses start on its behalf.
    QByteArray environmentMark() const { return m_mark; }

    bool start();
    /// Stops the app (SIGTERM, then SIGKILL) and its accessibility bus, by pid.
    void stop();
    bool running() const { return m_app.state() == QProcess::Running; }
    /// The app's process id while it runs.
    qint64 pid() const { return m_app.processId(); }
    /// Ends the app at once with SIGKILL, by its pid.
    void kill();
    /// What the app printed on stderr so far.
    QString stderrText();
    AccessibilityTree& tree() { return *m_tree; }
    /// Waits (running the event loop) until `name` shows in the tree.
    std::optional<QRect> waitFor(const QString& name, int ms = 15000);
    /// Clicks the middle of the shown object named `name`.
    bool click(const QString& name);
    /// Clicks the field named `name` and types `text` into it.
    bool typeInto(const QString& name, const QString& text);
    void clickAt(QPoint at) { m_pointer->click(at); }
    /// The endpoint the app logged for its LAN relay, once it did.
    std::optional<QString> lanEndpoint();
    /// The names the tree shows now (for failure messages).
    QString shownNames();
    /// The extent of the main window.
    std::optional<QRect> windowRect();
    QImage screenshot() const { return grabScreen(m_display); }
    /// Asks the main window to close, as a window manager does
    /// (WM_DELETE_WINDOW); false when no such window shows.
    bool closeWindow();
    /// The exit status once the app ended within `ms` (a crash counts as -1).
    std::optional<int> waitForExit(int ms);
    /// The signal that ended the app, once one did.
    std::optional<int> endingSignal() const;

private:
    std::unique_ptr<XvfbServer> m_x;
    QString m_display;
    DbusKeyringSession m_keyring;
    QProcess m_a11yBus;
    QProcess m_app;
    QString m_stderr;
    QString m_problem;
    QByteArray m_mark;
    std::unique_ptr<AccessibilityTree> m_tree;
    std::unique_ptr<XTestPointer> m_pointer;
};

/// Points every server address at `server`, picks the theme and turns
/// automatic updates off, in the preferences file at `path`.
void writeAppPreferences(const QString& path, const QString& server, const QString& theme);

/// Neither escaped-error printer spoke on the app's stderr.
void expectNoEscapedErrors(const QString& errors);

/// Runs `steps` on a bridge over the app's own preferences file and keyring,
/// as the app will read them, before it starts; false when a step threw. The
/// keychain library binds to the bus of its first call, so one child copy
/// serves one app.
bool storeThroughBridge(const RealApp& app,
                        const std::function<QCoro::Task<>(TessivoBridgeService&)>& steps);

/// One TLS loopback server carrying the account, relay and wake services,
/// with the user "home" (password "Pa55word") and a token of that user the
/// wake service accepts. Apps reach it once trustOnlyTheTestCa() ran.
struct AccountServer {
    LoopbackServer server{LoopbackServer::Security::Tls};
    FakeAccountService accounts{server};
    FakeRelayService relay{server};
    FakeWakeService wake{server};
    QString userId;
    QString token;

    /// Listens and adds the user; empty, or what went wrong.
    QString start(const QString& displayName);
    /// "https://127.0.0.1:<port>": every server address to store.
    QString address() const { return server.url(QString()).toString(); }
    /// The user signed in, as the app keeps the session.
    AccountSession session() const;

private:
    QString m_displayName;
};

/// The home network a helper runs on: vA at 10.88.0.1/24, its peer up
/// beside it in this namespace. Empty, or what went wrong.
QString addHomeNetwork();
/// vA as the helper itself lists it, the form a resume intent keeps.
std::optional<nlohmann::ordered_json> listedHomeNetwork();

/// Stores this computer's helper agent `agentId` for the account and the
/// intent to resume it on `home` at launch, as the app itself keeps them.
void storeHelperResume(const QString& preferencesPath, const QString& apiBase,
                       const QString& userId, const QString& agentId,
                       const nlohmann::ordered_json& home);

/// In this mount namespace only the test CA is trusted: Qt looks it up by
/// its subject hash in /etc/ssl/certs, libcurl reads the bundle file there.
/// Needs a scenario of its own mounts. Empty, or what went wrong.
QString trustOnlyTheTestCa();

} // namespace tessivo::test
