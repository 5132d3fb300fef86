#pragma once

// What the viewing bench's scene program draws and how a picture tells
// which change it shows. Shared by the scene program (which draws) and the
// bench (which reads frames and canvases); no X or Qt types here.

#include <cstdint>
#include <functional>

namespace tessivo::bench::scene {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

enum class Kind { idle, typing, video, scroll };

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Typing: change k (from 1) types one glyph into cell k - 1 of an editor
// window; glyphs are the server's fixed font drawn at twice its size.
constexpr int cellWidth = 12;
constexpr int cellHeight = 26;
constexpr int editorX = 200;
constexpr int editorY = 150;
constexpr int editorColumns = 70;
constexpr int editorRows = 23;
constexpr int textX = editorX + 16;
constexpr int textY = editorY + 40;
constexpr int cellCount = editorColumns * editorRows;

inline Rect cellRect(int index)
{
    return {textX + (index % editorColumns) * cellWidth, textY + (index / editorColumns) * cellHeight,
            cellWidth, cellHeight};
}

// Video: change k redraws the whole box; its bottom band carries k in 16
// black or white blocks.
constexpr Rect videoBox{1180, 140, 640, 360};
constexpr int codeBits = 16;
constexpr int videoBlockWidth = videoBox.width / codeBits;
constexpr int videoBlockHeight = 20;

// Scroll: a full-screen document moves up one line per change; the new
// bottom line carries k in its gutter.
constexpr int lineHeight = 24;
constexpr int gutterBlockWidth = 8;
constexpr int gutterBlockHeight = 16;
constexpr int gutterX = 4;

/// The area one change of the scene touches (the floor grabs and encodes it).
inline Rect changedArea(Kind kind)
{
    switch (kind) {
    case Kind::typing:
        return cellRect(0);
    case Kind::video:
        return videoBox;
    case Kind::scroll:
        return {0, 0, screenWidth, screenHeight};
    case Kind::idle:
        break;
    }
    return {};
}

/// Luminance (0..255) of a screen pixel as some picture shows it.
using Luma = std::function<int(int x, int y)>;

inline int readCode(const Luma& luma, int x, int y, int blockWidth, int blockHeight)
{
    int code = 0;
    for (int bit = 0; bit < codeBits; ++bit) {
        if (luma(x + bit * blockWidth + blockWidth / 2, y + blockHeight / 2) > 128) {
            code |= 1 << bit;
        }
    }
    return code;
}

inline bool cellInked(const Luma& luma, int index)
{
    const Rect r = cellRect(index);
    for (int y = r.y + 2; y < r.y + r.height - 2; ++y) {
        for (int x = r.x + 1; x < r.x + r.width - 1; ++x) {
            if (luma(x, y) < 128) {
                return true;
            }
        }
    }
    return false;
}

/// The change a picture shows (0 before the first), or -1 for none: the
/// number of glyphs typed, or the code of the box or of the bottom line.
inline int shownChange(Kind kind, const Luma& luma)
{
    switch (kind) {
    case Kind::typing: {
        int typed = 0;
        while (typed < cellCount && cellInked(luma, typed)) {
            ++typed;
        }
        return typed;
    }
    case Kind::video:
        return readCode(luma, videoBox.x, videoBox.y + videoBox.height - videoBlockHeight,
                        videoBlockWidth, videoBlockHeight);
    case Kind::scroll:
        return readCode(luma, gutterX, screenHeight - lineHeight + (lineHeight - gutterBlockHeight) / 2,
                        gutterBlockWidth, gutterBlockHeight);
    case Kind::idle:
        break;
    }
    return -1;
}

/// The value a picture of change k reads as (codes wrap at 16 bits).
inline int expectedReading(Kind kind, int change)
{
    return kind == Kind::typing ? change : change & ((1 << codeBits) - 1);
}

} // namespace tessivo::bench::scene
