// The reply wait for tests in which no reply is lost: so long that a loaded machine never runs
// it out, so every resend they see was asked for by the instrument. The wait's floor follows
// the ceiling, so this keeps both far above any round trip.
#pragma once

namespace testsupport
{
constexpr int QuietLinkTimeoutMs = 600000;
// For tests that lose one message on purpose and compare every message sent: its floor of 2 s
// is far above a loaded machine's round trip, so only the lost message runs it out, and the
// test waits that long once.
constexpr int OneLossTimeoutMs = 200000;
} // namespace testsupport
