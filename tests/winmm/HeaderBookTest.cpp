// The rules for headers, for closing a device and for its capabilities record, as every WinMM of
// ours applies them: each header case is a run of steps on one header with the result Windows
// gives at each.
#include "winmm/HeaderBook.h"
#include "winmm/DeviceCaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Done stands for the header coming back from playing; the other steps are calls that give a
// result of their own.
enum class Step { Prepare, Unprepare, Queue, Done, Close };

struct Expected {
    Step step;
    MMRESULT result;
};

struct Case {
    const char* name;
    std::vector<Expected> steps;
};

// Maps a table row onto the book. done() gives no result to check, so that step reports success
// and its effect shows only in the steps after it.
MMRESULT apply(winmm_core::HeaderBook& book, MIDIHDR& header, Step step)
{
    switch (step) {
    case Step::Prepare:
        return book.prepare(&header);
    case Step::Unprepare:
        return book.unprepare(&header);
    case Step::Queue:
        return book.queue(&header);
    case Step::Done:
        book.done(&header);
        return MMSYSERR_NOERROR;
    case Step::Close:
        return book.close();
    }
    // Reached only if step holds none of the enumerators. No row expects this value, so such a
    // step fails its check.
    return MMSYSERR_ERROR;
}

constexpr MMRESULT Ok = MMSYSERR_NOERROR;

} // namespace

TEST(HeaderBook, EachRunOfStepsGetsTheResultsWindowsGives)
{
    using S = Step;
    // The same missing preparation gives two different errors: queue answers MIDIERR_UNPREPARED,
    // unprepare MMSYSERR_INVALPARAM. Preparing does not count up, so one unprepare is enough after
    // two prepares. Only a queued header holds up close: after Prepare and Queue it gives
    // MIDIERR_STILLPLAYING, and after Done it gives Ok.
    const std::vector<Case> cases = {
        {"whole life",
         {{S::Prepare, Ok}, {S::Queue, Ok}, {S::Done, Ok}, {S::Unprepare, Ok}, {S::Close, Ok}}},
        {"queue unprepared", {{S::Queue, MIDIERR_UNPREPARED}, {S::Close, Ok}}},
        {"queue after unprepare",
         {{S::Prepare, Ok}, {S::Unprepare, Ok}, {S::Queue, MIDIERR_UNPREPARED}}},
        {"queue twice", {{S::Prepare, Ok}, {S::Queue, Ok}, {S::Queue, MIDIERR_STILLPLAYING}}},
        {"unprepare queued",
         {{S::Prepare, Ok}, {S::Queue, Ok}, {S::Unprepare, MIDIERR_STILLPLAYING}}},
        {"prepare queued", {{S::Prepare, Ok}, {S::Queue, Ok}, {S::Prepare, MIDIERR_STILLPLAYING}}},
        {"prepare twice, unprepare once", {{S::Prepare, Ok}, {S::Prepare, Ok}, {S::Unprepare, Ok}}},
        {"unprepare never prepared", {{S::Unprepare, MMSYSERR_INVALPARAM}}},
        {"unprepare twice",
         {{S::Prepare, Ok}, {S::Unprepare, Ok}, {S::Unprepare, MMSYSERR_INVALPARAM}}},
        {"close while queued, then after it is back",
         {{S::Prepare, Ok},
          {S::Queue, Ok},
          {S::Close, MIDIERR_STILLPLAYING},
          {S::Done, Ok},
          {S::Close, Ok}}},
        {"close with a header prepared but not queued", {{S::Prepare, Ok}, {S::Close, Ok}}},
        {"queued again after it came back",
         {{S::Prepare, Ok},
          {S::Queue, Ok},
          {S::Done, Ok},
          {S::Queue, Ok},
          {S::Close, MIDIERR_STILLPLAYING}}},
    };
    // Header and book are made anew for each case, because flags or counts left by one run would
    // change the results of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char data[16] = {};
        MIDIHDR header{};
        header.lpData = data;
        // Without both data and a length, prepare would refuse the header and the later steps
        // would fail with it.
        header.dwBufferLength = sizeof(data);
        winmm_core::HeaderBook book;
        // A wrong result does not end the run, so one failure may bring on others in later steps;
        // the first step reported is the one to look at.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(apply(book, header, c.steps[i].step), c.steps[i].result) << "step " << i;
    }
}

