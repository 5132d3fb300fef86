// The settings page over the real settings store (bridge over the fake
// preferences and secure store), the host holder of the host fixture and a
// fake login-item channel.
#include "screens/settings_screen.h"

#include "providers/app_update_provider.h"
#include "providers/desktop_host_provider_fixture.h"
#include "providers/settings_provider.h"
#include "services/bridge_keys.h"
#include "services/login_item_service.h"
#include "ui/app_theme.h"
#include "ui/ts_card.h"
#include "ui/ts_dialog.h"
#include "ui/ts_group.h"
#include "ui/ts_label.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "widgets/desktop_host_card.h"
#include "widgets/launch_at_login_controller.h"
#include "widgets/launch_at_login_tile.h"
#include "widgets/settings_sections.h"
#include "widgets/settings_sections_theme.h"
#include "widgets/update_card.h"

#include "support/fake_method_channel.h"
#include "support/fake_update_service.h"
#include "support/viewer_rig.h"

#include "screens/accessible_names.h"
#include "screens/settings_page_probe.h"
#include "screens/keep_place.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Builds the map the fake login-item channel returns for its status and set methods, under the
// keys supported, enabled and requiresApproval.
QVariantMap loginState(bool supported, bool enabled, bool approval)
{
    return {{u"supported"_s, supported}, {u"enabled"_s, enabled}, {u"requiresApproval"_s, approval}};
}

TEST(SettingsRules, SectionsVersionAndTrustedSubtitle)
{
    // Each row pairs a route id with the section shown and its switcher index; an unknown or empty
    // id falls back to general at index 0.
    const struct {
        QString id;
        QString shown;
        int segment;
    } sections[] = {{u"general"_s, u"general"_s, 0}, {u"security"_s, u"security"_s, 1},
                    {u"network"_s, u"network"_s, 2}, {u"about"_s, u"about"_s, 3},
                    {u"bogus"_s, u"general"_s, 0},   {QString(), u"general"_s, 0}};
    for (const auto& c : sections) {
        EXPECT_EQ(settingsShownSection(c.id), c.shown) << c.id.toStdString();
        EXPECT_EQ(settingsSectionIndex(c.id), c.segment) << c.id.toStdString();
    }
    // Opened on general, about chosen: only a changed route section counts.
    EXPECT_EQ(settingsSectionAfterRoute(u"about"_s, u"general"_s, u"security"_s), u"security"_s);
    // The route is unchanged (general to general), so the section chosen by hand, about, stays.
    EXPECT_EQ(settingsSectionAfterRoute(u"about"_s, u"general"_s, u"general"_s), u"about"_s);

    // A build number is added in parentheses; without a build only the version shows; without a
    // version a fixed fallback text shows.
    EXPECT_EQ(settingsVersionText(u"1.2.3"_s, 45), u"1.2.3 (45)"_s);
    EXPECT_EQ(settingsVersionText(u"1.2.3"_s, std::nullopt), u"1.2.3"_s);
    EXPECT_EQ(settingsVersionText(std::nullopt, std::nullopt), u"版本信息暂不可用"_s);

    // The subtitle joins the OS and the last-used time with " · " and drops the seconds, as the
    // expected text shows.
    TrustedPeer peer{u"111"_s, u"Studio"_s, u"macOS 14"_s,
                     QDateTime(QDate(2024, 3, 5), QTime(9, 7, 59))};
    EXPECT_EQ(trustedPeerSubtitle(peer), u"macOS 14 · 2024-03-05 09:07"_s);
}

