#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class QSlider;

namespace tessivo {

class TsLabel;
class TsTappable;

/// One picture-quality preset as the panel offers it.
struct QualityPreset {
    QString id;
    QString label;
    QString description;
    /// JPEG quality asked of the peer, 0..1.
    double quality;
};

/// The presets in the order shown.
const std::vector<QualityPreset>& qualityPresets();
/// The preset's label; the id itself for an unknown one.
QString qualityPresetLabel(const QString& id);
/// The confirmation shown after a choice, e.g. "画质已设为 标清，帧率 25 FPS".
QString qualityAppliedText(const QString& presetId, int fps);

/// The picture-quality panel: four preset rows and a frame-rate slider from
/// 5 to 60 in steps of 5. It mirrors the session's choices while open and
/// reports each one (also a repeated one) through `qualityApplied`, with a
/// short confirmation in the window's snack bar.
class QualitySettingsContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int minFps = 5;
    static constexpr int maxFps = 60;
    static constexpr int fpsStep = 5;
    static constexpr int snackMs = 900;

    QualitySettingsContent(const QString& preset, int fps, QWidget* parent = nullptr);

    QString preset() const { return m_preset; }
    int fps() const { return m_fps; }
    TsTappable* presetRow(int index) const { return m_rows.value(index); }
    QSlider* slider() const { return m_slider; }
    QString fpsText() const;
    /// The rate shown over the slider's handle while it is dragged.
    TsLabel* dragLabel() const { return m_dragLabel; }

Q_SIGNALS:
    void qualityApplied(const QString& preset, int fps);

private:
    void select(const QString& preset);
    void apply();
    void refresh();
    void placeDragLabel();

    QString m_preset;
    int m_fps;
    QList<TsTappable*> m_rows;
    QSlider* m_slider;
    TsLabel* m_fpsLabel;
    TsLabel* m_dragLabel;
};

} // namespace tessivo
