/*
 * Draws synthetic demo frames and encodes them as PNG for a viewer. The constructor paints, once,
 * a gradient background and two blurred translucent discs. ensureLayers draws a grid, curve and
 * text overlay for one peer and session and reuses it until either changes. renderImage composes
 * background, moving discs, overlay and per-frame text with a swinging bar, and renderFrame
 * PNG-encodes that image into a RemoteFrameData. The blur approximates a Gaussian with three box
 * passes per direction on a quarter-size image.
 */
#include "services/demo_frame_renderer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// σ is in full-size pixels; blurredDisc divides it by kBlurScale for the small image.
constexpr double kBlurSigma = 90.0;
// Blurring happens at a quarter of the size: a picture this soft has no
// detail a full-size blur would keep, and it is 16 times less work.
constexpr int kBlurScale = 4;

const QColor kWhite(255, 255, 255);
const QColor kNearWhite(241, 245, 249);
const QColor kCyan(34, 211, 238);

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// One pass of a running-sum box blur along rows (transpose for columns).
void boxBlurRows(std::vector<float>& pixels, int width, int height, int radius)
{
    // The row is copied first so the running sums read unblurred values while the line is
    // overwritten in place.
    std::vector<float> row(size_t(width) * 4);
    const float scale = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        float* line = pixels.data() + size_t(y) * size_t(width) * 4;
        std::copy(line, line + size_t(width) * 4, row.begin());
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            // The first window is centred on x = 0. Indices are clamped, so the border pixel
            // repeats for positions off the row.
            for (int x = -radius; x <= radius; ++x) {
                sum += row[size_t(std::clamp(x, 0, width - 1)) * 4 + size_t(c)];
            }
            for (int x = 0; x < width; ++x) {
                line[size_t(x) * 4 + size_t(c)] = sum * scale;
                // After writing x the window slides one step: the pixel at x − radius leaves and
                // the one at x + radius + 1 enters, both clamped. Each pixel thus costs the same
                // whatever the radius.
                const int out = std::clamp(x - radius, 0, width - 1);
                const int in = std::clamp(x + radius + 1, 0, width - 1);
                sum += row[size_t(in) * 4 + size_t(c)] - row[size_t(out) * 4 + size_t(c)];
            }
        }
    }
}

void transpose(std::vector<float>& pixels, int& width, int& height)
{
    // Swapping rows and columns lets the row blur serve for columns; width and height swap along
    // with the data.
    std::vector<float> out(pixels.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                out[(size_t(x) * size_t(height) + size_t(y)) * 4 + size_t(c)] =
                    pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)];
            }
        }
    }
    pixels.swap(out);
    std::swap(width, height);
}

// A Gaussian blur as three box passes each way (close to a true Gaussian).
QImage gaussianBlur(const QImage& source, double sigma)
{
    // Blurring premultiplied values keeps transparent surroundings from tinting the disc's edge.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int width = image.width();
    int height = image.height();
    std::vector<float> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = float(qRed(line[x]));
            p[1] = float(qGreen(line[x]));
            p[2] = float(qBlue(line[x]));
            p[3] = float(qAlpha(line[x]));
        }
    }
    // Box width for three passes: sqrt(12 σ² / 3 + 1).
    const int radius =
        std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    // With σ 90 at scale 4 the blur runs at σ 22.5, so radius = round((√(4·506.25 + 1) − 1)/2) =
    // round(22.006) = 22, a 45-pixel box. The second transpose restores the original orientation.
    for (int direction = 0; direction < 2; ++direction) {
        for (int pass = 0; pass < 3; ++pass) {
            boxBlurRows(pixels, width, height, radius);
        }
        transpose(pixels, width, height);
    }
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const auto clampByte = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int a = clampByte(p[3]);
            // Each colour channel is capped at alpha so the rounded result stays valid
            // premultiplied data.
            line[x] = qRgba(std::min(clampByte(p[0]), a), std::min(clampByte(p[1]), a),
                            std::min(clampByte(p[2]), a), a);
        }
    }
    return image;
}

