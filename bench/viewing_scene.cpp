// The viewing bench's scene: draws a desktop picture and a person's changes
// on an X display from its own process, so the host's CPU figure never
// holds the drawing. Reads commands on stdin, one a line:
//   prepare typing|video|scroll|idle   -> "PREPARED"
//   run typing|video|scroll RATE MS    -> "C <change> <ms>" for each change
//                                          (CLOCK_MONOTONIC, as its drawing
//                                          is sent), then "DONE"
//   quit
#include "viewing_scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tessivo::bench::scene;

// Milliseconds on the same monotonic clock the "C" lines report, with the nanoseconds kept as a
// fraction: 5 s plus 250000 ns gives 5000.25.
double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Packs 8-bit channels as 0xRRGGBB and hands the result to X as a pixel value, for example
// rgb(255, 128, 0) gives 0xFF8000.
unsigned long rgb(int r, int g, int b)
{
    return (unsigned long)((r << 16) | (g << 8) | b);
}

// Any name that is not typing, video or scroll, "idle" included, becomes Kind::idle; prepare then
// draws only the desktop, and run stamps changes that draw nothing.
Kind kindNamed(const std::string& name)
{
    if (name == "typing") {
        return Kind::typing;
    }
    if (name == "video") {
        return Kind::video;
    }
    if (name == "scroll") {
        return Kind::scroll;
    }
    return Kind::idle;
}

// Word pool for the scroll document. documentLine picks words by a hash of the line index, so the
// same index always gives the same line.
const char* const words[] = {"return", "const", "auto", "frame", "picture", "viewer", "strip",
                             "while", "if", "the", "change", "bytes", "(size,", "width);", "{",
                             "}", "//", "host", "double", "int", "=", "+=", "next", "list"};