// Pure mapping from the login-item state, busy flag and unavailable flag to the tile's view; no
// widgets are built.
TEST(LaunchAtLoginRules, ViewAndFailureTexts)
{
    const QString unreadable = u"暂时无法读取，可在系统设置中修改"_s;
    const QString approval = u"需要在系统设置的「登录项」中允许Tessivo"_s;
    const QString normal = u"重启后自动上线，保持可被远程控制"_s;
    const struct {
        const char* name;
        std::optional<LoginItemState> state;
        bool busy;
        bool unavailable;
        // The four view values line up with what LaunchAtLoginTileForms checks on the tile:
        // subtitle text, toggle checked, toggle enabled and settings button shown.
        LaunchAtLoginView view;
    } cases[] = {
        {"unreadable", std::nullopt, false, true, {unreadable, false, false, true}},
        {"approval, enabled false", LoginItemState{true, false, true}, false, false,
         {approval, true, true, true}},
        {"enabled", LoginItemState{true, true, false}, false, false, {normal, true, true, false}},
        {"off", LoginItemState{true, false, false}, false, false, {normal, false, true, false}},
        {"not supported", LoginItemState{false, false, false}, false, false,
         {normal, false, false, false}},
        {"busy", LoginItemState{true, true, false}, true, false, {normal, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launchAtLoginView(c.state, c.busy, c.unavailable), c.view);
    }
    // A PlatformException with a message passes that message through; one without gets the
    // login-item text; any other exception gets the broader fallback.
    EXPECT_EQ(launchAtLoginFailureText(std::make_exception_ptr(PlatformException(u"x"_s, u"拒绝"_s))),
              u"拒绝"_s);
    EXPECT_EQ(launchAtLoginFailureText(std::make_exception_ptr(PlatformException(u"x"_s))),
              u"无法更改登录项"_s);
    EXPECT_EQ(launchAtLoginFailureText(std::make_exception_ptr(std::runtime_error("boom"))),
              u"无法更改开机启动，请在系统设置中修改"_s);
}

// The cases set the precedence of the status line: off wins over everything, then missing screen
// recording (warning), then being watched, then standing by when registered, and otherwise
// connecting (warning).
TEST(HostCardRules, StatusMessagesAndDiagnostics)
{
    const struct {
        bool on, granted, watching, registered;
        HostStatusLine line;
    } cases[] = {
        {false, false, true, true, {u"已关闭，其他设备无法连接这台 Mac"_s, TsTone::neutral}},
        {true, false, true, true, {u"需要屏幕录制权限"_s, TsTone::warning}},
        {true, true, true, true, {u"正在被观看"_s, TsTone::online}},
        {true, true, false, true, {u"待命中，有人连接时才会共享屏幕"_s, TsTone::online}},
        {true, true, false, false, {u"正在连接服务器…"_s, TsTone::warning}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostStatusLine(c.on, c.granted, c.watching, c.registered,
                                 PlatformCapabilities(TargetPlatform::MacOS)),
                  c.line)
            << c.line.text.toStdString();
    }
    // On Linux the off text names the machine as a computer rather than a Mac.
    EXPECT_EQ(hostStatusLine(false, true, false, false, PlatformCapabilities(TargetPlatform::Linux)).text,
              u"已关闭，其他设备无法连接这台电脑"_s);
    // Two equal messages collapse into one line; the third argument shows only when the first two
    // are absent; empty strings count as absent.
    EXPECT_EQ(hostMessageLines(u"坏了"_s, u"坏了"_s, u"中继"_s), QStringList{u"坏了"_s});
    EXPECT_EQ(hostMessageLines(std::nullopt, std::nullopt, u"中继"_s), QStringList{u"中继"_s});
    EXPECT_EQ(hostMessageLines(u"注册"_s, u"错误"_s, u"中继"_s),
              (QStringList{u"注册"_s, u"错误"_s}));
    EXPECT_EQ(hostMessageLines(u""_s, u""_s, std::nullopt), QStringList());

    // With only the server set, every other row shows its placeholder and the attempts show as
    // zero.
    HostDiagnostics empty;
    empty.server = u"host:1"_s;
    const QList<QPair<QString, QString>> defaults{{u"本机设备码"_s, u"-"_s},
                                                  {u"服务注册"_s, u"未注册"_s},
                                                  {u"上次注册"_s, u"-"_s},
                                                  {u"注册重试"_s, u"0 次"_s},
                                                  {u"服务器"_s, u"host:1"_s}};
    EXPECT_EQ(hostDiagnosticsRows(empty), defaults);
    HostDiagnostics full = empty;
    full.deviceId = u"123456789"_s;
    full.registered = true;
    full.lastRegisteredAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
    full.attempts = 2;
    full.endpoint = u"http://10.0.0.2:9000"_s;
    // An endpoint adds a sixth row, and the last registration time is shown with seconds.
    const auto rows = hostDiagnosticsRows(full);
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[2].second, u"2024-01-02 03:04:05"_s);
    EXPECT_EQ(rows[5], qMakePair(u"局域网直连"_s, u"http://10.0.0.2:9000"_s));
}

// Fixture over DesktopHostFixture, which supplies the bridge, prefs, secure store, host holder,
// relay, platform channel and clock; settings, holder and update providers are installed into the
// rig's context for the page.
class SettingsPage : public DesktopHostFixture {
protected:
    ViewerRig rig;
    FakeMethodChannel loginChannel{channels::loginItem};
    std::unique_ptr<LoginItemService> loginItems;
    std::unique_ptr<SettingsProvider> settings;
    QTemporaryDir cacheDir;
    std::unique_ptr<AppUpdateProvider> updates;
    QPointer<SettingsScreen> page;

    void SetUp() override
    {
        // By default the login item reads as supported and off, and a set answers enabled.
        loginChannel.answer(u"status"_s, loginState(true, false, false));
        loginChannel.answer(u"set"_s, loginState(true, true, false));
        loginChannel.answer(u"openSettings"_s, QVariant());
        loginItems = std::make_unique<LoginItemService>(
            loginChannel, PlatformCapabilities(TargetPlatform::MacOS));
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        rig.context.installBorrowed(settings.get());
        rig.context.installBorrowed(holder.get());
        // The update provider uses a fake update service rooted in a temporary cache and a fixed
        // current version, and it is initialized before the page can read it.
        updates = std::make_unique<AppUpdateProvider>(
            std::make_unique<FakeUpdateService>(cacheDir.path(), u"127.0.0.1:9"_s),
            UpdateTarget{u"linux"_s, u"x64"_s}, clock, prefs,
            []() -> QCoro::Task<AppVersion> { co_return AppVersion::parse(u"1.0.0"_s); });
        runTask(updates->initialize());
        rig.context.installBorrowed(updates.get());
    }
    void TearDown() override { delete page; }

    // Settings are reloaded on each open so prefs written straight into the store by a test
    // (trusted lists, switches) are in the provider before the page is built.
    void open(const QString& section, int width = 1100,
              const PlatformCapabilities& platform = PlatformCapabilities(TargetPlatform::Linux))
    {
        runTask(settings->loadSettings());
        page = new SettingsScreen(section, &rig.window, platform, loginItems.get());
        rig.window.resize(width, 900);
        page->resize(rig.window.size());
        rig.window.show();
        page->show();
        settle();
    }

    // Peers get ids counted up from 100000001 in list order, so the same names always give the
    // same ids.
    void storeTrusted(const QString& key, const QStringList& names)
    {
        QList<TrustedPeer> peers;
        int i = 0;
        for (const QString& name : names) {
            peers << trustedPeer(++i, name);
        }
        storeTrusted(key, peers);
    }
    // Every peer gets the same OS and timestamp, so all rows show the same subtitle and only the
    // name and id tell them apart.
    static TrustedPeer trustedPeer(int i, const QString& name)
    {
        return {QString::number(100000000 + i), name, u"macOS"_s,
                QDateTime(QDate(2024, 5, 1), QTime(8, 30, 15))};
    }
    // Writes the list as the JSON array string the store keeps under the key, using each peer's
    // own last-used time.
    void storeTrusted(const QString& key, const QList<TrustedPeer>& peers)
    {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TrustedPeer& peer : peers) {
            list.push_back(peer.toJson(peer.lastUsedAt));
        }
        prefs.setString(key, QString::fromStdString(list.dump()));
    }

    template <typename T = TsTile> T* tile(const QString& title) const
    {
        return visibleTile<T>(page, title);
    }
    // Returns nullptr when no visible tile has that title.
    TsSwitch* switchOf(const QString& title) const
    {
        TsTile* t = tile(title);
        return t ? t->trailing() : nullptr;
    }
    // Only labels visible to the page count, so text from hidden sections or closed blocks is left
    // out.
    QStringList labels() const
    {
        settle();
        QStringList texts;
        for (TsLabel* label : page->findChildren<TsLabel*>()) {
            if (label->isVisibleTo(page)) {
                texts << label->text();
            }
        }
        return texts;
    }
    TsDialog* openDialog() const { return openDialogOf(page); }
    static void press(QDialog* dialog, const QString& text) { pressButton(dialog, text); }
    // Clicks left of the centre, at a third of the width and half the height, then settles.
    void tap(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 3, w->height() / 2));
        settle();
    }
};

