/*
 * Tests how UpdateRelease picks one package out of an update manifest for an operating system and
 * processor, and how it writes that choice back. validManifest builds a baseline, and each case
 * edits its own copy. The case then expects acceptance plus optional checks, an UpdateFormatError
 * with an exact message, or std::invalid_argument where it is marked typeError. Later tests cover
 * the round trip through toManifest, host matching that ignores letter case, and the package name
 * for the running build.
 */
#include "models/update_format_error.h"
#include "models/update_release.h"
#include "models/update_target.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;
using tessivo::UpdateRelease;
using tessivo::UpdateTarget;

namespace {

// The host every download address must use; an address on another host or over plain http is
// refused.
const QString host = u"127.0.0.1:8443"_s;
// Sixty-four lower-case hex characters, the form the digest rule accepts; upper case, or only 63
// characters, is refused below.
const std::string digest(64, 'a');
// On the baseline, arm64 takes the package from the platform's url and x64 takes it from
// alternate.url.
const UpdateTarget macArm{u"macos"_s, u"arm64"_s};
const UpdateTarget macX64{u"macos"_s, u"x64"_s};
const UpdateTarget linuxX64{u"linux"_s, u"x64"_s};

// Builds the one accepted address form: https, the configured host, the fixed download path and
// the file name.
std::string address(const std::string& file)
{
    return "https://" + host.toStdString() + "/tessivo/dl/" + file;
}

// A manifest that is valid for macOS on both processors, version 1.2.3.
json validManifest()
{
    // The windows entry exists only to be skipped by id. The linux arm64 URL has no files entry.
    // macOS sits at index 1, and mac() depends on that position.
    return json::parse(R"({
      "platforms": [
        {"id": "windows", "version": "9.9.9"},
        {"id": "macos", "version": "1.2.3", "build_number": 42,
         "release_notes": ["first", "second"],
         "url": ")" + address("Tessivo-1.2.3-macos-arm64.dmg") + R"(",
         "alternate": {"url": ")" + address("Tessivo-1.2.3-macos-x64.zip") + R"("}},
        {"id": "linux", "version": "1.2.3",
         "url": ")" + address("Tessivo-1.2.3-linux-arm64.deb") + R"(",
         "alternate": {"url": ")" + address("Tessivo-1.2.3-linux-x64.deb") + R"("}}
      ],
      "files": {
        "Tessivo-1.2.3-macos-arm64.dmg": {"sha256": ")" + digest + R"(", "bytes": 1000},
        "Tessivo-1.2.3-macos-x64.zip": {"sha256": ")" + digest + R"(", "bytes": 2000},
        "Tessivo-1.2.3-linux-x64.deb": {"sha256": ")" + digest + R"(", "bytes": 3000}
      }
    })");
}

// Returns the macOS entry by reference so that a case can edit it in place. It is correct only
// while platforms keeps the order from validManifest.
json& mac(json& m)
{
    return m["platforms"][1];
}

// A sentinel compared by pointer, not by text, which routes a case to the std::invalid_argument
// branch of the loop.
const char* const typeError = "<type error>";

} // namespace

