/*
 * Checks FileEntry's human-readable size at each unit boundary, and how fromJson reads one remote
 * listing item. fromJson takes a fallback time for a missing modified value, accepts isDir only as
 * literal true, and throws on a string size.
 */
#include "models/file_entry.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(FileEntry, SizeDisplayAtEveryBoundary)
{
    // 1048575 bytes is 1023.999 KB, which is rounded to one decimal and shown as "1024.0 KB"
    // rather than moving up to MB. A directory shows "--" whatever its size.
    const struct {
        qint64 size;
        bool isDir;
        QString shown;
    } cases[] = {
        {0, false, u"0 B"_s},
        {512, false, u"512 B"_s},
        {1023, false, u"1023 B"_s},
        {1024, false, u"1.0 KB"_s},
        {1536, false, u"1.5 KB"_s},
        {1048575, false, u"1024.0 KB"_s},
        {1048576, false, u"1.0 MB"_s},
        {1073741823, false, u"1024.0 MB"_s},
        {1073741824, false, u"1.0 GB"_s},
        {5LL * 1073741824 + 536870912, false, u"5.5 GB"_s},
        {4096, true, u"--"_s},
    };
    for (const auto& c : cases) {
        FileEntry entry;
        entry.size = c.size;
        entry.isDir = c.isDir;
        EXPECT_EQ(entry.sizeDisplay(), c.shown) << c.size;
    }
}

TEST(FileEntry, RemoteListingItem)
{
    const QDateTime now = json::fromEpochMs(1714552200000LL);
    const FileEntry full = FileEntry::fromJson(
        Json::parse(R"({"name":"报告.pdf","isDir":false,"size":2048,"modified":1700000000000})"),
        now);
    EXPECT_EQ(full.name, u"报告.pdf"_s);
    EXPECT_EQ(full.size, 2048);
    EXPECT_EQ(full.modified.toMSecsSinceEpoch(), 1700000000000LL);

    // In an empty object every field takes its default, and modified takes the now value that was
    // passed in.
    const FileEntry bare = FileEntry::fromJson(Json::object(), now);
    EXPECT_EQ(bare.name, u""_s);
    EXPECT_FALSE(bare.isDir);
    EXPECT_EQ(bare.size, 0);
    EXPECT_EQ(bare.modified, now);

    // Only the literal true makes a folder.
    for (const char* isDir : {R"("true")", "1", "null"}) {
        const std::string text = std::string(R"({"isDir":)") + isDir + "}";
        EXPECT_FALSE(FileEntry::fromJson(Json::parse(text), now).isDir) << isDir;
    }
    EXPECT_TRUE(FileEntry::fromJson(Json::parse(R"({"isDir":true})"), now).isDir);
    // A size given as text raises JsonFormatError, whereas an isDir of the wrong type is quietly
    // read as false.
    EXPECT_THROW(FileEntry::fromJson(Json::parse(R"({"size":"12"})"), now), JsonFormatError);
}

} // namespace
} // namespace tessivo