// Covers route sections, the bogus fallback, a pick on the switcher and a later route change, then
// the about section's contents.
TEST_F(SettingsPage, SegmentsAndRouteSections)
{
    open(u"network"_s);
    EXPECT_EQ(page->shownSection(), u"network"_s);
    EXPECT_EQ(page->frame()->switcher()->currentIndex(), 2);
    EXPECT_NE(tile(u"信令服务器"_s), nullptr);

    page->setSection(u"bogus"_s);
    settle();
    EXPECT_EQ(page->shownSection(), u"general"_s);
    EXPECT_EQ(page->frame()->switcher()->currentIndex(), 0);

    page->frame()->switcher()->setCurrentIndex(3);
    settle();
    EXPECT_EQ(page->shownSection(), u"about"_s);
    page->setSection(u"security"_s);
    settle();
    EXPECT_EQ(page->shownSection(), u"security"_s);
    EXPECT_EQ(page->frame()->switcher()->currentIndex(), 1);

    // open replaces the pointer without deleting, so the old page is deleted first.
    delete page;
    open(u"general"_s);
    page->frame()->switcher()->setCurrentIndex(3);
    // The route is the one the page was opened with, so the about section picked on the switcher
    // stays.
    page->setSection(u"general"_s);
    settle();
    EXPECT_EQ(page->shownSection(), u"about"_s);
    ASSERT_NE(page->updateCard(), nullptr);
    EXPECT_TRUE(page->updateCard()->isVisibleTo(page));
    EXPECT_TRUE(labels().contains(page->versionText()));
    EXPECT_FALSE(page->versionText().isEmpty());
    auto* website = page->findChild<QLabel*>(u"website"_s);
    ASSERT_NE(website, nullptr);
    EXPECT_FALSE(website->text().isEmpty());
    EXPECT_TRUE(website->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The same row as the ones above it: a tile with its badge and title.
    auto* row = qobject_cast<TsTile*>(website->parentWidget());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleLabel()->text(), u"官网"_s);
    // At 1100 px there is no back button; the Screenshots test finds one at phone width.
    EXPECT_EQ(page->frame()->backButton(), nullptr);
}

TEST_F(SettingsPage, ThemeChoiceAndKeptTile)
{
    open(u"general"_s);
    SettingsThemeRow* row = page->findChild<SettingsThemeRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->choices()[0]->highlighted());
    LaunchAtLoginTile* launch = page->launchTile();
    ASSERT_NE(launch, nullptr);
    // Choice 0 starts highlighted; choice 2 sets the theme to dark.
    row->choices()[2]->click();
    settle();
    EXPECT_EQ(settings->theme(), u"dark"_s);
    EXPECT_TRUE(row->choices()[2]->highlighted());
    EXPECT_FALSE(row->choices()[0]->highlighted());
    // The settings notification rebuilt the page but kept the tile: one status read.
    EXPECT_EQ(page->launchTile(), launch);
    // Counts status calls over the whole test: only the first build of the tile read the channel.
    int reads = 0;
    for (const auto& call : loginChannel.calls()) {
        reads += call.method == u"status"_s;
    }
    EXPECT_EQ(reads, 1);
}

