/*
 * Runs the flows a device row starts: toggling a favorite, the add-device dialog and connecting.
 * Each finds its holders through the widget's holder context and returns quietly when they are
 * missing. These coroutines suspend across dialogs and provider calls, so widgets and providers
 * are held in QPointer and checked again after awaits.
 */
#include "flows/device_actions.h"

#include "models/app_error.h"
#include "models/session_info.h"
#include "platform/clock.h"
#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "utils/endpoint_scope.h"
#include "utils/hand_off.h"
#include "utils/navigator.h"
#include "widgets/connection_identity.h"
#include "widgets/device_connection_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <set>

using namespace Qt::StringLiterals;

namespace tessivo {

ConnectingDevice& ConnectingDevice::instance()
{
    static ConnectingDevice device;
    return device;
}

void ConnectingDevice::set(std::optional<QString> key)
{
    // Setting the same key again emits nothing, so listeners refresh only on a real change.
    if (m_key == key) {
        return;
    }
    m_key = std::move(key);
    Q_EMIT changed();
}

QCoro::Task<> toggleFavorite(QWidget* context, DeviceDirectoryEntry entry)
{
    HolderContext* holders = HolderContext::of(context);
    AddressBookProvider* book = holders ? holders->read<AddressBookProvider>() : nullptr;
    if (book == nullptr) {
        co_return;
    }
    QPointer<AddressBookProvider> guard(book);
    // Unfavoriting removes every id the row lists, each once: deviceId "a" with deviceIds
    // {"a","b"} removes "a", then "b".
    if (entry.favorite) {
        QStringList ids{entry.deviceId};
        for (const QString& id : entry.deviceIds) {
            if (!ids.contains(id)) {
                ids << id;
            }
        }
        for (const QString& id : ids) {
            // The address book may be destroyed while a removal is awaited, so it is checked
            // before each one.
            if (!guard) {
                co_return;
            }
            co_await guard->removeEntry(id, entry.endpointScope);
        }
        co_return;
    }
    // A row that is not yet a favorite is added to the default group with its name, scope and
    // platform.
    co_await book->addEntry(entry.name, entry.deviceId, entry.endpointScope,
                            AddressBookEntry::kDefaultGroup, entry.platform);
}

// Drops every space, then trims other surrounding whitespace: " 123 456 789\t" becomes
// "123456789".
QString addDeviceCode(const QString& typed)
{
    QString code = typed;
    code.remove(u' ');
    return code.trimmed();
}

namespace {

constexpr int kAdd = 1;
constexpr int kClosed = 2;

// Adds a caption label with a line edit below it to the column, and names the field after the
// caption for accessibility.
QLineEdit* captionedField(const QString& caption, QVBoxLayout* column, QWidget* parent)
{
    column->addWidget(new TsLabel(caption, TsTextRole::labelLarge, parent));
    auto* field = new QLineEdit(parent);
    field->setAccessibleName(caption);
    column->addWidget(field);
    return field;
}

} // namespace

QCoro::Task<> showAddDeviceDialog(QWidget* context)
{
    HolderContext* holders = HolderContext::of(context);
    // Book and dialog are guarded because both can be destroyed while the flow is suspended.
    QPointer<AddressBookProvider> book = holders ? holders->read<AddressBookProvider>() : nullptr;
    SettingsProvider* settings = holders ? holders->read<SettingsProvider>() : nullptr;
    // The new entry is scoped to the normalized current server, or to none without settings.
    const std::optional<QString> scope =
        settings ? normalizedEndpointScope(settings->signalingServer()) : std::nullopt;

    QPointer<TsDialog> dialog =
        new TsDialog(u"添加设备"_s, u"输入对方的设备码，添加后可在设备列表中一键连接。"_s,
                     context ? context->window() : nullptr);
    dialog->setObjectName(u"addDeviceDialog"_s);
    dialog->setModal(true);
    auto* content = new QWidget;
    content->setFixedWidth(380 - 48);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLineEdit* code = captionedField(u"设备码或直连地址"_s, column, content);
    code->setPlaceholderText(u"例如 123 456 789"_s);
    column->addSpacing(6);
    QLineEdit* name = captionedField(u"备注名称（可选）"_s, column, content);
    TsLabel* error = TsDialog::failureLine(u"addDeviceError"_s, content);
    column->addWidget(error);
    dialog->setContent(content);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    QPushButton* add = dialog->addActionButton(u"添加"_s, TsButtonKind::filled);

    // The handoff is shared by the signal lambdas and the loop, so it stays valid whichever side
    // ends last. The add button and Return give kAdd; finishing or destroying the dialog gives
    // kClosed.
    const auto handoff = std::make_shared<HandOff<int>>();
    QObject::connect(add, &QPushButton::clicked, dialog, [handoff] { handoff->give(kAdd); });
    QObject::connect(code, &QLineEdit::returnPressed, dialog, [handoff] { handoff->give(kAdd); });
    QObject::connect(dialog, &QDialog::finished, dialog, [handoff] { handoff->give(kClosed); });
    QObject::connect(dialog, &QObject::destroyed, [handoff] { handoff->give(kClosed); });
    dialog->open();
    code->setFocus();

    for (;;) {
        HandOff<int>::Awaiter next{handoff};
        const int event = co_await next;
        if (event == kClosed || !dialog) {
            break;
        }
        const QString typed = addDeviceCode(code->text());
        // An empty code or a missing book leaves the dialog open and waits for the next event.
        if (typed.isEmpty() || !book) {
            continue;
        }
        // A failure is told in the dialog, which stays open for another try.
        std::optional<QString> failure;
        try {
            co_await book->addEntry(name->text().trimmed(), typed, scope);
        } catch (...) {
            failure = errorText(std::current_exception(), u"添加失败"_s);
        }
        // The dialog can be gone after the awaited add.
        if (!dialog) {
            break;
        }
        if (failure) {
            error->setText(*failure);
            error->show();
            continue;
        }
        // On success the dialog is accepted only if it is still visible, and then the loop ends.
        if (dialog->isVisible()) {
            dialog->accept();
        }
        break;
    }
    // The closing animation still shows the fields.
    co_await Clock::system().sleep(300);
    if (dialog) {
        delete dialog.data();
    }
}

// Named, not local to the coroutine that keeps it: a frame compiled in a
// batch may not hold a type of no linkage.
namespace device_actions_detail {

/// Clears the device being connected when the flow ends, however it ends.
struct ConnectingReset {
    // Runs when the coroutine frame ends, whether by return, early exit or exception.
    ~ConnectingReset() { connectingDevice().set(std::nullopt); }
};

} // namespace device_actions_detail

// Connects through the connection dialog, then opens the session page or, if the context changed
// meanwhile, disconnects the new session.
QCoro::Task<> connectToDevice(QWidget* context, DeviceDirectoryEntry entry, bool files)
{
    HolderContext* holders = HolderContext::of(context);
    if (holders == nullptr) {
        co_return;
    }
    ConnectionProvider* connections = holders->read<ConnectionProvider>();
    // Only one connection flow runs at a time: a marked row or a connection already connecting
    // stops this one.
    if (connections == nullptr || connectingDevice().key() ||
        connections->state() == SessionState::connecting) {
        co_return;
    }
    SettingsProvider* settings = holders->read<SettingsProvider>();
    AuthProvider* auth = holders->read<AuthProvider>();
    QPointer<SessionProvider> sessions = holders->read<SessionProvider>();
    QPointer<SnackBarHost> snackBars = SnackBarHost::ofContext(holders);
    Navigator* navigator = holders->navigator();
    const std::shared_ptr<ConnectionIdentity> identity = ConnectionIdentity::ofHolders(auth, settings);
    const std::optional<QString> scope = identity->serverScope();
    const std::optional<QString> token = identity->accountToken();

    // Direct addresses and rows without a scope may connect from any server; other rows must match
    // the current server's scope.
    if (!isDirectDeviceAddress(entry.deviceId) && entry.endpointScope &&
        entry.endpointScope != scope) {
        if (snackBars) {
            snackBars->show(u"这台设备属于另一台服务器，请先在网络设置中切换服务器。"_s,
                            std::chrono::seconds(4));
        }
        co_return;
    }

    connectingDevice().set(entry.key);
    // Every way out, an error too, ends the flow.
    device_actions_detail::ConnectingReset reset;
    QPointer<QWidget> page(context);
    QPointer<ConnectionProvider> guard(connections);

    // Named, not a temporary in the co_await: g++ 12 destroys those twice.
    DeviceConnectionTarget target = DeviceConnectionTarget::of(entry);
    const std::optional<DeviceConnectionResult> result =
        co_await DeviceConnectionDialog::show(context, std::move(target), *connections, identity);
    // No result means the dialog ended without a session; the reset guard still clears the mark.
    if (!result) {
        co_return;
    }
    // The dialog was open a while: show the session only to the page and
    // the account and server that asked for it.
    const bool current = page && identity->accountToken() == token &&
                         identity->serverScope() == scope && sessions && guard &&
                         (navigator == nullptr || navigator->isTopMost(page));
    if (!current) {
        if (guard) {
            // A session the caller no longer wants is disconnected instead of shown.
            co_await guard->disconnect(result->sessionId);
        }
        co_return;
    }
    SessionInfo info;
    info.sessionId = result->sessionId;
    info.peerDeviceId = entry.deviceId;
    info.peerName = entry.name;
    // The platform reported for the session wins over the row's stored one.
    info.peerPlatform = guard->peerPlatformForSession(result->sessionId).value_or(entry.platform);
    info.state = SessionState::active;
    info.startedAt = QDateTime::currentDateTime();
    sessions->setSession(info, result->password);
    if (navigator != nullptr) {
        // Percent-encodes the id for the route, leaving !*'() literal: "a b" becomes "a%20b".
        const QString encoded =
            QString::fromLatin1(QUrl::toPercentEncoding(result->sessionId, "!*'()"));
        navigator->go((files ? u"/files/"_s : u"/remote/"_s) + encoded);
    }
}

} // namespace tessivo
