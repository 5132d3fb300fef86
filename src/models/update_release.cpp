/*
 * Reads the running platform's release from the release manifest, and writes a release back in
 * that form. fromManifest takes the single entry whose id is the target platform and reads its
 * version, build number and capped notes. It rebuilds the package address from the host and the
 * target's own file name, and accepts the manifest's address only when both normalise to the same
 * text. The files map must then give that name a lowercase hex digest and a bounded size.
 */
#include "models/update_release.h"

#include "models/update_format_error.h"
#include "models/update_target.h"

#include "build_config.h"

#include <QRegularExpression>

#include <limits>
#include <stdexcept>

#ifndef TESSIVO_STORE_URI
#define TESSIVO_STORE_URI "https://store.tessivo.invalid/app"
#endif

using namespace Qt::StringLiterals;
using OrderedJson = nlohmann::ordered_json;

namespace tessivo {

namespace {

QString text(const OrderedJson& value)
{
    // get<std::string>() throws on a non-string, so every caller checks is_string first.
    return QString::fromStdString(value.get<std::string>());
}

// The member `key` of an object, or nullptr when absent or null.
const OrderedJson* member(const OrderedJson& object, const char* key)
{
    // A non-object yields nullptr instead of throwing, so array items of any type can be probed.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<qint64> readBuildNumber(const OrderedJson& entry)
{
    const OrderedJson* value = member(entry, "build_number");
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number_integer()) {
        throw std::invalid_argument("build_number is not an integer");
    }
    // The parser keeps non-negative integers as unsigned, so a value above the qint64 maximum is
    // refused before the cast could turn it negative.
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw UpdateFormatError(u"版本信息无效"_s);
        }
        return static_cast<qint64>(raw);
    }
    return value->get<qint64>();
}

QStringList readNotes(const OrderedJson& entry)
{
    QStringList notes;
    const OrderedJson* list = member(entry, "release_notes");
    // Notes that are missing or not an array give an empty list, not an error.
    if (!list || !list->is_array()) {
        return notes;
    }
    for (const OrderedJson& item : *list) {
        // At most maxNotes are kept; items that are not strings are skipped and do not count
        // toward that limit.
        if (notes.size() == UpdateRelease::maxNotes) {
            break;
        }
        if (item.is_string()) {
            notes.append(UpdateRelease::cutNote(text(item)));
        }
    }
    return notes;
}

// An integer from 1 to the package limit; a real number such as 1.0 is not.
bool validSize(const OrderedJson* bytes)
{
    if (!bytes || !bytes->is_number_integer()) {
        return false;
    }
    if (bytes->is_number_unsigned()) {
        const auto value = bytes->get<std::uint64_t>();
        // Unsigned values are compared as uint64, so none can wrap into range: 536870912 passes,
        // while 0 and 536870913 fail.
        return value >= 1 && value <= static_cast<std::uint64_t>(UpdateRelease::maxPackageBytes);
    }
    const auto value = bytes->get<std::int64_t>();
    return value >= 1 && value <= UpdateRelease::maxPackageBytes;
}

} // namespace

QString UpdateRelease::defaultHost()
{
    return QStringLiteral(TESSIVO_UPDATE_HOST);
}

QUrl UpdateRelease::storeUri()
{
    return QUrl(QStringLiteral(TESSIVO_STORE_URI));
}

QString UpdateRelease::packageAddress(const QString& host, const QString& fileName)
{
    return u"https://"_s + host + u"/tessivo/dl/"_s + fileName;
}

QString UpdateRelease::normalisedAddress(const QString& address)
{
    // Invalid text maps to an empty string, which fromManifest treats as no match.
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
}

QString UpdateRelease::cutNote(const QString& note)
{
    if (note.size() <= maxNoteLength) {
        return note;
    }
    qsizetype length = maxNoteLength;
    // When the cut would split a surrogate pair, one unit less is kept: a 600-unit note whose
    // 500th unit is a high surrogate gives 499 units.
    if (note.at(length - 1).isHighSurrogate() && note.at(length).isLowSurrogate()) {
        --length;
    }
    return note.left(length);
}