TEST_F(SettingsPage, SecuritySwitchesListsAndDialogs)
{
    // Two trusted peers and one incoming viewer, with remembering on, so both lists have rows.
    storeTrusted(bridge_keys::trustedPeers, {u"书房电脑"_s, u"Studio"_s});
    storeTrusted(bridge_keys::trustedIncomingViewers, {u"Phone"_s});
    prefs.setBool(bridge_keys::rememberTrustedPeers, true);
    open(u"security"_s);
    EXPECT_TRUE(labels().contains(u"书房电脑"_s));
    EXPECT_TRUE(labels().contains(u"macOS · 2024-05-01 08:30"_s));

    // Each switch reaches the store.
    const struct {
        QString title;
        std::function<bool()> value;
    } switches[] = {
        {u"自动同步剪贴板"_s, [this] { return settings->autoClipboardSync(); }},
        {u"断开后自动锁屏"_s, [this] { return settings->lockAfterDisconnect(); }},
        {u"无人值守模式"_s, [this] { return settings->unattendedMode(); }},
    };
    // Each switch is looked up again after settle so the check sees the widget now on the page,
    // and both the provider and the switch must show the flipped value.
    for (const auto& s : switches) {
        SCOPED_TRACE(s.title.toStdString());
        const bool before = s.value();
        TsSwitch* sw = switchOf(s.title);
        ASSERT_NE(sw, nullptr);
        sw->click();
        settle();
        EXPECT_EQ(s.value(), !before);
        EXPECT_EQ(switchOf(s.title)->isChecked(), !before);
    }

    // A row's delete acts at once, without asking.
    QList<QToolButton*> deletes;
    for (QToolButton* b : page->findChildren<QToolButton*>(u"removeTrusted"_s)) {
        if (b->isVisibleTo(page)) {
            deletes << b;
        }
    }
    // Three visible delete buttons: two peers plus one viewer; the first belongs to the first
    // stored peer.
    ASSERT_EQ(deletes.size(), 3);
    deletes.first()->click();
    // Removal is asynchronous, so the test waits for the provider's list to shrink to one.
    EXPECT_TRUE(QTest::qWaitFor([this] { return settings->trustedPeers().size() == 1; }, 2000));
    EXPECT_FALSE(labels().contains(u"书房电脑"_s));
    EXPECT_TRUE(labels().contains(u"Studio"_s));

    // Turning remembering off empties the trusted card; auto-accept off the viewers.
    switchOf(u"记住受信设备"_s)->click();
    EXPECT_TRUE(QTest::qWaitFor([this] { return labels().contains(u"暂无受信设备"_s); }, 2000));
    EXPECT_TRUE(labels().contains(u"暂无受信设备"_s));
    // Auto-accept starts in whatever state the store gives, so it is turned on first to make the
    // viewer visible, then off to see the empty viewer list.
    if (!settings->autoAccept()) {
        switchOf(u"自动接受连接"_s)->click();
        settle();
    }
    ASSERT_TRUE(settings->autoAccept());
    EXPECT_TRUE(labels().contains(u"Phone"_s));
    switchOf(u"自动接受连接"_s)->click();
    EXPECT_TRUE(QTest::qWaitFor([this] { return labels().contains(u"暂无受信查看端"_s); }, 2000));
    EXPECT_TRUE(labels().contains(u"暂无受信查看端"_s));

    // The password dialog: only spaces removes the password.
    runTask(settings->setPermanentPassword(u"secret1"_s));
    settle();
    EXPECT_EQ(tile(u"永久密码"_s)->subtitleLabel()->text(), u"已设置"_s);
    tap(tile(u"永久密码"_s));
    TsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), u"设置永久密码"_s);
    QLineEdit* field = dialog->findChild<QLineEdit*>();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(u"   "_s);
    press(dialog, u"保存"_s);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !settings->permanentPassword().has_value(); }, 2000));
    EXPECT_EQ(tile(u"永久密码"_s)->subtitleLabel()->text(), u"未设置"_s);

    // A keychain that does not answer: the failure is told, not dropped;
    // the dialog stays open with it.
    secure.setUnavailable(true);
    tap(tile(u"永久密码"_s));
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(u"newpass"_s);
    press(dialog, u"保存"_s);
    ASSERT_EQ(openDialog(), dialog);
    TsLabel* reason = dialog->findChild<TsLabel*>(u"saveFailure"_s);
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisible());
    // Only the start of the reason is fixed, so the check uses a prefix.
    EXPECT_TRUE(reason->text().startsWith(u"系统钥匙串不可用"_s)) << reason->text().toStdString();
    // The earlier removal still holds, since the failed save stored nothing.
    EXPECT_FALSE(settings->permanentPassword().has_value());
    press(dialog, u"取消"_s);
}

