/*
 * Tests the update screens at two levels: the plain functions that turn an update phase into
 * labels, flags and texts, and the banner, card, confirmation dialog and lifecycle widgets as they
 * run against a live AppUpdateProvider. ViewsFixture builds that provider around a
 * FakeUpdateService, a FakeClock and FakePreferences, and keeps a raw pointer to the service so
 * tests can script its answers after handing over ownership. findRelease queues one release and
 * runs a check, so widgets built afterwards see an update on offer. Coroutines are driven to
 * completion by runTask, and widget changes are awaited with QTest::qWaitFor. The screenshot tests
 * apply each theme to the whole application and restore the light theme when they finish.
 */
#include "app/update_lifecycle.h"
#include "providers/app_update_provider.h"
#include "ui/app_theme.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "widgets/snack_bar_host.h"
#include "widgets/update_banner.h"
#include "widgets/update_card.h"
#include "widgets/update_card_view.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"
#include "support/fake_update_release.h"
#include "support/fake_update_service.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The package is 10,485,760 bytes, exactly 10.0 MB of 1,048,576 bytes each, and that is where
// every "/ 10.0 MB" in these tests comes from.
UpdateRelease releaseOf(std::optional<qint64> build = std::nullopt, QStringList notes = {})
{
    FakeUpdateRelease fake;
    fake.buildNumber = build;
    fake.notes = std::move(notes);
    fake.package = QByteArray(10'485'760, 'p');
    return fake.release();
}

// cacheDir is declared first, so it already exists when the constructor reads its path, and it is
// destroyed last, after the provider. The provider owns the service, so the service pointer stays
// valid only while the provider lives.
struct ViewsFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    FakeClock clock;
    FakePreferences preferences;
    FakeUpdateService* service = nullptr;
    std::unique_ptr<AppUpdateProvider> provider;

    ViewsFixture()
    {
        auto owned = std::make_unique<FakeUpdateService>(cacheDir.path(), u"127.0.0.1:9"_s);
        service = owned.get();
        // The current-version callback always reports 1.0.0, so the 1.2.3 releases the tests offer
        // count as newer.
        provider = std::make_unique<AppUpdateProvider>(
            std::move(owned), UpdateTarget{u"linux"_s, u"x64"_s}, clock, preferences,
            []() -> QCoro::Task<AppVersion> { co_return AppVersion::parse(u"1.0.0"_s); }, 10s);
        // Initialization runs to completion before any test calls check or download.
        runTask(provider->initialize());
    }

    // Queues the release as the fake service's answer, then runs a check with true and waits until
    // it ends.
    void findRelease(const UpdateRelease& release)
    {
        service->checkAnswers.emplace_back(release);
        runTask(provider->check(true));
    }
};

