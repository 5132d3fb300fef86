#pragma once

#include "widgets/update_card_view.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessivo {

class AppUpdateProvider;
class TsSwitch;
class WrapRow;

/// The first item of the settings "about" section: check button, automatic
/// switch, message, release notes, download progress and install button.
class UpdateCard : public QWidget {
    Q_OBJECT
public:
    /// Whether a remote session is open on the viewing side, asked at each
    /// install press (the composition root connects the session holder).
    using SessionQuery = std::function<bool()>;
    /// Asks the user; true for "继续". The default opens a modal dialog.
    using Confirm = std::function<QCoro::Task<bool>(QWidget* parent, const QString& title,
                                                    const QString& text)>;

    UpdateCard(AppUpdateProvider& provider, SessionQuery isRemoteSessionOpen,
               Confirm confirm = {}, QWidget* parent = nullptr);

    /// The install press: refused at once during a session, else confirmed.
    QCoro::Task<> install();

    QPushButton* checkButton() const { return m_check; }
    TsSwitch* automaticSwitch() const { return m_automatic; }
    QPushButton* downloadButton() const { return m_download; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* permissionButton() const { return m_permission; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* progressLabel() const { return m_progressText; }

    static QCoro::Task<bool> confirmWithDialog(QWidget* parent, const QString& title,
                                               const QString& text);

private:
    void refresh();
    UpdateCardInput input() const;

    AppUpdateProvider& m_provider;
    SessionQuery m_isRemoteSessionOpen;
    Confirm m_confirm;
    QPushButton* m_check;
    TsSwitch* m_automatic;
    QLabel* m_message;
    QWidget* m_releaseBox;
    QLabel* m_version;
    QLabel* m_notes;
    QWidget* m_progressBox;
    QProgressBar* m_progress;
    QLabel* m_progressText;
    QPushButton* m_cancel;
    WrapRow* m_buttonBox;
    QPushButton* m_download;
    QPushButton* m_install;
    QPushButton* m_permission;
};

} // namespace tessivo