// Runs every state against every change, 3 × 4 = 12 rounds; each round builds a fresh page over
// six peers stored in both lists.
TEST_F(SettingsPage, TrustedListsKeepThePersonsPlace)
{
    // Rows of change: the same lists again, the worked row renamed, a peer
    // added above it, another peer removed; each in both lists at once.
    QList<TrustedPeer> base;
    for (int i = 1; i <= 6; ++i) {
        base << trustedPeer(i, u"电脑 %1"_s.arg(i));
    }
    // The row the person is working on is the fourth peer; renamed keeps its device id but changes
    // its name and OS.
    const TrustedPeer worked = base[3];
    const TrustedPeer renamed{worked.deviceId, u"改名的电脑"_s, u"Windows"_s, worked.lastUsedAt};
    struct Change {
        const char* name;
        QList<TrustedPeer> peers;
        QStringList gone;
    };
    QList<TrustedPeer> added = base;
    // added inserts a new peer at index 1, above the worked row; removed drops index 1, another
    // row above it.
    added.insert(1, trustedPeer(9, u"新电脑"_s));
    QList<TrustedPeer> removed = base;
    removed.removeAt(1);
    QList<TrustedPeer> changedRow = base;
    changedRow[3] = renamed;
    // gone names the rows expected to disappear: the old name of a renamed row and the removed
    // peer.
    const QList<Change> changes{
        {"unchanged", base, {}},
        {"the worked row changed", changedRow, {worked.hostname}},
        {"a row added above", added, {}},
        {"another row removed", removed, {base[1].hostname}},
    };
    // set puts the page into a state and returns a check that runs after the reload.
    struct State {
        const char* name;
        std::function<std::function<void()>(QScrollArea*, QWidget* row)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [](QScrollArea* scroll, QWidget*) { return keepsScrollHalfWay(scroll); }},
        {"focus on a row's delete button",
         [](QScrollArea*, QWidget* row) {
             return keepsFocus(row->findChild<QToolButton*>(u"removeTrusted"_s));
         }},
        {"the password dialog open",
         [this](QScrollArea*, QWidget*) -> std::function<void()> {
             tap(tile(u"永久密码"_s));
             QPointer<TsDialog> dialog = openDialog();
             EXPECT_TRUE(dialog);
             dialog->findChild<QLineEdit*>()->setText(u"typed"_s);
             // The dialog is captured as a QPointer, so ASSERT_TRUE fails if the reload deleted
             // it.
             return [dialog] {
                 ASSERT_TRUE(dialog);
                 EXPECT_TRUE(dialog->isVisible());
                 EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), u"typed"_s);
                 dialog->reject();
             };
         }},
    };
    // Keys each row as "list/name" across both containers, so the same name in both lists gives
    // two distinct entries.
    const auto shownRows = [this] {
        QHash<QString, QPointer<QWidget>> rows;
        for (const char* list : {"trustedPeers", "trustedViewers"}) {
            auto* box = page->findChild<QWidget*>(QString::fromLatin1(list));
            if (box == nullptr) {
                ADD_FAILURE() << "no " << list;
                continue;
            }
            for (auto [name, row] : itemsByName(box, u"trustedRow"_s).asKeyValueRange()) {
                rows.insert(QString::fromLatin1(list) + u'/' + name, row);
            }
        }
        return rows;
    };
    // Turns each gone name into its key in both lists.
    const auto prefixed = [](const QStringList& names) {
        QStringList out;
        for (const QString& name : names) {
            out << u"trustedPeers/"_s + name << u"trustedViewers/"_s + name;
        }
        return out;
    };
    // Remembering and auto-accept are on so that both lists show their rows.
    prefs.setBool(bridge_keys::rememberTrustedPeers, true);
    prefs.setBool(bridge_keys::autoAccept, true);
    for (const State& state : states) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            storeTrusted(bridge_keys::trustedPeers, base);
            storeTrusted(bridge_keys::trustedIncomingViewers, base);
            open(u"security"_s, 1100);
            // The height is cut to 480 so the lists overflow and scrolling matters; activation
            // lets focus land on widgets.
            rig.window.resize(1100, 480);
            page->resize(rig.window.size());
            activate(&rig.window);
            settle();
            QScrollArea* scroll = page->frame()->scrollArea();
            const auto before = shownRows();
            // 12 = 6 peers × 2 lists.
            ASSERT_EQ(before.size(), 12);
            QWidget* row = before.value(u"trustedPeers/"_s + worked.hostname);
            ASSERT_NE(row, nullptr);
            scroll->ensureWidgetVisible(row);
            const std::function<void()> check = state.set(scroll, row);

            // Both lists are rewritten and reloaded through the provider while the page stays
            // open, which is the update the rows must survive.
            storeTrusted(bridge_keys::trustedPeers, change.peers);
            storeTrusted(bridge_keys::trustedIncomingViewers, change.peers);
            runTask(settings->loadSettings());
            settle();
            check();
            const auto after = shownRows();
            expectSameItems(before, after, prefixed(change.gone));
            // For example, added has 7 peers, so 14 rows are expected.
            EXPECT_EQ(after.size(), change.peers.size() * 2);
            // Only the changedRow case contains renamed; that row must be the same widget, now
            // under its new name and subtitle.
            if (change.peers.contains(renamed)) {
                EXPECT_EQ(after.value(u"trustedPeers/"_s + renamed.hostname), row)
                    << "the changed row is updated where it is";
                EXPECT_TRUE(labels().contains(u"Windows · 2024-05-01 08:30"_s));
            }
            // The order follows the list, the clear row stays last.
            auto* group = page->findChild<QWidget*>(u"trustedPeers"_s)->findChild<TsGroup*>();
            ASSERT_NE(group, nullptr);
            QStringList order;
            for (QWidget* r : group->rows()) {
                order << r->accessibleName();
            }
            QStringList expected;
            for (const TrustedPeer& peer : change.peers) {
                expected << peer.hostname;
            }
            // Only the first rows are compared because the group ends with the clear row.
            EXPECT_EQ(order.mid(0, expected.size()), expected);
            EXPECT_EQ(group->rows().last()->objectName(), u"trustedClear"_s);
            // Deleted each round so the next open builds a fresh page.
            delete page;
        }
    }
}

TEST_F(SettingsPage, ServerDialogTrims)
{
    open(u"network"_s);
    tap(tile(u"信令服务器"_s));
    TsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), u"信令服务器"_s);
    QLineEdit* field = dialog->findChild<QLineEdit*>();
    // The field opens with the current server, and the spaces around " host:1 " are trimmed on
    // save.
    EXPECT_EQ(field->text(), settings->signalingServer());
    EXPECT_EQ(field->placeholderText(), u"host:port"_s);
    field->setText(u" host:1 "_s);
    press(dialog, u"保存"_s);
    EXPECT_TRUE(QTest::qWaitFor([this] { return settings->signalingServer() == u"host:1"_s; }, 2000));
    EXPECT_EQ(settings->signalingServer(), u"host:1"_s);
    EXPECT_EQ(tile(u"信令服务器"_s)->subtitleLabel()->text(), u"host:1"_s);

    tap(tile(u"中继服务器"_s));
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(u"  relay:2"_s);
    // Cancel stores nothing, even with a new value typed.
    press(dialog, u"取消"_s);
    EXPECT_NE(settings->relayServer(), u"relay:2"_s);
}

