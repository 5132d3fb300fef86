#pragma once

class QWidget;

namespace tessivo {

/// Back from `page`: pops the top page, or goes home when nothing is
/// stacked; nothing when the page is in no window with a navigator.
void goBackOrHome(const QWidget* page);

} // namespace tessivo
