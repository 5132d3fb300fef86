/*
 * Runs one modal connect attempt to a directory entry and hands its result to an awaiting caller.
 * `show` creates the dialog, opens it and awaits the shared Outcome, which `done` or the
 * destructor fill. The constructor records the account token and server scope seen at opening,
 * builds a busy page and a form page, and defers `prepare` until the event loop runs. `prepare`
 * either connects a same-account entry at once or reveals the form, and `connectNow` asks the
 * provider for a session. `m_closed` is the shared stop flag: after a close, identity change or
 * destruction, the coroutines and `startConnect` do no further UI work.
 */
#include "widgets/device_connection_dialog.h"

#include "models/session_state.h"
#include "providers/connection_provider.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"
#include "utils/endpoint_scope.h"
#include "utils/spawn.h"
#include "widgets/connection_identity.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

// The dialog is parented to the parent's top-level window rather than to `parent` itself, so it
// lives as long as that window.
QCoro::Task<std::optional<DeviceConnectionResult>>
DeviceConnectionDialog::show(QWidget* parent, DeviceConnectionTarget target,
                             ConnectionProvider& connections,
                             std::shared_ptr<ConnectionIdentity> identity)
{
    QPointer<DeviceConnectionDialog> dialog = new DeviceConnectionDialog(
        std::move(target), connections, std::move(identity),
        parent != nullptr ? parent->window() : nullptr);
    // The Outcome is copied out before opening, so the awaiter still holds it if the dialog is
    // destroyed while waiting; the destructor gives none into this same object.
    const std::shared_ptr<Outcome> outcome = dialog->m_outcome;
    dialog->open();
    Outcome::Awaiter waiter{outcome};
    std::optional<DeviceConnectionResult> result = co_await waiter;
    // The dialog may already be gone, for example deleted along with its window; the QPointer is
    // then null and there is nothing to delete.
    if (dialog) {
        dialog->deleteLater();
    }
    co_return result;
}

DeviceConnectionDialog::DeviceConnectionDialog(DeviceConnectionTarget target,
                                               ConnectionProvider& connections,
                                               std::shared_ptr<ConnectionIdentity> identity,
                                               QWidget* parent)
    : TsDialog(QString(), std::nullopt, parent), m_target(std::move(target)),
      m_connections(&connections), m_identity(std::move(identity)),
      m_outcome(std::make_shared<Outcome>())
{
    setObjectName(u"deviceConnectionDialog"_s);
    setModal(true);
    // The token and scope are recorded once here; `identityCurrent` compares against them, so a
    // later account or server switch is noticed even when the new values are also present.
    m_openingToken = m_identity->accountToken();
    m_openingScope = m_identity->serverScope();
    m_hasScope = m_target.endpointScope.has_value();
    // `m_direct` chooses both the intro text and which provider call `connectNow` makes.
    m_direct = isDirectDeviceAddress(m_target.deviceId);
    buildContent();
    // This must come after `buildContent`, because `setBusy` touches the pages, the title and the
    // confirm button. The dialog starts on the busy page, and `prepare` decides whether the form
    // appears.
    setBusy(true);
    m_identity->watch(this, [this] { identityChanged(); });
    // After the first frame, as the dialog is on screen.
    QTimer::singleShot(0, this, [this] { spawn(prepare(), u"DeviceConnectionDialog.prepare"_s); });
}

DeviceConnectionDialog::~DeviceConnectionDialog()
{
    // Because the first outcome given counts, this none only reaches the caller when the dialog is
    // destroyed without passing through `done`.
    m_closed = true;
    m_outcome->give(std::nullopt);
}

