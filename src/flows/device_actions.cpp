#include "flows/device_actions.h"

#include "flows/device_abilities.h"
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
    if (m_key == key) {
        return;
    }
    m_key = std::move(key);
    Q_EMIT changed();
}

bool isPrimaryDevice(const DeviceDirectoryEntry& entry)
{
    return entry.accountOwned || entry.favorite || entry.wake.has_value();
}

QString devicePath(const DeviceDirectoryEntry& entry) { return devicePath(entry.key); }

QString devicePath(const QString& key)
{
    // What encodeURIComponent leaves as it is.
    return u"/device/"_s + QString::fromLatin1(QUrl::toPercentEncoding(key, "!*'()"));
}

DeviceStatus deviceStatusOf(const DeviceDirectoryEntry& entry, bool waking,
                            const std::optional<WakeRequest>& latestRequest, qint64 nowMs)
{
    if (entry.online) {
        return {u"在线"_s, TsTone::online};
    }
    if (entry.wake && waking) {
        return {u"正在开机"_s, TsTone::power};
    }
    if (latestRequest && latestRequest->phase == WakePhase::unconfirmed &&
        nowMs - latestRequest->createdAtMs < kWakeSignalShownMs) {
        return {u"已发送开机信号"_s, TsTone::warning};
    }
    if (!entry.accountOwned && !entry.wake) {
        return {u"按设备码连接"_s, TsTone::neutral};
    }
    return {u"离线"_s, TsTone::neutral};
}

bool canConnectNow(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities)
{
    if (!abilities.canControl) {
        return false;
    }
    if (entry.online) {
        return true;
    }
    // Its state is unknown: the user may try the code.
    return !entry.accountOwned && !entry.wake;
}

QCoro::Task<> toggleFavorite(QWidget* context, DeviceDirectoryEntry entry)
{
    HolderContext* holders = HolderContext::of(context);
    AddressBookProvider* book = holders ? holders->read<AddressBookProvider>() : nullptr;
    if (book == nullptr) {
        co_return;
    }
    QPointer<AddressBookProvider> guard(book);
    if (entry.favorite) {
        QStringList ids{entry.deviceId};
        for (const QString& id : entry.deviceIds) {
            if (!ids.contains(id)) {
                ids << id;
            }
        }
        for (const QString& id : ids) {
            if (!guard) {
                co_return;
            }
            co_await guard->removeEntry(id, entry.endpointScope);
        }
        co_return;
    }
    co_await book->addEntry(entry.name, entry.deviceId, entry.endpointScope,
                            AddressBookEntry::kDefaultGroup, entry.platform);
}

QString addDeviceCode(const QString& typed)
{
    QString code = typed;
    code.remove(u' ');
    return code.trimmed();
}

namespace {

constexpr int kAdd = 1;
constexpr int kClosed = 2;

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
    QPointer<AddressBookProvider> book = holders ? holders->read<AddressBookProvider>() : nullptr;
    SettingsProvider* settings = holders ? holders->read<SettingsProvider>() : nullptr;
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
    auto* error = new TsLabel(QString(), TsTextRole::bodySmall, content);
    error->setObjectName(u"addDeviceError"_s);
    error->setWordWrap(true);
    error->setColor(&TsPalette::danger);
    error->hide();
    column->addWidget(error);
    dialog->setContent(content);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    QPushButton* add = dialog->addButton(u"添加"_s, TsButtonKind::filled, QDialog::Accepted);
    QObject::disconnect(add, &QPushButton::clicked, dialog, nullptr);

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
        if (!dialog) {
            break;
        }
        if (failure) {
            error->setText(*failure);
            error->show();
            continue;
        }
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

QCoro::Task<> connectToDevice(QWidget* context, DeviceDirectoryEntry entry, bool files)
{
    HolderContext* holders = HolderContext::of(context);
    if (holders == nullptr) {
        co_return;
    }
    ConnectionProvider* connections = holders->read<ConnectionProvider>();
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
    struct Reset {
        ~Reset() { connectingDevice().set(std::nullopt); }
    } reset;
    QPointer<QWidget> page(context);
    QPointer<ConnectionProvider> guard(connections);

    // Named, not a temporary in the co_await: g++ 12 destroys those twice.
    DeviceConnectionTarget target = DeviceConnectionTarget::of(entry);
    const std::optional<DeviceConnectionResult> result =
        co_await DeviceConnectionDialog::show(context, std::move(target), *connections, identity);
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
            co_await guard->disconnect(result->sessionId);
        }
        co_return;
    }
    SessionInfo info;
    info.sessionId = result->sessionId;
    info.peerDeviceId = entry.deviceId;
    info.peerName = entry.name;
    info.peerPlatform = guard->peerPlatformForSession(result->sessionId).value_or(entry.platform);
    info.state = SessionState::active;
    info.startedAt = QDateTime::currentDateTime();
    sessions->setSession(info, result->password);
    if (navigator != nullptr) {
        const QString encoded =
            QString::fromLatin1(QUrl::toPercentEncoding(result->sessionId, "!*'()"));
        navigator->go((files ? u"/files/"_s : u"/remote/"_s) + encoded);
    }
}

} // namespace tessivo
