/*
 * Shows a list of picture-quality presets and a frame-rate slider. The slider counts steps of
 * fpsStep and converts them back to frames per second. Tapping a row calls select(), and moving
 * the slider changes m_fps; both go through apply(), which refreshes the marks and texts, emits
 * qualityApplied with the preset and rate, and shows a short confirmation in the nearest snack bar
 * host, replacing an earlier confirmation. While the handle is dragged, a floating label follows
 * it with the current rate.
 */
#include "widgets/quality_settings_content.h"

#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

const std::vector<QualityPreset>& qualityPresets()
{
    // Built once on first call. Its order is the row order, and refresh matches row i to
    // presets.at(i).
    static const std::vector<QualityPreset> presets = {
        {u"auto"_s, u"自适应"_s, u"根据网络自动调节"_s, 0.75},
        {u"high"_s, u"高清"_s, u"原始分辨率，高流量"_s, 0.85},
        {u"medium"_s, u"标清"_s, u"降低分辨率，平衡体验"_s, 0.75},
        {u"low"_s, u"流畅"_s, u"最低画质，优先流畅度"_s, 0.55},
    };
    return presets;
}

QString qualityPresetLabel(const QString& id)
{
    for (const QualityPreset& preset : qualityPresets()) {
        if (preset.id == id) {
            return preset.label;
        }
    }
    // An unknown id comes back unchanged, e.g. "ultra" gives "ultra".
    return id;
}

QString qualityAppliedText(const QString& presetId, int fps)
{
    return u"画质已设为 "_s + qualityPresetLabel(presetId) + u"，帧率 "_s + QString::number(fps) +
           u" FPS"_s;
}

namespace {

/// A preset row: radio mark, bold label, description; the selected one in
/// brand on a light brand fill.
class PresetRow : public TsTappable {
public:
    PresetRow(const QualityPreset& preset, QWidget* parent) : TsTappable(parent), m_preset(preset)
    {
        // The rounded shape is inset 2 at top and bottom, so the fills of adjacent rows never
        // touch.
        setFixedHeight(60);
        setAccessibleName(preset.label);
    }

    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool selected() const { return m_selected; }

    QSize sizeHint() const override { return {240, 60}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 10, 10);
        if (m_selected) {
            // The light fill is only for the selected row; the ink is drawn over it.
            painter.fillPath(shape, p.brandSoft);
        }
        paintInk(painter, shape, p.brand);

        const QRectF mark(12, (height() - 18) / 2.0, 18, 18);
        painter.setPen(QPen(m_selected ? p.brand : p.textTertiary, 2));
        painter.setBrush(Qt::NoBrush);
        // The ring's box is inset 1 for the pen width of 2, keeping the stroke inside the 18
        // square. The dot, inset 5, is 8 across.
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.brand);
            painter.drawEllipse(mark.adjusted(5, 5, -5, -5));
        }

        const qreal textLeft = mark.right() + 12;
        // The label and description share this rect, inset 8 at top and bottom. The label hugs the
        // top and the description hugs the bottom.
        const QRectF textArea(textLeft, 8, width() - textLeft - 12, height() - 16);
        painter.setFont(tsFont(TsTextRole::titleSmall, 0, 700));
        painter.setPen(m_selected ? p.brand : p.textPrimary);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         m_preset.label);
        painter.setFont(tsFont(TsTextRole::bodySmall));
        painter.setPen(p.textSecondary);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                         m_preset.description);
    }

private:
    QualityPreset m_preset;
    bool m_selected = false;
};

int sliderPosition(int fps)
{
    // The rate is rounded to the nearest step and clamped to the range. For example, 27 gives 5.4
    // and rounds to 5 (25 FPS); 0 becomes 1 (5 FPS); 100 becomes 12 (60 FPS).
    return std::clamp(static_cast<int>(std::lround(fps / double(QualitySettingsContent::fpsStep))),
                      QualitySettingsContent::minFps / QualitySettingsContent::fpsStep,
                      QualitySettingsContent::maxFps / QualitySettingsContent::fpsStep);
}

} // namespace