TEST_F(SettingsPage, LaunchAtLoginTileForms)
{
    // Approval pending with enabled false: on, the approval text, the settings button.
    loginChannel.answer(u"status"_s, loginState(true, false, true));
    open(u"general"_s);
    LaunchAtLoginTile* launch = page->launchTile();
    EXPECT_TRUE(launch->toggle()->isChecked());
    EXPECT_EQ(launch->tile()->subtitleLabel()->text(), u"需要在系统设置的「登录项」中允许Tessivo"_s);
    ASSERT_TRUE(launch->settingsButton()->isVisibleTo(page));
    launch->settingsButton()->click();
    settle();
    EXPECT_EQ(loginChannel.calls().last().method, u"openSettings"_s);

    // A delayed change: a second tap sends nothing.
    loginChannel.answer(u"status"_s, loginState(true, false, false));
    loginChannel.answer(u"set"_s, loginState(true, true, false), std::chrono::milliseconds(200));
    auto* fresh = new LaunchAtLoginTile(*loginItems, page);
    settle();
    fresh->toggle()->click();
    settle();
    // While the set is pending the toggle is disabled, so the second click sends nothing; one set
    // in total, since no set was sent before this point.
    EXPECT_FALSE(fresh->toggle()->isEnabled());
    fresh->toggle()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fresh->toggle()->isEnabled(); }, 2000));
    int sets = 0;
    for (const auto& call : loginChannel.calls()) {
        sets += call.method == u"set"_s;
    }
    EXPECT_EQ(sets, 1);
    EXPECT_TRUE(fresh->toggle()->isChecked());

    // Each refused change shows its text and the switch returns.
    const struct {
        std::exception_ptr error;
        QString text;
    } refusals[] = {
        {std::make_exception_ptr(PlatformException(u"denied"_s, u"系统拒绝"_s)), u"系统拒绝"_s},
        {std::make_exception_ptr(PlatformException(u"denied"_s)), u"无法更改登录项"_s},
        {std::make_exception_ptr(std::runtime_error("gone")),
         u"无法更改开机启动，请在系统设置中修改"_s},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text.toStdString());
        // Clears snacks left from earlier steps so only this refusal's text is compared.
        rig.takeSnacks();
        loginChannel.fail(u"set"_s, r.error);
        auto* refused = new LaunchAtLoginTile(*loginItems, page);
        settle();
        refused->toggle()->click();
        settle();
        EXPECT_FALSE(refused->toggle()->isChecked());
        EXPECT_TRUE(refused->toggle()->isEnabled());
        EXPECT_EQ(rig.takeSnacks(), QStringList{r.text});
    }

    // Not supported: disabled. Unreadable: its text, disabled, the button.
    loginChannel.answer(u"status"_s, loginState(false, false, false));
    auto* unsupported = new LaunchAtLoginTile(*loginItems, page);
    settle();
    EXPECT_FALSE(unsupported->toggle()->isEnabled());
    loginChannel.failWith(u"status"_s, u"broken"_s, u"读不到"_s);
    auto* unreadable = new LaunchAtLoginTile(*loginItems, page);
    settle();
    EXPECT_EQ(unreadable->tile()->subtitleLabel()->text(), u"暂时无法读取，可在系统设置中修改"_s);
    EXPECT_FALSE(unreadable->toggle()->isEnabled());
    EXPECT_FALSE(unreadable->settingsButton()->isHidden());
}

// For each platform, the launch tile's title and the toggle's accessible name match, and the host
// card's off status and screen-recording text name the machine.
TEST_F(SettingsPage, TheRunningMachineIsNamedByItsPlatform)
{
    const struct {
        TargetPlatform platform;
        QString tile, off, screenRecording;
    } cases[] = {
        {TargetPlatform::MacOS, u"登录 Mac 后自动打开Tessivo"_s, u"已关闭，其他设备无法连接这台 Mac"_s,
         u"让对方看到这台 Mac 的画面"_s},
        {TargetPlatform::Linux, u"登录电脑后自动打开Tessivo"_s, u"已关闭，其他设备无法连接这台电脑"_s,
         u"让对方看到这台电脑的画面"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.platform));
        // open replaces the pointer without deleting, so the previous platform's page is deleted
        // first.
        delete page;
        open(u"general"_s, 1100, PlatformCapabilities(c.platform));
        EXPECT_EQ(page->launchTile()->tile()->titleLabel()->text(), c.tile);
        EXPECT_EQ(page->launchTile()->toggle()->accessibleName(), c.tile);
        ASSERT_NE(page->hostCard(), nullptr);
        EXPECT_EQ(page->hostCard()->statusLabel()->text(), c.off);
        QStringList texts;
        for (TsLabel* label : page->hostCard()->findChildren<TsLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(c.screenRecording)) << texts.join(u" | "_s).toStdString();
    }
}

