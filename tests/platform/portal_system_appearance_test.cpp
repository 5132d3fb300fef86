// The desktop portal's appearance against a fake portal on a private bus.
// The appearance waits for the portal's first answer without running the
// loop, so it runs in a child copy of the test while this process's loop
// serves the fake portal.
#include "platform/linux/portal_system_appearance.h"

#include "support/child_test_run.h"
#include "support/fake_desktop_portal.h"
#include "support/private_dbus_bus.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

constexpr char kRole[] = "TESSIVO_PORTAL_CHILD";
constexpr char kFollowRole[] = "TESSIVO_PORTAL_FOLLOW_CHILD";

struct PortalCase {
    const char* name;
    bool portal;
    uint scheme;
    int answerDelayMs;
    int firstAnswerMs; // how long the appearance waits for it
    bool darkAtStart;  // right after construction, before any event
    int changes;       // change notices after construction
};

const PortalCase kCases[] = {
    {"dark, answered at once", true, 1, 0, 1000, true, 0},
    {"dark, answered late but within the wait", true, 1, 150, 1500, true, 0},
    {"light", true, 0, 0, 1000, false, 0},
    {"prefers light", true, 2, 0, 1000, false, 0},
    {"dark, answered after the wait: followed then", true, 1, 700, 100, false, 1},
    {"no portal", false, 1, 0, 1000, false, 0},
};

// In the child: the appearance as the app builds it at start.
void runChild(const PortalCase& c, const QString& address)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"portal-test-client"_s);
    ASSERT_TRUE(bus.isConnected());
    {
        PortalSystemAppearance appearance(bus, std::chrono::milliseconds(c.firstAnswerMs));
        EXPECT_EQ(appearance.isDark(), c.darkAtStart);
        QSignalSpy changes(&appearance, &SystemAppearance::changed);
        // Past the fake's answer (and a second read it answers as late).
        QTest::qWait(c.answerDelayMs * 2 + 300);
        EXPECT_EQ(changes.count(), c.changes);
        EXPECT_EQ(appearance.isDark(), c.scheme == 1 && c.portal);
    }
    QDBusConnection::disconnectFromBus(u"portal-test-client"_s);
}

} // namespace

TEST(PortalSystemAppearance, FirstAnswerIsThereBeforeTheFirstFrame)
{
    const QString childCase = childTestRole(QString::fromLatin1(kRole));
    if (!childCase.isEmpty()) {
        runChild(kCases[childCase.toInt()], qEnvironmentVariable("TESSIVO_PORTAL_BUS"));
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrivateDbusBus bus(dir.path(), QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    for (int i = 0; i < int(std::size(kCases)); ++i) {
        const PortalCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeDesktopPortal> portal;
        if (c.portal) {
            portal = std::make_unique<FakeDesktopPortal>(bus.address());
            ASSERT_TRUE(portal->isRegistered());
            portal->scheme = c.scheme;
            portal->answerDelayMs = c.answerDelayMs;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TESSIVO_PORTAL_BUS"_s, bus.address());
        const ChildTestResult run =
            runCurrentTestInChild(env, QString::fromLatin1(kRole), QString::number(i));
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
}

// In a fresh copy of the test, as the app is at its start: a type that an
// earlier test happened to use would hide a change hook QtDBus refused.
TEST(PortalSystemAppearance, FollowsTheDesktopsChanges)
{
    if (childTestRole(QString::fromLatin1(kFollowRole)).isEmpty()) {
        const ChildTestResult run = runCurrentTestInChild(QProcessEnvironment::systemEnvironment(),
                                                          QString::fromLatin1(kFollowRole), u"1"_s);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrivateDbusBus bus(dir.path(), QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeDesktopPortal portal(bus.address());
    ASSERT_TRUE(portal.isRegistered());
    portal.scheme = 1;
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), u"portal-follow"_s);
        // In one process the fake answers only once the loop runs again:
        // the first wait runs out, and the late answer still counts.
        PortalSystemAppearance appearance(client, std::chrono::milliseconds(50));
        EXPECT_FALSE(appearance.isDark());
        EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 3000));
        EXPECT_EQ(portal.reads(), 2);

        QSignalSpy changes(&appearance, &SystemAppearance::changed);
        portal.setScheme(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }, 3000));
        portal.setScheme(1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 3000));
        EXPECT_EQ(changes.count(), 2);
    }
    QDBusConnection::disconnectFromBus(u"portal-follow"_s);
}
