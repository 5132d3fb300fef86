/*
 * Runs the real app for the scenarios and reads it the way a screen reader and a person would.
 * runInChildNetworkNamespace reruns one test inside `unshare` and reports back in the parent.
 * RealApp's constructor brings up an X display, a private keyring session, an AT-SPI bus launcher,
 * an AccessibilityTree and an XTestPointer, in that order; start() then launches the app on them,
 * and stop() ends the app, drops the tree and stops the bus. AccessibilityTree answers every query
 * with blocking D-Bus calls over the accessibility bus. The free helpers prepare the app's
 * preferences, keyring, network and trusted CA before the app starts.
 */
#include "app_kit.h"

#include <nlohmann/json.hpp>

#include "linux/screen_grabber.h"
#include "platform/clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/qsettings_preferences.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/app_update_provider.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "services/wake_helper_keys.h"

#include "support/pending_waits.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {
// Set only in the environment of the child copy. Its presence is how runInChildNetworkNamespace
// knows it is already inside the namespace, so the child runs the scenario instead of spawning
// another copy.
constexpr char kChildVariable[] = "TESSIVO_APP_CHILD_COPY";
// Interface for GetChildren, GetRole and GetState, and the property interface whose Name nodes()
// reads.
const QString kAccessible = u"org.a11y.atspi.Accessible"_s;

// WriteOnly truncates an existing file. The result is true only when the open succeeded and every
// byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Merged channels make `output` hold stdout and stderr interleaved. If the command does not finish
// within 10 s it is killed and false is returned with `output` left untouched. A nonzero exit or a
// crash also gives false, but `output` is still filled.
bool runQuiet(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return false;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(3000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

namespace {

// Returns at once when nothing runs, because processId() is then 0 and kill(0, …) would signal
// this whole process group. Otherwise it sends SIGTERM, allows `graceMs`, then sends SIGKILL and
// waits up to 3 s more.
void stopByPid(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(graceMs)) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(3000);
    }
}
} // namespace

ChildCopy runInChildNetworkNamespace(QString* why, bool ownMounts)
{
    // Inside the child copy, which the parent started with kChildVariable set.
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        // The scenario stops its private bus; this copy runs no loop after it.
        tessivo::test::drainAfterEachTest() = false;
        // Only loopback exists in here, and it starts down.
        QString out;
        // A new network namespace holds only `lo`, and it starts down. A failure here is recorded,
        // but the scenario still runs.
        if (!runQuiet(u"ip"_s, {u"link"_s, u"set"_s, u"lo"_s, u"up"_s}, &out)) {
            ADD_FAILURE() << "loopback did not come up: " << out.toStdString();
        }
        return ChildCopy::child;
    }
    // Making namespaces with unshare needs root. Without it the macro skips the test.
    if (::geteuid() != 0) {
        *why = ownMounts ? u"needs root: network and mount namespaces"_s
                         : u"needs root: network namespaces"_s;
        return ChildCopy::unavailable;
    }
    // The filter makes the child copy run only this one test, e.g. "AppAccessibility.SidebarAnd…",
    // and not the whole suite.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromLatin1(test->test_suite_name()) + u'.' +
                           QString::fromLatin1(test->name());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), u"1"_s);
    child.setProcessEnvironment(env);
    // The child's gtest output goes straight to this process's own output. That is the "see above"
    // the failure message below points to.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // `-n` gives a new network namespace. `-m` with private propagation adds a mount namespace
    // whose mounts, such as trustOnlyTheTestCa's tmpfs, do not show outside it.
    QStringList arguments{u"-n"_s};
    if (ownMounts)
        arguments << u"-m"_s << u"--propagation"_s << u"private"_s;
    arguments << QCoreApplication::applicationFilePath() << u"--gtest_filter="_s + filter;
    child.start(u"unshare"_s, arguments);
    if (!child.waitForStarted(5000)) {
        *why = u"needs root: network namespaces (unshare -n did not start)"_s;
        return ChildCopy::unavailable;
    }
    // 280 s bounds the whole child scenario. On timeout the child is stopped and the parent fails
    // the test.
    if (!child.waitForFinished(280000)) {
        stopByPid(child, 3000);
        ADD_FAILURE() << "the child copy did not finish";
        return ChildCopy::parentDone;
    }
    // The child's gtest exit code carries its result: 0 only when all of its assertions passed.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the scenario failed in its child copy (see above)";
    return ChildCopy::parentDone;
}

