/*
 * Builds the update card of the settings page and keeps it in step with an AppUpdateProvider.
 * Every provider change runs refresh, which packs the provider's values into an UpdateCardInput,
 * turns them into an UpdateCardView with updateCardView and copies that onto the widgets. Button
 * presses start provider coroutines through spawn, some with a snack bar on failure. The install
 * press goes through install(), which skips the confirmation while a remote session is open and
 * otherwise awaits the Confirm callback, by default confirmWithDialog, before asking the provider
 * to install.
 */
#include "widgets/update_card.h"

#include "providers/app_update_provider.h"
#include "ui/ts_icons.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "utils/hand_off.h"
#include "utils/spawn.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_wrap_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Makes a word-wrapped plain-text label owned by parent; bold raises only the weight and keeps the
// inherited size.
QLabel* plainLabel(QWidget* parent, bool bold = false)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // release notes and messages come from outside
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
    }
    return label;
}

/// A function, not a lambda, for a coroutine to ask twice: a lambda kept in
/// its frame across a suspension would give the frame a type of no linkage.
bool updateCardSessionOpen(const UpdateCard::SessionQuery& isOpen)
{
    // An empty query counts as no open session, so a card built without one never sees a session.
    return isOpen && isOpen();
}

} // namespace

// An empty confirm falls back to confirmWithDialog, so install always has a callback to call.
UpdateCard::UpdateCard(AppUpdateProvider& provider, SessionQuery isRemoteSessionOpen,
                       Confirm confirm, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_isRemoteSessionOpen(std::move(isRemoteSessionOpen)),
      m_confirm(confirm ? std::move(confirm) : Confirm(&UpdateCard::confirmWithDialog))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(u"应用更新"_s, this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // The check button's text is left empty here and is set by refresh from the view's checkLabel.
    m_check = new QPushButton(TsIcons::icon(TsIcon::refresh, &TsPalette::brand), QString(), this);
    TsStyle::setButtonKind(m_check, TsButtonKind::outlined);
    heading->addWidget(title, 1);
    heading->addWidget(m_check);
    column->addLayout(heading);

    auto* switchRow = new QHBoxLayout;
    auto* switchText = new QVBoxLayout;
    switchText->setSpacing(2);
    switchText->addWidget(new QLabel(u"自动检查更新"_s, this));
    auto* subtitle = new QLabel(u"启动和回到前台时检查，有新版会在主界面提醒"_s, this);
    subtitle->setWordWrap(true);
    QPalette dim = subtitle->palette();
    dim.setColor(QPalette::WindowText, TsPalette::of(this).textSecondary);
    subtitle->setPalette(dim);
    switchText->addWidget(subtitle);
    // The switch starts at the provider's value; after that it is synced only by refresh.
    m_automatic = new TsSwitch(provider.automatic(), this);
    switchRow->addLayout(switchText, 1);
    switchRow->addWidget(m_automatic, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);

    m_message = plainLabel(this);
    column->addWidget(m_message);

    // Version, notes, progress and buttons all live in this box, so one setVisible in refresh
    // hides all of them when there is no release.
    m_releaseBox = new QWidget(this);
    auto* releaseColumn = new QVBoxLayout(m_releaseBox);
    releaseColumn->setContentsMargins(0, 0, 0, 0);
    m_version = plainLabel(m_releaseBox, true);
    m_notes = plainLabel(m_releaseBox);
    releaseColumn->addWidget(m_version);
    releaseColumn->addWidget(m_notes);

    m_progressBox = new QWidget(m_releaseBox);
    auto* progressColumn = new QVBoxLayout(m_progressBox);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_progressBox);
    // A range of 0..1000 lets refresh show the 0..1 fraction in tenths of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progressText = plainLabel(m_progressBox);
    m_cancel = new QPushButton(u"取消下载"_s, m_progressBox);
    TsStyle::setButtonKind(m_cancel, TsButtonKind::text);
    progressColumn->addWidget(m_progress);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressText, 1);
    progressRow->addWidget(m_cancel);
    progressColumn->addLayout(progressRow);
    releaseColumn->addWidget(m_progressBox);

    // A wrapping row: on a narrow card the buttons take a second line.
    m_buttonBox = new WrapRow(QMargins(0, 0, 0, 0), 8, m_releaseBox);
    m_download = new QPushButton(m_buttonBox);
    TsStyle::setButtonKind(m_download, TsButtonKind::outlined);
    m_install = new QPushButton(m_buttonBox);
    TsStyle::setButtonKind(m_install, TsButtonKind::filled);
    m_permission = new QPushButton(u"允许安装应用"_s, m_buttonBox);
    TsStyle::setButtonKind(m_permission, TsButtonKind::text);
    m_buttonBox->add(m_download);
    m_buttonBox->add(m_install);
    m_buttonBox->add(m_permission);
    releaseColumn->addWidget(m_buttonBox);
    column->addWidget(m_releaseBox);
    column->addStretch(1);

    connect(m_check, &QPushButton::clicked, this,
            [this] { spawn(m_provider.check(true), u"update card check"_s); });
    connect(m_automatic, &QAbstractButton::toggled, this, [this](bool on) {
        // Compared with the provider, so a toggle to the value it already holds starts no save; a
        // failed save shows a snack bar.
        if (on != m_provider.automatic()) {
            spawn(m_provider.setAutomatic(on), u"update card switch"_s,
                  snackBarFailure(this, u"设置保存失败"_s));
        }
    });
    // Cancel is a direct call on the provider, not a spawned task.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_provider.cancelDownload(); });
    connect(m_download, &QPushButton::clicked, this,
            [this] { spawn(m_provider.download(), u"update card download"_s); });
    connect(m_install, &QPushButton::clicked, this,
            [this] { spawn(install(), u"update card install"_s); });
    connect(m_permission, &QPushButton::clicked, this,
            [this] { spawn(m_provider.openInstallSettings(), u"update card settings"_s); });
    // Every provider change rebuilds the whole card; the call below fills it once before any
    // change arrives.
    connect(&m_provider, &AppUpdateProvider::changed, this, &UpdateCard::refresh);
    refresh();
}

