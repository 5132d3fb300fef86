// The settings page's launch-at-login tile over the runner's XDG autostart
// handler, with a private config folder.
#include "linux/login_item_handler.h"

#include "platform/method_channel.h"
#include "services/login_item_service.h"
#include "ui/ts_label.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "utils/platform_capabilities.h"
#include "widgets/launch_at_login_tile.h"

#include "support/viewer_rig.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

/// Points XDG_CONFIG_HOME at `path` while it lives.
class ConfigHome {
public:
    // Records whether XDG_CONFIG_HOME was set, and its old value, before overriding it. The
    // destructor needs both because qgetenv returns an empty array for an unset variable and for
    // an empty one alike.
    explicit ConfigHome(const QString& path)
        : m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", path.toUtf8());
    }
    // Puts back the old value, even an empty one, when the variable was set before; otherwise
    // unsets it, so later tests see the environment as it was.
    ~ConfigHome()
    {
        if (m_had) {
            qputenv("XDG_CONFIG_HOME", m_old);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    // Copying is deleted so exactly one object restores the variable; a copy would restore it a
    // second time, after the other copy's owner may have changed it again.
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

TEST(LaunchAtLoginTileOnLinux, SwitchWritesAndRemovesTheAutostartEntry)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Declared before the registry, handler and service, so the variable points at the temporary
    // folder before any of them exist and stays set until after they are all destroyed; the entry
    // path below is the autostart folder under it.
    const ConfigHome home(config.path());
    const QString entry = config.filePath(u"autostart/tessivo.desktop"_s);

    // The registry outlives the handler, which removes itself from it.
    MethodChannelRegistry registry;
    // The handler is installed into the registry, and the channel named channels::loginItem
    // reaches it through that same registry; the service talks only to the channel.
    native::LoginItemHandler handler;
    handler.install(registry);
    NativeMethodChannel channel(channels::loginItem, registry);
    LoginItemService service(channel, PlatformCapabilities(TargetPlatform::Linux));
    ViewerRig rig;
    rig.window.resize(600, 200);
    rig.window.show();

    // A tile loads once; it is ready when its switch reacts.
    const auto loaded = [&] {
        // Each call builds a fresh tile parented to the window, which owns and deletes it; earlier
        // tiles stay alive, so a reload means a new tile and not a refresh.
        auto* tile = new LaunchAtLoginTile(service, &rig.window);
        tile->show();
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void, and this lambda returns the tile.
        EXPECT_TRUE(QTest::qWaitFor([tile] { return tile->toggle()->isEnabled(); }, 5000));
        return tile;
    };
    const auto flip = [](LaunchAtLoginTile* tile) {
        const bool was = tile->toggle()->isChecked();
        QTest::mouseClick(tile->toggle(), Qt::LeftButton);
        // Done only when the switch is enabled again and its checked state differs from before, so
        // the wait covers the round trip through the channel and not just the click.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return tile->toggle()->isEnabled() && tile->toggle()->isChecked() != was; },
            5000));
    };

    LaunchAtLoginTile* tile = loaded();
    EXPECT_FALSE(tile->toggle()->isChecked());
    EXPECT_EQ(tile->tile()->subtitleLabel()->text(), u"重启后自动上线，保持可被远程控制"_s);
    EXPECT_TRUE(tile->settingsButton()->isHidden()) << "no approval step on Linux";
    EXPECT_FALSE(QFile::exists(entry));

    flip(tile);
    ASSERT_TRUE(QFileInfo(entry).isFile());
    QFile written(entry);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The Exec value is computed by the same static function the handler uses. The match needs the
    // leading and trailing newlines, so the value must fill a whole line rather than sit inside
    // another key.
    const QString exec =
        native::LoginItemHandler::execValue(QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(u"\nExec="_s + exec + u"\n"_s));

    // A new tile (the next visit of the section) reads the entry back.
    LaunchAtLoginTile* again = loaded();
    EXPECT_TRUE(again->toggle()->isChecked());
    flip(again);
    EXPECT_FALSE(QFile::exists(entry));
    // A third tile, built after switching off, must read the missing entry as off.
    EXPECT_FALSE(loaded()->toggle()->isChecked());
    // Any snack text means the tile reported an error; the texts are joined into the failure
    // message.
    EXPECT_TRUE(rig.snackTexts.isEmpty()) << rig.snackTexts.join(u" | "_s).toStdString();
}

} // namespace
} // namespace tessivo::test
