#pragma once

#include <functional>

class QWidget;

namespace tessivo {

class HolderContext;

/// Runs `bind` with the page's holder context: at once when the page sits
/// in a window that has one, else once it is placed there (a page made
/// without a parent reaches its holders when it is shown).
void bindWhenInContext(QWidget* page, std::function<void(HolderContext&)> bind);

} // namespace tessivo