// updateCardView is a plain function from UpdateCardInput to labels and flags, so each phase is
// checked here without any widget.
TEST(UpdateCardView, RulesForEachPhase)
{
    const UpdateRelease release = releaseOf(7, {u"修复断线"_s});
    struct Case {
        const char* name;
        UpdateCardInput input;
        QString check;
        bool checkEnabled;
        std::optional<QString> download;
        std::optional<QString> install;
        bool downloading;
    };
    // In the downloading row, 3,145,728 of 10,485,760 bytes gives "3.0 / 10.0 MB" and a progress
    // of 0.3.
    const Case cases[] = {
        {"idle", {UpdatePhase::idle, std::nullopt, std::nullopt}, u"检查更新"_s, true, std::nullopt, std::nullopt, false},
        {"checking", {UpdatePhase::checking, std::nullopt, std::nullopt}, u"正在检查…"_s, false, std::nullopt, std::nullopt, false},
        {"available", {UpdatePhase::available, release, std::nullopt}, u"检查更新"_s, true, u"下载更新"_s,
         std::nullopt, false},
        {"downloading", {UpdatePhase::downloading, release, std::nullopt, true, false, 3'145'728, false},
         u"检查更新"_s, false, std::nullopt, std::nullopt, true},
        {"ready", {UpdatePhase::ready, release, std::nullopt, true, true, 0, false}, u"检查更新"_s, true, u"重新下载"_s,
         u"安装更新"_s, false},
        {"opening", {UpdatePhase::opening, release, std::nullopt, true, true, 0, false}, u"检查更新"_s, false,
         u"重新下载"_s, u"安装更新"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCardView view = updateCardView(c.input);
        EXPECT_EQ(view.checkLabel, c.check);
        EXPECT_EQ(view.checkEnabled, c.checkEnabled);
        EXPECT_EQ(view.downloadLabel, c.download);
        EXPECT_EQ(view.installLabel, c.install);
        EXPECT_EQ(view.downloading, c.downloading);
        // Rows that carry a release all show the same version line and bulleted notes, with the
        // build number in parentheses.
        if (c.input.release) {
            EXPECT_EQ(view.versionLine, u"可用版本 1.2.3 (7)"_s);
            EXPECT_EQ(view.notes, QStringList{u"• 修复断线"_s});
        }
        if (c.downloading) {
            EXPECT_EQ(view.progressText, u"已下载 3.0 / 10.0 MB"_s);
            EXPECT_DOUBLE_EQ(view.progress, 0.3);
        }
        if (c.install) {
            // The install button is present during both ready and opening, but it is enabled only
            // while ready.
            EXPECT_EQ(view.installEnabled, c.input.phase != UpdatePhase::opening);
        }
    }
    // A total of 1 byte still rounds to 0.0 MB. 1,572,864 bytes is 1.5 MB, and 536,870,912 bytes
    // is 512.0 MB.
    EXPECT_EQ(updateProgressText(0, 1), u"已下载 0.0 / 0.0 MB"_s);
    EXPECT_EQ(updateProgressText(1'572'864, 536'870'912), u"已下载 1.5 / 512.0 MB"_s);
    EXPECT_EQ(updateBannerText(release), u"Tessivo 1.2.3 可更新"_s);
}

TEST(UpdateCardDialog, AnswersByItsButtonsAndAsLaterWhenItGoesWithItsParent)
{
    const struct {
        const char* name;
        QString press; // empty: the parent goes while the box is open
        bool answer;
    } cases[] = {{"continue", u"继续"_s, true}, {"later", u"稍后"_s, false}, {"parent gone", {}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_unique<QWidget>();
        // The call returns a pending task, and the question box already exists as a child of the
        // parent.
        QCoro::Task<bool> asking = UpdateCard::confirmWithDialog(parent.get(), u"安装更新"_s, u"现在安装？"_s);
        auto* box = parent->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        if (c.press.isEmpty()) {
            // Destroying the parent also destroys the open box. The task must still finish, and
            // the case expects it to answer false.
            parent.reset();
        } else {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == c.press)
                    button->click();
            }
        }
        // The button click or the box's destruction completes the task on a later turn of the
        // event loop, so the test waits up to 2000 ms.
        ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isReady(); }, 2000)) << "the wait outlived its box";
        EXPECT_EQ(runTask(std::move(asking)), c.answer);
    }
}

TEST_F(ViewsFixture, BannerShowsANewerReleaseUntilIgnored)
{
    QStringList routes;
    QWidget shell;
    // The banner is parented to the shell, which frees it. Every route it asks for is recorded.
    auto& banner = *new UpdateBanner(*provider, [&](const QString& route) { routes << route; }, &shell);
    shell.show();
    // The banner stays hidden until a check finds a release.
    EXPECT_FALSE(banner.isVisible());
    findRelease(releaseOf());
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.text(), u"Tessivo 1.2.3 可更新"_s);
    banner.viewButton()->click();
    EXPECT_EQ(routes, QStringList{u"/settings?section=about"_s});
    // Ignoring hides the banner on a later turn of the event loop, and it stores the ignored
    // release under ignoredKey.
    banner.ignoreButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner.isVisible(); }, 2000));
    EXPECT_TRUE(preferences.contains(AppUpdateProvider::ignoredKey));
}

// Three install presses follow. The first is refused while a session is open. The second closes
// the session, but the dialog reopens it, so the card must check the session again after the
// answer. The third goes through.
TEST_F(ViewsFixture, InstallPressRereadsTheSessionAfterTheDialog)
{
    findRelease(releaseOf());
    runTask(provider->download());
    bool sessionOpen = true;
    int dialogs = 0;
    bool openSessionWhileAsking = false;
    // The second argument reports whether a remote session is open. The third stands in for the
    // confirmation dialog and records its calls.
    UpdateCard card(
        *provider, [&] { return sessionOpen; },
        [&](QWidget*, const QString& title, const QString&) -> QCoro::Task<bool> {
            ++dialogs;
            EXPECT_EQ(title, u"安装更新"_s);
            if (openSessionWhileAsking) {
                sessionOpen = true;
            }
            co_return true;
        });
    card.show();

    runTask(card.install());
    EXPECT_EQ(dialogs, 0) << "refused at once while viewing a remote screen";
    EXPECT_EQ(card.messageLabel()->text(), u"请先结束远程会话，再安装更新"_s);

    sessionOpen = false;
    openSessionWhileAsking = true;
    runTask(card.install());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(card.messageLabel()->text(), u"请先结束远程会话，再安装更新"_s);
    // No installer file was handed to the service, so the refusal after the dialog stopped the
    // install.
    EXPECT_TRUE(service->installerFiles.isEmpty());

    sessionOpen = false;
    openSessionWhileAsking = false;
    runTask(card.install());
    EXPECT_EQ(service->installerFiles.size(), 1);
    // One installer file reached the service, and the provider ends in the handedOff phase.
    EXPECT_EQ(provider->phase(), UpdatePhase::handedOff);
}

