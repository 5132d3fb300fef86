#pragma once

#include "models/incoming_connection_request.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tessivo {

/// Asks the local user whether a viewer may connect; true only when they
/// accept. `context` is the view the prompt belongs to. The app root fills it
/// with the real dialog, tests with a fake.
using IncomingRequestPrompt =
    std::function<QCoro::Task<bool>(QWidget* context, IncomingConnectionRequest request)>;

/// Asks through `prompt`, a copy: a holder's member may be replaced while the
/// prompt waits. Without a prompt nobody can be asked, so the request is declined.
QCoro::Task<bool> askIncomingRequest(IncomingRequestPrompt prompt, QWidget* context,
                                     IncomingConnectionRequest request);

} // namespace tessivo
