#pragma once

// The fuzzers have no test main: the first input makes the one Qt
// application their timers, sockets and tasks need.

#include <QCoreApplication>

namespace tessivo::fuzz {

inline void ensureFuzzApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tessivo-fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

} // namespace tessivo::fuzz