// m_fps keeps the given rate as-is until the slider moves, so fpsText can show a value the slider
// rounds.
QualitySettingsContent::QualitySettingsContent(const QString& preset, int fps, QWidget* parent)
    : QWidget(parent), m_preset(preset), m_fps(fps), m_slider(new QSlider(Qt::Horizontal, this)),
      m_fpsLabel(new TsLabel(QString(), TsTextRole::labelLarge, this)),
      m_dragLabel(new TsLabel(QString(), TsTextRole::labelMedium, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const QualityPreset& entry : qualityPresets()) {
        auto* row = new PresetRow(entry, this);
        const QString id = entry.id;
        // Each row captures its own preset id by value.
        row->setOnTap([this, id] { select(id); });
        column->addWidget(row);
        m_rows << row;
    }

    // The slider counts steps, so a drag can only land on multiples of 5.
    m_slider->setRange(minFps / fpsStep, maxFps / fpsStep);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTickPosition(QSlider::NoTicks);
    // The position is set before valueChanged is connected, so building the panel neither emits
    // qualityApplied nor shows a snack bar.
    m_slider->setValue(sliderPosition(fps));
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        // Steps back to a rate: position 6 gives 30 FPS.
        m_fps = position * fpsStep;
        apply();
    });
    m_dragLabel->setColor(&TsPalette::brand);
    m_dragLabel->setAlignment(Qt::AlignCenter);
    m_dragLabel->hide();
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        // Placed before being shown, so it never flashes at its previous spot.
        placeDragLabel();
        m_dragLabel->show();
        m_dragLabel->raise();
    });
    connect(m_slider, &QSlider::sliderReleased, m_dragLabel, &QWidget::hide);

    auto* rateRow = new QHBoxLayout;
    rateRow->setContentsMargins(12, 8, 12, 0);
    rateRow->setSpacing(12);
    rateRow->addWidget(new TsLabel(u"帧率"_s, TsTextRole::bodyMedium, this));
    rateRow->addWidget(m_slider, 1);
    m_fpsLabel->setColor(&TsPalette::brand);
    rateRow->addWidget(m_fpsLabel);
    column->addLayout(rateRow);
    // Marks the initial preset's row and fills the rate texts.
    refresh();
}

QString QualitySettingsContent::fpsText() const
{
    return QString::number(m_fps) + u" FPS"_s;
}

void QualitySettingsContent::select(const QString& preset)
{
    m_preset = preset;
    // A repeated choice of the same preset still emits and confirms.
    apply();
}

void QualitySettingsContent::apply()
{
    // The rows and labels are updated before the signal goes out.
    refresh();
    Q_EMIT qualityApplied(m_preset, m_fps);
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        // Sliding makes a run of choices: only the latest one is worth reading.
        if (host->currentText().startsWith(u"画质已设为 "_s)) {
            host->hideCurrent();
        }
        host->show(qualityAppliedText(m_preset, m_fps), std::chrono::milliseconds(snackMs));
    }
}

void QualitySettingsContent::refresh()
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // An unknown preset id leaves no row marked.
        static_cast<PresetRow*>(m_rows.at(i))->setSelected(qualityPresets().at(i).id == m_preset);
    }
    m_fpsLabel->setText(fpsText());
    m_slider->setToolTip(fpsText());
    m_dragLabel->setText(fpsText());
    // valueChanged fires during a drag, so the floating label follows the handle as it moves.
    if (m_dragLabel->isVisible()) {
        placeDragLabel();
    }
}

void QualitySettingsContent::placeDragLabel()
{
    QStyleOptionSlider option;
    option.initFrom(m_slider);
    option.orientation = m_slider->orientation();
    option.minimum = m_slider->minimum();
    option.maximum = m_slider->maximum();
    // The option is built from the slider's live state, so the style places the handle at the
    // dragged position rather than only the committed value.
    option.sliderPosition = m_slider->sliderPosition();
    option.sliderValue = m_slider->value();
    const QRect handle = m_slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                           QStyle::SC_SliderHandle, m_slider);
    // Sized to the new text before its width is used for centring.
    m_dragLabel->adjustSize();
    const QPoint centre = m_slider->mapTo(this, handle.center());
    // Centred over the handle horizontally, with its bottom edge on the slider's top edge.
    m_dragLabel->move(centre.x() - m_dragLabel->width() / 2,
                      m_slider->mapTo(this, QPoint(0, 0)).y() - m_dragLabel->height());
}

} // namespace tessivo