TEST_F(SettingsPage, HostingCardFollowsTheHolder)
{
    open(u"general"_s, 1100, PlatformCapabilities(TargetPlatform::MacOS));
    DesktopHostCard* card = page->hostCard();
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(holder->hostingEnabled());
    // Each helper settles first so the card has applied the holder's latest change before it is
    // read.
    const auto status = [&] {
        settle();
        return card->statusLabel()->text();
    };
    const auto shown = [&](const QString& name) {
        settle();
        QStringList texts;
        for (QLabel* l : card->findChildren<QLabel*>(name)) {
            if (l->isVisibleTo(card)) {
                texts << l->text();
            }
        }
        return texts;
    };
    // Finds a visible value label by its accessible name; nullopt while the diagnostics block is
    // collapsed.
    const auto diagnostic = [&](const QString& label) -> std::optional<QString> {
        settle();
        for (QLabel* l : card->findChildren<QLabel*>()) {
            if (l->isVisibleTo(card) && l->accessibleName() == label) {
                return l->text();
            }
        }
        return std::nullopt;
    };
    // Waits until hosting is in the wanted state and the holder is no longer busy.
    const auto idle = [&](bool on) {
        return waitUntil([&] { return holder->hostingEnabled() == on && !holder->busy(); });
    };
    const QString off = u"已关闭，其他设备无法连接这台 Mac"_s;
    const QString noToken = u"共享服务注册失败：服务端未返回 host_token"_s;
    // The status line is in its tone's colour; off (neutral) is secondary text.
    const auto statusColor = [&] { return card->statusLabel()->currentColor(); };
    EXPECT_EQ(status(), off);
    EXPECT_EQ(statusColor(), TsPalette::of(card).textSecondary);

    // A relay answering without a token: still connecting, the failure once.
    relay->script(QString::fromLatin1(kRegister), 200, "");
    card->hostingSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return holder->registrationError() == noToken && !holder->busy(); }));
    EXPECT_EQ(status(), u"正在连接服务器…"_s);
    EXPECT_EQ(statusColor(), TsPalette::of(card).warning);
    EXPECT_EQ(shown(u"hostMessage"_s), QStringList{noToken});

    // The next round hands out a token: standing by, the failure gone.
    relay->clearScript(QString::fromLatin1(kRegister));
    clock.advance(10'000);
    ASSERT_TRUE(waitUntil([&] { return holder->hostRegistered() && !holder->registrationError(); }));
    EXPECT_EQ(status(), u"待命中，有人连接时才会共享屏幕"_s);
    EXPECT_EQ(statusColor(), TsPalette::of(card).online);
    EXPECT_TRUE(shown(u"hostMessage"_s).isEmpty());
    // A demand poll that changes nothing shown keeps the card as it is, so a
    // press in progress or a selected value survives it.
    const QPointer<TsSwitch> kept = card->hostingSwitch();
    QSignalSpy notified(holder.get(), &DesktopHostProvider::changed);
    // Moves the fake clock until the holder has emitted changed at least once.
    ASSERT_TRUE(advanceUntil([&] { return notified.count() > 0; }, 1000, 3000));
    EXPECT_EQ(status(), u"待命中，有人连接时才会共享屏幕"_s);
    EXPECT_EQ(card->hostingSwitch(), kept.data());

    // A relay viewer's demand: being watched.
    relay->setDemand(1, 1, 10'000);
    ASSERT_TRUE(advanceUntil([&] { return holder->captureRunning(); }, 1000, 3000));
    EXPECT_EQ(status(), u"正在被观看"_s);
    relay->setDemand(1, 0, 0);
    ASSERT_TRUE(advanceUntil([&] { return !holder->captureRunning(); }, 1000, 3000));

    // The diagnostics name the LAN relay's endpoint.
    EXPECT_FALSE(card->diagnosticsOpen());
    EXPECT_EQ(diagnostic(u"本机设备码"_s), std::nullopt) << "collapsed at first";
    card->diagnosticsToggle()->click();
    settle();
    ASSERT_TRUE(card->diagnosticsOpen());
    ASSERT_TRUE(holder->endpoint().has_value());
    EXPECT_EQ(diagnostic(u"局域网直连"_s), holder->endpoint());
    EXPECT_EQ(diagnostic(u"服务注册"_s), u"已注册"_s);
    EXPECT_EQ(diagnostic(u"服务器"_s), settings->signalingServer());

    // Restarting unregisters the token and registers again.
    const QString first = relay->tokensIssued().value(0);
    const qsizetype registrations = relay->registrations().size();
    // Keeps the last visible button with that text.
    QPushButton* restart = nullptr;
    for (QPushButton* b : card->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(card) && b->text() == u"重启共享服务"_s) {
            restart = b;
        }
    }
    ASSERT_NE(restart, nullptr);
    restart->click();
    // A restart means exactly one more registration and one unregistration that carries the first
    // token.
    ASSERT_TRUE(waitUntil([&] {
        return relay->registrations().size() == registrations + 1 && holder->hostRegistered() &&
               !holder->busy();
    }));
    ASSERT_EQ(relay->unregistrations().size(), 1);
    EXPECT_EQ(relay->unregistrations().at(0).value("host_token", std::string()),
              first.toStdString());
    EXPECT_EQ(status(), u"待命中，有人连接时才会共享屏幕"_s);

    // Switching off reads so, and the relay sees the unregistration.
    card->hostingSwitch()->click();
    ASSERT_TRUE(idle(false));
    EXPECT_EQ(status(), off);
    // Switching off adds the second unregistration, after the restart's.
    EXPECT_EQ(relay->unregistrations().size(), 2);
    EXPECT_FALSE(card->hostingSwitch()->isChecked());

    // No screen recording: the warning, and "去授权" reaches the channel.
    channel.answer(u"getPermissionState"_s,
                   QVariantMap{{u"screenRecordingGranted"_s, false},
                               {u"accessibilityGranted"_s, true}});
    channel.answer(u"openScreenRecordingSettings"_s, QVariant());
    card->hostingSwitch()->click();
    ASSERT_TRUE(idle(true));
    EXPECT_EQ(status(), u"需要屏幕录制权限"_s);
    auto* grant = card->findChild<QPushButton*>(u"grantScreenRecording"_s);
    ASSERT_NE(grant, nullptr);
    EXPECT_EQ(grant->text(), u"去授权"_s);
    EXPECT_FALSE(card->findChild<QPushButton*>(u"grantAccessibility"_s)->isVisibleTo(card));
    grant->click();
    EXPECT_TRUE(waitUntil([&] { return callsOf("openScreenRecordingSettings") == 1; }));
}

