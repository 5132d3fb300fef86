/*
 * Falls back to the home location "/" when no pushed page is left to pop.
 */
#include "utils/navigator.h"

namespace tessivo {

void goBackOrHome(Navigator* navigator)
{
    if (navigator == nullptr) {
        return;
    }
    if (navigator->canPop()) {
        navigator->pop();
    } else {
        navigator->go(QStringLiteral("/"));
    }
}

} // namespace tessivo