UpdateRelease UpdateRelease::fromManifest(const OrderedJson& manifest, const UpdateTarget& target,
                                          const QString& host)
{
    const OrderedJson* platforms = member(manifest, "platforms");
    if (!platforms || !platforms->is_array()) {
        throw UpdateFormatError(u"更新清单格式无效"_s);
    }
    const OrderedJson* entry = nullptr;
    // Every match is counted, so both a missing entry and duplicate entries for the platform
    // throw.
    int matches = 0;
    const std::string platformId = target.platform.toStdString();
    for (const OrderedJson& candidate : *platforms) {
        const OrderedJson* id = member(candidate, "id");
        if (id && id->is_string() && id->get<std::string>() == platformId) {
            entry = &candidate;
            ++matches;
        }
    }
    if (matches != 1) {
        throw UpdateFormatError(u"此平台暂无更新信息"_s);
    }

    const OrderedJson* versionText = member(*entry, "version");
    if (!versionText || !versionText->is_string()) {
        throw std::invalid_argument("version is not text");
    }
    const AppVersion version = AppVersion::parse(text(*versionText), readBuildNumber(*entry));
    QStringList notes = readNotes(*entry);

    // Unsupported targets stop here; the same name later keys the files map.
    const std::optional<QString> fileName = target.packageFileName(version);
    if (!fileName) {
        throw UpdateFormatError(u"此平台暂不支持应用内更新"_s);
    }

    // One spelling for comparing and storing: host names are case-blind, so
    // a host written with capitals must still match what toManifest() wrote.
    const QString expected = normalisedAddress(packageAddress(host, *fileName));
    const OrderedJson* offered = nullptr;
    // An arm64 build takes the entry's "url" and every other processor takes "alternate.url". A
    // non-object "alternate" leaves no address, which throws below.
    if (target.arch == u"arm64"_s) {
        offered = member(*entry, "url");
    } else if (const OrderedJson* alternate = member(*entry, "alternate");
               alternate && alternate->is_object()) {
        offered = member(*alternate, "url");
    }
    // The isEmpty test is needed because two invalid addresses would both normalise to empty and
    // compare equal.
    if (!offered || !offered->is_string() || expected.isEmpty() ||
        normalisedAddress(text(*offered)) != expected) {
        throw UpdateFormatError(u"安装包来源无效"_s);
    }

    const OrderedJson* files = member(manifest, "files");
    // A missing files map passes here but fails the check below; a files value of the wrong type
    // throws invalid_argument instead.
    if (files && !files->is_object()) {
        throw std::invalid_argument("files is not an object");
    }
    // Only 64 lowercase hex digits match, so an uppercase digest is refused.
    static const QRegularExpression digestPattern(
        QRegularExpression::anchoredPattern(u"[a-f0-9]{64}"_s));
    const OrderedJson* file = files ? member(*files, fileName->toStdString().c_str()) : nullptr;
    const OrderedJson* digest = file ? member(*file, "sha256") : nullptr;
    const OrderedJson* bytes = file ? member(*file, "bytes") : nullptr;
    if (!file || !file->is_object() || !digest || !digest->is_string() ||
        !digestPattern.match(text(*digest)).hasMatch() || !validSize(bytes)) {
        throw UpdateFormatError(u"安装包校验信息无效"_s);
    }

    // The stored URL is the normalised expected address, not the manifest's spelling. validSize
    // has already bounded bytes, so the signed read fits.
    return UpdateRelease(version, target.platform, QUrl(expected), text(*digest),
                         bytes->get<qint64>(), std::move(notes));
}

OrderedJson UpdateRelease::toManifest() const
{
    OrderedJson entry = OrderedJson::object();
    entry["id"] = m_id.toStdString();
    entry["version"] = m_version.toString().toStdString();
    if (m_version.buildNumber()) {
        entry["build_number"] = *m_version.buildNumber();
    }
    const std::string address = m_url.toString(QUrl::FullyEncoded).toStdString();
    entry["url"] = address;
    // Both url fields carry the address, so the manifest reads back on arm64 and on x64 alike.
    entry["alternate"] = OrderedJson{{"url", address}};
    OrderedJson notes = OrderedJson::array();
    for (const QString& note : m_releaseNotes) {
        notes.push_back(note.toStdString());
    }
    entry["release_notes"] = std::move(notes);

    OrderedJson manifest = OrderedJson::object();
    manifest["platforms"] = OrderedJson::array({std::move(entry)});
    // Ids other than ios get a files entry keyed by the URL's last segment, which is the name
    // fromManifest looks up.
    if (m_id != u"ios"_s) {
        OrderedJson file = OrderedJson::object();
        file["sha256"] = m_sha256.toStdString();
        file["bytes"] = m_bytes;
        manifest["files"] = OrderedJson{{filename().toStdString(), std::move(file)}};
    }
    return manifest;
}

QString UpdateRelease::filename() const
{
    return m_url.fileName();
}

QString UpdateRelease::key() const
{
    // A missing build is spelled null, as in linux:<version>:null:<sha256>, so it differs from any
    // numeric build.
    const QString build = m_version.buildNumber() ? QString::number(*m_version.buildNumber())
                                                  : u"null"_s;
    return m_id + u':' + m_version.toString() + u':' + build + u':' + m_sha256;
}

} // namespace tessivo
