/*
 * Builds the remote assist tab and drives connecting to another device from it. The constructor
 * builds nothing; bind() runs once a HolderContext is found, reads the providers, builds the
 * connect card, the device card (or the unsupported card) and the recent list inside a TsPage, and
 * calls refresh() whenever a provider changes. A suggestion panel is a free child of the screen
 * that floats under the code field, driven by an event filter on that field. The prefill and
 * connectPeer coroutines hold a weak reference to m_alive and check it after each await, because
 * the screen can be destroyed while they wait.
 */
#include "screens/remote_assist_screen.h"

#include "models/app_error.h"
#include "models/session_info.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "screens/remote_assist_cards.h"
#include "ui/format_device_id.h"
#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_style.h"
#include "ui/ts_tappable.h"
#include "utils/debug_log.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/keyed_widgets.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_context_binder.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

constexpr int panelMaxWidth = 420;
const QString kConnectFailed = u"连接失败"_s;
const QString kSavedCodeUnreadable = u"无法读取已保存的验证码"_s;
// A cap of 240 fits four full rows: 4 × 52 + 12 = 220. Five rows would need 272, so they are
// capped and scroll.
constexpr int panelMaxHeight = 240;

/// One suggestion: the device's glyph, host name and formatted id. It never
/// takes the focus, so the code field keeps it while a row is chosen.
class SuggestionRow : public TsTappable {
public:
    SuggestionRow(const ConnectionRecord& record, QWidget* parent) : TsTappable(parent)
    {
        setObjectName(u"suggestionRow"_s);
        // A row that took focus would send FocusOut to the code field, and the event filter would
        // hide the panel before the tap landed. The fixed height of 52 is the per-row height that
        // refreshSuggestions uses.
        setFocusPolicy(Qt::NoFocus);
        setFixedHeight(52);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(10);
        m_glyph = new TsDeviceGlyph(record.peerOs, std::nullopt, 32, this);
        row->addWidget(m_glyph);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        m_name = new TsLabel(QString(), TsTextRole::bodyMedium, this);
        texts->addWidget(m_name);
        auto* id = new TsLabel(formatDeviceId(record.peerId), TsTextRole::bodySmall, this);
        id->setColor(&TsPalette::textSecondary);
        texts->addWidget(id);
        row->addLayout(texts, 1);
        setRecord(record);
    }

    void setRecord(const ConnectionRecord& record)
    {
        setAccessibleName(record.peerHostname);
        m_glyph->setDevice(record.peerOs, std::nullopt);
        m_name->setText(record.peerHostname);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPainterPath shape;
        // The ink is painted over the row's full rectangle; the panel supplies the rounded outline
        // around the rows.
        shape.addRect(QRectF(rect()));
        paintInk(painter, shape, TsPalette::of(this).brand);
    }

private:
    TsDeviceGlyph* m_glyph;
    TsLabel* m_name;
};

/// The floating card under the code field.
class SuggestionPanel : public QWidget {
public:
    explicit SuggestionPanel(QWidget* parent) : QWidget(parent)
    {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);
        auto* column = new QVBoxLayout(this);
        // The 6-pixel top and bottom margins add up to the +12 in refreshSuggestions' height
        // formula.
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(0);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The viewport and the list do not fill their background, so the rounded card painted
        // below shows through.
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->setFocusPolicy(Qt::NoFocus);
        column->addWidget(m_scroll);
        auto* list = new QWidget;
        list->setObjectName(u"suggestionList"_s);
        list->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        rows->addStretch(1);
        m_scroll->setWidget(list);
        m_rows = std::make_unique<KeyedWidgets>(rows);
    }

    QScrollArea* scroll() const { return m_scroll; }
    /// The rows, one per device id, kept while the matches change around them.
    KeyedWidgets& rows() const { return *m_rows; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const TsPalette p = TsPalette::of(this);
        QPainterPath shape;
        // The half-pixel inset puts the 1-pixel border on pixel centres, so it is not clipped at
        // the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, p.card);
        // It floats over a card of the same colour: the shadow alone is lost
        // in the dark theme.
        painter.setPen(QPen(p.border, 1));
        painter.drawPath(shape);
    }

private:
    QScrollArea* m_scroll;
    std::unique_ptr<KeyedWidgets> m_rows;
};

