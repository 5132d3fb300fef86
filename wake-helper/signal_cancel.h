#pragma once

namespace wake {

class CancelToken;

/// From now on SIGINT and SIGTERM trip `token` (which must live until the process ends or
/// `restoreSignals` is called). Only main() calls this, once the command may be cancelled.
bool cancelOnSignals(CancelToken& token);

/// Puts back the default handlers; the token is no longer tripped by signals.
void restoreSignals();

} // namespace wake