TEST(UpdateRelease, FromManifestAppliesEveryRule)
{
    // A null error means the manifest must be accepted, and check, when set, then runs on the
    // result.
    struct Case {
        const char* name;
        UpdateTarget target;
        std::function<void(json&)> change;
        const char* error; // nullptr: accepted
        std::function<void(const UpdateRelease&)> check = {};
    };
    // The cases also fix the limits. bytes must be an integer from 1 to 536870912 inclusive, so 0,
    // -5, 1.0 and 536870913 are refused. Each release note is cut to 500 UTF-16 units. A cut that
    // would fall inside a surrogate pair drops the whole character, so 499 x's followed by that
    // character leave only the 499 x's. A release_notes value that is not a list gives empty notes
    // rather than an error.
    const Case cases[] = {
        {"arm64 reads url", macArm, [](json&) {}, nullptr,
         [](const UpdateRelease& r) {
             EXPECT_EQ(r.id(), u"macos"_s);
             EXPECT_EQ(r.filename(), u"Tessivo-1.2.3-macos-arm64.dmg"_s);
             EXPECT_EQ(r.url().toString(), QString::fromStdString(address("Tessivo-1.2.3-macos-arm64.dmg")));
             EXPECT_EQ(r.bytes(), 1000);
             // The key joins id, version, build number and the package digest with colons. Here
             // that is macos:1.2.3:42: followed by the 64 a's.
             EXPECT_EQ(r.key(), u"macos:1.2.3:42:"_s + QString::fromStdString(digest));
             EXPECT_EQ(r.releaseNotes(), (QStringList{u"first"_s, u"second"_s}));
         }},
        {"x64 reads alternate", macX64, [](json&) {}, nullptr,
         [](const UpdateRelease& r) {
             EXPECT_EQ(r.filename(), u"Tessivo-1.2.3-macos-x64.zip"_s);
             EXPECT_EQ(r.bytes(), 2000);
         }},
        {"linux x64 package", linuxX64, [](json&) {}, nullptr,
         [](const UpdateRelease& r) {
             EXPECT_EQ(r.id(), u"linux"_s);
             EXPECT_EQ(r.filename(), u"Tessivo-1.2.3-linux-x64.deb"_s);
             // With no build_number, the key holds the literal text null in that slot.
             EXPECT_EQ(r.key(), u"linux:1.2.3:null:"_s + QString::fromStdString(digest));
         }},
        {"manifest not an object", macArm, [](json& m) { m = json::array(); }, "更新清单格式无效"},
        {"platforms not a list", macArm, [](json& m) { m["platforms"] = json::object(); },
         "更新清单格式无效"},
        {"no entry", macArm, [](json& m) { m["platforms"].erase(1); }, "此平台暂无更新信息"},
        {"two entries", macArm, [](json& m) { m["platforms"].push_back(mac(m)); },
         "此平台暂无更新信息"},
        {"non-objects skipped before counting", macArm,
         [](json& m) {
             // A string, an array and a number are ignored, not refused, so exactly one macos
             // object remains and the manifest is accepted. A duplicated macos object, by
             // contrast, gets the same message as a missing one.
             m["platforms"].push_back("macos");
             m["platforms"].push_back(json::array({{"id", "macos"}}));
             m["platforms"].push_back(7);
         },
         nullptr},
        {"01.002.3 has the plain file name", macX64,
         [](json& m) {
             // The printed version drops the leading zeros, and the unchanged address with 1.2.3
             // is accepted. This shows the expected file name is built from the normalised
             // version.
             mac(m)["version"] = "01.002.3";
         },
         nullptr, [](const UpdateRelease& r) { EXPECT_EQ(r.version().toString(), u"1.2.3"_s); }},
        {"address spelling 01.002.3", macX64,
         [](json& m) {
             // The version is the same, but an address spelled with the raw text no longer matches
             // the expected file name and is refused.
             mac(m)["version"] = "01.002.3";
             mac(m)["alternate"]["url"] = address("Tessivo-01.002.3-macos-x64.zip");
         },
         "安装包来源无效"},
        {"version 1.2", macArm, [](json& m) { mac(m)["version"] = "1.2"; }, "版本信息无效"},
        {"build number -1", macArm, [](json& m) { mac(m)["build_number"] = -1; }, "版本信息无效"},
        {"build number absent", macArm, [](json& m) { mac(m).erase("build_number"); }, nullptr,
         [](const UpdateRelease& r) { EXPECT_FALSE(r.version().buildNumber()); }},
        {"build number real", macArm, [](json& m) { mac(m)["build_number"] = 1.5; }, typeError},
        {"version a number", macArm, [](json& m) { mac(m)["version"] = 123; }, typeError},
        {"version missing", macArm, [](json& m) { mac(m).erase("version"); }, typeError},
        {"files a list", macArm, [](json& m) { m["files"] = json::array(); }, typeError},
        {"unsupported processor", UpdateTarget{u"macos"_s, u"riscv64"_s}, [](json&) {},
         "此平台暂不支持应用内更新"},
        {"x64: right address only in url", macX64,
         [](json& m) {
             // Each processor must find its package in its own field: the x64 file placed under
             // url does not count for x64.
             mac(m)["url"] = address("Tessivo-1.2.3-macos-x64.zip");
             mac(m).erase("alternate");
         },
         "安装包来源无效"},
        {"arm64: right address only in alternate", macArm,
         [](json& m) {
             mac(m)["alternate"]["url"] = address("Tessivo-1.2.3-macos-arm64.dmg");
             // Emptying url shows that an arm64 address found only under alternate is not used.
             mac(m)["url"] = "";
         },
         "安装包来源无效"},
        {"alternate not an object", macX64,
         [](json& m) { mac(m)["alternate"] = address("Tessivo-1.2.3-macos-x64.zip"); },
         "安装包来源无效"},
        {"another host", macArm,
         [](json& m) { mac(m)["url"] = "https://127.0.0.2:8443/tessivo/dl/Tessivo-1.2.3-macos-arm64.dmg"; },
         "安装包来源无效"},
        {"plain http", macArm,
         [](json& m) { mac(m)["url"] = "http://127.0.0.1:8443/tessivo/dl/Tessivo-1.2.3-macos-arm64.dmg"; },
         "安装包来源无效"},
        {"upper-case digest", macArm,
         [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["sha256"] = std::string(64, 'A'); },
         "安装包校验信息无效"},
        {"short digest", macArm,
         [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["sha256"] = std::string(63, 'a'); },
         "安装包校验信息无效"},
        {"bytes 0", macArm, [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["bytes"] = 0; },
         "安装包校验信息无效"},
        {"bytes 536870913", macArm,
         [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["bytes"] = 536870913; },
         "安装包校验信息无效"},
        {"bytes 536870912", macArm,
         [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["bytes"] = 536870912; }, nullptr,
         [](const UpdateRelease& r) { EXPECT_EQ(r.bytes(), 536870912); }},
        {"bytes 1.0", macArm, [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["bytes"] = 1.0; },
         "安装包校验信息无效"},
        {"bytes -5", macArm, [](json& m) { m["files"]["Tessivo-1.2.3-macos-arm64.dmg"]["bytes"] = -5; },
         "安装包校验信息无效"},
        {"no files", macArm, [](json& m) { m.erase("files"); }, "安装包校验信息无效"},
        {"no member for this file", linuxX64,
         [](json& m) { m["files"].erase("Tessivo-1.2.3-linux-x64.deb"); }, "安装包校验信息无效"},
        {"13 notes keep 12, non-text skipped first", macArm,
         [](json& m) {
             // The three values that are not text are dropped before the limit of 12 applies, so
             // n0 to n11 are kept and n12 is cut.
             json notes = json::array({1, nullptr, json::object()});
             for (int i = 0; i < 13; ++i) {
                 notes.push_back("n" + std::to_string(i));
             }
             mac(m)["release_notes"] = notes;
         },
         nullptr,
         [](const UpdateRelease& r) {
             ASSERT_EQ(r.releaseNotes().size(), 12);
             EXPECT_EQ(r.releaseNotes().first(), u"n0"_s);
             EXPECT_EQ(r.releaseNotes().last(), u"n11"_s);
         }},
        {"note of 501 units keeps 500", macArm,
         [](json& m) { mac(m)["release_notes"] = json::array({std::string(501, 'x')}); }, nullptr,
         [](const UpdateRelease& r) { EXPECT_EQ(r.releaseNotes().at(0), QString(500, u'x')); }},
        {"cut never splits a surrogate pair", macArm,
         [](json& m) { mac(m)["release_notes"] = json::array({std::string(499, 'x') + "\xF0\x9F\x98\x80z"}); },
         nullptr,
         [](const UpdateRelease& r) { EXPECT_EQ(r.releaseNotes().at(0), QString(499, u'x')); }},
        {"notes not a list", macArm, [](json& m) { mac(m)["release_notes"] = "text"; }, nullptr,
         [](const UpdateRelease& r) { EXPECT_TRUE(r.releaseNotes().isEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh manifest, so no edit carries over into the next case.
        json manifest = validManifest();
        c.change(manifest);
        if (!c.error) {
            try {
                const UpdateRelease release = UpdateRelease::fromManifest(manifest, c.target, host);
                if (c.check) {
                    c.check(release);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << "rejected: " << e.what();
            }
        } else if (c.error == typeError) {
            EXPECT_THROW(UpdateRelease::fromManifest(manifest, c.target, host), std::invalid_argument);
        } else {
            try {
                UpdateRelease::fromManifest(manifest, c.target, host);
                ADD_FAILURE() << "accepted";
            } catch (const tessivo::UpdateFormatError& e) {
                // Compares the exact wording, decoded from the case's UTF-8 literal.
                EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "other error: " << e.what();
            }
        }
    }
}

TEST(UpdateRelease, ToManifestKeepsKeyOrderAndReadsBack)
{
    json manifest = validManifest();
    // The numeric note is dropped on reading, so the written notes hold only the two strings.
    mac(manifest)["release_notes"] = json::array({"修复", 5, "改进"});
    const UpdateRelease release = UpdateRelease::fromManifest(manifest, macX64, host);

    const std::string url = address("Tessivo-1.2.3-macos-x64.zip");
    // toManifest writes only the chosen platform, with keys in a fixed order. url and alternate
    // both carry the chosen x64 address, and files lists only that package. This is why reading it
    // back for x64 still finds it under alternate.
    EXPECT_EQ(release.toManifest().dump(),
              R"({"platforms":[{"id":"macos","version":"1.2.3","build_number":42,"url":")" + url +
                  R"(","alternate":{"url":")" + url +
                  R"("},"release_notes":["修复","改进"]}],"files":{"Tessivo-1.2.3-macos-x64.zip":{"sha256":")" +
                  digest + R"(","bytes":2000}}})");

    // Reading the written form again with the same target must give the same key, address, notes
    // and size.
    const UpdateRelease again = UpdateRelease::fromManifest(release.toManifest(), macX64, host);
    EXPECT_EQ(again.key(), release.key());
    EXPECT_EQ(again.url(), release.url());
    EXPECT_EQ(again.releaseNotes(), release.releaseNotes());
    EXPECT_EQ(again.bytes(), release.bytes());

    json noBuild = validManifest();
    mac(noBuild).erase("build_number");
    const json written = UpdateRelease::fromManifest(noBuild, macArm, host).toManifest();
    // With no build number the field is left out entirely, and reading back still puts null into
    // the key.
    EXPECT_FALSE(written["platforms"][0].contains("build_number"));
    EXPECT_EQ(UpdateRelease::fromManifest(written, macArm, host).key(),
              u"macos:1.2.3:null:"_s + QString::fromStdString(digest));
}

