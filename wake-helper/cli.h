#pragma once

#include "result.h"

#include <cstdio>
#include <string>
#include <vector>

namespace wake {

class CancelToken;

/// One invocation's surroundings: the standard streams and the command's cancellation, which
/// SIGINT and SIGTERM trip once the flags are parsed.
struct CommandIo {
    int inputFd = 0;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    CancelToken& cancel;
};

/// Runs the command word and flags in `args` (program name excluded).
Status command(const std::vector<std::string>& args, CommandIo& io);

/// The failure line: "未完成：", the code, "。" and its explanation.
std::string failureLine(const Error& error);

/// The program: runs the command, prints the failure line on a failure. Exit status 0 or 1.
int helperMain(int argc, char** argv);

} // namespace wake
