#pragma once

#include <QList>
#include <QWidget>

class QPushButton;

namespace tessivo {

/// The bar above a page that sits on top of the shell: a back button, the
/// title view and the page's actions. Back pops, or goes home when nothing
/// was pushed.
class PageAppBar : public QWidget {
    Q_OBJECT
public:
    PageAppBar(QWidget* title, const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);
    /// A bar with a plain title.
    static PageAppBar* titled(const QString& title, const QList<QWidget*>& actions = {},
                              QWidget* parent = nullptr);

    QPushButton* backButton() const { return m_back; }

private:
    void goBack();

    QPushButton* m_back;
};

} // namespace tessivo