TEST_F(ViewsFixture, CardFollowsTheDownloadAndItsCancel)
{
    findRelease(releaseOf());
    UpdateCard card(*provider, [] { return false; });
    card.show();
    EXPECT_EQ(card.downloadButton()->text(), u"下载更新"_s);
    EXPECT_TRUE(card.installButton()->isHidden());

    // With downloads held, the download stays in progress, so the card can be read while
    // downloading and then cancelled.
    service->holdDownloads = true;
    card.downloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->phase() == UpdatePhase::downloading; }, 2000));
    // The held fake download reports 5.0 of 10.0 MB at this point.
    EXPECT_EQ(card.progressLabel()->text(), u"已下载 5.0 / 10.0 MB"_s);
    EXPECT_FALSE(card.checkButton()->isEnabled());
    card.cancelButton()->click();
    // Cancelling returns the provider to available, and the card shows its download button again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->phase() == UpdatePhase::available; }, 2000));
    EXPECT_EQ(card.messageLabel()->text(), u"下载已取消"_s);
    EXPECT_TRUE(card.downloadButton()->isVisible());

    // The switch starts on. Clicking it turns automatic updates off, and the change lands
    // asynchronously.
    card.automaticSwitch()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !provider->automatic(); }, 2000));
}

// A settings file that refuses writes: the switch keeps what is stored, the
// banner goes for this run only, and both say so.
TEST_F(ViewsFixture, ASwitchOrAnIgnoreThatIsNotStoredSaysSo)
{
    findRelease(releaseOf());
    QWidget shell;
    // Every snack message shown in the shell is collected in said, so the test can count and
    // compare them.
    SnackBarHost snacks(&shell);
    QStringList said;
    QObject::connect(&snacks, &SnackBarHost::shown, [&](const QString& text) { said << text; });
    auto* column = new QVBoxLayout(&shell);
    auto* card = new UpdateCard(*provider, [] { return false; });
    auto* banner = new UpdateBanner(*provider, [](const QString&) {});
    column->addWidget(card);
    column->addWidget(banner);
    shell.show();
    // Write failures begin only once the widgets are shown, so only the two actions below meet
    // them.
    preferences.setFailWrites(true);

    card->automaticSwitch()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.isEmpty(); }, 2000));
    // After a failed write, the provider and the switch both stay on, matching what is stored.
    EXPECT_TRUE(provider->automatic());
    EXPECT_TRUE(card->automaticSwitch()->isChecked());

    // The first message is dismissed before the second action, and two identical messages are
    // expected.
    snacks.hideCurrent();
    banner->ignoreButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return said.size() == 2; }, 2000));
    EXPECT_EQ(said, QStringList(2, u"无法保存设置，请检查磁盘空间和文件权限"_s));
    // The banner hides for this run, but nothing is stored under ignoredKey.
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(preferences.contains(AppUpdateProvider::ignoredKey));
}

TEST_F(ViewsFixture, LifecycleChecksAfterTheFirstFrameAndOnReturn)
{
    // The lifecycle widget wraps the app's content and takes ownership of the new label.
    UpdateLifecycle lifecycle(*provider, new QLabel(u"app"_s));
    service->checkAnswers.emplace_back(releaseOf());
    lifecycle.show();
    // The first check starts by itself once the window is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->checks == 1; }, 2000));
    lifecycle.applicationStateChanged(Qt::ApplicationActive);
    // A short wait gives an early check the chance to happen. None is expected, because the fake
    // clock has not moved.
    QTest::qWait(20);
    EXPECT_EQ(service->checks, 1) << "not due for six hours";
    // 6 × 3,600,000 ms is six hours. After that, going inactive and then active again triggers a
    // second check.
    clock.advance(6 * 3'600'000);
    service->checkAnswers.emplace_back(releaseOf());
    lifecycle.applicationStateChanged(Qt::ApplicationInactive);
    lifecycle.applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->checks == 2; }, 2000));
}