TEST(UpdateRelease, HostNamesAreComparedAndStoredCaseBlind)
{
    // The build's host setting and the feed may spell the host differently;
    // what toManifest() wrote must read back either way.
    const QString mixedHost = u"Updates.Tessivo.Test:8443"_s;
    const struct {
        const char* name;
        std::string offeredHost;
    } cases[] = {
        {"as the setting spells it", "Updates.Tessivo.Test:8443"},
        {"lower case", "updates.tessivo.test:8443"},
        {"upper case", "UPDATES.TESSIVO.TEST:8443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = validManifest();
        mac(manifest)["url"] = "https://" + c.offeredHost + "/tessivo/dl/Tessivo-1.2.3-macos-arm64.dmg";
        // The setting is in mixed case and the offered host varies, yet the stored address always
        // comes out with the host in lower case.
        const UpdateRelease release = UpdateRelease::fromManifest(manifest, macArm, mixedHost);
        EXPECT_EQ(release.url().toString(),
                  u"https://updates.tessivo.test:8443/tessivo/dl/Tessivo-1.2.3-macos-arm64.dmg"_s);
        // The lower-cased address written by toManifest must still match the mixed-case setting
        // when it is read back.
        const UpdateRelease again = UpdateRelease::fromManifest(release.toManifest(), macArm, mixedHost);
        EXPECT_EQ(again.key(), release.key());
        EXPECT_EQ(again.url(), release.url());
    }
    // Only the host is case-blind: the path still has to match exactly.
    json otherPath = validManifest();
    // Only the first letter of the file name differs in case, and the path comparison does not
    // allow that.
    mac(otherPath)["url"] = "https://updates.tessivo.test:8443/tessivo/dl/tessivo-1.2.3-macos-arm64.dmg";
    EXPECT_THROW(UpdateRelease::fromManifest(otherPath, macArm, mixedHost), tessivo::UpdateFormatError);
}

TEST(UpdateTarget, CurrentBuildHasAPackageName)
{
    // Only Linux on x86-64 has an exact expectation; any other build just needs some package file
    // name for version 1.2.3.
    const UpdateTarget target = UpdateTarget::current();
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
    EXPECT_EQ(target, (UpdateTarget{u"linux"_s, u"x64"_s}));
    EXPECT_EQ(target.packageFileName(tessivo::AppVersion::parse(u"1.2.3"_s)),
              u"Tessivo-1.2.3-linux-x64.deb"_s);
#else
    EXPECT_TRUE(target.packageFileName(tessivo::AppVersion::parse(u"1.2.3"_s)).has_value());
#endif
}
