/*
 * Runs the built helper binary through a shell and checks what it prints and which libraries it
 * links.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string runCapture(const std::string& command)
{
    std::string out;
    // `pclose` is the deleter, so the child is waited for when the pipe goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        // If the command cannot be started, the result is an empty string.
        return out;
    }
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) {
        out.append(buf.data(), n);
    }
    return out;
}

} // namespace

TEST(HelperBinary, VersionCommandPrintsVersion)
{
    // The path is wrapped in single quotes so the shell treats it as one word.
    const std::string out = runCapture(std::string("'") + TESSIVO_WAKE_HELPER_PATH + "' version");
    EXPECT_EQ(out, "0.1.0\n");
}

// The helper must run on machines without Qt.
TEST(HelperBinary, LinksNoQt)
{
    const std::string libs = runCapture(std::string("ldd '") + TESSIVO_WAKE_HELPER_PATH + "'");
    // `ldd` output must at least list the C library, which shows the command really ran before the
    // absence checks below.
    ASSERT_NE(libs.find("libc.so"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("Qt"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("tessivo-app"), std::string::npos) << libs;
}
