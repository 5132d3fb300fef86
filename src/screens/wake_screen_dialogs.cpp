/*
 * Dialog flows for the wake page, each a coroutine over runWakeDialog. runWakeDialog opens a
 * dialog, deletes it on close, and hands the awaiting coroutine the finished code, or -1 on
 * destruction. Option buttons end a dialog with 100 plus their index, keeping choices apart from
 * Accepted (1) and Rejected (0). Callers map that result back into their list with a range check.
 * After each await, changeWakeHelper and removeWakeGroup recheck that the page still exists and
 * shows, and that the holder's generation is unchanged, before acting.
 */
#include "screens/wake_screen_dialogs.h"

#include "providers/wake_provider.h"
#include "screens/wake_screen_rules.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_status_dot.h"
#include "ui/ts_style.h"
#include "utils/hand_off.h"
#include "utils/wake_target_grouping.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

QCoro::Task<int> runWakeDialog(TsDialog* dialog)
{
    // The dialog is deleted on close, so callers must not touch it after the await.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared so that both connections and the awaiter reach the same hand-off, whichever fires.
    const auto handoff = std::make_shared<HandOff<int>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [handoff](int r) { handoff->give(r); });
    // Connected without a context object so it still fires while the dialog is destroyed, covering
    // a dialog deleted with its window before it finishes.
    QObject::connect(dialog, &QObject::destroyed, [handoff] { handoff->give(-1); });
    // open() shows the dialog window-modal and returns at once; the result arrives later through
    // the hand-off.
    dialog->open();
    HandOff<int>::Awaiter next{handoff};
    co_return co_await next;
}

QWidget* wakeColumn(QWidget* parent, int spacing)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

// networks is taken by value, so the coroutine keeps its own list across the await.
QCoro::Task<int> chooseWakeNetwork(QWidget* window, QList<DesktopWakeNetwork> networks)
{
    auto* dialog = new TsDialog(u"选择电脑所在的家庭网络"_s, std::nullopt, window);
    auto* options = wakeColumn(nullptr);
    for (int i = 0; i < networks.size(); ++i) {
        const QString text = networks[i].interface + u" · "_s + networks[i].ipv4Cidr;
        auto* option = new QPushButton(text, options);
        option->setObjectName(u"wakeNetworkOption"_s);
        option->setAccessibleName(text);
        TsStyle::setButtonKind(option, TsButtonKind::outlined);
        // Option i ends the dialog with 100 + i; for example, the third network gives 102.
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(100 + i); });
        options->layout()->addWidget(option);
    }
    dialog->setContent(options);
    const int result = co_await runWakeDialog(dialog);
    // With three networks, 102 maps to 2. A rejection (0) or -1 is below 100, so it answers -1.
    co_return result >= 100 && result - 100 < networks.size() ? result - 100 : -1;
}

QCoro::Task<> changeWakeHelper(QPointer<QWidget> self, QPointer<WakeProvider> wake,
                               WakeTarget primary)
{
    if (!self || !wake) {
        co_return;
    }
    // Snapshot compared after the dialog to detect a re-bound holder.
    const int generation = wake->generation();
    const QList<WakeAgent> helpers = wake->usableHelpers();
    auto* dialog = new TsDialog(u"选择家中助手"_s, std::nullopt, self->window());
    auto* options = wakeColumn(nullptr);
    for (int i = 0; i < helpers.size(); ++i) {
        const WakeAgent& helper = helpers[i];
        auto* option = new QPushButton(options);
        option->setObjectName(u"wakeHelperOption"_s);
        // Marks the helper the target is bound to now, both in the accessible name and with a
        // visible mark.
        const bool current = helper.id == primary.agentId;
        option->setAccessibleName(current ? helper.name + u" 当前"_s : helper.name);
        TsStyle::setButtonKind(option, TsButtonKind::text);
        auto* line = new QHBoxLayout(option);
        line->setContentsMargins(12, 0, 12, 0);
        line->addWidget(new TsStatusDot(helper.online ? &TsPalette::online : &TsPalette::textTertiary,
                                        8, option));
        line->addWidget(new TsLabel(helper.name, TsTextRole::bodyMedium, option), 1);
        if (current) {
            auto* mark = new TsLabel(u"当前"_s, TsTextRole::labelMedium, option);
            mark->setObjectName(u"wakeHelperCurrent"_s);
            mark->setColor(&TsPalette::brand);
            line->addWidget(mark);
        }
        option->setMinimumHeight(40);
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(100 + i); });
        options->layout()->addWidget(option);
    }
    dialog->setContent(options);
    const int result = co_await runWakeDialog(dialog);
    // The flow ends with no change if the page is gone or hidden, the holder is gone or re-bound,
    // or no option was picked.
    if (!self || !self->isVisible() || !wake || wake->generation() != generation || result < 100 ||
        result - 100 >= helpers.size()) {
        co_return;
    }
    const QString chosen = helpers[result - 100].id;
    // Picking the current helper again does nothing.
    if (chosen != primary.agentId) {
        co_await wake->rebind(primary, chosen);
    }
}

QCoro::Task<> removeWakeGroup(QPointer<QWidget> self, QPointer<WakeProvider> wake,
                              WakeTargetGroup group)
{
    if (!self || !wake) {
        co_return;
    }
    const int generation = wake->generation();
    auto* dialog =
        new TsDialog(wakeRemoveTitle(group.primary.name, int(group.members.size())),
                     u"移除后将无法远程开机这台电脑，需要在电脑上重新开启。"_s, self->window());
    dialog->setObjectName(u"wakeRemoveDialog"_s);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    dialog->addButton(u"移除"_s, TsButtonKind::filled, QDialog::Accepted);
    const int result = co_await runWakeDialog(dialog);
    // Rejected (0), -1 or any code other than Accepted ends the flow here.
    if (result != QDialog::Accepted) {
        co_return;
    }
    for (const WakeTarget& member : group.members) {
        // Checked before every removal, since each await can outlast the page or the holder's
        // binding. For example, with three members, a sign-out after the first stops the other
        // two.
        if (!self || !self->isVisible() || !wake || wake->generation() != generation) {
            co_return;
        }
        const bool removed = co_await wake->remove(member);
        // A refused removal stops the loop and leaves the later members in place.
        if (!removed) {
            co_return;
        }
    }
}

} // namespace tessivo
