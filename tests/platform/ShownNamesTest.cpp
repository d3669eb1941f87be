// The names the RtMidi layer shows for ports: the UTF-16 record and the short ALSA names.
#include "winmm/rtmidi/ShownNames.h"
#include "winmm/rtmidi/AlsaSystem.h"
#include "winmm/rtmidi/DeviceName.h"
#include "winmm/rtmidi/JackSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using namespace winmm_rtmidi;

// Runs one conversion into a buffer of MAXPNAMELEN units and returns what stands before the first
// zero unit. The terminator is therefore tested too: if toDeviceName left it out, filler units
// would follow the name and the comparison would fail.
std::u16string deviceName(const std::string& utf8)
{
    WCHAR target[MAXPNAMELEN];
    // Whatever the conversion leaves alone must not pass for its output.
    std::fill(std::begin(target), std::end(target), static_cast<WCHAR>(0x2A));
    toDeviceName(utf8, target);
    return std::u16string(target);
}

TEST(DeviceName, Utf8BecomesUtf16AndEachMalformedSequenceOneReplacement)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string expected;
    };
    // One replacement covers the longest run of bytes that could still begin a valid character. E2
    // 82 before "A" is such a beginning and gives one; in E0 80 80 the second byte can't follow
    // E0, so each of the three bytes gives its own. Some literals are split because a hex escape
    // would otherwise swallow a following "A", "B" or "a" as another digit.
    const Case cases[] = {
        {"ASCII", "Midi Through Port-0", u"Midi Through Port-0"},
        {"two bytes", "Caf\xC3\xA9", u"Caf\u00E9"},
        {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"four bytes, a surrogate pair", "A\xF0\x9F\x8E\xB9", u"A\U0001F3B9"},
        {"overlong NUL",
         "A\xC0\x80"
         "B",
         u"A\uFFFD\uFFFD"
         "B"},
        {"overlong three-byte NUL", "\xE0\x80\x80X", u"\uFFFD\uFFFD\uFFFDX"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80Z", u"\uFFFD\uFFFD\uFFFDZ"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte never used",
         "\xF8\xFF"
         "a",
         u"\uFFFD\uFFFD"
         "a"},
        {"stray continuation", "\x80x", u"\uFFFDx"},
        {"sequence cut by a new character",
         "\xE2\x82"
         "A",
         u"\uFFFD"
         "A"},
        {"sequence cut at the end", "ok\xF0\x9F\x8E", u"ok\uFFFD"},
        {"empty", "", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceName(c.utf8), c.expected) << c.what;
}

TEST(DeviceName, CutAtThirtyOneUnitsNeverInsideASurrogatePair)
{
    const std::string forty(40, 'x');
    // The last of the MAXPNAMELEN units is kept for the terminator, so 31 of the 40 letters
    // remain.
    EXPECT_EQ(deviceName(forty), std::u16string(MAXPNAMELEN - 1, u'x'));
    // 30 units, then a pair that needs two where one is left: it goes whole.
    const std::string thirty(30, 'y');
    EXPECT_EQ(deviceName(thirty + "\xF0\x9F\x8E\xB9"), std::u16string(30, u'y'));
    const std::string twentyNine(29, 'z');
    // 29 units and the pair make exactly 31, so the pair stays and "tail" is dropped.
    EXPECT_EQ(deviceName(twentyNine + "\xF0\x9F\x8E\xB9" + "tail"),
              std::u16string(29, u'z') + u"\U0001F3B9");
    // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so it fits in the 31st place:
    // the limit counts units, not bytes.
    EXPECT_EQ(deviceName(thirty + "\xC3\xA9" + "more"), std::u16string(30, u'y') + u"\u00E9");
}

TEST(AlsaShownName, ClientNameAndNumbersGoWhereThePortNameSaysItAll)
{
    struct Case {
        const char* full;
        const char* shown;
        const char* distinct;
    };
    // The client name goes only if the port name repeats it, so "out" keeps its client. In
    // "A:B:A:B port" the repeat shows only when the split is at the second colon. Without a
    // numeric address at the end the name stays whole, even where the client is repeated.
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through Port-0",
         "Midi Through Port-0 14:0"},
        {"Kelvane+:Kelvane+ MIDI 1 20:0", "Kelvane+ MIDI 1", "Kelvane+ MIDI 1 20:0"},
        {"Kelvane+ (simulated):out 128:0", "Kelvane+ (simulated):out",
         "Kelvane+ (simulated):out 128:0"},
        // A client name with a colon of its own.
        {"A:B:A:B port 130:2", "A:B port", "A:B port 130:2"},
        // Not RtMidi's ALSA form (a JACK name, no numbers, numbers that are not an address).
        {"Loop Peer:out", "Loop Peer:out", "Loop Peer:out"},
        {"Synth:Synth 2", "Synth:Synth 2", "Synth:Synth 2"},
        {"Synth:Synth x:1", "Synth:Synth x:1", "Synth:Synth x:1"},
        {"Synth:Synth 20:", "Synth:Synth 20:", "Synth:Synth 20:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alsaShownName(c.full, false), c.shown) << c.full;
        EXPECT_EQ(alsaShownName(c.full, true), c.distinct) << c.full;
    }
}

// Both ALSA ports named "Kelvane+ MIDI 1" must keep 20:0 and 24:0, not just the second. The JACK
// port of the same short name has no address to add, and stays distinct because the other two
// carry theirs.
TEST(ShowDistinctly, PortsThatWouldLookAlikeKeepTheirAddressesOthersDoNot)
{
    const AlsaSystem alsa;
    const JackSystem jack;
    std::vector<PortRef> ports{
        {&alsa, "Midi Through:Midi Through Port-0 14:0", {}},
        {&alsa, "Kelvane+:Kelvane+ MIDI 1 20:0", {}},
        {&alsa, "Kelvane+:Kelvane+ MIDI 1 24:0", {}},
        {&jack, "Kelvane+ MIDI 1", {}},
        {&jack, "Loop Peer:out", {}},
    };
    showDistinctly(ports);
    const std::vector<std::string> expected{"Midi Through Port-0", "Kelvane+ MIDI 1 20:0",
                                            "Kelvane+ MIDI 1 24:0", "Kelvane+ MIDI 1",
                                            "Loop Peer:out"};
    // Stops the test here on a size mismatch, since the loop indexes both vectors by the same
    // position.
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(ports[i].shown, expected[i]) << ports[i].name;
}

} // namespace
