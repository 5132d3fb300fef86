#pragma once

#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>

class QHBoxLayout;

namespace tessivo {

class TsChip;

/// The crumb row of one side: "根目录" and a chip per segment of the folder,
/// in a row that scrolls sideways and keeps the current folder in view.
class FileBreadcrumbs : public QScrollArea {
    Q_OBJECT
public:
    /// `open` gets the folder a chip stands for.
    explicit FileBreadcrumbs(std::function<void(const QString&)> open, QWidget* parent = nullptr);

    /// Rebuilds the chips when the folder differs from the one shown.
    void setPath(const QString& path);
    /// The chips' labels, "根目录" first.
    QStringList labels() const;
    TsChip* chip(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    /// A vertical wheel (most mice have no other) moves the row sideways.
    void wheelEvent(QWheelEvent* event) override;

private:
    void showEnd();

    std::function<void(const QString&)> m_open;
    QWidget* m_row;
    QHBoxLayout* m_layout;
    QList<TsChip*> m_chips;
    QString m_path;
    bool m_built = false;
};

} // namespace tessivo
