#include "models/app_error.h"
#include "services/local_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

void writeListed(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList namesOf(const QList<FileEntry>& entries)
{
    QStringList names;
    for (const FileEntry& entry : entries) {
        names.append(entry.name);
    }
    return names;
}

TEST(LocalDirectoryTest, ListsFoldersFirstThenNamesIgnoringCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(u"b"_s));
    writeListed(root.filePath(u"A.txt"_s), "12345");
    writeListed(root.filePath(u"a2"_s), "");
    writeListed(root.filePath(u".hidden"_s), "x");
    ASSERT_TRUE(root.mkdir(u"Zeta"_s));
    ASSERT_TRUE(QFile::link(root.filePath(u"b"_s), root.filePath(u"link-to-b"_s)));
    ASSERT_TRUE(QFile::link(root.filePath(u"gone"_s), root.filePath(u"dangling"_s)));
    writeListed(root.filePath(u"b/inner.txt"_s), "not listed");

    const QList<FileEntry> entries = readLocalDirectory(dir.path() + u"/"_s);
    EXPECT_EQ(namesOf(entries),
              (QStringList{u"b"_s, u"link-to-b"_s, u"Zeta"_s, u".hidden"_s, u"A.txt"_s, u"a2"_s}));
    EXPECT_TRUE(entries[1].isDir) << "a link's status is followed";
    EXPECT_EQ(entries[4].size, 5);
    EXPECT_EQ(entries[4].modified, QFileInfo(root.filePath(u"A.txt"_s)).lastModified());

    EXPECT_TRUE(readLocalDirectory(root.filePath(u"nothing-here"_s)).isEmpty());
    try {
        readLocalDirectory(root.filePath(u"A.txt"_s));
        ADD_FAILURE() << "a file is no folder to list";
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), u"list_failed"_s);
    }
}

// Each row is a folder's names in the order they must be listed (a trailing
// "/" makes a folder), written in another order. Beyond ASCII, "ñu" comes
// before "Öl" (ö), and a character of the supplementary planes (UTF-16
// surrogates) before the fullwidth "Ａ", where the bytes of the names would
// swap them. Names sharing a long beginning are told apart after it, a
// shorter one first; folders first even where their names share more.
TEST(LocalDirectoryTest, OrdersNamesByTheirLowerCaseText)
{
    const QList<QStringList> folders{
        {u"eclair.txt"_s, u"Zebra.txt"_s, u"Élan.txt"_s, u"ñu.txt"_s, u"Öl.txt"_s, u"中文.txt"_s,
         u"😀.txt"_s, u"Ａ.txt"_s},
        {u"log-2024-05-01"_s, u"log-2024-05-01-part-1"_s, u"LOG-2024-05-01-part-1.txt"_s,
         u"log-2024-05-01-part-1.txt.bak"_s, u"log-2024-05-01-part-10.txt"_s,
         u"log-2024-05-01-part-2.txt"_s},
        {u"zoo-2023-autumn/"_s, u"zoo-2023-spring/"_s, u"zoo-2023-summer/"_s, u"zoo-2023-winter/"_s,
         u"alpha.txt"_s, u"zoo-2023-summer.zip"_s},
    };
    for (const QStringList& expected : folders) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList names;
        for (auto name = expected.crbegin(); name != expected.crend(); ++name) {
            QString bare = *name;
            if (bare.endsWith(u'/')) {
                bare.chop(1);
                ASSERT_TRUE(QDir(dir.path()).mkdir(bare));
            } else {
                writeListed(QDir(dir.path()).filePath(bare), "x");
            }
            names.prepend(bare);
        }
        EXPECT_EQ(namesOf(readLocalDirectory(dir.path())), names);
    }
}

} // namespace
} // namespace tessivo
