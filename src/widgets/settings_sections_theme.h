#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace tessivo {

/// One theme choice; its highlight fades in and out over 200 ms.
class SettingsThemeChoice : public QAbstractButton {
    Q_OBJECT
public:
    SettingsThemeChoice(const QString& value, const QString& label, int icon,
                        QWidget* parent = nullptr);
    const QString& value() const { return m_value; }
    /// The `TsIcon` drawn above the label.
    int icon() const { return m_icon; }
    void setHighlighted(bool on, bool animate);
    bool highlighted() const { return m_highlighted; }
    QSize sizeHint() const override { return {120, 76}; }
    QSize minimumSizeHint() const override { return {64, 76}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_value;
    int m_icon;
    bool m_highlighted = false;
    qreal m_level = 0;
    QVariantAnimation* m_fade;
};

/// The three theme choices side by side, equally wide.
class SettingsThemeRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsThemeRow(const QString& theme, QWidget* parent = nullptr);
    void setTheme(const QString& theme);
    const QList<SettingsThemeChoice*>& choices() const { return m_choices; }

Q_SIGNALS:
    void chosen(const QString& value);

private:
    QList<SettingsThemeChoice*> m_choices;
};

} // namespace tessivo
