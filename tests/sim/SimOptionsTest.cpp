// kelvane-sim's command line as it is read: the instrument's version form, the faults' lists and
// delays, and what a usage error says.
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using simapp::SimOptions;

namespace
{

// Takes the arguments by value because it puts a name in front of them and hands out pointers to
// characters that may be written to. The pointers live as long as this call.
bool parse(std::vector<std::string> arguments, SimOptions& options, std::string& error)
{
    // Stands in the place of argv[0], the program's name. It must go in before the pointers are
    // taken: inserting moves the strings and would leave the pointers dangling.
    arguments.insert(arguments.begin(), "kelvane-sim");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    return simapp::parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

} // namespace

TEST(SimOptions, VersionIsReadInTheInstrumentsFormOnly)
{
    // The word holds the minor number in its high byte and the major in its low byte: 2.10 is
    // 0x0A02, 3.63 is 0x3F03, 255.01 is 0x01FF. The minor must have two digits and may reach 63,
    // the major 255, hence the refusals of 2.1, 2.64 and 256.10.
    const struct {
        const char* text;
        int word; // -1: refused
    } cases[] = {
        {"2.10", 0x0A02},   {"2.09", 0x0902}, {"2.08", 0x0802}, {"2.00", 0x0002}, {"3.63", 0x3F03},
        {"255.01", 0x01FF}, {"2.1", -1},      {"2", -1},        {"2.100", -1},    {"x", -1},
        {"2.", -1},         {".10", -1},      {"2.64", -1},     {"256.10", -1},   {"-2.10", -1},
        {"2.+1", -1},       {"0x2.10", -1},   {" 2.10", -1},    {"2.10 ", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // New for each row, so that a value read by one row cannot make the next one pass.
        SimOptions options;
        std::string error;
        const bool read = parse({"--version", c.text}, options, error);
        EXPECT_EQ(read, c.word >= 0) << error;
        if (read) {
            EXPECT_EQ(options.identity.firmwareVersion, c.word);
        } else {
            // The message must quote the refused text and show an example of the right form.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            EXPECT_NE(error.find("--version 2.10"), std::string::npos) << error;
        }
    }
}

// The version an image's name gives, in the instrument's form: one minor digit counts tenths.
TEST(SimOptions, ImageVersionComesFromTheImagesName)
{
    // A single digit is multiplied by ten: V2_4 is 2.40, and 40 is 0x28, which gives 0x2802, while
    // V2_04 is 2.04 and gives 0x0402. V2_7 would be 2.70, above the highest minor of 63, so it
    // gives none. In V2_4/image.bin the version is in the directory, which does not count.
    const struct {
        const char* path;
        int word; // -1: none
    } cases[] = {
        {"app/data/kvposV2_4.bin", 0x2802},
        {"kvposV2_04.bin", 0x0402},
        {"/x/V3_10.bin", 0x0A03},
        {"fwV2_0", 0x0002},
        {"kvpos.bin", -1},
        {"V2_100.bin", -1},
        {"V2_.bin", -1},
        {"V_4.bin", -1},
        {"V2_7.bin", -1},
        {"V2_4/image.bin", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<std::uint16_t> version = simapp::imageNameVersion(c.path);
        // 0xFFFF can stand for no version because its minor would be 255, far above 63.
        EXPECT_EQ(version.value_or(0xFFFF), c.word >= 0 ? c.word : 0xFFFF);
    }
    // The same reading reached through the command line: --image leaves the version of the name in
    // imageVersion.
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--image", "/usr/share/kelvane-sim/kvposV2_4.bin"}, options, error));
    EXPECT_EQ(options.imageVersion, std::optional<std::uint16_t>(0x2802));
}

TEST(SimOptions, LateRepliesTakeAListAndAnOptionalDelay)
{
    using std::chrono::milliseconds;
    // Without a colon the delay is 3500 ms. A day has 86400000 ms, and the last row, one above
    // that, is refused. A colon with nothing before or after it is refused too, not filled in with
    // a default.
    const struct {
        const char* text;
        bool read;
        std::set<std::uint64_t> messages;
        milliseconds lateBy;
    } cases[] = {
        {"100", true, {100}, milliseconds(3500)},
        {"0,7,100:5000", true, {0, 7, 100}, milliseconds(5000)},
        {"08,9:0250", true, {8, 9}, milliseconds(250)},
        {"3:", false, {}, {}},
        {":5000", false, {}, {}},
        {"", false, {}, {}},
        {"1,,2", false, {}, {}},
        {"1:2:3", false, {}, {}},
        {"1:-5", false, {}, {}},
        {"1:1.5", false, {}, {}},
        {"-1", false, {}, {}},
        {"1:86400001", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimOptions options;
        std::string error;
        // A fatal check, since the comparisons below mean nothing if the row was read when it
        // should not be, or the reverse.
        ASSERT_EQ(parse({"--late", c.text}, options, error), c.read) << error;
        if (!c.read)
            continue;
        EXPECT_EQ(options.faults.lateReplies, c.messages);
        EXPECT_EQ(options.lateBy, c.lateBy);
    }
}

// Lists and counts are decimal: a leading zero once made "08" a bad octal number.
TEST(SimOptions, NumbersAreDecimal)
{
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--drop", "08,010", "--serial", "0123", "--seed", "09"}, options, error))
        << error;
    // Read as octal, 010 would be 8 and the set would hold one number at most; 8 and 10 show the
    // decimal reading.
    EXPECT_EQ(options.faults.dropReply.messages, (std::set<std::uint64_t>{8, 10}));
    EXPECT_EQ(options.identity.serial, 123u);
    EXPECT_EQ(options.faults.seed, 9u);
    EXPECT_FALSE(parse({"--seed", "0x10"}, options, error));
    // The number does not fit in 64 bits and must be refused, not cut down to what fits.
    EXPECT_FALSE(parse({"--silent-after", "99999999999999999999999"}, options, error));
}

// The faults that make the instrument say more than it was asked, and the erase pauses: each
// option's value as read, and the values refused.
TEST(SimOptions, ExtraReplyFaultsPausesAndOutagesAreRead)
{
    using std::chrono::milliseconds;
    using Set = std::set<std::uint64_t>;
    const struct {
        std::vector<std::string> arguments;
        std::function<void(const SimOptions&)> check; // null: refused
    } cases[] = {
        {{"--twice", "0,7"},
         [](const SimOptions& o) {
             // The parentheses are needed where a set has several numbers: the preprocessor would
             // take the comma inside the braces as the start of another macro argument.
             EXPECT_EQ(o.faults.twiceReplies, (Set{0, 7}));
         }},
        {{"--stale-ack", "5"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.staleAcceptances, Set{5});
             // 300 ms is what applies when the list comes without a delay.
             EXPECT_EQ(o.staleAfter, milliseconds(300));
         }},
        {{"--stale-ack", "5,6:1200"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.staleAcceptances, (Set{5, 6}));
             EXPECT_EQ(o.staleAfter, milliseconds(1200));
         }},
        {{"--foreign-ack", "3"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.foreignAcceptances, Set{3});
             EXPECT_FALSE(o.faults.foreignSerial);
         }},
        {{"--foreign-ack", "3:268435455"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.foreignAcceptances, Set{3});
             // 268435455 is the largest number of 28 bits; the row with 268435456 is refused.
             EXPECT_EQ(o.faults.foreignSerial, 268435455u);
         }},
        {{"--foreign-sysex", "0,10"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.foreignSysEx.messages, (Set{0, 10}));
             // 3072 bytes is the length without a colon. Given lengths are tried at both ends: 11
             // and 4096 are read, 10 and 4097 refused.
             EXPECT_EQ(o.faults.foreignSysExBytes, 3072u);
         }},
        {{"--foreign-sysex", "5:11"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.foreignSysEx.messages, Set{5});
             EXPECT_EQ(o.faults.foreignSysExBytes, 11u);
         }},
        {{"--foreign-sysex", "5:4096"},
         [](const SimOptions& o) { EXPECT_EQ(o.faults.foreignSysExBytes, 4096u); }},
        {{"--foreign-sysex-rate", "0.1"},
         [](const SimOptions& o) {
             EXPECT_DOUBLE_EQ(o.faults.foreignSysEx.fraction, 0.1);
             EXPECT_TRUE(o.faults.foreignSysEx.messages.empty());
         }},
        {{"--overtake", "10"},
         [](const SimOptions& o) { EXPECT_EQ(o.faults.overtakingReplies, Set{10}); }},
        {{"--extra-identify", "1,2"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.unaskedIdentify, (Set{1, 2}));
         }},
        {{"--erase-pause", "32:60"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.faults.erasePauseEvery, 32u);
             EXPECT_EQ(o.erasePause, milliseconds(60));
         }},
        {{"--erase-pause", "1:0"},
         [](const SimOptions& o) {
             // A pause of 0 ms is allowed, but an interval of 0 messages is refused further down.
             EXPECT_EQ(o.faults.erasePauseEvery, 1u);
             EXPECT_EQ(o.erasePause, milliseconds(0));
         }},
        {{"--vanish-at", "500:1000"},
         [](const SimOptions& o) {
             EXPECT_EQ(o.vanishAtBlock, 500u);
             EXPECT_EQ(o.vanishFor, milliseconds(1000));
         }},
        {{"--restart-after-update", "2000"},
         [](const SimOptions& o) { EXPECT_EQ(o.restartPause, milliseconds(2000)); }},
        {{"--restart-after-update", "0"},
         [](const SimOptions& o) { EXPECT_EQ(o.restartPause, milliseconds(0)); }},
        {{"--twice", ""}, nullptr},
        {{"--vanish-at", "500"}, nullptr},
        {{"--vanish-at", "0:1000"}, nullptr},
        {{"--vanish-at", "500:86400001"}, nullptr},
        {{"--restart-after-update", "2 s"}, nullptr},
        {{"--restart-after-update", "-1"}, nullptr},
        {{"--twice", "1:5"}, nullptr},
        {{"--overtake", "a"}, nullptr},
        {{"--extra-identify", "1,,2"}, nullptr},
        {{"--stale-ack", "5:"}, nullptr},
        {{"--stale-ack", "5:86400001"}, nullptr},
        {{"--foreign-ack", "3:268435456"}, nullptr},
        {{"--foreign-ack", ":5"}, nullptr},
        {{"--foreign-sysex", "5:10"}, nullptr},
        {{"--foreign-sysex", "5:4097"}, nullptr},
        {{"--foreign-sysex", ":3072"}, nullptr},
        {{"--foreign-sysex", "5:"}, nullptr},
        {{"--foreign-sysex-rate", "1"}, nullptr},
        {{"--erase-pause", "32"}, nullptr},
        {{"--erase-pause", "0:60"}, nullptr},
        {{"--erase-pause", "32:"}, nullptr},
        {{"--erase-pause", "32:60:1"}, nullptr},
        {{"--erase-pause", "-1:60"}, nullptr},
    };
    for (const auto& c : cases) {
        // Relies on two arguments in each row; a row with one would read past the end of its list.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        SimOptions options;
        std::string error;
        const bool read = parse(c.arguments, options, error);
        EXPECT_EQ(read, c.check != nullptr) << error;
        // Calling an empty std::function throws, so a row that was read though it should be
        // refused must not get here; the check above has already failed it.
        if (read && c.check)
            c.check(options);
        if (!read) {
            EXPECT_NE(error.find(c.arguments[0]), std::string::npos) << error;
        }
    }
}