// A translucent disc of `radius` blurred with σ = 90, centred in its image.
QImage blurredDisc(int radius, const QColor& color)
{
    // A 3σ margin leaves room for the blur's tail. For radius 120 the small image is
    // ceil(2·(120+270)/4) = 195 pixels a side, scaled back up to 780.
    const double margin = 3.0 * kBlurSigma;
    const int side = int(std::ceil(2.0 * (radius + margin) / kBlurScale));
    QImage small(side, side, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The disc radius shrinks with the image, so the disc keeps its size after scaling back
        // up.
        const double r = double(radius) / kBlurScale;
        painter.drawEllipse(QPointF(side / 2.0, side / 2.0), r, r);
    }
    const QImage blurred = gaussianBlur(small, kBlurSigma / kBlurScale);
    return blurred.scaled(side * kBlurScale, side * kBlurScale, Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

QFont fontOfSize(int pixels, int weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A paragraph of at most two lines, laid out in `width` from its top-left.
void drawParagraph(QPainter& painter, const QString& text, QPointF at, int size, double width,
                   const QColor& color, int weight = QFont::Normal)
{
    const QFont font = fontOfSize(size, weight);
    const QFontMetricsF metrics(font);
    const QRectF box(at, QSizeF(width, metrics.lineSpacing() * 2));
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(box);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    painter.restore();
}

// A one-line label on a rounded, softly outlined plate.
void drawBadge(QPainter& painter, const QString& text, QPointF at)
{
    const QFont font = fontOfSize(16);
    const QFontMetricsF metrics(font);
    // Plate width follows the text up to 260 pixels, the same width at which the text is elided
    // below.
    const double textWidth = std::min(metrics.horizontalAdvance(text), 260.0);
    // The plate reaches 12 px beyond the text on each side and 8 px above the given point, and is
    // 40 px tall.
    const QRectF plate(at.x() - 12, at.y() - 8, textWidth + 24, 40);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(withAlpha(kWhite, 0.12));
    painter.setPen(QPen(withAlpha(QColor(96, 165, 250), 0.45), 1.2));
    painter.drawRoundedRect(plate, 18, 18);
    painter.setFont(font);
    painter.setPen(kNearWhite);
    const QString line = metrics.elidedText(text, Qt::ElideRight, 260);
    painter.drawText(QRectF(at, QSizeF(260, 24)), Qt::AlignLeft | Qt::AlignVCenter, line);
    painter.restore();
}

} // namespace

DemoFrameRenderer::DemoFrameRenderer()
{
    m_background = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&m_background);
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0.0, QColor(8, 16, 40));
    gradient.setColorAt(0.5, QColor(14, 36, 84));
    gradient.setColorAt(1.0, QColor(6, 22, 56));
    painter.fillRect(m_background.rect(), gradient);
    painter.end();
    m_blueDisc = blurredDisc(120, withAlpha(QColor(59, 130, 246), 0.55));
    m_cyanDisc = blurredDisc(160, withAlpha(QColor(34, 211, 238), 0.42));
}