TEST(HeaderBook, FlagsFollowTheHeaderThroughPrepareQueueDoneAndUnprepare)
{
    char data[4] = {};
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof(data);
    // Set beforehand to show who touches the flag: prepare leaves it, queue clears it, done sets
    // it again and unprepare takes away only MHDR_PREPARED.
    header.dwFlags = MHDR_DONE;
    winmm_core::HeaderBook book;
    ASSERT_EQ(book.prepare(&header), Ok);
    EXPECT_EQ(header.dwFlags, static_cast<DWORD>(MHDR_PREPARED | MHDR_DONE));
    ASSERT_EQ(book.queue(&header), Ok);
    EXPECT_EQ(header.dwFlags, static_cast<DWORD>(MHDR_PREPARED | MHDR_INQUEUE));
    EXPECT_EQ(book.queued(), 1u);
    book.done(&header);
    EXPECT_EQ(header.dwFlags, static_cast<DWORD>(MHDR_PREPARED | MHDR_DONE));
    EXPECT_EQ(book.queued(), 0u);
    ASSERT_EQ(book.unprepare(&header), Ok);
    EXPECT_EQ(header.dwFlags, static_cast<DWORD>(MHDR_DONE));
    EXPECT_EQ(book.prepared(), 0u);
}

TEST(HeaderBook, AHeaderWithoutDataOrRoomIsNeverPrepared)
{
    char data[4] = {};
    MIDIHDR noData{};
    noData.dwBufferLength = sizeof(data);
    MIDIHDR empty{};
    empty.lpData = data;
    winmm_core::HeaderBook book;
    // Each header lacks just one of the two, so each condition is tested alone. The refused
    // prepare must leave the flags at 0, and queue then answers as for a header never prepared.
    for (MIDIHDR* header : {&noData, &empty}) {
        EXPECT_EQ(book.prepare(header), MMSYSERR_INVALPARAM);
        EXPECT_EQ(header->dwFlags, 0u);
        EXPECT_EQ(book.queue(header), MIDIERR_UNPREPARED);
    }
    EXPECT_EQ(book.prepared(), 0u);
}

TEST(HeaderBook, ARecordSizeBelowMidihdrOrNoHeaderIsRefusedAndALargerOneTaken)
{
    MIDIHDR header{};
    const struct {
        const MIDIHDR* header;
        UINT size;
        MMRESULT result;
    } cases[] = {
        {&header, sizeof(MIDIHDR), Ok},
        {&header, sizeof(MIDIHDR) + 8, Ok},
        {&header, sizeof(MIDIHDR) - 1, MMSYSERR_INVALPARAM},
        {&header, 0, MMSYSERR_INVALPARAM},
        {nullptr, sizeof(MIDIHDR), MMSYSERR_INVALPARAM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(winmm_core::checkHeader(c.header, c.size), c.result) << "size " << c.size;
}

// A caller with an older, shorter record gets what fits and nothing past it.
TEST(DeviceCaps, AsMuchOfTheRecordIsCopiedAsTheCallerHasRoomFor)
{
    MIDIOUTCAPSW caps{};
    caps.wMid = 0x7D;
    // Values other than zero, so that the comparison below does not pass on a record of zeros.
    caps.szPname[0] = u'K';
    constexpr unsigned char Untouched = 0xA5;
    const struct {
        UINT size;
        std::size_t copied;
    } cases[] = {
        {sizeof(MIDIOUTCAPSW), sizeof(MIDIOUTCAPSW)},
        {sizeof(MIDIOUTCAPSW) + 16, sizeof(MIDIOUTCAPSW)},
        {sizeof(WORD), sizeof(WORD)},
        {0, 0},
    };
    for (const auto& c : cases) {
        // The 16 spare bytes keep the oversized case inside the buffer and show that the copy ends
        // with the record, not with the size given.
        unsigned char room[sizeof(MIDIOUTCAPSW) + 16];
        std::memset(room, Untouched, sizeof room);
        auto* out = reinterpret_cast<MIDIOUTCAPSW*>(room);
        EXPECT_EQ(winmm_core::copyCaps(caps, out, c.size), MMSYSERR_NOERROR) << "size " << c.size;
        EXPECT_EQ(std::memcmp(room, &caps, c.copied), 0) << "size " << c.size;
        // For a size of sizeof(WORD), bytes 0 and 1 hold wMid and everything from byte 2 on must
        // still be 0xA5.
        for (std::size_t i = c.copied; i < sizeof room; ++i)
            ASSERT_EQ(room[i], Untouched) << "size " << c.size << ", byte " << i;
    }
    // A size of 0 is a success that copies nothing, but a null record is refused even with a full
    // size.
    EXPECT_EQ(winmm_core::copyCaps(caps, static_cast<MIDIOUTCAPSW*>(nullptr), sizeof caps),
              MMSYSERR_INVALPARAM);
}
