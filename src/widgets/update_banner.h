#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tessivo {

class AppUpdateProvider;
class WrapRow;

/// The strip above the shell's content while a newer release is known and
/// not ignored; takes no space otherwise.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    /// `navigate` opens a route ("/settings?section=about"); the holder must
    /// outlive the banner.
    UpdateBanner(AppUpdateProvider& provider, std::function<void(const QString& route)> navigate,
                 QWidget* parent = nullptr);

    QPushButton* viewButton() const { return m_view; }
    QPushButton* ignoreButton() const { return m_ignore; }
    QString text() const;
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppUpdateProvider& m_provider;
    std::function<void(const QString&)> m_navigate;
    WrapRow* m_row;
    QLabel* m_text;
    QPushButton* m_view;
    QPushButton* m_ignore;
};

} // namespace tessivo
