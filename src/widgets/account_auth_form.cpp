/*
 * Builds the account sign-in or registration form and runs its submissions against an
 * AuthProvider. The constructor lays out the fields, the error box, a submit button with a hidden
 * progress ring, and a biometric button that follows the provider's changed signal through
 * biometricButtonLook. Return in the password field, the submit button and the biometric button
 * each start a coroutine through spawn. submit first checks the input with accountAuthInputError.
 * Both coroutines then lock the form with setSubmitting(true), await the provider and pass the
 * answer to finishSubmit. m_submitting keeps a second submission from starting while one is in
 * flight.
 */
#include "widgets/account_auth_form.h"

#include "providers/auth_provider.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_style.h"
#include "utils/spawn.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

std::optional<QString> accountAuthInputError(const QString& username, const QString& password)
{
    // The checks run in order, so an empty name is reported even when the password is also too
    // short.
    if (username.trimmed().isEmpty()) {
        return u"请输入账号"_s;
    }
    // The password is measured as typed, spaces included: "  abc " has 6 characters and passes,
    // while "abc" fails.
    if (password.size() < 6) {
        return u"密码至少需要 6 位"_s;
    }
    return std::nullopt;
}

std::optional<BiometricButtonLook> biometricButtonLook(AccountAuthMode mode, bool enabled,
                                                       bool available, bool hasSession,
                                                       const QString& label)
{
    // If any one of these conditions fails the button is hidden, so registration mode never shows
    // it.
    if (mode != AccountAuthMode::login || !enabled || !available || !hasSession) {
        return std::nullopt;
    }
    // Only the exact label 面容识别 picks the face icon, and any other label, even an empty one, gets
    // the fingerprint. The text wraps the label, so a label X gives 使用X登录.
    return BiometricButtonLook{label == u"面容识别"_s ? TsIcon::face : TsIcon::fingerprint,
                               u"使用"_s + label + u"登录"_s};
}

// The box starts hidden with maximumHeight 0, which is the height the animation grows from on the
// first error.
AuthErrorBox::AuthErrorBox(QWidget* parent)
    : QWidget(parent), m_text(new TsLabel(QString(), TsTextRole::bodySmall, this)),
      m_animation(new QPropertyAnimation(this, "maximumHeight", this))
{
    setObjectName(u"authErrorBox"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new TsIconView(TsIcon::error, 18, kDanger, this), 0, Qt::AlignTop);
    m_text->setObjectName(u"authErrorText"_s);
    m_text->setColor(kDanger);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    m_animation->setDuration(animationMs);
    setAutoFillBackground(false);
    setMaximumHeight(0);
    hide();
    // The box is hidden only when the collapse ends with no error set. An animation that ends with
    // an error leaves the box visible.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (!m_error) {
            hide();
        }
    });
}

void AuthErrorBox::setError(const std::optional<QString>& error)
{
    m_error = error;
    // An empty error keeps the old label text, so the message stays readable while the box
    // shrinks.
    if (error) {
        m_text->setText(*error);
    }
    setAccessibleName(error.value_or(QString()));
    // The wrapped height is measured at the current width, or at 360 px before the widget has a
    // width, so a long message gets its full height.
    const int full = layout()->heightForWidth(width() > 0 ? width() : 360);
    // The box is shown even when clearing, so the collapse can be seen. The finished handler hides
    // it afterwards.
    show();
    m_animation->stop();
    // The animation starts from the current maximumHeight, so a change in the middle of an
    // animation carries on from there instead of jumping.
    m_animation->setStartValue(maximumHeight());
    // When growing, the end height is the larger of the wrapped height and sizeHint. When
    // clearing, it is 0.
    m_animation->setEndValue(error ? std::max(full, sizeHint().height()) : 0);
    m_animation->start();
    // A soft red wash behind the text.
    QPalette pal = palette();
    QColor wash = kDanger;
    wash.setAlphaF(0.08f);
    pal.setColor(QPalette::Window, wash);
    setPalette(pal);
    setAutoFillBackground(true);
}