QPushButton* actionButton(TsIcon icon, const QString& text, TsButtonKind kind,
                          QColor TsPalette::*iconColor, QWidget* parent)
{
    // iconColor is a pointer to a TsPalette member, so the icon is tinted from whichever palette
    // is current. The visible text also becomes the accessible name.
    auto* button = new QPushButton(TsIcons::icon(icon, iconColor), text, parent);
    TsStyle::setButtonKind(button, kind);
    button->setMinimumHeight(44);
    button->setAccessibleName(text);
    return button;
}

} // namespace

RemoteAssistScreen::RemoteAssistScreen(QWidget* parent, const PlatformCapabilities& platform,
                                       const Clock* clock)
    : QWidget(parent), m_clock(clock != nullptr ? *clock : Clock::system()), m_canHost(platform.canHost())
{
    // Whether this platform can host is read once, in the initializer. Every other member that
    // refers to the providers stays null until bind() runs; resizeEvent and showEvent return early
    // in the meantime.
    bindWhenInContext(this, [this](HolderContext& context) { bind(context); });
}

void RemoteAssistScreen::bind(HolderContext& holders)
{
    HolderContext* context = &holders;
    m_connections = context->read<ConnectionProvider>();
    m_session = context->read<SessionProvider>();
    m_settings = context->read<SettingsProvider>();
    // Without hosting, m_host stays null. The plain unsupported card is then built, and no change
    // signal from a host provider is connected.
    m_host = m_canHost ? context->read<DesktopHostProvider>() : nullptr;

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(28);
    // The cards start side by side; resizeEvent switches them to a column below the wide
    // threshold.
    m_cards = new QBoxLayout(QBoxLayout::LeftToRight);
    m_cards->setSpacing(20);
    m_cards->addWidget(buildConnectCard(), 1, Qt::AlignTop);
    QWidget* deviceCard = nullptr;
    if (m_host != nullptr) {
        m_deviceCard = new ThisDeviceCard(*m_connections, *m_host);
        deviceCard = m_deviceCard;
    } else {
        deviceCard = new HostUnsupportedCard;
    }
    m_cards->addWidget(deviceCard, 1, Qt::AlignTop);
    column->addLayout(m_cards);
    m_recents = new RecentConnections(
        [this](const QString& id) {
            spawn(prefill(id), u"prefill"_s, snackBarFailure(this, kSavedCodeUnreadable));
        },
        body);
    column->addWidget(m_recents);

    m_page = new TsPage(u"远程协助"_s, u"控制他人的设备，或让他人远程帮你操作"_s, {}, {body},
                        nullptr, 1080, {}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);

    // The panel is parented to the screen and added to no layout. It is created after the page, so
    // it stacks above the page, and placeSuggestions positions it by hand.
    m_suggestions = new SuggestionPanel(this);
    m_suggestions->hide();

    connect(m_connections, &ConnectionProvider::changed, this, &RemoteAssistScreen::refresh);
    if (m_host != nullptr) {
        connect(m_host, &DesktopHostProvider::changed, this, &RemoteAssistScreen::refresh);
    }
    // The first refresh must come after the buttons, the recent list and the panel exist, because
    // it touches all of them.
    refresh();
}

RemoteAssistScreen::~RemoteAssistScreen()
{
    // m_alive is reset first, so every suspended coroutine sees its weak_ptr expire and stops
    // touching the screen's members.
    m_alive.reset();
}

