// kelvane-sim's command line as it is read: the instrument's version form and the late replies.
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using simapp::SimOptions;

namespace
{

// Puts a program name in front, as in a real argv. The pointers lead into the strings of
// arguments, so that vector must not change between the loop and the call.
bool parse(std::vector<std::string> arguments, SimOptions& options, std::string& error)
{
    arguments.insert(arguments.begin(), "kelvane-sim");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    return simapp::parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

} // namespace

TEST(SimOptions, VersionIsReadInTheInstrumentsFormOnly)
{
    // The word holds the major number in its low byte and the minor in its high byte: 2.10 is
    // 0x0A02, since 10 is 0x0A. The minor needs two digits and 64 is refused for it, as 256 is for
    // the major.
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
        SimOptions options;
        std::string error;
        const bool read = parse({"--version", c.text}, options, error);
        EXPECT_EQ(read, c.word >= 0) << error;
        if (read) {
            EXPECT_EQ(options.identity.firmwareVersion, c.word);
        } else {
            // A refusal must quote the text it was given and show a form that works.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            EXPECT_NE(error.find("--version 2.10"), std::string::npos) << error;
        }
    }
}

TEST(SimOptions, LateRepliesTakeAListAndAnOptionalDelay)
{
    using std::chrono::milliseconds;
    // Without a delay after the colon, 3500 ms apply. Leading zeros change nothing (0250 is 250),
    // and 86400001, one millisecond more than a day, is refused.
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
        ASSERT_EQ(parse({"--late", c.text}, options, error), c.read) << error;
        // After a refusal there is no list or delay to compare.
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
    // Read as octal, 010 would be 8 and 0123 would be 83; as decimals they are 10 and 123.
    EXPECT_EQ(options.faults.dropReply.messages, (std::set<std::uint64_t>{8, 10}));
    EXPECT_EQ(options.identity.serial, 123u);
    EXPECT_EQ(options.faults.seed, 9u);
    EXPECT_FALSE(parse({"--seed", "0x10"}, options, error));
    // The number is too large for 64 bits and must be refused, not cut down to fit.
    EXPECT_FALSE(parse({"--silent-after", "99999999999999999999999"}, options, error));
}
