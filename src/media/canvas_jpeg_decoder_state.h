#pragma once

// What a canvas decoder keeps between frames (its helper threads, its
// restart groups' buffers, the last frame and its picture) and the plan of
// a decode: shared by the decoder's whole-frame and restart-interval files.

#include "media/canvas_jpeg_decoder.h"
#include "media/canvas_plane_decode.h"
#include "media/canvas_row_decode.h"
#include "media/jpeg_layout.h"
#include "media/waitable_count.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tessivo {

// The decoder's files call the row decode's parts by their short names.
using canvas_rows::bandRows;
using canvas_rows::decodeRows;
using canvas_rows::edgeRowsFor;
using canvas_rows::OverlappedShrink;
using canvas_rows::RowProgress;
using canvas_rows::RowSink;
using canvas_rows::scaledSide;
using canvas_rows::shrinkAsRowsCome;
using canvas_rows::ShrinkBuffers;
using canvas_rows::shrinkRows;
using canvas_rows::shrinkRowsInTurn;
using canvas_rows::wakesPerPicture;

namespace canvas_restarts {

/// One group of whole restart segments, rebuilt as a picture of its own.
struct Group {
    std::vector<std::uint8_t> bytes;
    size_t size = 0;
    QSize own;
    QSize decoded;
    std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
    /// Decoded row of the whole picture this group starts at, and the
    /// output rows it shrinks itself: those whose source rows are all its own.
    int sourceTop = 0;
    int shrinkFrom = 0;
    int shrinkTo = 0;
    ShrinkBuffers shrinking;
    /// Decoded as planes: the plane rows it starts at, the shown rows of each
    /// plane it shrinks itself, and the shown rows it converts.
    std::array<int, canvas_planes::planeCount> planeTop{};
    std::array<int, canvas_planes::planeCount> planeFrom{};
    std::array<int, canvas_planes::planeCount> planeTo{};
    int convertFrom = 0;
    int convertTo = 0;
    canvas_planes::PlaneBuffers planeBuffers;
};

} // namespace canvas_restarts

/// A thread that works beside the decoding one: shrinks as rows come in,
/// or decodes a group of restart segments. Kept between frames: a thread
/// started per frame began on the decoding thread's processor and ran only
/// when that one was taken from the decode, a few milliseconds in.
struct CanvasJpegDecoder::Helper {
    /// Bumped for each job and for the stop; `done` follows it once the
    /// job is done or given up.
    canvas_waits::WaitableCount posted;
    canvas_waits::WaitableCount done;
    const std::function<void()>* job = nullptr;
    bool stopping = false;
    std::thread thread;

    Helper() : thread([this] { run(); }) {}
    ~Helper()
    {
        stopping = true;
        posted.add(1);
        thread.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void run()
    {
        int seen = 0;
        for (;;) {
            seen = posted.waitWhile(seen);
            if (stopping) {
                return;
            }
            (*job)();
            done.publish(seen);
        }
    }

    /// Hands `next` over; it must stay until `finish` returns.
    void start(const std::function<void()>& next)
    {
        job = &next;
        posted.add(1);
    }

    /// Waits until the job handed over last has stopped.
    void finish()
    {
        const int expected = posted.load();
        for (int now = done.load(); now != expected;) {
            now = done.waitWhile(now);
        }
    }
};

struct CanvasJpegDecoder::Restarts {
    std::vector<canvas_restarts::Group> groups;
    std::vector<std::function<void()>> jobs;
    /// The decoding thread's own, for a picture shrunk in one piece.
    ShrinkBuffers shrinking;
    canvas_planes::PlaneBuffers planeBuffers;
};

/// How a frame is decoded: its own size, the size it is shown at and what
/// follows from the two.
struct CanvasJpegDecoder::Plan {
    QSize own;
    QSize target;
    Scale scale;
    QSize decoded;
    bool fast = false;
    bool shrink = false;
    /// Shrunk as its planes, before colour conversion; handed out as those.
    bool planar = false;
    bool planesOut = false;
    canvas_planes::PlaneShape shape;
    qreal devicePixelRatio = 1;
    bool operator==(const Plan&) const = default;
};

struct CanvasJpegDecoder::Kept {
    /// The last frame decoded and its picture; a null picture when there is
    /// nothing to build on. A shrunk picture's whole decoded rows are in
    /// `m_rows`.
    QByteArray bytes;
    JpegRestartIntervals layout;
    Plan plan;
    QImage picture;
    /// Or the picture is the decoder's planes, handed out as those.
    bool planes = false;
    /// The picture before, once its viewer lets it go, is where the next
    /// one is made: it lags the current one in rows [behindFrom, behindTo).
    /// Writing into the current picture while it is still shown would copy
    /// it whole, and a new one costs its page faults.
    QImage spare;
    int behindFrom = 0;
    int behindTo = 0;
    /// Buffers for the changed intervals, kept between frames.
    canvas_restarts::Group group;
    std::vector<std::uint8_t> rows;
    ShrinkBuffers shrinking;
    canvas_planes::PlaneBuffers planeBuffers;

    bool holds() const { return planes || !picture.isNull(); }
    void forget()
    {
        bytes = {};
        picture = {};
        planes = false;
    }
};

} // namespace tessivo
