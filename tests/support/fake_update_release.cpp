/*
 * Turns a FakeUpdateRelease's fields into a one-platform update manifest and reads it back through
 * UpdateRelease::fromManifest. Tests thereby get a release whose address, size and SHA-256 all
 * match the package bytes.
 */
#include "support/fake_update_release.h"

#include <QCryptographicHash>

using json = nlohmann::ordered_json;

namespace tessivo::test {

QString FakeUpdateRelease::fileName() const
{
    // The target's package name for the parsed version; the address and the "files" key are both
    // built from it.
    return *target.packageFileName(AppVersion::parse(version));
}

QString FakeUpdateRelease::sha256() const
{
    // Lower-case hex digest of the package bytes, written into the manifest's "files" entry.
    return QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
}

QByteArray FakeUpdateRelease::manifestText() const
{
    const std::string address = UpdateRelease::packageAddress(host, fileName()).toStdString();
    json entry = json::object();
    entry["id"] = target.platform.toStdString();
    entry["version"] = version.toStdString();
    if (buildNumber) {
        entry["build_number"] = *buildNumber;
    }
    json notesJson = json::array();
    for (const QString& note : notes) {
        notesJson.push_back(note.toStdString());
    }
    entry["release_notes"] = notesJson;
    entry["url"] = address;
    // The alternate entry repeats the main address.
    entry["alternate"] = json{{"url", address}};
    json manifest = json::object();
    manifest["platforms"] = json::array({entry});
    json file = json::object();
    file["sha256"] = sha256().toStdString();
    file["bytes"] = package.size();
    // Keyed by the same file name as the address, so lookups by filename find this digest and
    // size.
    manifest["files"] = json{{fileName().toStdString(), file}};
    return QByteArray::fromStdString(manifest.dump());
}

UpdateRelease FakeUpdateRelease::release() const
{
    return UpdateRelease::fromManifest(json::parse(manifestText().toStdString()), target, host);
}

} // namespace tessivo::test
