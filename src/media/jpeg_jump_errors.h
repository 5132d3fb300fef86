#pragma once

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>

namespace tessivo {

/// libjpeg's errors for a caller that recovers through setjmp on `jump`: a
/// fatal error jumps back instead of ending the process, and messages go
/// nowhere (a damaged frame still shows what decoded; nothing goes to stderr).
struct JpegJumpErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;

    /// Sets the manager up; what a codec's `err` points to.
    jpeg_error_mgr* install()
    {
        jpeg_std_error(&base);
        base.error_exit = fail;
        base.output_message = [](j_common_ptr) {};
        return &base;
    }

    [[noreturn]] static void fail(j_common_ptr info)
    {
        std::longjmp(reinterpret_cast<JpegJumpErrors*>(info->err)->jump, 1);
    }
};

} // namespace tessivo
