#pragma once

#include "models/incoming_connection_request.h"
#include "providers/incoming_request_prompt.h"
#include "ui/ts_icons.h"

#include <QCoro/QCoroTask>
#include <QRect>
#include <QSize>

class QWidget;

namespace tessivo {

class Clock;

enum class IncomingConnectionAction { accept, reject, timeout };

/// Values keep this order.
enum class IncomingConnectionPresentation { centeredDialog, desktopBottomRight };

/// Asks the local user whether a viewer may connect, counting down 55 s on
/// `clock`. The centred form is a modal dialog over `context`; the desktop
/// form floats in the bottom-right corner of `context`'s window and leaves
/// the rest of the app usable, and falls back to the dialog when there is
/// no shown window. Only the first answer counts; closing the prompt any
/// other way answers timeout. `clock` must outlive the prompt.
QCoro::Task<IncomingConnectionAction> showIncomingConnectionDialog(
    QWidget* context, IncomingConnectionRequest request,
    IncomingConnectionPresentation presentation = IncomingConnectionPresentation::centeredDialog,
    const Clock* clock = nullptr);

/// The real prompt of the host holders: the dialog above in `presentation`,
/// true for accept. `clock` must outlive every prompt it opens.
IncomingRequestPrompt incomingConnectionPrompt(IncomingConnectionPresentation presentation,
                                               const Clock* clock);

/// Seconds the countdown starts from.
inline constexpr int kIncomingConnectionSeconds = 55;
/// The desktop form answers timeout after this even if its countdown stalled.
inline constexpr qint64 kIncomingConnectionLimitMs = 57000;

/// The picture of the requester by its peer OS, compared lower-cased.
TsIcon incomingConnectionPeerIcon(const QString& peerOs);

/// Where the desktop form's card sits in a window's area: 16 from the right
/// and the bottom, as wide as the area allows between 320 and 380.
QRect incomingConnectionPopupRect(QSize area, int cardHeight);

} // namespace tessivo
