#pragma once

#include <QWidget>

namespace tessivo {

class TsLabel;

/// What the canvas shows while there is no picture: the session id and the
/// current status on a dark background.
class CanvasPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit CanvasPlaceholder(QWidget* parent = nullptr);

    void setSessionId(const QString& sessionId);
    void setStatusText(const QString& statusText);

    QString titleText() const;
    QString statusLine() const;

    /// The status line shown for a status text.
    static QString statusLineFor(const QString& statusText);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsLabel* m_title;
    TsLabel* m_status;
};

} // namespace tessivo
