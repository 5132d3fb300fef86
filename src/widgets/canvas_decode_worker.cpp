#include "widgets/canvas_decode_worker.h"

#include "media/canvas_jpeg_decoder.h"
#include "utils/image_sniff.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

namespace tessivo {

CanvasDecodeWorker::CanvasDecodeWorker(int maxSide, QObject* parent)
    : QObject(parent), m_maxSide(maxSide), m_thread([this] { run(); })
{
}

CanvasDecodeWorker::~CanvasDecodeWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    m_cancelled = true;
    m_wake.notify_one();
    m_thread.join();
}

void CanvasDecodeWorker::submit(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(job);
    }
    m_wake.notify_one();
}

void CanvasDecodeWorker::run()
{
    // Lives on this thread, with the buffers and the last picture it keeps
    // between frames: a frame that changed in a few strips costs those.
    CanvasJpegDecoder decoder(CanvasJpegDecoder::defaultMinOverlapRows,
                              CanvasJpegDecoder::defaultThreads(),
                              CanvasJpegDecoder::FrameMode::ChangedIntervals);
    // The request whose picture the decoder's next one builds on.
    quint64 lastTicket = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping) {
                return;
            }
            job = std::move(*m_pending);
            m_pending.reset();
        }
        Result result = decodeNow(job, m_maxSide, &m_cancelled, &decoder);
        if (m_cancelled) {
            return;
        }
        const bool pictured = !result.picture.isNull() || !result.planes.isNull();
        if (result.changedTo >= 0 && pictured) {
            result.baseTicket = lastTicket;
        }
        // Another kind of picture does not go through the decoder.
        lastTicket = pictured && readJpegDimensions(job.bytes) ? job.ticket : 0;
        // Posted to this object on the UI thread; the destructor joins this
        // thread before the object goes, and Qt drops events posted to a
        // destroyed object.
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { Q_EMIT decoded(result); },
            Qt::QueuedConnection);
    }
}

QImage::Format CanvasDecodeWorker::pictureFormatFor(QImage::Format device)
{
    const bool wide = device == QImage::Format_RGB32 || device == QImage::Format_ARGB32 ||
                      device == QImage::Format_ARGB32_Premultiplied;
    return wide || device == QImage::Format_Invalid ? QImage::Format_RGB32 : device;
}

CanvasDecodeWorker::Result CanvasDecodeWorker::decodeNow(const Job& job, int maxSide,
                                                         const std::atomic<bool>* cancelled,
                                                         CanvasJpegDecoder* decoder)
{
    Result result{job.serial, job.ticket, job.target, job.format, {}, {}, {}, 0, 0, -1};
    // The image's own size first, so a forged header cannot make the
    // decoder allocate for it.
    const std::optional<QSize> own = imageDimensionsForDecode(job.bytes);
    if (!own || own->width() > maxSide || own->height() > maxSide) {
        return result;
    }
    QImage picture;
    if (readJpegDimensions(job.bytes)) {
        std::optional<CanvasJpegDecoder> ownDecoder;
        if (!decoder) {
            decoder = &ownDecoder.emplace();
        }
        decoder->setDevicePixelRatio(job.devicePixelRatio);
        CanvasJpegDecoder::Picture decoded =
            job.planes ? decoder->decodePicture(job.bytes, *own, job.target, cancelled)
                       : CanvasJpegDecoder::Picture{
                             decoder->decode(job.bytes, *own, job.target, cancelled), {}};
        result.decodedSize = CanvasJpegDecoder::decodedSize(*own, job.target);
        if (!decoder->lastIntervals().whole) {
            result.changedFrom = decoder->lastChangedRows().from;
            result.changedTo = decoder->lastChangedRows().to;
        }
        if (!decoded.planes.isNull()) {
            // At the shown size already; converted where it is painted.
            result.planes = std::move(decoded.planes);
            return result;
        }
        picture = std::move(decoded.image);
    } else {
        // PNG and WebP decode whole and are scaled below.
        QBuffer buffer;
        buffer.setData(job.bytes);
        if (buffer.open(QIODevice::ReadOnly)) {
            QImageReader reader(&buffer);
            picture = reader.read();
        }
        result.decodedSize = picture.size();
    }
    if (picture.isNull()) {
        return result;
    }
    if (!job.target.isEmpty() && picture.size() != job.target) {
        picture = picture.scaled(job.target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        result.changedTo = -1;
    }
    // Converted here, once, rather than on every paint; a picture with an
    // alpha channel keeps it to be drawn over black.
    const QImage::Format format = pictureFormatFor(job.format);
    if (picture.format() != format && !picture.hasAlphaChannel()) {
        picture.convertTo(format);
        result.changedTo = -1;
    }
    picture.setDevicePixelRatio(job.devicePixelRatio);
    result.picture = std::move(picture);
    return result;
}

} // namespace tessivo