// The card updates in place: the focused switch, the diagnostics button and a selected value must
// be the same widgets, with focus and selection kept.
TEST_F(SettingsPage, HostingCardKeepsFocusAndASelectedValueThroughItsUpdates)
{
    open(u"general"_s, 1100, PlatformCapabilities(TargetPlatform::MacOS));
    activate(&rig.window);
    DesktopHostCard* card = page->hostCard();
    ASSERT_NE(card, nullptr);
    const QPointer<TsSwitch> hosting = card->hostingSwitch();
    const QPointer<QPushButton> toggle = card->diagnosticsToggle();
    const auto value = [&](const QString& label) -> QLabel* {
        for (QLabel* l : card->findChildren<QLabel*>()) {
            if (l->isVisibleTo(card) && l->accessibleName() == label) {
                return l;
            }
        }
        return nullptr;
    };

    // Space on the switch: it turns busy (disabled) and back, focus stays.
    hosting->setFocus(Qt::TabFocusReason);
    // Space turns hosting on; after registration the same switch object must still have focus.
    QTest::keyClick(hosting, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return holder->hostRegistered() && !holder->busy(); }));
    settle();
    EXPECT_EQ(card->hostingSwitch(), hosting.data());
    EXPECT_EQ(QApplication::focusWidget(), hosting.data());

    // Space on "诊断信息" opens the block under the same, focused button.
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    settle();
    ASSERT_TRUE(card->diagnosticsOpen());
    EXPECT_EQ(card->diagnosticsToggle(), toggle.data());
    EXPECT_EQ(QApplication::focusWidget(), toggle.data());

    // The device code selected for copying, then the next re-registration
    // changes "上次注册": the code keeps its focus and its selection.
    QLabel* lastRegistered = value(u"上次注册"_s);
    ASSERT_NE(lastRegistered, nullptr);
    const QString before = lastRegistered->text();
    const QPointer<QLabel> code = value(u"本机设备码"_s);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(code->text(), u"-"_s);
    code->setFocus(Qt::TabFocusReason);
    // Selects the whole device code, as a person copying it would.
    code->setSelection(0, int(code->text().size()));
    ASSERT_EQ(code->selectedText(), code->text());
    const std::optional<QDateTime> registeredAt = holder->lastRegisteredAt();
    // Steps the clock for up to 12 s until a re-registration changes the last-registered time,
    // which changes a value in the same block.
    ASSERT_TRUE(advanceUntil([&] { return holder->lastRegisteredAt() != registeredAt; }, 1000,
                             12'000));
    settle();
    ASSERT_NE(value(u"上次注册"_s), nullptr);
    EXPECT_NE(value(u"上次注册"_s)->text(), before);
    ASSERT_TRUE(code);
    EXPECT_EQ(value(u"本机设备码"_s), code.data());
    EXPECT_EQ(QApplication::focusWidget(), code.data());
    EXPECT_EQ(code->selectedText(), code->text());
}

TEST_F(SettingsPage, AScreenReaderReadsTheHostingStatePermissionsAndSections)
{
    // Screen recording granted and accessibility not, so both the granted and the not-granted
    // permission texts appear.
    channel.answer(u"getPermissionState"_s, QVariantMap{{u"screenRecordingGranted"_s, true},
                                                         {u"accessibilityGranted"_s, false}});
    open(u"general"_s, 1100, PlatformCapabilities(TargetPlatform::MacOS));
    DesktopHostCard* card = page->hostCard();
    ASSERT_NE(card, nullptr);
    card->hostingSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return holder->hostRegistered() && !holder->busy(); }));
    settle();
    expectReadable(card, {u"待命中，有人连接时才会共享屏幕"_s, u"已授权"_s, u"未授权"_s});
    expectReadable(page, {u"重启后自动上线，保持可被远程控制"_s});

    // Emitting the section widget's signal switches to security, where the unset password and both
    // empty lists must be exposed.
    Q_EMIT page->findChild<SettingsSections*>()->selectRequested(u"security"_s);
    settle();
    expectReadable(page, {u"未设置"_s, u"暂无受信设备"_s, u"暂无受信查看端"_s});
}

// Saves screenshots for each width, theme and section, and checks that each one was really
// painted.
TEST_F(SettingsPage, Screenshots)
{
    storeTrusted(bridge_keys::trustedPeers, {u"书房电脑"_s, u"Studio"_s});
    storeTrusted(bridge_keys::trustedIncomingViewers, {u"Phone"_s});
    prefs.setBool(bridge_keys::rememberTrustedPeers, true);
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (int width : {1100, 390}) {
        // 390 px counts as a phone and is built for iOS; a phone page has a back button that leads
        // to /me.
        const bool phone = width < 720;
        open(u"general"_s, width,
             PlatformCapabilities(phone ? TargetPlatform::IOS : TargetPlatform::Linux));
        if (phone) {
            ASSERT_NE(page->frame()->backButton(), nullptr);
            page->frame()->backButton()->click();
            EXPECT_EQ(rig.navigator.location(), u"/me"_s);
        }
        // Diagnostics are opened so the general screenshots include them.
        page->hostCard()->diagnosticsToggle()->click();
        settle();
        for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
            const QString theme = look.dark ? u"dark"_s : u"light"_s;
            // The theme is applied to the application and to the window before grabbing.
            look.applyTo(*qApp);
            look.applyTo(&rig.window);
            for (const QString& section :
                 {u"general"_s, u"security"_s, u"network"_s, u"about"_s}) {
                page->frame()->switcher()->setCurrentIndex(settingsSectionIndex(section));
                settle();
                const QImage shot = rig.window.grab().toImage();
                ASSERT_TRUE(shot.save(dir + u"/settings_%1_%2_%3.png"_s.arg(
                                                section, phone ? u"phone"_s : u"desktop"_s, theme)));
                // A card's fill shows the page was painted.
                TsCard* card = page->frame()->body()->findChild<TsCard*>();
                ASSERT_NE(card, nullptr);
                // A point 6 px inside the first card's right edge and 8 px down must have the card
                // colour of the applied theme.
                const QPoint inCard = card->mapTo(&rig.window, QPoint(card->width() - 6, 8));
                EXPECT_EQ(shot.pixelColor(inCard).rgb(), look.palette.card.rgb())
                    << section.toStdString() << theme.toStdString();
                if (section == u"about"_s) {
                    // The shown one: a replaced section may still wait for deletion.
                    int shown = 0;
                    // Only visible website labels are counted, since a replaced section can still
                    // exist while it waits for deletion; exactly one must be shown, in the
                    // secondary text colour.
                    for (QLabel* website : page->findChildren<QLabel*>(u"website"_s)) {
                        if (website->isVisible()) {
                            ++shown;
                            EXPECT_EQ(website->palette().color(QPalette::WindowText),
                                      look.palette.textSecondary)
                                << theme.toStdString();
                        }
                    }
                    EXPECT_EQ(shown, 1);
                }
            }
            if (!phone) {
                // Desktop only: the server dialog (network, index 2) and the password dialog
                // (security, index 1) are grabbed, then cancelled.
                page->frame()->switcher()->setCurrentIndex(2);
                settle();
                tap(tile(u"信令服务器"_s));
                TsDialog* dialog = openDialog();
                ASSERT_NE(dialog, nullptr);
                dialog->grab().save(dir + u"/settings_server_dialog_%1.png"_s.arg(theme));
                press(dialog, u"取消"_s);
                page->frame()->switcher()->setCurrentIndex(1);
                settle();
                tap(tile(u"永久密码"_s));
                dialog = openDialog();
                ASSERT_NE(dialog, nullptr);
                dialog->grab().save(dir + u"/settings_password_dialog_%1.png"_s.arg(theme));
                press(dialog, u"取消"_s);
            }
        }
        // Deleted so the next width opens a fresh page.
        delete page;
    }
}

} // namespace
} // namespace tessivo::test