// One fixed 360 px content widget stacks the busy page over the form page, and `setBusy` keeps
// exactly one of them visible. The content sits in a scroll area that `fitContent` sizes.
void DeviceConnectionDialog::buildContent()
{
    auto* content = new QWidget;
    content->setFixedWidth(360);
    auto* pages = new QVBoxLayout(content);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);

    m_busyPage = new QWidget(content);
    auto* busyPage = m_busyPage;
    auto* busyColumn = new QVBoxLayout(busyPage);
    busyColumn->setContentsMargins(0, 8, 0, 8);
    busyColumn->setSpacing(14);
    m_progress = new QProgressBar(busyPage);
    // A range of 0..0 makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setAccessibleName(u"正在连接"_s);
    busyColumn->addWidget(m_progress);
    m_busyText = new TsLabel(m_target.accountOwned ? u"正在验证同账号设备…"_s
                                                   : u"正在连接，请等待对方确认…"_s,
                             TsTextRole::bodyMedium, busyPage);
    m_busyText->setObjectName(u"connectionBusyText"_s);
    m_busyText->setColor(&TsPalette::textSecondary);
    m_busyText->setWordWrap(true);
    busyColumn->addWidget(m_busyText);
    pages->addWidget(busyPage);

    m_formPage = new QWidget(content);
    auto* form = m_formPage;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Names, addresses and server texts come from outside: TsLabel shows
    // them as plain text.
    if (m_direct) {
        auto* line = new TsLabel(u"直接连接 "_s + m_target.deviceId + u"，请确认这是你的设备地址。"_s,
                                 TsTextRole::bodyMedium, form);
        line->setObjectName(u"connectionIntro"_s);
        line->setWordWrap(true);
        column->addWidget(line);
    } else if (!m_hasScope) {
        auto* line = new TsLabel(
            u"这条旧记录未保存服务器。确认使用当前服务器查找此设备后再连接。"_s,
            TsTextRole::bodyMedium, form);
        line->setObjectName(u"connectionIntro"_s);
        line->setWordWrap(true);
        column->addWidget(line);
        auto* server = new TsLabel(m_openingScope.value_or(u"服务器未设置"_s),
                                   TsTextRole::bodySmall, form);
        server->setObjectName(u"connectionServer"_s);
        server->setColor(&TsPalette::textSecondary);
        server->setWordWrap(true);
        column->addWidget(server);
    }
    // The error label stays hidden until `setMessage` gives it text.
    m_message = new TsLabel(QString(), TsTextRole::bodyMedium, form);
    m_message->setObjectName(u"connectionMessage"_s);
    m_message->setColor(&TsPalette::danger);
    m_message->setWordWrap(true);
    m_message->hide();
    column->addWidget(m_message);

    auto* caption = new TsLabel(u"访问密码（可选）"_s, TsTextRole::labelLarge, form);
    column->addWidget(caption);
    m_password = new QLineEdit(form);
    m_password->setObjectName(u"connectionPassword"_s);
    m_password->setAccessibleName(u"访问密码（可选）"_s);
    m_password->setPlaceholderText(u"留空则请求对方确认"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase |
                                    Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    // Return in the field starts a connect; `startConnect` ignores it while busy or closed.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { startConnect(); });
    column->addWidget(m_password);
    auto* note = new TsLabel(
        u"对方需要开启设备共享。同账号设备由服务器验证，无需重复输入密码。"_s,
        TsTextRole::bodySmall, form);
    note->setColor(&TsPalette::textSecondary);
    note->setWordWrap(true);
    column->addWidget(note);
    pages->addWidget(form);
    // Scrolls when the window is too short for the form.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    // setWidget() turns the content's background on; the card shows through.
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFixedWidth(360);
    m_content = content;
    setContent(m_scroll);

    // Cancel closes with Rejected through `done`. Confirm is an action button, so pressing it runs
    // `startConnect` without closing.
    m_cancel = addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    // The confirm button connects; only a connect closes the dialog.
    m_confirm = addActionButton(m_hasScope ? u"连接"_s : u"确认并连接"_s, TsButtonKind::filled);
    connect(m_confirm, &QPushButton::clicked, this, [this] { startConnect(); });
    // With default and auto-default off, Return is handled only by the password field's
    // `returnPressed` handler and never also presses a dialog button.
    m_confirm->setDefault(false);
    m_confirm->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
}

// The title, the visible page and the confirm button all follow `busy`. When the form comes back,
// focus goes to the password field so the code can be typed at once.
void DeviceConnectionDialog::setBusy(bool busy)
{
    m_busy = busy;
    titleLabel()->setText((busy ? u"正在连接 "_s : u"连接 "_s) + m_target.name);
    m_busyPage->setVisible(busy);
    m_formPage->setVisible(!busy);
    m_confirm->setVisible(!busy);
    fitContent();
    if (!busy) {
        m_password->setFocus();
    }
}

// The text is kept in `m_messageText` for the `message()` accessor, and the label is shown only
// while a message exists.
void DeviceConnectionDialog::setMessage(std::optional<QString> message)
{
    m_messageText = message;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    fitContent();
}

