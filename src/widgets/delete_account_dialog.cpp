/*
 * Runs a password-confirmed account deletion in a modal dialog and reports the outcome through a
 * shared HandOff<bool>. ask opens the dialog and awaits that HandOff. submit checks the field and
 * spawns runDelete, which awaits the provider and either gives true and closes or shows an error.
 * While m_submitting is set, done, reject and closeEvent refuse to close, and refresh mirrors the
 * flags onto the widgets.
 */
#include "widgets/delete_account_dialog.h"

#include "providers/auth_provider.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_style.h"
#include "utils/spawn.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
/// The confirm button's code: it submits instead of closing.
constexpr int kSubmitCode = 2;
} // namespace

QCoro::Task<bool> DeleteAccountDialog::ask(QWidget* parent, AuthProvider& auth)
{
    QPointer<DeleteAccountDialog> dialog =
        new DeleteAccountDialog(auth, parent != nullptr ? parent->window() : nullptr);
    // The HandOff is held outside the dialog, so the await can still complete after the dialog is
    // destroyed; the destructor gives m_deleted then.
    const std::shared_ptr<HandOff<bool>> outcome = dialog->m_outcome;
    dialog->open();
    HandOff<bool>::Awaiter waiter{outcome};
    const bool deleted = co_await waiter;
    // Null when the dialog has already been deleted elsewhere; it is then not scheduled for
    // deletion again.
    if (dialog) {
        dialog->deleteLater();
    }
    co_return deleted;
}

DeleteAccountDialog::DeleteAccountDialog(AuthProvider& auth, QWidget* parent)
    : TsDialog(u"注销账号"_s, std::nullopt, parent), m_auth(&auth)
{
    setObjectName(u"deleteAccountDialog"_s);
    setModal(true);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (auth.session()) {
        // The user name comes from the server: TsLabel shows it as plain text.
        auto* account = new TsLabel(u"账号："_s + auth.session()->username,
                                    TsTextRole::bodyMedium, content);
        account->setObjectName(u"deleteAccountUser"_s);
        account->setFontOverride(0, 600);
        column->addWidget(account);
        column->addSpacing(6);
    }
    column->addWidget(new TsLabel(u"注销后将永久删除："_s, TsTextRole::bodyMedium, content));
    for (const QString& line : {u"· 你的账号与登录凭据"_s, u"· 云端保存的设备列表与在线状态"_s,
                                u"· 全部已登录设备的登录状态"_s}) {
        auto* item = new TsLabel(line, TsTextRole::bodyMedium, content);
        item->setColor(&TsPalette::textSecondary);
        column->addWidget(item);
    }
    column->addSpacing(8);
    auto* warning = new TsLabel(u"此操作不可撤销，账号无法恢复。本机的连接历史需另行清除。"_s,
                                TsTextRole::bodyMedium, content);
    warning->setObjectName(u"deleteAccountWarning"_s);
    warning->setWordWrap(true);
    warning->setColor(TsColorRef(kDanger));
    column->addWidget(warning);
    column->addSpacing(12);

    const QString label = u"请输入密码确认"_s;
    auto* caption = new TsLabel(label, TsTextRole::labelMedium, content);
    caption->setColor(&TsPalette::textSecondary);
    column->addWidget(caption);
    m_password = new QLineEdit(content);
    m_password->setObjectName(u"deleteAccountPassword"_s);
    m_password->setAccessibleName(label);
    m_password->setPlaceholderText(label);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMinimumHeight(44);
    m_eye = m_password->addAction(TsIcons::icon(TsIcon::eyeOff), QLineEdit::TrailingPosition);
    connect(m_eye, &QAction::triggered, this, [this] {
        m_hidden = !m_hidden;
        refresh();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_submitting) {
            submit();
        }
    });
    column->addWidget(m_password);
    m_errorLabel = new TsLabel(QString(), TsTextRole::bodySmall, content);
    m_errorLabel->setObjectName(u"deleteAccountError"_s);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setColor(&TsPalette::danger);
    column->addWidget(m_errorLabel);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    const QWidget* window = parent != nullptr ? parent->window() : nullptr;
    // Narrow windows (phones) keep room around the card.
    const int width = window != nullptr ? std::clamp(window->width() - 128, 220, 340) : 340;
    scroll->setMinimumWidth(width);
    const int wanted = column->totalHeightForWidth(width) + 40;
    // The scroll area is as tall as its content, but never taller than the window's height less
    // 220, and that room is never under 160 px; a 500 px window leaves 280.
    const int room = window != nullptr ? std::max(160, window->height() - 220) : wanted;
    scroll->setFixedHeight(std::min(wanted, room));
    setContent(scroll);

    m_cancel = addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    m_cancel->setAccessibleName(u"取消"_s);
    // kSubmitCode sends the click into done(2), which turns it into submit instead of closing.
    m_confirm = addButton(u"确认注销"_s, TsButtonKind::filled, kSubmitCode);
    m_confirm->setObjectName(u"deleteAccountConfirm"_s);
    m_confirm->setAccessibleName(u"确认注销"_s);
    m_confirm->setMinimumWidth(104);
    // Return belongs to the field (it submits), never to a default button.
    for (QPushButton* button : {m_cancel, m_confirm}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The kit's filled button and ring take the brand colour: give them red
    // and white here.
    TsPalette danger = TsPalette::of(parent);
    danger.brand = kDanger;
    TsPalette::install(m_confirm, danger);
    // A child of the confirm button, shown in place of its text while submitting; refresh centres
    // it on each call.
    m_ring = new TsProgressRing(18, 2, m_confirm);
    TsPalette onDanger = danger;
    onDanger.brand = Qt::white;
    onDanger.divider = QColor(255, 255, 255, 60);
    TsPalette::install(m_ring, onDanger);
    m_ring->hide();

    refresh();
    m_password->setFocus();
}

