/*
 * Makes a filled button that, when clicked, pushes "/login" on the navigator found for page. If no
 * navigator is found, the click does nothing, and the connection ends when page is destroyed.
 */
#include "widgets/sign_in_button.h"

#include "providers/holder_context.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessivo {

QPushButton* signInButton(QWidget* page, QWidget* parent)
{
    auto* login = new QPushButton(u"登录"_s, parent);
    login->setAccessibleName(u"登录"_s);
    TsStyle::setButtonKind(login, TsButtonKind::filled);
    QObject::connect(login, &QPushButton::clicked, page, [page] {
        if (Navigator* navigator = HolderContext::navigatorOf(page)) {
            navigator->push(u"/login"_s);
        }
    });
    return login;
}

} // namespace tessivo
