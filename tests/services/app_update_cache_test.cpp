/*
 * Tests `AppUpdateCache`, which keeps downloaded update packages under one root folder. `prepare`
 * creates the root with mode 0700, a new `download-*` folder of mode 0700 on each call and an open
 * `<name>.part` file of mode 0600 inside it. `removeStale` and `removeDownloadFolder` delete
 * download folders. The tests read permissions with lstat. They check that a linked root or an
 * unsafe name is refused with `UpdateFailure`, and that removal never reaches through a link to
 * files outside the cache.
 */
#include "models/update_failure.h"
#include "services/app_update_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using tessivo::AppUpdateCache;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. Masks to the permission bits: a
// folder mode of 040700 gives 0700. A failed lstat is reported but not fatal, and the zeroed
// struct then yields 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

} // namespace

TEST(AppUpdateCache, PreparesPrivateUniqueFoldersAndExclusivePartFiles)
{
    QTemporaryDir parent;
    // The root lies two levels below a folder that exists, and neither level exists yet; prepare
    // must create both.
    const AppUpdateCache cache(parent.path() + u"/nested/cache"_s);

    const AppUpdateCache::Download a = cache.prepare(u"Tessivo-1.2.3-linux-x64.deb"_s);
    // The same file name twice still gets two separate folders, so the two part files cannot
    // collide.
    const AppUpdateCache::Download b = cache.prepare(u"Tessivo-1.2.3-linux-x64.deb"_s);
    EXPECT_EQ(modeOf(cache.root()), 0700u);
    EXPECT_NE(a.folder, b.folder);
    for (const auto* d : {&a, &b}) {
        EXPECT_TRUE(QFileInfo(d->folder).fileName().startsWith(u"download-"_s));
        EXPECT_EQ(QFileInfo(d->folder).absolutePath(), cache.root());
        EXPECT_EQ(modeOf(d->folder), 0700u);
        EXPECT_EQ(d->partPath, d->folder + u"/Tessivo-1.2.3-linux-x64.deb.part"_s);
        EXPECT_EQ(modeOf(d->partPath), 0600u);
        EXPECT_TRUE(d->file->isOpen());
    }
    // The returned file is open for writing, and what is written lands at `partPath`.
    EXPECT_EQ(a.file->write("abc"), 3);
    a.file->close();
    EXPECT_EQ(QFileInfo(a.partPath).size(), 3);

    // An own folder with loose bits is tightened before use.
    ASSERT_EQ(::chmod(QFile::encodeName(cache.root()).constData(), 0755), 0);
    // The returned download is discarded; the call alone must reset the root from 0755 to 0700.
    cache.prepare(u"x.deb"_s);
    EXPECT_EQ(modeOf(cache.root()), 0700u);
}

TEST(AppUpdateCache, RefusesUnsafeFoldersAndNames)
{
    QTemporaryDir parent;
    QTemporaryDir elsewhere;
    const AppUpdateCache cache(parent.path());
    // The cache folder is a link to a folder somebody else chose.
    ASSERT_TRUE(QFile::link(elsewhere.path(), cache.root()));
    // Returns true only for an `UpdateFailure` carrying the cache's one generic message. Any other
    // exception escapes and fails the test.
    const auto refused = [&](const QString& name) {
        try {
            cache.prepare(name);
            return false;
        } catch (const tessivo::UpdateFailure& e) {
            EXPECT_EQ(e.message(), u"无法准备更新缓存，请重启应用后重试，或从官网下载新版"_s);
            return true;
        }
    };
    EXPECT_TRUE(refused(u"Tessivo-1.2.3-linux-x64.deb"_s));
    // The refusal comes before anything is created through the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    // With the link gone, the next refusals come from the name alone: a parent-folder part, a
    // leading dot, an empty name.
    ASSERT_TRUE(QFile::remove(cache.root()));
    EXPECT_TRUE(refused(u"../escape.deb"_s));
    EXPECT_TRUE(refused(u".hidden"_s));
    EXPECT_TRUE(refused(QString()));
    // A plain name still works after those refusals, so they left nothing behind that blocks the
    // cache.
    EXPECT_FALSE(refused(u"ok.deb"_s));
}

TEST(AppUpdateCache, RemovesStaleDownloadsOnlyInsideTheCache)
{
    QTemporaryDir parent;
    QTemporaryDir outside;
    const AppUpdateCache cache(parent.path());
    const QString kept = cache.prepare(u"a.deb"_s).folder;
    const QString stale = cache.prepare(u"b.deb"_s).folder;
    QFile keepMe(cache.root() + u"/notes.txt"_s);
    ASSERT_TRUE(keepMe.open(QIODevice::WriteOnly));
    keepMe.close();
    QFile victim(outside.path() + u"/precious"_s);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    // A link posing as a download folder: the link goes, its target stays.
    ASSERT_TRUE(QFile::link(outside.path(), cache.root() + u"/download-link"_s));

    // Only `download-*` entries not in the keep list are removed. `notes.txt` stays because of its
    // name. The link named `download-link` is removed as a link, and the file in its target stays.
    cache.removeStale({kept});
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo(cache.root() + u"/download-link"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(cache.root() + u"/notes.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(victim.fileName()));

    // Refuses a folder outside the cache and the root itself, returning false and deleting
    // nothing. Returns true once it has removed a real download folder.
    EXPECT_FALSE(cache.removeDownloadFolder(outside.path()));
    EXPECT_FALSE(cache.removeDownloadFolder(cache.root()));
    EXPECT_TRUE(QFileInfo::exists(outside.path()));
    EXPECT_TRUE(cache.removeDownloadFolder(kept));
    EXPECT_FALSE(QFileInfo::exists(kept));
}