// ---- accessibility tree -------------------------------------------------------

bool AccessibleNode::isField() const
{
    // AT-SPI's password text, text and entry roles.
    return role == 40 || role == 61 || role == 79;
}

// Each tree gets a unique connection name, so several trees never share one QDBusConnection. A
// temporary session-bus connection asks org.a11y.Bus for the accessibility bus address and is
// dropped right after. If the bus does not answer, no connection under m_connectionName exists and
// connected() stays false.
AccessibilityTree::AccessibilityTree(const QString& sessionBusAddress)
    : m_connectionName(u"a11y-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QString sessionName = m_connectionName + u"-session"_s;
    QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, sessionName);
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.a11y.Bus"_s, u"GetAddress"_s);
    const QDBusReply<QString> address = session.call(call, QDBus::Block, 5000);
    QDBusConnection::disconnectFromBus(sessionName);
    if (address.isValid())
        QDBusConnection::connectToBus(address.value(), m_connectionName);
}

// Closes the named connection, so a replaced or destroyed tree leaves no open connection behind.
AccessibilityTree::~AccessibilityTree()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AccessibilityTree::connected() const
{
    return QDBusConnection(m_connectionName).isConnected();
}

// Walks the tree breadth first from the registry root, so results come in tree order. A node that
// fails any step is dropped, but its children were already queued. That way named objects under
// unnamed containers are still found.
QList<AccessibleNode> AccessibilityTree::nodes()
{
    QList<AccessibleNode> found;
    QDBusConnection bus(m_connectionName);
    if (!bus.isConnected())
        return found;
    struct Ref {
        QString service;
        QString path;
    };
    QList<Ref> queue{{u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s}};
    // The tree of one small app; bounded in case something loops.
    for (int visited = 0; !queue.isEmpty() && visited < 4000; ++visited) {
        const Ref ref = queue.takeFirst();
        QDBusMessage children =
            QDBusMessage::createMethodCall(ref.service, ref.path, kAccessible, u"GetChildren"_s);
        const QDBusMessage reply = bus.call(children, QDBus::Block, 3000);
        // GetChildren returns an array of (bus name, object path) structures. A failed call leaves
        // the node without queued children.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString service;
                QDBusObjectPath path;
                list.beginStructure();
                list >> service >> path;
                list.endStructure();
                queue.append({service, path.path()});
            }
            list.endArray();
        }
        // The registry root is only a starting point. Its name and extents are not read.
        if (visited == 0)
            continue;
        QDBusMessage nameCall = QDBusMessage::createMethodCall(
            ref.service, ref.path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        nameCall << kAccessible << u"Name"_s;
        const QDBusMessage nameReply = bus.call(nameCall, QDBus::Block, 3000);
        if (nameReply.type() != QDBusMessage::ReplyMessage || nameReply.arguments().isEmpty())
            continue;
        // Properties.Get wraps the name in a variant. Unnamed objects are skipped.
        const QString name = nameReply.arguments().at(0).value<QDBusVariant>().variant().toString();
        if (name.isEmpty())
            continue;
        QDBusMessage extents = QDBusMessage::createMethodCall(
            ref.service, ref.path, u"org.a11y.atspi.Component"_s, u"GetExtents"_s);
        extents << 0u; // screen coordinates
        const QDBusMessage box = bus.call(extents, QDBus::Block, 3000);
        if (box.type() != QDBusMessage::ReplyMessage || box.arguments().isEmpty())
            continue;
        int x = 0, y = 0, w = 0, h = 0;
        const QDBusArgument rect = box.arguments().at(0).value<QDBusArgument>();
        rect.beginStructure();
        rect >> x >> y >> w >> h;
        rect.endStructure();
        // A zero or negative width or height means the object is not shown.
        if (w <= 0 || h <= 0)
            continue;
        QDBusMessage roleCall =
            QDBusMessage::createMethodCall(ref.service, ref.path, kAccessible, u"GetRole"_s);
        const QDBusMessage role = bus.call(roleCall, QDBus::Block, 3000);
        // Role 0 stands in when GetRole fails, so the node is still listed.
        const unsigned roleNumber = role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty()
                                        ? role.arguments().at(0).toUInt()
                                        : 0;
        found.append({name, QRect(x, y, w, h), roleNumber, ref.service, ref.path});
    }
    return found;
}

