#pragma once

#include "media/canvas_planar_picture.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tessivo {

class CanvasJpegDecoder;

/// Decodes a canvas's frames on one thread of its own, so the UI loop only
/// copies finished pictures, or converts where it paints the planes of one
/// that came as those. Latest frame wins: a frame handed in while
/// another waits replaces it, and one handed in during a decode is taken
/// next. Results come back on the UI thread through `decoded`. Destroying
/// the worker stops a decode in progress within a few rows and waits for
/// its thread, so nothing arrives afterwards.
class CanvasDecodeWorker : public QObject {
    Q_OBJECT
public:
    struct Job {
        /// The canvas's numbers for the frame and for this request; both
        /// come back with the result.
        quint64 serial = 0;
        quint64 ticket = 0;
        QByteArray bytes;
        /// Pixels the picture should have (the shown size in device pixels),
        /// or invalid for the image's own size.
        QSize target;
        /// The paint device's format, so painting needs no conversion.
        QImage::Format format = QImage::Format_RGB32;
        /// Set on the picture here: setting it on the UI thread would copy
        /// the pixels while the result still shares them.
        qreal devicePixelRatio = 1;
        /// A picture shrunk as its planes may come back as those planes,
        /// for a caller that converts only what it paints.
        bool planes = false;
    };
    struct Result {
        quint64 serial = 0;
        quint64 ticket = 0;
        QSize target;
        QImage::Format format = QImage::Format_RGB32;
        /// Null when the bytes did not decode, or when the picture came as
        /// its planes.
        QImage picture;
        CanvasPlanarPicture planes;
        /// Size the decoder produced before any scaling to `target`.
        QSize decodedSize;
        /// When not 0, the picture differs from that of request
        /// `baseTicket` only in rows [changedFrom, changedTo).
        quint64 baseTicket = 0;
        int changedFrom = 0;
        int changedTo = 0;
    };

    explicit CanvasDecodeWorker(int maxSide, QObject* parent = nullptr);
    ~CanvasDecodeWorker() override;

    void submit(Job job);

    /// The format pictures are made in for a paint device of `device`
    /// format: RGB32 for every 32-bit one (an opaque source is copied onto
    /// those as it is), else the device's own.
    static QImage::Format pictureFormatFor(QImage::Format device);

    /// The decode a worker does, also callable on any thread for one frame.
    /// A `decoder` kept between calls keeps its buffers; else one is made.
    static Result decodeNow(const Job& job, int maxSide,
                            const std::atomic<bool>* cancelled = nullptr,
                            CanvasJpegDecoder* decoder = nullptr);

Q_SIGNALS:
    void decoded(const tessivo::CanvasDecodeWorker::Result& result);

private:
    void run();

    const int m_maxSide;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_pending;
    bool m_stopping = false;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

} // namespace tessivo