DeleteAccountDialog::~DeleteAccountDialog()
{
    // A dialog destroyed unanswered was not confirmed.
    m_outcome->give(m_deleted);
}

void DeleteAccountDialog::refresh()
{
    m_password->setEchoMode(m_hidden ? QLineEdit::Password : QLineEdit::Normal);
    const QString eyeTip = m_hidden ? u"显示密码"_s : u"隐藏密码"_s;
    m_eye->setIcon(TsIcons::icon(m_hidden ? TsIcon::eyeOff : TsIcon::eye));
    m_eye->setToolTip(eyeTip);
    m_eye->setText(eyeTip);
    m_password->setEnabled(!m_submitting);
    m_eye->setEnabled(!m_submitting);
    m_cancel->setEnabled(!m_submitting);
    m_confirm->setEnabled(!m_submitting);
    m_confirm->setText(m_submitting ? QString() : u"确认注销"_s);
    m_ring->setVisible(m_submitting);
    m_ring->move((m_confirm->width() - m_ring->width()) / 2,
                 (m_confirm->height() - m_ring->height()) / 2);
    TsStyle::setFieldError(m_password, m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void DeleteAccountDialog::submit()
{
    // m_deleted stops a second deletion once one has succeeded.
    if (m_submitting || m_deleted) {
        return;
    }
    const QString password = m_password->text();
    // A whitespace-only password counts as empty, but the untrimmed text is what gets sent.
    if (password.trimmed().isEmpty()) {
        m_error = kEmptyPassword;
        refresh();
        return;
    }
    m_submitting = true;
    m_error.reset();
    refresh();
    spawn(runDelete(password), u"DeleteAccountDialog.delete"_s);
}

QCoro::Task<> DeleteAccountDialog::runDelete(QString password)
{
    // Both guards are taken before the await, since the dialog or the provider may be destroyed
    // while the deletion runs.
    QPointer<DeleteAccountDialog> self(this);
    QPointer<AuthProvider> auth = m_auth;
    bool deleted = false;
    std::optional<QString> failure;
    if (auth) {
        deleted = co_await auth->deleteAccount(password);
        // The provider is checked again after the await; if it has gone, failure stays none and
        // kFailed is shown.
        if (auth && !deleted) {
            failure = auth->error();
        }
    }
    // Once the dialog is gone no member may be touched; its destructor has already given
    // m_deleted.
    if (!self) {
        co_return;
    }
    if (deleted) {
        m_deleted = true;
        // Cleared before done, which would otherwise return early while submitting.
        m_submitting = false;
        m_outcome->give(true);
        done(QDialog::Accepted);
        co_return;
    }
    m_submitting = false;
    // The provider's error text is preferred; kFailed only when it gave none or was gone.
    m_error = failure.value_or(kFailed);
    refresh();
    m_password->setFocus();
}

void DeleteAccountDialog::done(int code)
{
    if (code == kSubmitCode) {
        submit();
        return;
    }
    if (m_submitting) {
        return;
    }
    m_outcome->give(m_deleted);
    // Once deleted, every close reports Accepted, whatever code was asked for.
    TsDialog::done(m_deleted ? QDialog::Accepted : code);
}

void DeleteAccountDialog::reject()
{
    // Escape arrives here; while submitting it is ignored so the deletion cannot be walked away
    // from.
    if (!m_submitting) {
        TsDialog::reject();
    }
}

void DeleteAccountDialog::closeEvent(QCloseEvent* event)
{
    if (m_submitting) {
        // Closing the window during the deletion is refused the same way.
        event->ignore();
        return;
    }
    TsDialog::closeEvent(event);
}

} // namespace tessivo
