// The reply wait for tests in which no reply is lost: so long that a loaded machine never runs
// it out, so every resend they see was asked for by the instrument. The wait's floor follows
// the ceiling, so this keeps both far above any round trip.
#pragma once

namespace testsupport
{
constexpr int QuietLinkTimeoutMs = 600000;
}