// What a user sees after a mistake: what is wrong, on one line, and where to read more; never
// the whole help.
TEST(SimOptions, UsageErrorIsOneLineAndAHint)
{
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--late"}, "missing value for --late"},
        {{"--drop", "x"}, "bad value for --drop: x (numbers from 0 with commas, e.g. 3,100,101)"},
        {{"--midi", "coreaudio"}, "bad value for --midi: coreaudio (alsa or jack)"},
        {{"--serial", "268435456"}, "bad value for --serial: 268435456 (0 to 268435455)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        SimOptions options;
        std::string error;
        ASSERT_FALSE(parse(c.arguments, options, error));
        const std::string text = simapp::usageError(error);
        // The whole text is compared, so a help text added after the hint would fail the row.
        EXPECT_EQ(text, std::string("kelvane-sim: ") + c.says + "\nTry 'kelvane-sim --help'.\n");
    }
}

// Every option the help names is one the command line knows, the faults' among them.
TEST(SimOptions, EveryOptionInTheHelpIsKnown)
{
    std::istringstream help(simapp::usage());
    std::string line;
    std::set<std::string> named;
    while (std::getline(help, line)) {
        // True when the line does not begin with two spaces and two dashes; searching backwards
        // from position 0 can match nowhere else.
        if (line.rfind("  --", 0) != 0)
            continue;
        // Takes the text from the dashes to the next space: "  --late LIST" gives "--late". With
        // no space after the name the count becomes huge and substr stops at the end of the line.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(name);
        named.insert(name);
        SimOptions options;
        std::string error;
        // The result is not looked at, because "1" may be a bad value for an option that is known;
        // what counts is that the error does not call the option unknown.
        parse({name, "1"}, options, error);
        EXPECT_EQ(error.find("unknown option: " + name), std::string::npos) << error;
    }
    // Guards the loop above, which would pass without checking anything if no line of the help had
    // the form it looks for.
    for (const char* fault :
         {"--twice", "--stale-ack", "--foreign-ack", "--overtake", "--extra-identify",
          "--erase-pause", "--late", "--drop", "--vanish-at", "--restart-after-update",
          "--foreign-sysex", "--foreign-sysex-rate"})
        EXPECT_EQ(named.count(fault), 1u) << fault;
}
