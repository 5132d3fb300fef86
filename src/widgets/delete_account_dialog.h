#pragma once

#include "ui/ts_dialog.h"
#include "utils/hand_off.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QLineEdit;
class QPushButton;

namespace tessivo {

class AuthProvider;
class TsLabel;
class TsProgressRing;

/// Asks for the password before the account is deleted. While the deletion
/// runs nothing closes it (Escape, a click outside, "取消"), so it never
/// answers "cancelled" for an account that is being deleted.
class DeleteAccountDialog : public TsDialog {
    Q_OBJECT
public:
    static inline const QString kEmptyPassword = QStringLiteral("请输入密码以确认身份");
    static inline const QString kFailed = QStringLiteral("注销失败，请稍后重试");
    static inline const QColor kDanger{0xDC, 0x35, 0x45};

    /// Shows the dialog modal over `parent`'s window; true when the account
    /// was deleted.
    static QCoro::Task<bool> ask(QWidget* parent, AuthProvider& auth);

    explicit DeleteAccountDialog(AuthProvider& auth, QWidget* parent = nullptr);
    ~DeleteAccountDialog() override;

    bool submitting() const { return m_submitting; }
    std::optional<QString> error() const { return m_error; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

    /// Checks the field and runs the deletion.
    void submit();

public Q_SLOTS:
    void done(int code) override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> runDelete(QString password);
    void refresh();

    QPointer<AuthProvider> m_auth;
    QLineEdit* m_password;
    QAction* m_eye;
    TsLabel* m_errorLabel;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    TsProgressRing* m_ring;
    bool m_hidden = true;
    bool m_submitting = false;
    bool m_deleted = false;
    std::optional<QString> m_error;
    std::shared_ptr<HandOff<bool>> m_outcome = std::make_shared<HandOff<bool>>();
};

} // namespace tessivo