QWidget* RemoteAssistScreen::buildConnectCard()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new CardTitle(TsIcon::screenShare, u"远程控制其他设备"_s,
                                    u"输入对方Tessivo上显示的设备码"_s, TsTone::brand, nullptr,
                                    body));

    const auto captioned = [&](const QString& caption, QLineEdit* field) {
        auto* label = new TsLabel(caption, TsTextRole::labelMedium, body);
        label->setColor(&TsPalette::textSecondary);
        column->addWidget(label);
        column->addWidget(field);
        column->setSpacing(14);
    };

    m_code = new QLineEdit(body);
    m_code->setAccessibleName(u"设备码"_s);
    m_code->setPlaceholderText(u"例如 123 456 789，也可输入局域网 IP"_s);
    m_code->addAction(TsIcons::icon(TsIcon::tag), QLineEdit::LeadingPosition);
    QFont codeFont = tsFont(TsTextRole::titleMedium, 0, 600);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_code->setFont(codeFont);
    m_code->setMinimumHeight(46);
    // The filter opens, hides or repositions the suggestion panel on the field's focus, move and
    // resize events.
    m_code->installEventFilter(this);
    captioned(u"设备码"_s, m_code);

    m_access = new QLineEdit(body);
    m_access->setAccessibleName(u"验证码（选填）"_s);
    m_access->setPlaceholderText(u"不填则请求对方同意"_s);
    m_access->addAction(TsIcons::icon(TsIcon::lock), QLineEdit::LeadingPosition);
    m_access->setEchoMode(QLineEdit::Password);
    m_access->setMinimumHeight(46);
    m_eye = m_access->addAction(TsIcons::icon(TsIcon::eye), QLineEdit::TrailingPosition);
    m_eye->setToolTip(u"显示"_s);
    m_eye->setText(u"显示"_s);
    // The reveal state belongs to the screen and only switches the access field between password
    // and normal echo.
    connect(m_eye, &QAction::triggered, this, [this] {
        m_reveal = !m_reveal;
        m_access->setEchoMode(m_reveal ? QLineEdit::Normal : QLineEdit::Password);
        const QString tip = m_reveal ? u"隐藏"_s : u"显示"_s;
        m_eye->setToolTip(tip);
        m_eye->setText(tip);
        m_eye->setIcon(TsIcons::icon(m_reveal ? TsIcon::eyeOff : TsIcon::eye));
    });
    captioned(u"验证码（选填）"_s, m_access);

    connect(m_code, &QLineEdit::returnPressed, m_access, [this] { m_access->setFocus(); });
    // textEdited fires only for user edits, not for setText, so filling the field in prefill or
    // from a chosen row does not reopen the panel.
    connect(m_code, &QLineEdit::textEdited, this, [this] { refreshSuggestions(); });
    connect(m_access, &QLineEdit::returnPressed, this, [this] {
        // Pressing Return in the access field connects only when nothing is already connecting.
        // The buttons are disabled in that state instead.
        if (!busy()) {
            spawn(connectPeer(false), u"connect"_s, snackBarFailure(this, kConnectFailed));
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_control = actionButton(TsIcon::desktop, u"远程控制"_s, TsButtonKind::filled,
                             &TsPalette::card, body);
    m_files = actionButton(TsIcon::folder, u"传输文件"_s, TsButtonKind::outlined,
                           &TsPalette::brand, body);
    // The ring is a child of the control button; refreshBusy moves it next to the busy label.
    m_ring = new TsProgressRing(16, 2, m_control);
    m_ring->hide();
    buttons->addWidget(m_control, 3);
    buttons->addWidget(m_files, 2);
    column->addLayout(buttons);
    connect(m_control, &QPushButton::clicked, this, [this] {
        spawn(connectPeer(false), u"connect"_s, snackBarFailure(this, kConnectFailed));
    });
    connect(m_files, &QPushButton::clicked, this, [this] {
        spawn(connectPeer(true), u"connect"_s, snackBarFailure(this, kConnectFailed));
    });

    return new TsCard(body, QMargins(20, 20, 20, 20), {}, std::nullopt, 16);
}

bool RemoteAssistScreen::busy() const
{
    // The local flag covers the time before the provider reports connecting, and the provider
    // state covers connections started anywhere else.
    return m_connecting || m_connections->state() == SessionState::connecting;
}

void RemoteAssistScreen::refresh()
{
    refreshBusy();
    if (m_deviceCard != nullptr) {
        m_deviceCard->refresh();
    }
    m_recents->setRecords(m_connections->recentConnections());
    // Suggestions are redrawn only when already visible, so a provider change never opens the
    // panel by itself.
    if (m_suggestions->isVisible()) {
        refreshSuggestions();
    }
}

void RemoteAssistScreen::refreshBusy()
{
    const bool isBusy = busy();
    m_control->setEnabled(!isBusy);
    m_files->setEnabled(!isBusy);
    m_control->setText(isBusy ? u"正在连接"_s : u"远程控制"_s);
    m_control->setIcon(isBusy ? QIcon() : TsIcons::icon(TsIcon::desktop, &TsPalette::card));
    m_ring->setVisible(isBusy);
    if (isBusy) {
        const int textWidth = m_control->fontMetrics().horizontalAdvance(m_control->text());
        // The ring sits 8 pixels to the left of the label, assuming the label is centred. For
        // example, with a 200-pixel button and 60-pixel text: (200 − 60) / 2 − 16 − 8 = 46. The
        // icon is dropped while busy so the ring takes its place.
        m_ring->move((m_control->width() - textWidth) / 2 - 16 - 8,
                     (m_control->height() - 16) / 2);
    }
}

QList<QWidget*> RemoteAssistScreen::suggestionRows() const
{
    // m_suggestions is stored as a plain QWidget pointer, so it is cast back to the panel type to
    // reach the rows.
    const KeyedWidgets& rows = static_cast<SuggestionPanel*>(m_suggestions)->rows();
    QList<QWidget*> shown;
    for (const QString& key : rows.keys()) {
        shown << rows.widget(key);
    }
    return shown;
}

void RemoteAssistScreen::refreshSuggestions()
{
    const QList<ConnectionRecord> matches =
        connectSuggestions(m_connections->recentConnections(), m_code->text());
    // Matches are computed first but are used only when the code field has focus. With no matches,
    // the panel is hidden instead of showing an empty card.
    if (!m_code->hasFocus() || matches.isEmpty()) {
        m_suggestions->hide();
        return;
    }
    auto* panel = static_cast<SuggestionPanel*>(m_suggestions);
    panel->rows().sync<SuggestionRow>(
        matches, [](const ConnectionRecord& record) { return record.peerId; },
        [this, panel](const ConnectionRecord& record) {
            auto* row = new SuggestionRow(record, panel->scroll()->widget());
            // Choosing a row writes the formatted id, closes the panel and starts filling in any
            // saved access code for that device.
            row->setOnTap([this, id = record.peerId] {
                m_code->setText(formatDeviceId(id));
                m_suggestions->hide();
                spawn(prefill(id), u"prefill"_s, snackBarFailure(this, kSavedCodeUnreadable));
            });
            return row;
        },
        [](SuggestionRow* row, const ConnectionRecord& record) { row->setRecord(record); });
    // For example, three matches give 3 × 52 + 12 = 168, which is under the 240 cap.
    const int height = std::min(panelMaxHeight, static_cast<int>(matches.size()) * 52 + 12);
    m_suggestions->setFixedHeight(height);
    placeSuggestions();
    m_suggestions->show();
    // raise() keeps the panel above widgets in the page that are shown later.
    m_suggestions->raise();
}

void RemoteAssistScreen::placeSuggestions()
{
    // The point 4 pixels below the field's bottom-left corner is mapped into the screen's
    // coordinates, since the panel is a direct child of the screen. The width follows the field,
    // up to 420.
    const QPoint below = m_code->mapTo(this, QPoint(0, m_code->height() + 4));
    m_suggestions->setFixedWidth(std::min(panelMaxWidth, m_code->width()));
    m_suggestions->move(below);
}

bool RemoteAssistScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_code) {
        if (event->type() == QEvent::FocusIn) {
            refreshSuggestions();
        } else if (event->type() == QEvent::FocusOut) {
            m_suggestions->hide();
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            if (m_suggestions->isVisible()) {
                placeSuggestions();
            }
        }
    }
    // No event is consumed; the filter only reacts to events.
    return QWidget::eventFilter(watched, event);
}

void RemoteAssistScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize can arrive before bind() has built the layouts; until then there is nothing to
    // arrange.
    if (m_connections == nullptr) {
        return;
    }
    m_wide = window()->width() >= wideFrom;
    m_cards->setDirection(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_cards->setSpacing(m_wide ? 20 : 16);
    if (m_suggestions->isVisible()) {
        placeSuggestions();
    }
    // The control button's width can change with the layout, so the ring's position is worked out
    // again.
    refreshBusy();
}

void RemoteAssistScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_connections == nullptr) {
        return;
    }
    // Taken at every showing with one waiting, after the frame.
    if (m_connections->quickConnectPeerId()) {
        // The quick-connect id is only checked here. Taking it is deferred with a zero-delay
        // timer, so it runs after the current event is handled and the screen is drawn.
        QTimer::singleShot(0, this, [this] { takeQuickConnect(); });
    }
}

void RemoteAssistScreen::takeQuickConnect()
{
    // An id that is missing or empty is ignored.
    if (const std::optional<QString> id = m_connections->consumeQuickConnectPeerId();
        id && !id->isEmpty()) {
        spawn(prefill(*id), u"prefill"_s, snackBarFailure(this, kSavedCodeUnreadable));
    }
}

void RemoteAssistScreen::showSnack(const QString& text)
{
    if (SnackBarHost* host = SnackBarHost::forView(this)) {
        host->show(text);
    }
}