// The scroll area gets the content's height, capped by the window. For example, a wanted height of
// 400 in a 500 px window gives room = max(120, 280) = 280, so the area is 280 px tall and scrolls.
// A 300 px window still gets the 120 px floor.
void DeviceConnectionDialog::fitContent()
{
    const int wanted = m_content->layout()->totalHeightForWidth(360);
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // Room for the title, the buttons and the card's margins.
    const int room = window != nullptr ? std::max(120, window->height() - 220) : wanted;
    // When `totalHeightForWidth` gives no positive answer, the content's size hint is used
    // instead.
    m_scroll->setFixedHeight(std::min(wanted > 0 ? wanted : m_content->sizeHint().height(), room));
    adjustSize();
}

bool DeviceConnectionDialog::identityCurrent() const
{
    // Both the token and the scope must match the values seen at opening; a change to either one
    // makes an open attempt stale.
    return m_identity->accountToken() == m_openingToken &&
           m_identity->serverScope() == m_openingScope;
}

void DeviceConnectionDialog::identityChanged()
{
    // A repeated notification after closing, or one that leaves both values as they were, does
    // nothing.
    if (identityCurrent() || m_closed) {
        return;
    }
    // The flag is set now so that running coroutines and `startConnect` stop at once. The close
    // itself runs later from the event loop, not inside the watch callback.
    m_closed = true;
    QTimer::singleShot(0, this, [this] { closeWith(std::nullopt); });
}

void DeviceConnectionDialog::done(int code)
{
    // Every close that passes through here gives `m_result`, which is none unless `closeWith`
    // stored a session.
    m_closed = true;
    m_outcome->give(m_result);
    TsDialog::done(code);
}

void DeviceConnectionDialog::closeWith(std::optional<DeviceConnectionResult> result)
{
    m_result = std::move(result);
    done(m_result ? QDialog::Accepted : QDialog::Rejected);
}

// Connects run as detached tasks; the busy flag keeps a second press from starting a second
// connect.
void DeviceConnectionDialog::startConnect()
{
    if (m_busy || m_closed) {
        return;
    }
    spawn(connectNow(), u"DeviceConnectionDialog.connect"_s);
}

// This runs one event-loop turn after construction, once the dialog is on screen. Any exception
// turns into the prepare-failed message, but only while the dialog still exists and is open.
QCoro::Task<> DeviceConnectionDialog::prepare()
{
    if (m_closed) {
        co_return;
    }
    QPointer<DeviceConnectionDialog> self(this);
    bool failed = false;
    try {
        // The server checks devices of the same account itself.
        if (m_target.accountOwned && m_openingToken && m_hasScope && !m_direct) {
            co_await connectNow();
        } else {
            setBusy(false);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && self && !self->m_closed) {
        setBusy(false);
        setMessage(kPrepareFailed);
    }
}

QCoro::Task<> DeviceConnectionDialog::connectNow()
{
    if (m_closed || !identityCurrent()) {
        co_return;
    }
    // A guarded copy lets the code notice a provider destroyed during the await.
    const QPointer<ConnectionProvider> connections = m_connections;
    if (!connections) {
        co_return;
    }
    // A provider already busy with another connect is reported, and no second connect is started.
    if (connections->state() == SessionState::connecting) {
        setBusy(false);
        setMessage(kOtherConnectRunning);
        co_return;
    }
    setBusy(true);
    setMessage(std::nullopt);
    // The inputs are read before the await, because the dialog may be gone when it resumes.
    const QString code = m_password->text();
    const QString deviceId = m_target.deviceId;
    const bool direct = m_direct;
    QPointer<DeviceConnectionDialog> self(this);

    std::optional<QString> session;
    bool unexpected = false;
    try {
        // Not a conditional expression: g++ 12 evaluates both co_awaits of one.
        if (direct) {
            session = co_await connections->connectDirectIp(deviceId, code);
        } else {
            session = co_await connections->connect(deviceId, code);
        }
        // A session is used only while the dialog is still open and the identity is unchanged.
        // Otherwise control falls through, and the session is ended below.
        if (self && !self->m_closed && self->identityCurrent()) {
            if (!session) {
                setBusy(false);
                // The provider's own error text is shown when it has one, and the generic failure
                // text otherwise.
                setMessage(connections ? connections->errorMessage().value_or(kConnectFailed)
                                       : kConnectFailed);
            } else {
                closeWith(DeviceConnectionResult{*session, code});
            }
            co_return;
        }
    } catch (...) {
        unexpected = true;
    }
    // Nobody waits for this session any more, or something broke: end it.
    if (session && connections) {
        co_await connections->disconnect(*session);
    }
    if (unexpected && self && !self->m_closed) {
        setBusy(false);
        setMessage(kUnexpectedFailure);
    }
}

} // namespace tessivo
