// The connection log page: its counts, cards and taps, over the real
// connection holder and a bridge with a stored log.
#include "screens/connection_log_screen.h"

#include "models/qt_printers.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "support/fake_navigator.h"
#include "ui/app_theme.h"
#include "ui/ts_card.h"
#include "ui/ts_label.h"

#include "screens/keep_place.h"

#include "support/app_look.h"
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Builds record i with id 100000000 + i, a hostname containing markup, and macos for odd i or
// linux for even i. Its time is 07:(8+i):09 on 5 March 2024. It uses p2p only for i = 0, and gets
// a failure reason only when it fails.
ConnectionRecord record(int i, bool success)
{
    ConnectionRecord r;
    r.peerId = QString::number(100000000 + i);
    r.endpointScope = u"https://server.example.invalid"_s;
    r.peerHostname = u"设备 <i>%1</i>"_s.arg(i);
    r.peerOs = i % 2 ? u"macos"_s : u"linux"_s;
    r.connectedAt = QDateTime(QDate(2024, 3, 5), QTime(7, 8 + i, 9));
    r.connectionType = i == 0 ? u"p2p"_s : ConnectionRecord::kPreviewRegistry;
    r.status = success ? ConnectionRecord::kSuccess : ConnectionRecord::kFailed;
    if (!success) {
        r.failureReason = u"连接密码错误"_s;
    }
    return r;
}

TEST(ConnectionLogRules, CountsAndDetailLine)
{
    // The first nine succeed and the last three fail, giving 9, 3 and 12.
    QList<ConnectionRecord> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve << record(i, i < 9);
    }
    EXPECT_EQ(connectionLogCounts(twelve), (ConnectionLogCounts{9, 3, 12}));
    EXPECT_EQ(connectionLogCounts({}), (ConnectionLogCounts{0, 0, 0}));
    // The status comparison is exact, so "SUCCESS" in capitals counts as a failure.
    ConnectionRecord odd = record(1, true);
    odd.status = u"SUCCESS"_s;
    EXPECT_EQ(connectionLogCounts({odd}), (ConnectionLogCounts{0, 1, 1})) << "exactly \"success\"";

    // The format is year-month-day hours:minutes with seconds dropped. Year 987 is zero-padded to
    // four digits.
    EXPECT_EQ(connectionLogTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), u"2024-03-05 07:08"_s);
    EXPECT_EQ(connectionLogTime(QDateTime(QDate(987, 12, 31), QTime(23, 59))), u"0987-12-31 23:59"_s);
    // The detail line is the id, OS and time joined by middle dots. Record 1 is macos at 07:09.
    EXPECT_EQ(connectionLogDetail(record(1, true)), u"100000001 · macos · 2024-03-05 07:09"_s);
}

class ConnectionLogScreenTest : public BridgeTest {
protected:
    // Wires the connection holder and the fake navigator into the context and attaches it to the
    // window. Screens parented under the window then find both.
    ConnectionLogScreenTest()
    {
        AppTheme::lightTheme().applyTo(*qApp);
        context.installBorrowed<ConnectionProvider>(&connections);
        context.setNavigator(&navigator);
        context.attachTo(&window);
        window.resize(760, 900);
    }

    // Writes the records as a JSON array under the preferences key the holder reads, then
    // re-initialises the holder so the screen rebuilds. Deferred deletes are flushed so replaced
    // cards are gone before counting.
    void storeLog(const QList<ConnectionRecord>& records)
    {
        Json list = Json::array();
        for (const ConnectionRecord& r : records) {
            list.push_back(r.toJson());
        }
        prefs.setString(bridge_keys::connectionLogs, QString::fromStdString(list.dump()));
        run(connections.initialize());
        flushDeletes();
    }
    // Delivers pending deleteLater events. Without this, findChildren would still return the old
    // cards.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    QList<TsCard*> cards(QWidget* screen) const
    {
        return screen->findChildren<TsCard*>(u"connectionLogCard"_s);
    }
    static QString text(QWidget* root, const QString& name)
    {
        auto* label = root->findChild<TsLabel*>(name);
        return label ? label->text() : u"<none>"_s;
    }
    // Collects the accessible names of widgets named statChip. The names carry the label and the
    // count.
    static QStringList chipNames(QWidget* root)
    {
        QStringList names;
        for (QWidget* chip : root->findChildren<QWidget*>(u"statChip"_s)) {
            names << chip->accessibleName();
        }
        return names;
    }

    // Members are built before the constructor body that installs them. They are destroyed in
    // reverse order, so window and its screens go first, before the context and holder.
    ConnectionProvider connections{*bridge};
    HolderContext context;
    FakeNavigator navigator;
    QWidget window;
};

