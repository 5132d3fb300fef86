#pragma once

// One input for the helper's fuzzer (no Qt, as the helper): the first byte
// picks the reader, the rest is what it reads. A broken promise aborts.

#include "fuzz_promise.h"

#include "app_run.h"
#include "config.h"
#include "journal.h"
#include "json_reader.h"
#include "json_text.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace wake::fuzz {

using tessivo::fuzz::promise;

/// The app's configuration line, read from a pipe as from the helper's
/// input: a line it takes decodes, and its record reads back the same.
inline void exerciseConfigLine(std::string_view bytes)
{
    int fds[2];
    promise(::pipe(fds) == 0, "a pipe");
    // A pipe holds 64 KiB, more than the helper ever reads of its input.
    const std::string_view fed = bytes.substr(0, kAppInputLimit);
    promise(::write(fds[1], fed.data(), fed.size()) == ssize_t(fed.size()), "the input fits");
    ::close(fds[1]);
    Result<ConfigLine> line = readConfigLine(fds[0], nullptr);
    ::close(fds[0]);
    if (!line) {
        return;
    }
    promise(line->consumed <= kConfigLineCap && line->line.size() < line->consumed,
            "a line within its cap");
    promise(line->line.find('\n') == std::string::npos, "a line ends at its first line end");
    const std::optional<Json> parsed = parseJson(line->line);
    const std::optional<Config> config = parsed ? decodeConfig(*parsed) : std::nullopt;
    if (!config) {
        return;
    }
    (void)validate(*config);
    const std::optional<Config> again = decodeConfig(configJson(*config));
    promise(again && configJson(*again) == configJson(*config), "a config reads back the same");
}

/// The helper's own journal as it finds it on disk (which anyone with the
/// account may have edited): taken, it is written and read back the same.
inline void exerciseJournal(std::string_view text)
{
    Result<Journal> journal = decodeJournal(text);
    if (!journal) {
        return;
    }
    promise(journal->requests.size() <= kJournalMaxEntries, "at most the entries allowed");
    const std::string written = jsonText(journalJson(*journal));
    Result<Journal> again = decodeJournal(written);
    promise(again.ok() && jsonText(journalJson(*again)) == written, "a journal reads back the same");
}

/// Any JSON text, as every server reply and app line first meets it: what
/// parses is written without raw "<", ">" or "&" and parses back the same;
/// the typed reader keeps its rules for each member.
inline void exerciseJsonText(std::string_view text)
{
    const std::optional<Json> value = parseJson(text);
    if (!value) {
        return;
    }
    const std::string written = jsonText(*value);
    promise(written.find_first_of("<>&") == std::string::npos, "no raw markup characters");
    const std::optional<Json> again = parseJson(written);
    promise(again && jsonText(*again) == written, "a written value parses back the same");
    (void)jsonText(*value, 2);
    if (!value->is_object()) {
        promise(!JsonReader(*value).ok(), "only an object reads");
        return;
    }
    for (const auto& [key, member] : value->items()) {
        std::string text;
        std::int64_t number = 0;
        bool flag = false;
        promise(JsonReader(*value).member(key) == &member, "a member found by its name");
        const bool isText = JsonReader(*value).text(key, text).ok();
        promise(isText == (member.is_string() || member.is_null()), "text reads only texts");
        if (isText && member.is_string()) {
            promise(text == member.get<std::string>(), "the text as sent");
        }
        (void)JsonReader(*value).integer(key, number);
        const bool isFlag = JsonReader(*value).boolean(key, flag).ok();
        promise(isFlag == (member.is_boolean() || member.is_null()), "a flag reads only flags");
        (void)JsonReader(*value).member(key, true);
    }
}

inline void exerciseWakeHelper(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        exerciseConfigLine(rest);
        break;
    case 1:
        exerciseJournal(rest);
        break;
    default:
        exerciseJsonText(rest);
    }
}

} // namespace wake::fuzz