// The display-name field exists only in registration mode. Otherwise m_displayName stays null, and
// each use of it checks for that.
AccountAuthForm::AccountAuthForm(AccountAuthMode mode, AuthProvider& auth,
                                 std::function<void()> onSuccess, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_auth(&auth), m_onSuccess(std::move(onSuccess))
{
    setObjectName(u"accountAuthForm"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // field appends the caption and the edit to this widget's column, so the order of these calls
    // is the order on screen.
    m_username = field(u"账号"_s, u"输入用户名"_s, TsIcon::person);
    if (mode == AccountAuthMode::registration) {
        m_displayName = field(u"显示名称"_s, u"可选，留空则使用账号名"_s, TsIcon::badge);
    }
    m_password = field(u"密码"_s, u"至少 6 位"_s, TsIcon::lock);
    m_password->setEchoMode(QLineEdit::Password);
    m_eye = m_password->addAction(TsIcons::icon(TsIcon::eye, &TsPalette::textSecondary),
                                  QLineEdit::TrailingPosition);
    m_eye->setText(u"显示密码"_s);
    m_eye->setToolTip(u"显示密码"_s);
    // Toggles between hidden and shown. The icon and the text describe the next action: while
    // hidden, the action offers 显示密码.
    connect(m_eye, &QAction::triggered, this, [this] {
        m_hidden = !m_hidden;
        m_password->setEchoMode(m_hidden ? QLineEdit::Password : QLineEdit::Normal);
        m_eye->setIcon(TsIcons::icon(m_hidden ? TsIcon::eye : TsIcon::eyeOff,
                                     &TsPalette::textSecondary));
        m_eye->setText(m_hidden ? u"显示密码"_s : u"隐藏密码"_s);
        m_eye->setToolTip(m_eye->text());
    });
    // Return moves focus down the form: to the display name when it exists, otherwise straight to
    // the password.
    connect(m_username, &QLineEdit::returnPressed, this, [this] {
        (m_displayName ? m_displayName : m_password)->setFocus();
    });
    if (m_displayName) {
        connect(m_displayName, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(); });
    }
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        // Return in the password field submits only when no submission is running. submit checks
        // m_submitting again itself.
        if (!m_submitting) {
            spawn(submit(), u"account form"_s);
        }
    });

    m_error = new AuthErrorBox(this);
    column->addWidget(m_error);
    column->addSpacing(8);

    // The label is also the button's accessible name, which setSubmitting reads back to restore
    // the text once the ring is hidden.
    const QString label = mode == AccountAuthMode::registration ? u"注册并登录"_s : u"登录"_s;
    m_submit = new QPushButton(label, this);
    m_submit->setObjectName(u"accountAuthSubmit"_s);
    m_submit->setAccessibleName(label);
    m_submit->setMinimumHeight(46);
    TsStyle::setButtonKind(m_submit, TsButtonKind::filled);
    connect(m_submit, &QPushButton::clicked, this, [this] { spawn(submit(), u"account form"_s); });
    // The ring is a child of the button and is centred over it only when submitting starts.
    m_ring = new TsProgressRing(22, 2.5, m_submit);
    m_ring->hide();
    column->addWidget(m_submit);

    m_biometric = new QPushButton(this);
    m_biometric->setObjectName(u"accountAuthBiometric"_s);
    m_biometric->setMinimumHeight(44);
    TsStyle::setButtonKind(m_biometric, TsButtonKind::outlined);
    m_biometric->hide();
    connect(m_biometric, &QPushButton::clicked, this,
            [this] { spawn(submitWithBiometrics(), u"biometric sign-in"_s); });
    column->addWidget(m_biometric);
    // The button is re-evaluated whenever the provider reports a change, and once now for the
    // starting state.
    connect(&auth, &AuthProvider::changed, this, &AccountAuthForm::updateBiometricButton);
    updateBiometricButton();
}

QLineEdit* AccountAuthForm::field(const QString& caption, const QString& hint, TsIcon icon)
{
    auto* label = new TsLabel(caption, TsTextRole::labelMedium, this);
    label->setColor(&TsPalette::textSecondary);
    // The label and the edit go into the form's column, so the layout must exist before this is
    // called.
    layout()->addWidget(label);
    auto* edit = new QLineEdit(this);
    edit->setAccessibleName(caption);
    edit->setPlaceholderText(hint);
    edit->setMinimumHeight(44);
    edit->addAction(TsIcons::icon(icon, &TsPalette::textTertiary), QLineEdit::LeadingPosition);
    layout()->addWidget(edit);
    return edit;
}