// Each call rewalks the whole tree, so results reflect the app at the moment of the call. With
// `fieldOnly`, a label sharing a field's name is passed over.
std::optional<QRect> AccessibilityTree::find(const QString& name, bool fieldOnly)
{
    for (const AccessibleNode& node : nodes()) {
        if (node.name == name && (!fieldOnly || node.isField()))
            return node.extents;
    }
    return std::nullopt;
}

// GetState answers with an array of 32-bit words. Word 0 fills bits 0–31 and word 1 fills bits
// 32–63, and any further words are ignored. Example: words {0x10, 0x1} give 0x1'0000'0010, so
// states 4 and 32 are set. A failed call gives 0, so every state reads as unset.
quint64 AccessibilityTree::states(const AccessibleNode& node)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(node.service, node.path, kAccessible, u"GetState"_s);
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    QList<uint> words;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list >> words;
    quint64 bits = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(words.size(), 2); ++i)
        bits |= quint64(words[i]) << (32 * i);
    return bits;
}

// Each action arrives as (name, description, key binding), and only the names are kept. A name's
// position here is the index DoAction takes.
QStringList AccessibilityTree::actions(const AccessibleNode& node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                       u"org.a11y.atspi.Action"_s, u"GetActions"_s);
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 3000);
    QStringList names;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return names;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString name, description, keys;
        list.beginStructure();
        list >> name >> description >> keys;
        list.endStructure();
        names << name;
    }
    list.endArray();
    return names;
}

// Example: actions {"Press", "SetFocus"} and "Press" give index 0. An unknown name returns false
// without any call. Otherwise the result is the boolean the object answers with.
bool AccessibilityTree::doAction(const AccessibleNode& node, const QString& action)
{
    const qsizetype index = actions(node).indexOf(action);
    if (index < 0)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                       u"org.a11y.atspi.Action"_s, u"DoAction"_s);
    call << int(index);
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().at(0).toBool();
}

// ---- input and screenshots ----------------------------------------------------

XTestPointer::XTestPointer(const QString& display)
    : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
{
}

// The display connection is closed only when XOpenDisplay succeeded.
XTestPointer::~XTestPointer()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Screen -1 means the current screen. Button 1 is pressed and released, each after a 30 ms delay.
// XFlush sends the buffered requests now rather than whenever Xlib next flushes.
void XTestPointer::click(QPoint at)
{
    if (!m_display)
        return;
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(m_display, 1, True, 30);
    XTestFakeButtonEvent(m_display, 1, False, 30);
    XFlush(m_display);
}

