#pragma once

class QPushButton;
class QString;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tessivo {

/// The 36-pixel back arrow of a page header ("返回"); the page says where
/// it leads.
QPushButton* tsBackButton(QWidget* parent = nullptr);

/// Adds a page's top row to `column`: a back arrow and the `title`. The
/// arrow is handed back for the page to say where it leads.
QToolButton* tsAddBackTitleBar(QVBoxLayout* column, const QString& title, QWidget* page);

} // namespace tessivo
