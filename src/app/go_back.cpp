/*
 * Steps back from a page through the navigator that its window's holder context supplies.
 */
#include "app/go_back.h"

#include "app/holder_context.h"
#include "utils/navigator.h"

namespace tessivo {

void goBackOrHome(const QWidget* page)
{
    HolderContext* context = HolderContext::of(page);
    Navigator* navigator = context != nullptr ? context->navigator() : nullptr;
    if (navigator == nullptr) {
        return;
    }
    // An empty stack goes to the root route "/" instead.
    if (navigator->canPop()) {
        navigator->pop();
    } else {
        navigator->go(QStringLiteral("/"));
    }
}

} // namespace tessivo
