#include "version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
        std::printf("%s\n", wake::versionText().c_str());
        return 0;
    }
    std::fprintf(stderr, "未完成：unknown_command\n");
    return 1;
}