UpdateCardInput UpdateCard::input() const
{
    // A snapshot of the provider; only whether a package file exists is passed on, not the file
    // itself.
    UpdateCardInput in;
    in.phase = m_provider.phase();
    in.release = m_provider.release();
    in.message = m_provider.message();
    in.automatic = m_provider.automatic();
    in.hasPackage = m_provider.packageFile().has_value();
    in.receivedBytes = m_provider.receivedBytes();
    in.permissionRequired = m_provider.permissionRequired();
    return in;
}

void UpdateCard::refresh()
{
    const UpdateCardView view = updateCardView(input());
    m_check->setText(view.checkLabel);
    m_check->setEnabled(view.checkEnabled);
    {
        // Signals are blocked so that syncing the switch does not reach the toggled handler and
        // start a save.
        const QSignalBlocker block(m_automatic);
        m_automatic->setChecked(m_provider.automatic());
    }
    m_message->setVisible(view.message.has_value());
    m_message->setText(view.message.value_or(QString()));
    // versionLine is set only when there is a release, so this shows or hides the whole release
    // area.
    m_releaseBox->setVisible(view.versionLine.has_value());
    m_version->setText(view.versionLine.value_or(QString()));
    m_notes->setVisible(!view.notes.isEmpty());
    m_notes->setText(view.notes.join(u'\n'));
    // Progress and buttons swap: while downloading only the bar, its text and cancel show,
    // otherwise only the button row.
    m_progressBox->setVisible(view.downloading);
    // The cast truncates: 0.4567 becomes 456, and 0.9999 gives 999, so the bar is full only at
    // exactly 1.
    m_progress->setValue(static_cast<int>(view.progress * 1000));
    m_progressText->setText(view.progressText);
    m_buttonBox->setVisible(!view.downloading);
    m_download->setVisible(view.downloadLabel.has_value());
    m_download->setText(view.downloadLabel.value_or(QString()));
    m_download->setEnabled(view.downloadEnabled);
    m_install->setVisible(view.installLabel.has_value());
    m_install->setText(view.installLabel.value_or(QString()));
    m_install->setEnabled(view.installEnabled);
    m_permission->setVisible(view.showPermission);
}

QCoro::Task<> UpdateCard::install()
{
    // During an open session the provider is asked to install with true at once and no dialog is
    // shown.
    if (updateCardSessionOpen(m_isRemoteSessionOpen)) {
        co_await m_provider.install(true);
        co_return;
    }
    const UpdateCardView view = updateCardView(input());
    // The guard and the local copy of the callback keep the frame from depending on this across
    // the await, when the card may already be gone.
    const QPointer<UpdateCard> self(this);
    const Confirm confirm = m_confirm;
    const bool yes = co_await confirm(this, view.confirmTitle, view.confirmText);
    // Only while the card is still shown, and with the session state of now:
    // a session opened while the dialog was up still refuses.
    if (!yes || !self || !self->isVisible()) {
        co_return;
    }
    // The session is asked again here instead of reusing the first answer.
    co_await m_provider.install(updateCardSessionOpen(m_isRemoteSessionOpen));
}

// Shows a window-modal message box without blocking and resolves true only when the 继续 button was
// the one clicked; 稍后, Escape, closing or destroying the box all give false.
QCoro::Task<bool> UpdateCard::confirmWithDialog(QWidget* parent, const QString& title,
                                                const QString& text)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, title, text,
                                                QMessageBox::NoButton, parent);
    // The box deletes itself once closed, so the guarded pointer is what tells whether it still
    // exists.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->addButton(u"稍后"_s, QMessageBox::RejectRole);
    QPushButton* yes = box->addButton(u"继续"_s, QMessageBox::AcceptRole);
    TsStyle::setButtonKind(yes, TsButtonKind::filled);
    // Held in the coroutine frame, so the lambda's reference stays valid for as long as the box
    // can report a click.
    QAbstractButton* clicked = nullptr;
    QObject::connect(box.data(), &QMessageBox::buttonClicked, box.data(),
                     [&clicked](QAbstractButton* button) { clicked = button; });
    // Not awaited on the box's own signal: a box that goes with its parent
    // still ends the wait, as a refusal.
    const auto handoff = std::make_shared<HandOff<int>>();
    QObject::connect(box.data(), &QDialog::finished, box.data(),
                     [handoff](int r) { handoff->give(r); });
    // No context object, so this connection still fires while the box is being destroyed, for
    // example along with its parent.
    QObject::connect(box.data(), &QObject::destroyed,
                     [handoff] { handoff->give(QDialog::Rejected); });
    // open() returns at once; the await below is what waits for the answer.
    box->open();
    HandOff<int>::Awaiter next{handoff};
    co_await next;
    // The finished code is ignored: only the recorded button decides the answer.
    co_return clicked == yes;
}

} // namespace tessivo