void DemoFrameRenderer::ensureLayers(const QString& peerDeviceId, const QString& sessionId)
{
    // The overlay is redrawn only on first use or when the peer id or session id changes. Every
    // other frame reuses it.
    const QString key = peerDeviceId + u'\n' + sessionId;
    if (!m_overlay.isNull() && m_overlayKey == key) {
        return;
    }
    m_overlayKey = key;
    m_overlay = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    m_overlay.fill(Qt::transparent);
    QPainter painter(&m_overlay);

    painter.setPen(QPen(withAlpha(kWhite, 0.05), 1));
    // A faint grid every 64 px. The half-pixel offset centres each 1-pixel line on a pixel row so
    // it draws sharp without antialiasing.
    for (int x = 0; x <= kWidth; x += 64) {
        painter.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, kHeight));
    }
    for (int y = 0; y <= kHeight; y += 64) {
        painter.drawLine(QPointF(0, y + 0.5), QPointF(kWidth, y + 0.5));
    }

    // Antialiasing is enabled only after the grid, for the curve and the text.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath curve(QPointF(110, 530));
    curve.cubicTo(QPointF(220, 470), QPointF(290, 580), QPointF(380, 520));
    curve.cubicTo(QPointF(470, 450), QPointF(540, 560), QPointF(640, 480));
    curve.cubicTo(QPointF(730, 410), QPointF(830, 520), QPointF(920, 430));
    curve.cubicTo(QPointF(1000, 360), QPointF(1100, 420), QPointF(1180, 320));
    painter.setPen(QPen(kCyan, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);

    drawParagraph(painter, u"Tessivo实时预览流"_s, {88, 84}, 34, 420, kWhite, QFont::DemiBold);
    drawParagraph(painter, u"当前链路仍是演示帧通道，用于验证客户端显示、刷新率和布局稳定性。"_s,
                  {88, 132}, 18, 640, withAlpha(kWhite, 0.8));
    drawBadge(painter, u"设备 "_s + peerDeviceId, {88, 216});
    // The session id is cut to 18 characters, and each badge also elides its text at 260 px.
    drawBadge(painter, u"会话 "_s + sessionId.left(18), {252, 216});
    drawBadge(painter, u"延迟 -- ms"_s, {552, 216});
    drawParagraph(painter, u"分辨率 1280 x 720"_s, {88, 374}, 20, 260, withAlpha(kWhite, 0.8));
}

QImage DemoFrameRenderer::renderImage(const QString& peerDeviceId, const QString& sessionId,
                                      int round, const QTime& localTime)
{
    ensureLayers(peerDeviceId, sessionId);
    // Each frame starts from a copy, so the cached background is never painted over.
    QImage image = m_background.copy();
    QPainter painter(&image);
    // f rises from 0 toward 1 over 180 rounds and then restarts. At round 90, f = 0.5 and the blue
    // disc's centre sits at 0.27 of the width.
    const double f = double(round % 180) / 180.0;
    const auto drawDisc = [&painter](const QImage& disc, QPointF centre) {
        painter.drawImage(
            QPointF(centre.x() - disc.width() / 2.0, centre.y() - disc.height() / 2.0), disc);
    };
    drawDisc(m_blueDisc, {(0.18 + 0.18 * f) * kWidth, 187.2});
    drawDisc(m_cyanDisc, {(0.78 - 0.12 * f) * kWidth, 518.4});
    // The overlay goes on after the discs, so the grid, curve and badges stay on top of them.
    painter.drawImage(0, 0, m_overlay);

    // The shown number is round + 1, widened to qint64 first so a round of INT_MAX cannot
    // overflow.
    drawParagraph(painter, u"帧序号 "_s + QString::number(qint64(round) + 1), {88, 308}, 52, 240,
                  kWhite, QFont::DemiBold);
    drawParagraph(painter, u"时间 "_s + localTime.toString(u"hh:mm:ss"_s), {88, 408}, 20, 300,
                  withAlpha(kWhite, 0.8));

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(kWhite, 0.2));
    // The bar's top swings between 380 and 560 px, one full cycle every 10π ≈ 31 rounds.
    const double top = 470 + 90 * std::sin(round / 5.0);
    painter.drawRoundedRect(QRectF(84, top, 1196 - 84, 2), 2, 2);
    painter.end();
    return image;
}

RemoteFrameData DemoFrameRenderer::renderFrame(const QString& peerDeviceId,
                                               const QString& sessionId, int round,
                                               const QTime& localTime)
{
    const QImage image = renderImage(peerDeviceId, sessionId, round, localTime);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Light compression: this is drawn every 50 ms on the UI thread.
    // (the PNG writer reads its zlib level from the quality).
    writer.setQuality(85);
    // Converting to RGB32 drops the alpha channel before encoding, since every pixel is already
    // opaque over the background.
    writer.write(image.convertToFormat(QImage::Format_RGB32));
    RemoteFrameData frame;
    frame.bytes = png;
    frame.width = kWidth;
    frame.height = kHeight;
    return frame;
}

} // namespace tessivo
