/*
 * Builds the modal biometric prompt, a dialog with an icon badge and a cancel button.
 * openBiometricPrompt opens it and ties the user's cancel to a callback that runs once.
 */
#include "widgets/biometric_prompt_dialog.h"

#include "ui/ts_icon_badge.h"
#include "ui/ts_tone.h"
#include "utils/root_navigator.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

TsIcon biometricPromptIcon(const QString& reason)
{
    // Any reason that contains 面容识别 anywhere gets the face icon.
    return reason.contains(u"面容识别"_s) ? TsIcon::face : TsIcon::fingerprint;
}

BiometricPromptDialog::BiometricPromptDialog(const QString& reason, QWidget* parent)
    : TsDialog(reason, std::nullopt, parent)
{
    setObjectName(u"biometricPrompt"_s);
    setWindowTitle(reason);
    setModal(true);
    auto* badgeRow = new QWidget(this);
    auto* layout = new QVBoxLayout(badgeRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TsIconBadge(biometricPromptIcon(reason), TsTone::brand, 56, badgeRow), 0,
                      Qt::AlignHCenter);
    setContent(badgeRow);
    QPushButton* cancel = addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    cancel->setAccessibleName(cancel->text());
    // Rejection comes from the cancel button or from Escape, and both become cancelled.
    connect(this, &QDialog::rejected, this, &BiometricPromptDialog::cancelled);
}

std::unique_ptr<QObject> openBiometricPrompt(const QString& reason, std::function<void()> onCancel)
{
    auto dialog = std::make_unique<BiometricPromptDialog>(reason, rootNavigatorKey().currentContext());
    // The callback is kept in a shared_ptr so the lambda can empty it. std::exchange leaves an
    // empty function behind, so a second cancelled signal runs nothing.
    auto callback = std::make_shared<std::function<void()>>(std::move(onCancel));
    QObject::connect(dialog.get(), &BiometricPromptDialog::cancelled, dialog.get(), [callback] {
        if (auto run = std::exchange(*callback, {})) {
            run();
        }
    });
    dialog->open();
    // The caller owns the dialog. Destroying it also drops the connection, so onCancel cannot run
    // after that.
    return dialog;
}

} // namespace tessivo