// Other characters are used as keysyms by their code point, which matches for printable ASCII. A
// character with no keycode on this keymap is skipped without notice.
void XTestPointer::type(const QString& text)
{
    if (!m_display)
        return;
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    for (const QChar c : text) {
        const KeySym sym = c == u':' ? XK_colon : c == u'.' ? XK_period : static_cast<KeySym>(c.unicode());
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        if (code == 0)
            continue;
        // The keysym of the unshifted key tells whether Shift is needed.
        const bool needsShift = XkbKeycodeToKeysym(m_display, code, 0, 0) != sym;
        // Example: 'A' (0x41) maps to the same key as 'a', whose unshifted keysym is 0x61. The two
        // differ, so Shift is held around the keypress.
        if (needsShift)
            XTestFakeKeyEvent(m_display, shift, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 10);
        XTestFakeKeyEvent(m_display, code, False, 10);
        if (needsShift)
            XTestFakeKeyEvent(m_display, shift, False, 0);
        XFlush(m_display);
    }
}

// Opens a new grabber on every call and returns an empty QImage when the display or the grab
// fails. A QImage built on `bits` only points at that buffer; copy() gives an image that owns its
// pixels and outlives `image`.
QImage grabScreen(const QString& display)
{
    QString error;
    auto grabber = native::ScreenGrabber::open(display, &error);
    if (!grabber)
        return {};
    const std::optional<GrabbedImage> image = grabber->grab(QRect());
    if (!image)
        return {};
    return QImage(image->bits, image->width, image->height, image->stride, QImage::Format_RGB32)
        .copy();
}

// Placed under the build folder. mkpath runs on every call and succeeds when the folder already
// exists.
QString screenshotDir()
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    QDir().mkpath(dir);
    return dir;
}

// ---- the app -------------------------------------------------------------------

RealApp::RealApp(const QString& display)
    : m_display(display),
      m_mark("TESSIVO_TEST_APP_RUN=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
{
    // With no display given, the app gets its own Xvfb. Each setup failure records problem() and
    // returns early, leaving the members after it unset.
    if (m_display.isEmpty()) {
        m_x = std::make_unique<XvfbServer>();
        if (!m_x->isRunning()) {
            m_problem = u"Xvfb did not start"_s;
            return;
        }
        m_display = m_x->display();
    }
    if (!m_keyring.isRunning()) {
        m_problem = u"no keyring session: "_s + m_keyring.error();
        return;
    }
    // The launcher runs with the keyring session's environment plus DISPLAY, so its accessibility
    // bus belongs to the app's private session bus.
    QProcessEnvironment env = m_keyring.environment();
    env.insert(u"DISPLAY"_s, m_display);
    m_a11yBus.setProcessEnvironment(env);
    m_a11yBus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_a11yBus.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s});
    if (!m_a11yBus.waitForStarted(5000)) {
        m_problem = u"at-spi-bus-launcher did not start (install at-spi2-core)"_s;
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Retries every 100 ms for up to 10 s, because the launcher needs time before org.a11y.Bus
    // answers GetAddress. Each new tree replaces the last, whose destructor closes its connection.
    while (timer.elapsed() < 10000) {
        m_tree = std::make_unique<AccessibilityTree>(m_keyring.busAddress());
        if (m_tree->connected())
            break;
        QTest::qWait(100);
    }
    if (!m_tree->connected()) {
        m_problem = u"the accessibility bus did not answer"_s;
        return;
    }
    // The pointer is opened only after the accessibility bus answered.
    m_pointer = std::make_unique<XTestPointer>(m_display);
}

RealApp::~RealApp()
{
    stop();
}

// The app's config folder comes from the keyring session's environment, so the file lies in this
// run's private home.
QString RealApp::preferencesPath() const
{
    return m_keyring.environment().value(u"XDG_CONFIG_HOME"_s) + u"/Tessivo/preferences.ini"_s;
}