TEST_F(ViewsFixture, ScreenshotsInBothThemes)
{
    findRelease(releaseOf(7, {u"远程画面更流畅"_s, u"修复剪贴板同步偶尔失效的问题"_s}));
    service->holdDownloads = true;
    // The held download keeps the provider in downloading, so the first screenshot of each theme
    // shows progress. The task is kept so it can be awaited at the end.
    auto downloading = provider->download();
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        theme.applyTo(*qApp); // the app's style, fonts and palette, as the app shows them
        QWidget root;
        theme.applyTo(&root);
        root.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 16);
        auto* banner = new UpdateBanner(*provider, {});
        column->addWidget(banner);
        auto* card = new UpdateCard(*provider, [] { return false; });
        column->addWidget(card);
        root.resize(560, 420);
        root.show();
        QTest::qWait(30);
        const QImage image = root.grab().toImage();
        // The pixel 4 px inside the banner's top-left corner must match the theme's brandSoft
        // colour.
        EXPECT_EQ(image.pixelColor(banner->x() + 4, banner->y() + 4).rgb(), theme.palette.brandSoft.rgb())
            << name.toStdString();
        EXPECT_TRUE(image.save(dir + u"/update_views_downloading_"_s + name + u".png"_s));

        provider->cancelDownload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return provider->phase() == UpdatePhase::available; }, 2000));
        QTest::qWait(30);
        EXPECT_TRUE(root.grab().toImage().save(dir + u"/update_views_available_"_s + name + u".png"_s));
        // Only after the light pass is a new download started, so the dark pass also begins in the
        // downloading phase. The final task is left cancelled.
        if (name == u"light"_s) {
            downloading = provider->download();
        }
    }
    AppTheme::lightTheme().applyTo(*qApp);
    // The last download task is awaited, so it does not outlive the fixture's provider.
    runTask(std::move(downloading));
}

TEST_F(ViewsFixture, NarrowWindowsWrapTheRowsWithoutCuttingText)
{
    // Every button of the card at once: a package at hand and the system
    // asking for the install permission.
    findRelease(releaseOf(7, {u"远程画面更流畅"_s}));
    runTask(provider->download());
    // The permission_required answer leaves the provider asking for install permission, so the
    // card shows its download, install and permission buttons together.
    service->installerAnswer = u"permission_required"_s;
    runTask(provider->install(false));
    ASSERT_TRUE(provider->permissionRequired());

    // Whole inside its row and at least as wide as its text needs.
    const auto uncut = [](QWidget* item) {
        // An item counts as uncut when it is visible, at least as wide as its size hint, and
        // entirely inside its parent's rectangle.
        const QWidget* row = item->parentWidget();
        return item->isVisible() && item->width() >= item->sizeHint().width() && item->x() >= 0 &&
               item->geometry().right() < row->width() && item->geometry().bottom() < row->height();
    };
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        SCOPED_TRACE(name.toStdString());
        theme.applyTo(*qApp);
        QWidget root;
        theme.applyTo(&root);
        root.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* banner = new UpdateBanner(*provider, {});
        auto* card = new UpdateCard(*provider, [] { return false; });
        column->addWidget(banner);
        column->addWidget(card);
        column->addStretch(1);
        // At 300 px wide, the banner's buttons and the card's last button no longer fit on one
        // line.
        root.resize(300, 560);
        root.show();
        QPushButton* download = card->downloadButton();
        QPushButton* install = card->installButton();
        QPushButton* permission = card->permissionButton();
        // The rows settle on the turn after the first layout; the checks below
        // tell what is wrong when they do not.
        (void)QTest::qWaitFor([&] { return uncut(permission) && uncut(banner->ignoreButton()); },
                              2000);

        // Each item is tested on its own, and a failure reports its text, position, width and
        // size-hint width.
        for (QWidget* item : {static_cast<QWidget*>(banner->textLabel()),
                              static_cast<QWidget*>(banner->viewButton()),
                              static_cast<QWidget*>(banner->ignoreButton()),
                              static_cast<QWidget*>(download), static_cast<QWidget*>(install),
                              static_cast<QWidget*>(permission)}) {
            EXPECT_TRUE(uncut(item)) << item->property("text").toString().toStdString() << " at "
                                     << item->x() << "," << item->y() << ", " << item->width()
                                     << " wide of " << item->sizeHint().width();
        }
        EXPECT_GT(banner->ignoreButton()->y(), banner->textLabel()->y())
            << "the banner's buttons take a second line";
        EXPECT_EQ(install->y(), download->y());
        EXPECT_GT(permission->y(), download->y()) << "the card's last button takes a second line";

        const QImage image = root.grab().toImage();
        EXPECT_TRUE(image.save(dir + u"/update_views_narrow_"_s + name + u".png"_s));
        // The banner strip, and the filled install button as the app's style
        // paints it.
        EXPECT_EQ(image.pixelColor(4, 4).rgb(), theme.palette.brandSoft.rgb());
        // The sample point is 6 px in from the install button's left edge at half its height,
        // mapped to root coordinates to match the grabbed image.
        const QPoint inInstall = install->mapTo(&root, QPoint(6, install->height() / 2));
        EXPECT_EQ(image.pixelColor(inInstall).rgb(),
                  tsButtonColors(TsButtonKind::filled, true, theme.palette).background.rgb());
    }
    // The light theme goes back on the application, so later tests start from it.
    AppTheme::lightTheme().applyTo(*qApp);
}

} // namespace
