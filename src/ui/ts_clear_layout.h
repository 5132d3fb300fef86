#pragma once

class QLayout;

namespace tessivo {

/// Empties `layout` before a rebuild: its widgets leave the screen at once
/// and are deleted from the event loop, since one of them may be running
/// the handler that asked for the rebuild.
void tsClearLayout(QLayout* layout);

} // namespace tessivo
