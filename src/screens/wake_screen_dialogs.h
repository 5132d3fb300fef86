#pragma once

#include "services/desktop_wake_network.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

class QWidget;

namespace tessivo {

class TsDialog;
class WakeProvider;
struct WakeTarget;
struct WakeTargetGroup;

/// Shows the dialog and answers its result; -1 when it went without one.
QCoro::Task<int> runWakeDialog(TsDialog* dialog);
/// A bare column with `spacing` between its children.
QWidget* wakeColumn(QWidget* parent, int spacing = 8);

/// Asks which home network the computer is in; the chosen index, or -1.
QCoro::Task<int> chooseWakeNetwork(QWidget* window, QList<DesktopWakeNetwork> networks);
/// The helper choice for `primary`: rebinds to another helper only. Nothing
/// happens once `page` is gone or hidden or the holder re-bound.
QCoro::Task<> changeWakeHelper(QPointer<QWidget> page, QPointer<WakeProvider> wake,
                               WakeTarget primary);
/// Asks, then removes every member of `group` in turn, stopping at the
/// first refusal (or when `page` is gone or hidden, or the holder re-bound).
QCoro::Task<> removeWakeGroup(QPointer<QWidget> page, QPointer<WakeProvider> wake,
                              WakeTargetGroup group);

} // namespace tessivo
