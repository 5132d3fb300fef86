#pragma once

// The helper's reading of its server's replies, for their fuzzer and the test
// that replays its corpus (no Qt, as the helper). The input's first line
// picks who asks: "account [target id]" signs in, registers and undoes an
// agent, then runs the server report; anything else is the agent polling
// and carrying out what it is handed. The rest is the replies in the order
// the requests go out, separated by a line "--"; each reply begins with its
// status line: a status, "cut" (the body broke off) and "big" (more than the
// body cap came), or no number at all for a request that got no reply.
// A broken promise aborts.

#include <string_view>

namespace wake::fuzz {

/// Whether the input got as far as something the replies made happen: a
/// packet sent or a report of a request (agent), a sign-in (account).
bool exerciseHelperReplies(std::string_view input);

} // namespace wake::fuzz
