/*
 * Encodes a rectangle of a grabbed BGRX picture as a baseline 4:2:0 JPEG with libjpeg's scanline
 * API, into a buffer kept across calls. compress checks its arguments, grows the buffer to
 * TurboJPEG's worst-case bound plus room for restart markers, and then hands over to State::run.
 * run sets the encoder's parameters only when the quality changes and feeds rows in batches.
 * Library errors jump back to the setjmp in run or in the constructor, so a failed encode leaves
 * size at zero and bytes() empty.
 */
#include "media/jpeg_tile_compressor.h"

#include "media/jpeg_jump_errors.h"

#include <turbojpeg.h>

#include <algorithm>

namespace tessivo {

// Holds the compressor and its memory destination. client_data points back at this object so the
// destination callbacks can reach the buffer, which is why State cannot be copied.
struct JpegTileCompressor::State {
    jpeg_compress_struct info{};
    JpegJumpErrors errors{};
    jpeg_destination_mgr destination{};
    // Sized for the worst case before each picture, so the library never
    // runs out of room.
    std::vector<std::uint8_t> buffer;
    // Bytes written by the last successful encode, set by term_destination; zero before an encode
    // and after a failure.
    std::size_t size = 0;
    // The quality the parameters were last set for. compress clamps to 1..100, so the starting 0
    // never matches and the first call always sets them.
    int quality = 0;
    // False when jpeg_create_compress failed and jumped out of the constructor; compress then
    // refuses, and the destructor skips jpeg_destroy_compress.
    bool created = false;

    State()
    {
        // The error manager goes in before create, since create itself can fail; such a failure
        // lands at this setjmp and returns with created still false.
        info.err = errors.install();
        if (setjmp(errors.jump)) {
            return;
        }
        jpeg_create_compress(&info);
        info.client_data = this;
        // Runs at jpeg_start_compress and offers the whole buffer, which compress has already
        // sized.
        destination.init_destination = [](j_compress_ptr cinfo) {
            State& self = *static_cast<State*>(cinfo->client_data);
            self.destination.next_output_byte = self.buffer.data();
            self.destination.free_in_buffer = self.buffer.size();
        };
        // Running out of room is treated as an error, since the buffer was sized for the worst
        // case; fail leaves through the jump to run's setjmp.
        destination.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
            JpegJumpErrors::fail(reinterpret_cast<j_common_ptr>(cinfo));
        };
        // Runs in jpeg_finish_compress: the bytes written are the buffer's size less the room
        // left.
        destination.term_destination = [](j_compress_ptr cinfo) {
            State& self = *static_cast<State*>(cinfo->client_data);
            self.size = self.buffer.size() - self.destination.free_in_buffer;
        };
        info.dest = &destination;
        created = true;
    }
    ~State()
    {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /// Only plain C values live in this frame, as the jump out of the
    /// library's error handler skips destructors.
    bool run(const GrabbedImage& picture, const QRect& area, int level, int restartMcus)
    {
        // A library error lands here. Abort readies the compressor for the next picture, and size
        // goes back to zero so bytes() is empty.
        if (setjmp(errors.jump)) {
            jpeg_abort_compress(&info);
            size = 0;
            return false;
        }
        // jpeg_set_defaults resets everything, so it runs only when the quality changes; size and
        // restart interval are set below on every call.
        if (quality != level) {
            // What tjCompress2 sets for a 4:2:0 BGRX picture at this quality.
            info.in_color_space = JCS_EXT_BGRX;
            info.input_components = 4;
            jpeg_set_defaults(&info);
            jpeg_set_quality(&info, level, TRUE);
            info.dct_method = level >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
            // Luma at 2x2 over chroma at 1x1 is 4:2:0, which gives a 16 by 16 MCU, as the marker
            // allowance in compress assumes.
            info.comp_info[0].h_samp_factor = 2;
            info.comp_info[0].v_samp_factor = 2;
            for (int c = 1; c < 3; ++c) {
                info.comp_info[c].h_samp_factor = 1;
                info.comp_info[c].v_samp_factor = 1;
            }
            quality = level;
        }
        info.image_width = JDIMENSION(area.width());
        info.image_height = JDIMENSION(area.height());
        // The interval counts MCUs; restart_in_rows is cleared so it cannot replace that count.
        info.restart_interval = unsigned(restartMcus);
        info.restart_in_rows = 0;
        jpeg_start_compress(&info, TRUE);
        // Sixteen rows is one 4:2:0 MCU row; the last batch is shorter when the height is not a
        // multiple of 16 (a height of 40 gives 16, 16, 8).
        constexpr int batch = 16;
        JSAMPROW rows[batch];
        // The loop follows next_scanline rather than counting batches, so any rows the library did
        // not take are offered again.
        while (info.next_scanline < info.image_height) {
            const int first = int(info.next_scanline);
            const int count = std::min(batch, area.height() - first);
            for (int i = 0; i < count; ++i) {
                // The library only reads the rows it is handed.
                rows[i] = const_cast<JSAMPROW>(picture.bits + qsizetype(area.y() + first + i) * picture.stride +
                                               qsizetype(area.x()) * 4);
            }
            jpeg_write_scanlines(&info, rows, JDIMENSION(count));
        }
        jpeg_finish_compress(&info);
        return true;
    }
};

JpegTileCompressor::JpegTileCompressor() : m_state(std::make_unique<State>()) {}

JpegTileCompressor::~JpegTileCompressor() = default;

bool JpegTileCompressor::compress(const GrabbedImage& picture, const QRect& area, int quality, int restartMcus)
{
    State& state = *m_state;
    // Cleared first, so a rejected call also leaves bytes() empty.
    state.size = 0;
    // The area must lie wholly inside the picture, and the interval must fit the restart header's
    // 16-bit field.
    if (!state.created || !picture.bits || area.isEmpty() ||
        !QRect(0, 0, picture.width, picture.height).contains(area) || restartMcus < 0 || restartMcus > 0xFFFF) {
        return false;
    }
    // TurboJPEG's bound for the area, and a marker for each interval.
    const std::size_t mcus = std::size_t((area.width() + 15) / 16) * std::size_t((area.height() + 15) / 16);
    // Two bytes per restart marker for every MCU: a 100 by 40 area has 7 by 3 = 21 MCUs, so 42
    // bytes are added.
    const std::size_t bound = tjBufSize(area.width(), area.height(), TJSAMP_420) + 2 * mcus;
    // The buffer only grows, so later areas of the same or a smaller size reuse it without
    // allocating.
    if (state.buffer.size() < bound) {
        state.buffer.resize(bound);
    }
    // An out-of-range quality still encodes, clamped to 1 or 100.
    return state.run(picture, area, std::clamp(quality, 1, 100), restartMcus);
}

QByteArrayView JpegTileCompressor::bytes() const
{
    // A view into the kept buffer; the next compress overwrites or empties it.
    return QByteArrayView(m_state->buffer.data(), qsizetype(m_state->size));
}

} // namespace tessivo
