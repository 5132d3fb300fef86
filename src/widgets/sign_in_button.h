#pragma once

class QPushButton;
class QWidget;

namespace tessivo {

/// The filled "登录" button of a signed-out page: it stacks the sign-in
/// page above `page` through the page's navigator.
QPushButton* signInButton(QWidget* page, QWidget* parent = nullptr);

} // namespace tessivo