// Setting QT_LINUX_ACCESSIBILITY_ALWAYS_ON makes Qt publish its tree even when no screen reader
// has registered. Removing QT_QPA_PLATFORM keeps a platform setting inherited from the test away
// from the app, so it picks its own platform for DISPLAY.
bool RealApp::start()
{
    QProcessEnvironment env = m_keyring.environment();
    env.insert(u"DISPLAY"_s, m_display);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    // The mark splits at its first '='. "TESSIVO_TEST_APP_RUN=<uuid>" becomes that name and the
    // uuid.
    const qsizetype equals = m_mark.indexOf('=');
    env.insert(QString::fromLatin1(m_mark.left(equals)), QString::fromLatin1(m_mark.mid(equals + 1)));
    m_app.setProcessEnvironment(env);
    m_app.setProcessChannelMode(QProcess::SeparateChannels);
    // Stderr is appended to m_stderr and echoed to the test's stderr as it arrives. This slot runs
    // only while an event loop turns, which is why stderrText() processes events first.
    QObject::connect(&m_app, &QProcess::readyReadStandardError, [this] {
        const QByteArray text = m_app.readAllStandardError();
        m_stderr += QString::fromUtf8(text);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    });
    m_app.start(QStringLiteral(TESSIVO_RUNNER_PATH), {});
    return m_app.waitForStarted(5000);
}

// Sends the signal and does not wait; running() changes once QProcess notices the exit.
void RealApp::kill()
{
    if (running())
        ::kill(static_cast<pid_t>(m_app.processId()), SIGKILL);
}

// The app ends first, and whatever stderr it left is then read. The tree's connection is closed
// before its bus is stopped.
void RealApp::stop()
{
    stopByPid(m_app, 5000);
    if (m_app.bytesAvailable() || m_app.state() == QProcess::NotRunning)
        m_stderr += QString::fromUtf8(m_app.readAllStandardError());
    m_tree.reset();
    stopByPid(m_a11yBus, 3000);
}

// Runs pending events so stderr that arrived but has not yet been read is included.
QString RealApp::stderrText()
{
    QCoreApplication::processEvents();
    return m_stderr;
}

// Polls every 150 ms and stops early when the app exits. Returns the extents of the first matching
// object in tree order.
std::optional<QRect> RealApp::waitFor(const QString& name, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && running()) {
        if (auto rect = m_tree->find(name))
            return rect;
        QTest::qWait(150);
    }
    return std::nullopt;
}

// The object must show within 5 s. The click lands on the centre of its extents.
bool RealApp::click(const QString& name)
{
    const std::optional<QRect> rect = waitFor(name, 5000);
    if (!rect)
        return false;
    m_pointer->click(rect->center());
    return true;
}

// Only fields count, so a label with the same name does not take the click. The 150 ms pauses give
// focus time to move before typing and the text time to arrive after it.
bool RealApp::typeInto(const QString& name, const QString& text)
{
    std::optional<QRect> field;
    QElapsedTimer timer;
    timer.start();
    while (!field && timer.elapsed() < 5000 && running()) {
        field = m_tree->find(name, true);
        if (!field)
            QTest::qWait(150);
    }
    if (!field)
        return false;
    m_pointer->click(field->center());
    QTest::qWait(150);
    m_pointer->type(text);
    QTest::qWait(150);
    return true;
}

// Uses the first logged line. Example: "…endpoint: host:port\n" gives "host:port". When no newline
// has arrived yet, the rest of the text is taken.
std::optional<QString> RealApp::lanEndpoint()
{
    const QString marker = u"[Tessivo] LAN relay endpoint: "_s;
    const QString text = stderrText();
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype end = text.indexOf(u'\n', at);
    return text.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size()).trimmed();
}

// Uses a connection of its own and looks only at direct children of the root window. The first
// viewable one named "Tessivo" gets the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
bool RealApp::closeWindow()
{
    Display* display = XOpenDisplay(m_display.toLocal8Bit().constData());
    if (!display)
        return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable || !XFetchName(display, children[i], &name))
                continue;
            const bool ours = name && QString::fromUtf8(name) == u"Tessivo"_s;
            XFree(name);
            if (!ours)
                continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            sent = true;
        }
        if (children)
            XFree(children);
    }
    // XSync makes sure the event reached the server before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// Polls every 50 ms. Returns nullopt when the app still runs after `ms`, -1 after a crash, and
