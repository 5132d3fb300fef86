// The real app as a screen reader meets it: roles, states and actions over
// AT-SPI, and pages changed by actions alone (no pointer input at all).
#include "app_kit.h"
#include "app_relay_stage.h"

#include <QDBusMessage>
#include <QTest>
#include <gtest/gtest.h>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

// AT-SPI role and state numbers.
constexpr unsigned kRoleCheckBox = 7;
constexpr unsigned kRoleFrame = 23;
constexpr unsigned kRolePageTab = 37;
constexpr unsigned kRolePushButton = 43;
constexpr int kStateChecked = 4;
constexpr int kStateSelected = 23;

const QString kPress = u"Press"_s;

/// The "object:state-changed" events the apps send, heard as a screen
/// reader hears them: it tells the registry it listens, and the apps send
/// their events only then.
class StateChangeListener : public QObject {
    Q_OBJECT
public:
    struct Heard {
        QString path;
        QString state;
        int value;
    };

    explicit StateChangeListener(QDBusConnection bus) : m_bus(std::move(bus))
    {
        // QtDBus takes a receiver's slot only by its name.
        m_bus.connect(QString(), QString(), u"org.a11y.atspi.Event.Object"_s, u"StateChanged"_s,
                      this, SLOT(hear(QDBusMessage)));
        QDBusMessage call = QDBusMessage::createMethodCall(
            u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/registry"_s,
            u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s);
        call << u"object:state-changed"_s;
        m_registered = m_bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
    }

    bool registered() const { return m_registered; }
    /// Whether `path` announced `state` turning to `value` (5 s at most).
    bool waitFor(const QString& path, const QString& state, int value)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_heard.cbegin(), m_heard.cend(), [&](const Heard& h) {
                    return h.path == path && h.state == state && h.value == value;
                });
            },
            5000);
    }
    QString heardText() const
    {
        QStringList lines;
        for (const Heard& h : m_heard)
            lines << u"%1 %2=%3"_s.arg(h.path, h.state).arg(h.value);
        return lines.join(u"; "_s);
    }

private Q_SLOTS:
    void hear(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() >= 2)
            m_heard.append({message.path(), args.at(0).toString(), args.at(1).toInt()});
    }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QList<Heard> m_heard;
};

bool selected(AccessibilityTree& tree, const AccessibleNode& node)
{
    return (tree.states(node) >> kStateSelected) & 1;
}

/// The shown object named `name` inside `area`, once it shows (5 s at most).
std::optional<AccessibleNode> nodeIn(RealApp& app, const QString& name, const QRect& area)
{
    for (int attempt = 0; attempt < 25 && app.running(); ++attempt) {
        for (const AccessibleNode& node : app.tree().nodes()) {
            if (node.name == name && area.contains(node.extents.center()))
                return node;
        }
        QTest::qWait(200);
    }
    return std::nullopt;
}

TEST(AppAccessibility, SidebarAndSettingsSegmentsAreTabsPressedByTheirAction)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    AppRelayStage stage;
    ASSERT_TRUE(stage.listen());
    RealApp app;
    ASSERT_TRUE(stage.launch(app, u"light"_s));
    ASSERT_TRUE(app.waitFor(u"我的设备"_s)) << app.shownNames().toStdString();
    const std::optional<QRect> window = app.windowRect();
    ASSERT_TRUE(window);

    bool framed = false;
    for (const AccessibleNode& node : app.tree().nodes())
        framed |= node.name == u"Tessivo"_s && node.role == kRoleFrame;
    EXPECT_TRUE(framed) << "the window is a frame named Tessivo";

    // The expanded sidebar is the window's left 244 pixels.
    const QRect sidebar(window->topLeft(), QSize(244, window->height()));
    const QStringList items = {u"设备"_s, u"远程协助"_s, u"远程开机"_s, u"设置"_s, u"登录账号"_s};
    const auto checkSidebar = [&](const QString& current) {
        for (const QString& label : items) {
            SCOPED_TRACE(label.toStdString());
            const std::optional<AccessibleNode> item = nodeIn(app, label, sidebar);
            ASSERT_TRUE(item) << app.shownNames().toStdString();
            EXPECT_TRUE(item->role == kRolePageTab || item->role == kRolePushButton) << item->role;
            EXPECT_TRUE(app.tree().actions(*item).contains(kPress))
                << app.tree().actions(*item).join(u',').toStdString();
            EXPECT_EQ(selected(app.tree(), *item), label == current);
        }
    };
    checkSidebar(u"设备"_s);

    StateChangeListener listener(app.tree().bus());
    ASSERT_TRUE(listener.registered());
    QTest::qWait(300); // the app learns of the listener from the registry

    // "设置" by its action: the settings page opens on "常规".
    const std::optional<AccessibleNode> settings = nodeIn(app, u"设置"_s, sidebar);
    ASSERT_TRUE(settings);
    ASSERT_TRUE(app.tree().doAction(*settings, kPress));
    const QRect page(window->left() + 245, window->top(), window->width() - 245, window->height());
    ASSERT_TRUE(nodeIn(app, u"跟随系统"_s, page)) << app.shownNames().toStdString();
    checkSidebar(u"设置"_s);

    const QStringList segments = {u"常规"_s, u"安全"_s, u"网络"_s, u"关于"_s};
    for (const QString& label : segments) {
        const std::optional<AccessibleNode> segment = nodeIn(app, label, page);
        ASSERT_TRUE(segment) << label.toStdString() << app.shownNames().toStdString();
        EXPECT_EQ(segment->role, kRolePageTab) << label.toStdString();
        EXPECT_EQ(selected(app.tree(), *segment), label == u"常规"_s) << label.toStdString();
    }
    const std::optional<AccessibleNode> security = nodeIn(app, u"安全"_s, page);
    ASSERT_TRUE(security);
    ASSERT_TRUE(app.tree().doAction(*security, kPress));
    EXPECT_TRUE(nodeIn(app, u"自动接受连接"_s, page)) << app.shownNames().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return selected(app.tree(), *security); }, 3000));

    // A switch pressed by its action announces its new checked state. (Qt's
    // AT-SPI bridge sends checked changes; selected ones it drops, so tabs
    // are read by their state above.)
    std::optional<AccessibleNode> sync;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const AccessibleNode& node : app.tree().nodes()) {
                if (node.name == u"自动同步剪贴板"_s && node.role == kRoleCheckBox)
                    sync = node;
            }
            return sync.has_value();
        },
        5000))
        << app.shownNames().toStdString();
    const bool wasOn = (app.tree().states(*sync) >> kStateChecked) & 1;
    ASSERT_TRUE(app.tree().doAction(*sync, kPress));
    EXPECT_TRUE(listener.waitFor(sync->path, u"checked"_s, wasOn ? 0 : 1))
        << listener.heardText().toStdString();
    EXPECT_TRUE(app.screenshot().copy(*window).save(screenshotDir() +
                                                    u"/app_a11y_settings_security_light.png"_s));

    app.stop();
    expectNoEscapedErrors(app.stderrText());
}

} // namespace
} // namespace tessivo::test

#include "app_accessibility_test.moc"
