#pragma once

namespace tessivo {

/// Lets assistive tools meet a file listing as a person does: a list whose
/// rows are items (name, subtitle, check state, press action) and whose
/// upload or download button is a push-button child of its row, pressed
/// by its action as by a click. Safe to call more than once.
void installFileListAccessibleFactory();

} // namespace tessivo