// Owns the display connection, a full-screen window, one GC, a one-line offscreen pixmap and a
// shared-memory image for the video box; all drawing goes through this single connection.
class Painter {
public:
    // If the display cannot be opened, construction stops here with m_display null; ready()
    // reports that, and the destructor then frees nothing.
    explicit Painter(const char* displayName) : m_display(XOpenDisplay(displayName))
    {
        if (!m_display) {
            return;
        }
        const int screen = DefaultScreen(m_display);
        m_visual = DefaultVisual(m_display, screen);
        m_depth = DefaultDepth(m_display, screen);
        XSetWindowAttributes attributes{};
        // Override-redirect keeps a window manager from moving or decorating the window, so it
        // covers the screen exactly from (0, 0).
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, screenWidth,
                                 screenHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        // With exposures off, the scroll's XCopyArea calls send no GraphicsExpose or NoExpose
        // events, and this program never reads events.
        XSetGraphicsExposures(m_display, m_gc, False);
        // fill and text draw wherever m_target points; compose points it at m_line only for the
        // time it takes to draw one line.
        m_target = m_window;
        // Holds the next document line, drawn aside so that a scroll change is just two copies.
        m_line = XCreatePixmap(m_display, m_window, screenWidth, lineHeight, unsigned(m_depth));
        learnGlyphs();
        // The box's pictures reach the server through shared memory, as a
        // video player's do, not down the socket.
        m_videoImage = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr,
                                       &m_shm, unsigned(videoBox.width), unsigned(videoBox.height));
        // The segment holds the whole box, bytes_per_line times the box height.
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_videoImage->bytes_per_line) * size_t(videoBox.height),
                             IPC_CREAT | 0600);
        m_shm.shmaddr = m_videoImage->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(m_display, &m_shm);
        // Pixels are written as 32-bit words indexed y * width + x.
        m_video = reinterpret_cast<uint32_t*>(m_videoImage->data);
        // The sync makes the server's attach happen before the segment is marked for removal, so
        // the segment disappears once both sides detach.
        XSync(m_display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
    }
    ~Painter()
    {
        if (m_display) {
            // The server detaches and the sync waits for it before this process detaches its own
            // mapping.
            XShmDetach(m_display, &m_shm);
            XSync(m_display, False);
            shmdt(m_shm.shmaddr);
            // data is cleared so that XDestroyImage does not try to free the shared mapping as
            // ordinary memory.
            m_videoImage->data = nullptr;
            XDestroyImage(m_videoImage);
            XFreePixmap(m_display, m_line);
            XFreeGC(m_display, m_gc);
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool ready() const { return m_display != nullptr; }

    void prepare(Kind kind)
    {
        if (kind == Kind::scroll) {
            fill(rgb(255, 255, 255), 0, 0, screenWidth, screenHeight);
            // 1080 / 24 gives 45 lines with indices -44..0, so the bottom line codes 0, and after
            // k scrolls it codes k.
            const int lines = screenHeight / lineHeight;
            for (int i = 0; i < lines; ++i) {
                documentLine(i - (lines - 1), i * lineHeight);
            }
        } else {
            desktop();
            if (kind == Kind::video) {
                // Composes and puts picture 0 so that the box reads 0 before the first change of a
                // run.
                videoPicture(0);
                change(kind, 0);
            }
        }
        XSync(m_display, False);
    }

    /// Makes change k ready to be drawn (the application's own work, not
    /// yet on the screen).
    void compose(Kind kind, int k)
    {
        // Typing composes nothing here; its glyph is drawn whole in change.
        if (kind == Kind::video) {
            videoPicture(k);
        } else if (kind == Kind::scroll) {
            m_target = m_line;
            documentLine(k, 0);
            m_target = m_window;
        }
        // Flush sends the composing requests without waiting for replies, keeping that cost before
        // the run's stamp.
        XFlush(m_display);
    }

    /// Change k (from 1) of the scene, composed before.
    void change(Kind kind, int k)
    {
        switch (kind) {
        case Kind::typing:
            // Cell k - 1 gets the letter at (k - 1) mod 26, so k = 27 types 'e' into cell 26.
            glyph(k - 1, "etaoinshrdlucmfwypvbgkqjxz"[(k - 1) % 26]);
            break;
        case Kind::video:
            // The last argument, False, asks for no completion event.
            XShmPutImage(m_display, m_window, m_gc, m_videoImage, 0, 0, videoBox.x, videoBox.y,
                         unsigned(videoBox.width), unsigned(videoBox.height), False);
            break;
        case Kind::scroll:
            // The new line was drawn aside, so the screen takes the move
            // and the line in two requests, back to back, as an editor's
            // scroll does.
            XCopyArea(m_display, m_window, m_window, m_gc, 0, lineHeight, screenWidth,
                      screenHeight - lineHeight, 0, 0);
            // The new line lands in the band the first copy freed, at y = 1080 - 24 = 1056.
            XCopyArea(m_display, m_line, m_window, m_gc, 0, 0, screenWidth, lineHeight, 0,
                      screenHeight - lineHeight);
            break;
        case Kind::idle:
            break;
        }
        // The round trip returns only after the server has handled this change's requests.
        XSync(m_display, False);
    }

private:
    // Also leaves the GC's foreground changed, and text depends on the same shared state.
    void fill(unsigned long colour, int x, int y, int width, int height)
    {
        XSetForeground(m_display, m_gc, colour);
        XFillRectangle(m_display, m_target, m_gc, x, y, unsigned(width), unsigned(height));
    }

    void text(unsigned long colour, int x, int y, const std::string& s)
    {
        XSetForeground(m_display, m_gc, colour);
        XDrawString(m_display, m_target, m_gc, x, y, s.c_str(), int(s.size()));
    }

    void window(int x, int y, int width, int height, const std::string& title, unsigned long body)
    {
        // The shadow is offset 6 pixels and drawn first, so the title bar and body cover all of it
        // except its right and bottom edges.
        fill(rgb(20, 20, 24), x + 6, y + 6, width, height); // shadow
        fill(rgb(60, 64, 80), x, y, width, 24);
        text(rgb(230, 230, 230), x + 10, y + 16, title);
        fill(rgb(200, 80, 70), x + width - 20, y + 6, 12, 12);
        fill(body, x, y + 24, width, height - 24);
    }

    /// A wallpaper, icons, a panel and three windows: the file list's text,
    /// an empty editor and a video player's frame.
    void desktop()
    {
        // Gradient drawn in 4-pixel bands: at y = 540 the band is rgb(60, 105, 160).
        for (int y = 0; y < screenHeight; y += 4) {
            fill(rgb(30 + y * 60 / screenHeight, 60 + y * 90 / screenHeight, 110 + y * 100 / screenHeight),
                 0, y, screenWidth, 4);
        }
        for (int i = 0; i < 14; ++i) {
            XSetForeground(m_display, m_gc, rgb(60 + i * 11, 110 + (i * 37) % 90, 160));
            // Circles of 180 pixels drawn straight on the window; arc angles are given in 1/64
            // degree, so 360 * 64 is a full turn.
            XFillArc(m_display, m_window, m_gc, (i * 389) % 1800, (i * 251) % 900, 180, 180, 0,
                     360 * 64);
        }
        for (int i = 0; i < 7; ++i) {
            fill(rgb(220 - i * 20, 180, 60 + i * 25), 30, 40 + i * 90, 48, 48);
            text(rgb(255, 255, 255), 24, 106 + i * 90, "Folder " + std::to_string(i + 1));
        }
        window(1000, 560, 820, 420, "Files", rgb(245, 245, 245));
        for (int row = 0; row < 24; ++row) {
            if (row % 2 == 0) {
                fill(rgb(232, 236, 244), 1000, 590 + row * 16, 820, 16);
            }
            text(rgb(30, 30, 30), 1016, 602 + row * 16,
                 "report-" + std::to_string(2020 + row) + ".pdf        " +
                     std::to_string(120 + row * 37) + " KB     Tuesday");
        }
        window(editorX, editorY, editorColumns * cellWidth + 40, editorRows * cellHeight + 60,
               "notes.txt", rgb(255, 255, 255));
        window(videoBox.x - 16, videoBox.y - 40, videoBox.width + 32, videoBox.height + 60, "clip.mp4",
               rgb(10, 10, 10));
        fill(rgb(36, 36, 40), 0, screenHeight - 40, screenWidth, 40);
        for (int i = 0; i < 6; ++i) {
            fill(rgb(70, 74, 90), 60 + i * 170, screenHeight - 34, 160, 28);
            text(rgb(230, 230, 230), 72 + i * 170, screenHeight - 16, "Task " + std::to_string(i + 1));
        }
        text(rgb(230, 230, 230), screenWidth - 60, screenHeight - 16, "14:30");
    }

    /// The fixed font's glyphs as pixel lists, to type them at twice the size.
    void learnGlyphs()
    {
        // A scratch strip with 26 cells of 8 by 16 pixels: black letters a..z on white, each on
        // baseline 11.
        const Pixmap pad = XCreatePixmap(m_display, m_window, 26 * 8, 16, unsigned(m_depth));
        XSetForeground(m_display, m_gc, rgb(255, 255, 255));
        XFillRectangle(m_display, pad, m_gc, 0, 0, 26 * 8, 16);
        XSetForeground(m_display, m_gc, 0);
        for (int c = 0; c < 26; ++c) {
            const char letter = char('a' + c);
            XDrawString(m_display, pad, m_gc, c * 8, 11, &letter, 1);
        }
        XImage* image = XGetImage(m_display, pad, 0, 0, 26 * 8, 16, AllPlanes, ZPixmap);
        for (int c = 0; c < 26; ++c) {
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 6; ++x) {
                    // Tests the low byte of each pixel. A value under 128 counts as ink and
                    // becomes a 2x2 rectangle, which scales the 6x13 area to 12x26, one editor
                    // cell.
                    if ((XGetPixel(image, c * 8 + x, y) & 0xff) < 128) {
                        m_glyphs[c].push_back(XRectangle{short(x * 2), short(y * 2), 2, 2});
                    }
                }
            }
        }
        XDestroyImage(image);
        XFreePixmap(m_display, pad);
    }

    void glyph(int cell, char letter)
    {
        // Cells wrap at cellCount (70 * 23 = 1610), so change 1611 draws over cell 0 again.
        const Rect r = cellRect(cell % cellCount);
        // Copied, so the learnt lists keep cell-local coordinates; the whole glyph then goes out
        // as one XFillRectangles request.
        std::vector<XRectangle> rects = m_glyphs[(letter - 'a') % 26];
        for (XRectangle& rect : rects) {
            rect.x = short(rect.x + r.x);
            rect.y = short(rect.y + r.y);
        }
        XSetForeground(m_display, m_gc, rgb(20, 20, 20));
        XFillRectangles(m_display, m_window, m_gc, rects.data(), int(rects.size()));
    }

    // Bit 0 is the leftmost block and white means 1, matching readCode's layout. A value of 5
    // makes blocks 0 and 2 white.
    void code(int value, int x, int y, int blockWidth, int blockHeight)
    {
        for (int bit = 0; bit < codeBits; ++bit) {
            fill((value >> bit) & 1 ? rgb(255, 255, 255) : rgb(0, 0, 0), x + bit * blockWidth, y,
                 blockWidth, blockHeight);
        }
    }

    void documentLine(int index, int y)
    {
        fill(rgb(255, 255, 255), 0, y, screenWidth, lineHeight);
        // Gutter background 4 * 2 + 16 * 8 = 136 pixels wide.
        fill(rgb(236, 236, 240), 0, y, gutterX * 2 + codeBits * gutterBlockWidth, lineHeight);
        // Blocks are centred 4 pixels down in the 24-pixel line. The negative indices from prepare
        // wrap, so -1 codes 65535.
        code(index & 0xffff, gutterX, y + (lineHeight - gutterBlockHeight) / 2, gutterBlockWidth,
             gutterBlockHeight);
        // Indentation of 0 to 3 steps of 24 pixels, chosen from the index.
        int x = 160 + ((index * 7) & 3) * 24;
        const unsigned n = unsigned(index) * 2654435761u;
        // Draws 8 to 16 words, stopping early once x passes screenWidth - 100. Each word advances
        // by (length + 1) * 6 pixels.
        for (int w = 0; w < 8 + int(n % 9) && x < screenWidth - 100; ++w) {
            const char* word = words[(n >> (w % 24)) % (sizeof words / sizeof *words)];
            text(w == 0 ? rgb(150, 40, 160) : (w % 3 == 0 ? rgb(20, 110, 40) : rgb(20, 20, 20)), x,
                 y + 16, word);
            x += int(std::strlen(word) + 1) * 6;
        }
    }

    /// A moving, textured picture for the box, with k in its bottom band.
    void videoPicture(int k)
    {
        // The phase moves 0.15 per change. Sine tables per column, row and diagonal cost width +
        // height + (width + height) sin calls instead of several per pixel.
        const double t = k * 0.15;
        std::vector<double> across(size_t(videoBox.width));
        std::vector<double> down(size_t(videoBox.height));
        std::vector<double> diagonal(size_t(videoBox.width + videoBox.height));
        for (size_t x = 0; x < across.size(); ++x) {
            across[x] = std::sin(double(x) * 0.031 + t);
        }
        for (size_t y = 0; y < down.size(); ++y) {
            down[y] = std::sin(double(y) * 0.047 - t * 0.8);
        }
        for (size_t d = 0; d < diagonal.size(); ++d) {
            diagonal[d] = std::sin(double(d) * 0.019 + t * 0.6);
        }
        // The disc's centre swings 220 pixels across and 110 pixels down around (320, 170); it has
        // radius 45.
        const int ballX = 320 + int(220 * std::sin(t * 0.7));
        const int ballY = 170 + int(110 * std::cos(t * 0.9));
        for (int y = 0; y < videoBox.height; ++y) {
            for (int x = 0; x < videoBox.width; ++x) {
                const double v = across[size_t(x)] + down[size_t(y)] + diagonal[size_t(x + y)];
                // The grain of 0..23 depends on k as well, so the texture also changes from frame
                // to frame.
                const unsigned grain = ((unsigned(x) * 73856093u) ^ (unsigned(y + k) * 19349663u)) % 24;
                int r = int(110 + 40 * v) + int(grain);
                int g = int(90 + 30 * std::fabs(v)) + int(grain);
                int b = int(140 - 35 * v) + int(grain);
                const int dx = x - ballX;
                const int dy = y - ballY;
                if (dx * dx + dy * dy < 45 * 45) {
                    r = 240;
                    g = 200;
                    b = 40;
                }
                // Clamped to 0..255 before packing, because the wave plus grain can go past either
                // end.
                m_video[size_t(y) * size_t(videoBox.width) + size_t(x)] =
                    uint32_t(std::clamp(r, 0, 255) << 16 | std::clamp(g, 0, 255) << 8 |
                             std::clamp(b, 0, 255));
            }
        }
        // The code is part of the picture: one request puts the whole box.
        for (int y = videoBox.height - videoBlockHeight; y < videoBox.height; ++y) {
            // Bottom 20 rows with blocks 640 / 16 = 40 pixels wide; column x shows bit x / 40 of
            // k. For k = 3, blocks 0 and 1 are white.
            for (int x = 0; x < videoBox.width; ++x) {
                m_video[size_t(y) * size_t(videoBox.width) + size_t(x)] =
                    (k >> (x / videoBlockWidth)) & 1 ? 0xffffffu : 0u;
            }
        }
    }

    Display* m_display = nullptr;
    Visual* m_visual = nullptr;
    int m_depth = 24;
    Window m_window = 0;
    Drawable m_target = 0; ///< where fill and text draw
    Pixmap m_line = 0;
    GC m_gc = nullptr;
    // For each letter a..z, its ink as 2x2 rectangles in cell-local coordinates.
    std::vector<XRectangle> m_glyphs[26];
    XShmSegmentInfo m_shm{};
    XImage* m_videoImage = nullptr;
    uint32_t* m_video = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    // An optional first argument names the display; with none, XOpenDisplay uses its environment
    // default.
    Painter painter(argc > 1 ? argv[1] : nullptr);
    if (!painter.ready()) {
        std::fprintf(stderr, "viewing_scene: cannot open the display\n");
        return 1;
    }
    // Tells the bench the window and shared memory are set up before it sends any command.
    std::printf("READY\n");
    std::fflush(stdout);
    std::string command;
    // Every command reads one name token after it; a command other than prepare or run prints
    // nothing.
    while (std::cin >> command && command != "quit") {
        std::string name;
        std::cin >> name;
        const Kind kind = kindNamed(name);
        if (command == "prepare") {
            painter.prepare(kind);
            std::printf("PREPARED\n");
        } else if (command == "run") {
            double rate = 30;
            double ms = 0;
            std::cin >> rate >> ms;
            // Stamps are kept and printed at the end, so the bench's loop
            // reads nothing while it measures.
            std::vector<double> stamps;
            // A person's changes keep no beat: each gap is drawn evenly
            // from half to one and a half periods, so the changes fall on
            // every phase of the host's own cadence instead of locking to it.
            const double period = 1000 / rate;
            // A fixed seed gives every run the same gap sequence.
            unsigned seed = 12345;
            double due = monotonicMs();
            // A change whose due time falls past end is not drawn, so a run lasts at most ms after
            // it starts.
            const double end = due + ms;
            for (int k = 1;; ++k) {
                seed = seed * 1103515245u + 12345u;
                // Bits 8..23 give 0..65535, so the gap runs from half a period up to just under
                // one and a half. At rate 30 the period is 33.3 ms and gaps fall between 16.7 and
                // 50 ms.
                due += period * (0.5 + double((seed >> 8) & 0xffff) / 65536.0);
                if (due > end) {
                    break;
                }
                // Composed ahead of the wait, so the work of composing never shows in the stamp.
                painter.compose(kind, k);
                const double wait = due - monotonicMs();
                if (wait > 0) {
                    // Splits the wait into seconds and nanoseconds: 1234.5 ms gives 1 s and
                    // 234500000 ns. A change already late is drawn at once.
                    timespec pause{time_t(wait / 1000), long(std::fmod(wait, 1000) * 1e6)};
                    nanosleep(&pause, nullptr);
                }
                // Stamped as the drawing is sent: the X server's drawing
                // counts against the product, the scene's own wake-up after
                // the server's reply never counts for it.
                stamps.push_back(monotonicMs());
                painter.change(kind, k);
            }
            // Stamps are pushed once per k in order, so the printed number i + 1 equals the change
            // k.
            for (size_t i = 0; i < stamps.size(); ++i) {
                std::printf("C %zu %.3f\n", i + 1, stamps[i]);
            }
            std::printf("DONE\n");
        }
        // Flushed after each command so that the reply reaches the bench through the pipe without
        // waiting for a buffer to fill.
        std::fflush(stdout);
    }
    return 0;
}
