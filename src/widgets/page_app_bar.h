#pragma once

#include "ui/ts_icons.h"

#include <QList>
#include <QWidget>

class QPushButton;

namespace tessivo {

class TsLabel;

/// The bar above a page shown over the shell: a back button, a title view
/// and actions at the end. Back pops the navigator, or goes home when there
/// is nothing to pop.
class PageAppBar : public QWidget {
    Q_OBJECT
public:
    /// `title` replaces the plain title text when given (a name with a pill).
    PageAppBar(const QString& titleText, QWidget* title = nullptr,
               const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

    QPushButton* backButton() const { return m_back; }
    /// The plain title, or nullptr when a title view was given.
    TsLabel* titleLabel() const { return m_titleLabel; }

    /// An icon button for the bar's actions, named by its tooltip.
    static QPushButton* iconAction(TsIcon icon, const QString& tooltip, QWidget* parent = nullptr);

private:
    void goBack();

    QPushButton* m_back;
    TsLabel* m_titleLabel = nullptr;
};

} // namespace tessivo