TEST_F(ConnectionLogScreenTest, EmptyThenFilledCountsCardsAndTap)
{
    // Built before any log is stored, so the empty view shows.
    auto* screen = new ConnectionLogScreen(&window);
    window.show();
    QWidget* empty = screen->findChild<QWidget*>(u"connectionLogEmpty"_s);
    ASSERT_NE(empty, nullptr);
    QStringList texts;
    for (TsLabel* label : empty->findChildren<TsLabel*>()) {
        texts << label->text();
    }
    EXPECT_EQ(texts, (QStringList{u"暂无连接历史"_s, u"成功或失败的连接都会记录在这里"_s}));

    // Every fourth record fails (i = 3, 7, 11), so nine succeed and three fail.
    QList<ConnectionRecord> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve << record(i, i % 4 != 3);
    }
    storeLog(twelve);
    EXPECT_EQ(screen->findChild<QWidget*>(u"connectionLogEmpty"_s), nullptr);
    QWidget* summary = screen->findChild<QWidget*>(u"connectionLogSummary"_s);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(chipNames(summary), (QStringList{u"成功 9"_s, u"失败 3"_s}));
    EXPECT_EQ(text(summary, u"connectionLogTotal"_s), u"共 12 条"_s);

    const QList<TsCard*> shown = cards(screen);
    ASSERT_EQ(shown.size(), 12);
    // Cards follow the stored order. The hostname keeps its tags as plain text.
    EXPECT_EQ(shown[0]->accessibleName(), u"设备 <i>0</i>"_s) << "history order, plain text";
    EXPECT_EQ(text(shown[0], u"connectionLogDetail"_s), u"100000000 · linux · 2024-03-05 07:08"_s);
    EXPECT_EQ(chipNames(shown[0]), QStringList{u"成功"_s});
    EXPECT_EQ(shown[0]->findChild<TsLabel*>(u"connectionLogReason"_s), nullptr);
    EXPECT_EQ(chipNames(shown[3]), QStringList{u"失败"_s});
    // Only failed cards carry a reason label, in the screen's failure colour. Card 3 is the first
    // failure.
    auto* reason = shown[3]->findChild<TsLabel*>(u"connectionLogReason"_s);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), u"连接密码错误"_s);
    EXPECT_EQ(reason->currentColor(), ConnectionLogScreen::kFailureColor);

    // Processes events so the layout is final before clicking at (40, 20) inside card 5.
    QApplication::processEvents();
    // The tap prepares a quick connect with the card's peer id and navigates to the assist route.
    QTest::mouseClick(shown[5], Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(connections.quickConnectPeerId(), u"100000005"_s);
    EXPECT_EQ(navigator.calls(), QStringList{u"go /assist"_s});

    // A new failure lands on top and is counted.
    run(bridge->recordConnectionFailure(u"对方拒绝了连接请求或未在规定时间内响应"_s, u"999999999"_s));
    run(connections.initialize());
    flushDeletes();
    EXPECT_EQ(chipNames(screen->findChild<QWidget*>(u"connectionLogSummary"_s)),
              (QStringList{u"成功 9"_s, u"失败 3"_s}))
        << "the log keeps 12: the oldest, a failure, went";
    // The new card's name is a fixed prefix plus the peer id.
    EXPECT_EQ(cards(screen).first()->accessibleName(), u"远程设备 999999999"_s);
}

TEST_F(ConnectionLogScreenTest, NotificationsKeepThePersonsPlace)
{
    // Records are history: none changes in place, so the rows of change are
    // the same log again, a record on top, and another record gone.
    QList<ConnectionRecord> base;
    // Built in descending order, so record 9 is on top and record 5 sits in the middle.
    for (int i = 9; i >= 0; --i) {
        base << record(i, i % 4 != 3);
    }
    const QString worked = record(5, true).peerHostname;
    struct Change {
        const char* name;
        QList<ConnectionRecord> log;
        QStringList gone;
    };
    // added puts record 11 on top. removed drops base[1], which is record 8.
    QList<ConnectionRecord> added = base;
    added.prepend(record(11, true));
    QList<ConnectionRecord> removed = base;
    removed.removeAt(1);
    const QList<Change> changes{
        {"unchanged", base, {}},
        {"a record added above", added, {}},
        {"another record removed", removed, {base[1].peerHostname}},
    };
    struct State {
        const char* name;
        std::function<std::function<void()>(QScrollArea*, QWidget* card)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [](QScrollArea* scroll, QWidget*) -> std::function<void()> {
             const int at = scrollHalfWay(scroll);
             return [scroll, at] { EXPECT_EQ(scroll->verticalScrollBar()->value(), at); };
         }},
        {"focus on a record",
         [](QScrollArea*, QWidget* card) -> std::function<void()> {
             card->setFocus(Qt::TabFocusReason);
             return [card] { EXPECT_EQ(QApplication::focusWidget(), card); };
         }},
        {"a pressed record",
         [this](QScrollArea*, QWidget* card) -> std::function<void()> {
             // A different id is prepared first, so the check proves it was the release after the
             // update that set the peer id.
             connections.prepareQuickConnect(u"000000000"_s);
             QTest::mousePress(card, Qt::LeftButton, {}, QPoint(40, 20));
             return [this, card] {
                 QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 20));
                 EXPECT_EQ(connections.quickConnectPeerId(), u"100000005"_s)
                     << "the press began before the update and ends on the same card";
             };
         }},
    };
    for (const State& state : states) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            // Each round rebuilds the log and a new frame. The frame is local, so it and its
            // screen are destroyed at the end of the round.
            storeLog(base);
            QWidget frame;
            context.attachTo(&frame);
            frame.resize(760, 520);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* screen = new ConnectionLogScreen(&frame);
            layout->addWidget(screen);
            frame.show();
            // The frame must be active for the focus state to take.
            activate(&frame);
            QApplication::processEvents();
            auto* scroll = screen->findChild<QScrollArea*>();
            const auto before = itemsByName(screen, u"connectionLogCard"_s);
            ASSERT_EQ(before.size(), 10);
            QWidget* card = before.value(worked);
            scroll->ensureWidgetVisible(card);
            const std::function<void()> check = state.set(scroll, card);
            // Replaces the stored log, which makes the holder reload and the screen update.
            storeLog(change.log);
            QApplication::processEvents();
            check();
            expectSameItems(before, itemsByName(screen, u"connectionLogCard"_s), change.gone);
        }
    }
}