std::optional<QString> AccountAuthForm::formError() const
{
    return m_error->error();
}

void AccountAuthForm::updateBiometricButton()
{
    // m_auth is a QPointer, so once the provider is gone the look is empty and the button is
    // hidden.
    const std::optional<BiometricButtonLook> look =
        m_auth ? biometricButtonLook(m_mode, m_auth->biometricEnabled(),
                                     m_auth->biometricAvailable(), m_auth->hasBiometricSession(),
                                     m_auth->biometricLabel())
               : std::nullopt;
    m_biometric->setVisible(look.has_value());
    if (look) {
        m_biometric->setText(look->text);
        m_biometric->setAccessibleName(look->text);
        m_biometric->setIcon(TsIcons::icon(look->icon, &TsPalette::textPrimary));
        m_biometric->setProperty("biometricIcon", TsIcons::name(look->icon));
    }
    // The button stays disabled during a submission, even when a provider change makes it
    // reappear.
    m_biometric->setEnabled(!m_submitting);
}

void AccountAuthForm::setSubmitting(bool on)
{
    m_submitting = on;
    // m_displayName is null in login mode, hence the check in the loop.
    for (QLineEdit* edit : {m_username, m_displayName, m_password}) {
        if (edit) {
            edit->setEnabled(!on);
        }
    }
    m_eye->setEnabled(!on);
    m_submit->setEnabled(!on);
    // The text is cleared while the ring shows and is restored from the accessible name set in the
    // constructor.
    m_submit->setText(on ? QString() : m_submit->accessibleName());
    m_ring->setVisible(on);
    if (on) {
        // The ring is placed from the button's size at this moment; this is the only place it is
        // positioned.
        m_ring->move((m_submit->width() - m_ring->width()) / 2,
                     (m_submit->height() - m_ring->height()) / 2);
    }
    m_biometric->setEnabled(!on);
}

QCoro::Task<> AccountAuthForm::submit()
{
    // Returns quietly while a submission is running or once the provider is gone.
    if (m_submitting || !m_auth) {
        co_return;
    }
    const QString user = m_username->text().trimmed();
    const QString password = m_password->text();
    // Input errors show at once, without calling the provider or locking the form.
    if (const auto refusal = accountAuthInputError(user, password)) {
        m_error->setError(refusal);
        co_return;
    }
    // Guarded pointers are kept because the form or the provider can be destroyed while the call
    // is awaited.
    QPointer<AccountAuthForm> self(this);
    QPointer<AuthProvider> auth = m_auth;
    setSubmitting(true);
    // Clears any earlier error before the call, which collapses the box.
    m_error->setError(std::nullopt);
    bool ok = false;
    m_awaiting = true;
    if (m_mode == AccountAuthMode::registration) {
        ok = co_await auth->registerAccount(user, password, m_displayName->text().trimmed());
    } else {
        ok = co_await auth->login(user, password);
    }
    // If the form was destroyed during the await, nothing more is touched.
    if (self) {
        finishSubmit(ok, auth, u"操作失败，请重试"_s);
    }
}

QCoro::Task<> AccountAuthForm::submitWithBiometrics()
{
    if (m_submitting || !m_auth) {
        co_return;
    }
    QPointer<AccountAuthForm> self(this);
    QPointer<AuthProvider> auth = m_auth;
    setSubmitting(true);
    m_error->setError(std::nullopt);
    m_awaiting = true;
    const bool ok = co_await auth->loginWithBiometrics();
    if (self) {
        finishSubmit(ok, auth, u"生物识别登录失败，请重试"_s);
    }
}

void AccountAuthForm::finishSubmit(bool ok, const AuthProvider* auth, const QString& fallback)
{
    m_awaiting = false;
    // If the form left the screen during the call, nothing changes. It stays disabled and shows no
    // result, even on failure.
    if (!isVisible()) {
        return;
    }
    if (ok) {
        // Stays submitting: the page leaves or turns into the signed-in panel.
        if (m_onSuccess) {
            m_onSuccess();
        }
        return;
    }
    setSubmitting(false);
    // The provider's own error is shown when the provider still exists and has one. Otherwise the
    // given fallback text is shown.
    m_error->setError(auth && auth->error() ? *auth->error() : fallback);
}

} // namespace tessivo