// otherwise its exit code.
std::optional<int> RealApp::waitForExit(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (running() && timer.elapsed() < ms)
        QTest::qWait(50);
    if (running())
        return std::nullopt;
    return m_app.exitStatus() == QProcess::NormalExit ? m_app.exitCode() : -1;
}

std::optional<int> RealApp::endingSignal() const
{
    // For a child that a signal ended, QProcess keeps the signal as its code.
    if (running() || m_app.exitStatus() != QProcess::CrashExit)
        return std::nullopt;
    return m_app.exitCode();
}

// Joined with ", " for failure messages, and in tree order.
QString RealApp::shownNames()
{
    QStringList names;
    for (const AccessibleNode& node : m_tree->nodes())
        names << node.name;
    return names.join(u", "_s);
}

// Several objects may carry the name "Tessivo". The widest of them is taken as the window.
std::optional<QRect> RealApp::windowRect()
{
    std::optional<QRect> largest;
    for (const AccessibleNode& node : m_tree->nodes()) {
        if (node.name == u"Tessivo"_s && (!largest || node.extents.width() > largest->width()))
            largest = node.extents;
    }
    return largest;
}

// Signaling and relay both point at the one server.
void writeAppPreferences(const QString& path, const QString& server, const QString& theme)
{
    QSettingsPreferences prefs(path);
    prefs.setString(bridge_keys::signalingServer, server);
    prefs.setString(bridge_keys::relayServer, server);
    prefs.setString(bridge_keys::theme, theme);
    prefs.setBool(AppUpdateProvider::automaticKey, false);
}

// Each marker is checked on its own, so a failure names the one that appeared.
void expectNoEscapedErrors(const QString& errors)
{
    EXPECT_FALSE(errors.contains(u"Uncaught zone error"_s)) << errors.toStdString();
    EXPECT_FALSE(errors.contains(u"Unhandled startup error"_s)) << errors.toStdString();
}

bool storeThroughBridge(const RealApp& app,
                        const std::function<QCoro::Task<>(TessivoBridgeService&)>& steps)
{
    // Sets the variable for this whole process, so the keychain store reaches the app's keyring
    // and not the test's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", app.sessionBusAddress().toUtf8());
    QSettingsPreferences prefs(app.preferencesPath());
    KeychainSecureStore secure;
    QtHttpClientFactory http;
    SystemDeviceNameSource names;
    TessivoBridgeService bridge({prefs, secure, Clock::system(), RandomSource::system(), http, names});
    // Turns any exception from `steps` into false. QCoro::waitFor runs an event loop until the
    // task finishes.
    auto run = [](TessivoBridgeService& target,
                  const std::function<QCoro::Task<>(TessivoBridgeService&)>& work)
        -> QCoro::Task<bool> {
        try {
            co_await work(target);
            co_return true;
        } catch (...) {
            co_return false;
        }
    };
    return QCoro::waitFor(run(bridge, steps));
}

/// The home network the helper is resumed on: vA at 10.88.0.1/24, its peer
/// up beside it in this namespace. Empty, or what went wrong.
QString addHomeNetwork()
{
    const QList<QStringList> steps = {
        {u"link"_s, u"add"_s, u"vA"_s, u"address"_s, u"02:00:00:00:00:01"_s, u"type"_s, u"veth"_s,
         u"peer"_s, u"name"_s, u"vB"_s},
        {u"addr"_s, u"add"_s, u"10.88.0.1/24"_s, u"dev"_s, u"vA"_s},
        {u"link"_s, u"set"_s, u"vB"_s, u"up"_s},
        {u"link"_s, u"set"_s, u"vA"_s, u"up"_s},
    };
    for (const QStringList& step : steps) {
        QString out;
        if (!runQuiet(u"ip"_s, step, &out))
            return u"ip "_s + step.join(u' ') + u": "_s + out;
    }
    return {};
}