QCoro::Task<> RemoteAssistScreen::prefill(QString deviceId)
{
    // A weak reference is taken before the await. The condition after the await tests it first, so
    // the members are read only while the screen still exists.
    const std::weak_ptr<int> alive = m_alive;
    const QString shown = formatDeviceId(deviceId);
    m_code->setText(shown);
    // An access code the user has already typed is never overwritten, so no lookup is made.
    if (!m_access->text().trimmed().isEmpty()) {
        co_return;
    }
    ConnectionProvider* connections = m_connections;
    const std::optional<QString> saved = co_await connections->getTrustedPassword(deviceId);
    // Only into the same form the user left: still shown, still empty, same device.
    if (alive.expired() || !saved || saved->isEmpty() || !m_access->text().trimmed().isEmpty() ||
        m_code->text() != shown) {
        co_return;
    }
    m_access->setText(*saved);
}

// The empty-code check comes before the busy check, so an empty field is always prompted even
// while connecting. Everything used after an await is copied here into QPointers or locals,
// because the screen itself may be gone by then.
QCoro::Task<> RemoteAssistScreen::connectPeer(bool files)
{
    const QString code = connectCode(m_code->text());
    const QString accessCode = m_access->text().trimmed();
    if (code.isEmpty()) {
        m_code->setFocus();
        showSnack(u"请输入对方的设备码"_s);
        co_return;
    }
    if (busy()) {
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    const QPointer<ConnectionProvider> connections(m_connections);
    const QPointer<SessionProvider> session(m_session);
    const QPointer<SettingsProvider> settings(m_settings);
    HolderContext* context = HolderContext::of(this);
    const QPointer<SnackBarHost> snacks(SnackBarHost::ofContext(context));
    Navigator* navigator = context != nullptr ? context->navigator() : nullptr;
    const Clock& clock = m_clock;

    m_connecting = true;
    refreshBusy();
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void()> done = [this, alive] {
        if (!alive.expired()) {
            m_connecting = false;
            refreshBusy();
        }
    };
    try {
        const bool lan = looksLikeIp(code);
        std::optional<QString> sessionId;
        if (lan) {
            sessionId = co_await connections->connectDirectIp(code, accessCode);
        } else {
            sessionId = co_await connections->connect(code, accessCode);
        }
        if (!connections) {
            co_return;
        }
        // A session nobody waits for any more is ended, not left open.
        const std::function<void(const QString&)> abandon = [connections](const QString& id) {
            spawn(connections->disconnect(id), u"disconnect"_s);
        };
        // If the screen is gone but a session was opened, that session is disconnected so it is
        // not left open.
        if (alive.expired()) {
            if (sessionId) {
                abandon(*sessionId);
            }
            co_return;
        }
        if (!sessionId) {
            const std::optional<QString> error = connections->errorMessage();
            if (snacks) {
                // The provider's error message is shown when it is non-empty; otherwise the
                // generic failure text is shown.
                snacks->show(error && !error->isEmpty() ? *error : u"连接失败"_s);
            }
            done();
            co_return;
        }
        // Trust lists are refreshed only for device-code sessions. A failed refresh is logged and
        // the connection carries on.
        if (!lan && settings) {
            // The session is open on both sides: a list that cannot be read
            // again must not leave it open with nothing showing it.
            try {
                co_await settings->refreshTrustedPeers();
            } catch (...) {
                debugPrint(tags::app, u"connect: trust lists not refreshed: "_s +
                                          exceptionText(std::current_exception()));
            }
            if (alive.expired() || !connections) {
                if (connections) {
                    abandon(*sessionId);
                }
                co_return;
            }
        }
        SessionInfo info;
        info.sessionId = *sessionId;
        // The peer id stored is the code as sent, without spaces; only the display name is
        // formatted.
        info.peerDeviceId = code;
        info.peerName = lan ? u"直连 "_s + code : u"远程设备 "_s + formatDeviceId(code);
        info.peerPlatform = connections->peerPlatformForSession(*sessionId).value_or(u"未知系统"_s);
        info.state = SessionState::active;
        info.startedAt = clock.now();
        if (session) {
            // The access code is stored only for device-code sessions; direct-IP sessions store
            // none.
            session->setSession(info, lan ? std::nullopt : std::optional<QString>(accessCode));
        }
        if (navigator != nullptr) {
            // The route is the files or remote path followed by the session id.
            navigator->go((files ? u"/files/"_s : u"/remote/"_s) + *sessionId);
        }
        done();
    } catch (...) {
        // Any failure first clears the busy state, then is rethrown so the spawn handler can show
        // it in a snack bar.
        done();
        throw;
    }
}

} // namespace tessivo