TEST_F(ConnectionLogScreenTest, BackPopsOrGoesHomeAndTheContextMayComeLater)
{
    // The screen starts under a widget outside the context, so it finds no holder and shows no
    // cards.
    QWidget loose;
    auto* screen = new ConnectionLogScreen(&loose);
    storeLog({record(1, true)});
    EXPECT_TRUE(cards(screen).isEmpty()) << "no context yet";
    // Moving the screen under the attached window lets it find the holder. Once deferred deletes
    // are flushed, the stored record shows.
    screen->setParent(&window);
    flushDeletes();
    EXPECT_EQ(cards(screen).size(), 1);
    window.show();

    // The first push button found is the back button.
    auto* back = screen->findChild<QPushButton*>();
    ASSERT_EQ(back->accessibleName(), u"返回"_s);
    // With one route pushed, the first back pops it. The second finds nothing to pop and goes
    // home.
    navigator.push(u"/logs"_s);
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(navigator.calls(), (QStringList{u"push /logs"_s, u"pop"_s, u"go /"_s}));
}

TEST_F(ConnectionLogScreenTest, Screenshots)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    QList<ConnectionRecord> some;
    for (int i = 0; i < 6; ++i) {
        // Every third record (i = 2 and 5) fails. Record 2 gets a long reason below.
        some << record(i, i % 3 != 2);
    }
    some[2].failureReason = u"对方拒绝了连接请求或未在规定时间内响应，请确认对方已经打开共享并且网络可达"_s;
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        // The stored log is emptied before each theme, so the empty view is grabbed first.
        prefs.setString(bridge_keys::connectionLogs, QString());
        run(connections.initialize());
        QWidget frame;
        context.attachTo(&frame);
        const AppLook look(theme);
        frame.setAutoFillBackground(true);
        frame.resize(760, 820);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ConnectionLogScreen(&frame));
        frame.show();
        QApplication::processEvents();
        const QImage empty = frame.grab().toImage();
        EXPECT_TRUE(empty.save(dir + u"/connection_log_empty_%1.png"_s.arg(name)));
        // The back arrow in the text colour of the theme, as the app draws it.
        QWidget* back = nullptr;
        // If several widgets are named back, the last one found wins.
        for (QWidget* w : frame.findChildren<QWidget*>()) {
            back = w->accessibleName() == u"返回"_s ? w : back;
        }
        ASSERT_NE(back, nullptr);
        const QRect arrow(back->mapTo(&frame, QPoint()), back->size());
        // Counts pixels in the back button's area whose lightness is further from the page than
        // half the text-to-page distance. For example, a page at 250 and text at 30 give a
        // threshold of 110, so a pixel counts when its lightness is below 140. More than ten
        // counted pixels show the arrow is drawn.
        int inked = 0;
        const int text = TsPalette::of(back).textPrimary.lightness();
        const int page = TsPalette::of(back).background.lightness();
        for (int y = arrow.top(); y <= arrow.bottom(); ++y) {
            for (int x = arrow.left(); x <= arrow.right(); ++x) {
                const int l = empty.pixelColor(x, y).lightness();
                inked += std::abs(l - page) > std::abs(text - page) / 2 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 10) << name.toStdString() << ": the arrow stands out of the page";
        // The filled log is stored into the same frame and grabbed as the second shot.
        storeLog(some);
        QApplication::processEvents();
        EXPECT_TRUE(frame.grab().save(dir + u"/connection_log_%1.png"_s.arg(name)));
    }
}

} // namespace
} // namespace tessivo::test