/// vA as the helper itself lists it, the form a resume intent keeps.
std::optional<nlohmann::ordered_json> listedHomeNetwork()
{
    QString out;
    // Only the helper's first output line is parsed, without exceptions. Unparsable output gives a
    // discarded value, which fails is_array.
    if (!runQuiet(QStringLiteral(TESSIVO_WAKE_HELPER_PATH), {u"app-networks"_s}, &out))
        return std::nullopt;
    const auto list = nlohmann::ordered_json::parse(out.section(u'\n', 0, 0).toStdString(), nullptr, false);
    if (!list.is_array())
        return std::nullopt;
    // Returns the first listed object whose "interface" is "vA".
    for (const auto& item : list) {
        if (item.is_object() && item.value("interface", "") == "vA")
            return item;
    }
    return std::nullopt;
}

void storeHelperResume(const QString& preferencesPath, const QString& apiBase,
                       const QString& userId, const QString& agentId,
                       const nlohmann::ordered_json& home)
{
    // The keys of `home` are copied over these, so a key of `home` named "agent_id" or "name"
    // replaces the one set here.
    nlohmann::ordered_json intent = {{"agent_id", agentId.toStdString()}, {"name", "书房电脑"}};
    for (auto it = home.begin(); it != home.end(); ++it)
        intent[it.key()] = it.value();
    QSettingsPreferences prefs(preferencesPath);
    // Both keys are scoped by API base and user. The intent is stored as compact JSON text.
    prefs.setString(wake_helper_keys::helperKey(apiBase, userId), agentId);
    prefs.setString(wake_helper_keys::resumeKey(apiBase, userId), QString::fromStdString(intent.dump()));
}

QString trustOnlyTheTestCa()
{
    const TestCertificates& certs = TestCertificates::shared();
    if (!certs.ok)
        return u"test certificates: "_s + certs.error;
    QString hash;
    // The subject hash printed by openssl ends in a newline, which is trimmed before it names the
    // file.
    if (!runQuiet(u"openssl"_s, {u"x509"_s, u"-hash"_s, u"-noout"_s, u"-in"_s, certs.caPemPath},
                  &hash))
        return u"openssl x509 -hash: "_s + hash;
    // Mounted over, never written to: the machine's own folder stays as it is.
    const QString folder = u"/etc/ssl/certs"_s;
    // Mounting needs the scenario's own mount namespace. In the shared one, this tmpfs would hide
    // the machine's certificates from everything else.
    if (::mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, "mode=0755") != 0)
        return u"cannot mount over /etc/ssl/certs: "_s + QString::fromLocal8Bit(std::strerror(errno));
    // "<hash>.0" is the name OpenSSL's hashed folder lookup expects, and ca-certificates.crt is
    // the bundle file.
    if (!writeFile(folder + u"/ca-certificates.crt"_s, certs.caPem) ||
        !writeFile(folder + u'/' + hash.trimmed() + u".0"_s, certs.caPem))
        return u"cannot write the test CA"_s;
    return {};
}

// Returns an empty string on success. The user is added only after the server listens, and the
// wake service accepts only the token issued here.
QString AccountServer::start(const QString& displayName)
{
    if (!server.listen())
        return u"the loopback server cannot listen: "_s + server.errorString();
    m_displayName = displayName;
    userId = accounts.addUser(u"home"_s, u"Pa55word"_s, displayName);
    token = accounts.issueToken(u"home"_s);
    wake.acceptToken(token);
    return {};
}

AccountSession AccountServer::session() const
{
    // Built from the fields start() filled in; before start() they are empty.
    AccountSession session;
    session.token = token;
    session.userId = userId;
    session.username = u"home"_s;
    session.displayName = m_displayName;
    return session;
}

} // namespace tessivo::test
