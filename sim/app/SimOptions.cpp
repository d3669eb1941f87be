/*
 * Turns the command line into a SimOptions. parseOptions tries each argument as a flag, then looks
 * it up in the table of valueOptions, whose rows pair a reader with the text shown when a value is
 * refused. Readers write straight into the options, so these may be partly changed when parsing
 * fails and count only after a true result. The small text readers know nothing of the options and
 * are shared by many rows. The version in the image's name is worked out last, from the final
 * path.
 */
#include "SimOptions.h"

#include "SerialLabel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace simapp
{

namespace
{

// The whole text has to be one number: strtod stops at the first character it cannot use, so
// "0.5x" leaves end at the x and is refused. Empty text leaves end at the terminator as well,
// hence its own test. Exponents are taken: 3e3 is 3000.
bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

// The instrument's version form: the major number, a dot and exactly two minor digits.
constexpr std::size_t MinorDigits = 2;
// The major number fills the low byte of the version word.
constexpr std::uint64_t MaxMajor = 0xFF;
// Six bits above the major byte, which makes 14 in all, as many as wire::VersionMask keeps. So
// 2.63 is the last minor of major 2, and 2.64 is refused despite its two digits.
constexpr std::uint64_t MaxMinor = 0x3F;
constexpr const char* VersionExample = "--version 2.10";
// An image's name marks its version as V<major>_<minor>; a one-digit minor counts tenths.
constexpr char ImageVersionMark = 'V';
constexpr std::uint64_t TenthsInHundredths = 10;
// Whatever a late reply is given; a day keeps the deadline well inside the clock's range.
constexpr std::uint64_t MaxLateMilliseconds = 24ull * 60 * 60 * 1000;
// The largest 32-bit value, so that the cast in readSeed loses nothing of an accepted seed.
constexpr std::uint64_t MaxSeed = 0xFFFFFFFF;
// An ALSA client's input pool (by default 200 cells of 28 bytes) must hold it and the reply
// behind it as events of their own; JACK takes more.
constexpr std::uint64_t MaxForeignSysExBytes = 4096;
// What good values look like, for the errors.
constexpr const char* ListForm = "numbers from 0 with commas, e.g. 3,100,101";
constexpr const char* ListDelayForm = "LIST or LIST:MS, e.g. 100,2000:5000";
constexpr const char* FractionForm = "a fraction from 0 to below 1, e.g. 0.01";
constexpr const char* CountForm = "a count, e.g. 3000";
// Written out by hand, so it has to change together with MaxSeed.
constexpr const char* SeedForm = "0 to 4294967295";

// Keeps out what strtoull would let through: leading spaces and a sign, with which "-1" would wrap
// to a huge number. The parameter is unsigned char because isdigit is undefined for negative
// values.
bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Decimal only: a leading zero ("08") is not octal here.
bool readUnsigned(const std::string& text, std::uint64_t& value)
{
    if (!allDigits(text))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // spoil the test below. 18446744073709551616, one past the largest value, sets ERANGE and is
    // refused.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// "2.10" -> major 2 in bits 0-7, minor 10 above, as the instrument reports it.
bool readVersion(const std::string& text, std::uint16_t& version)
{
    const auto dot = text.find('.');
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    // The missing dot is tested first, so the length is only worked out from a real position:
    // "2.10" has its dot at 1 and 4 - 1 - 1 = 2 digits behind it. "2.1" has one and is refused;
    // ".10" fails because the major number is empty.
    if (dot == std::string::npos || text.size() - dot - 1 != MinorDigits ||
        !readUnsigned(text.substr(0, dot), major) || !readUnsigned(text.substr(dot + 1), minor) ||
        major > MaxMajor || minor > MaxMinor)
        return false;
    // 2.10 becomes 2 | (10 << 8) = 0x0A02.
    version = static_cast<std::uint16_t>(major | (minor << 8));
    return true;
}

bool readFraction(const std::string& text, double& fraction)
{
    // The comparisons also refuse "nan" and "inf", which strtod reads as numbers. 0 passes, 1 does
    // not.
    return readNumber(text, fraction) && fraction >= 0 && fraction < 1;
}

// Order and duplicates do not matter: "3,100,3" gives 3 and 100. The list is added to, not
// replaced, so an option given twice collects the numbers of both. An empty item, as in "3,,4", is
// not a number and refuses the whole text, though the numbers before it are already in the list.
bool readList(const std::string& text, std::set<std::uint64_t>& list)
{
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        std::uint64_t index = 0;
        if (!readUnsigned(item, index))
            return false;
        list.insert(index);
    }
    return !list.empty();
}

// LIST or LIST:N with N at most max; number holds N when given.
bool readListAnd(const std::string& text, std::set<std::uint64_t>& list,
                 std::optional<std::uint64_t>& number, std::uint64_t max)
{
    // The first colon splits the text, so in "3:4:5" the number would be "4:5", which is refused.
    // Without a colon number stays empty, which tells the caller to keep its default.
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        std::uint64_t value = 0;
        if (!readUnsigned(text.substr(colon + 1), value) || value > max)
            return false;
        number = value;
    }
    // Without a colon the position is npos, and substr(0, npos) is the whole text.
    return readList(text.substr(0, colon), list);
}

// LIST or LIST:MS; the delay stays as it was without MS.
bool readListAndDelay(const std::string& text, std::set<std::uint64_t>& list,
                      std::chrono::milliseconds& delay)
{
    std::optional<std::uint64_t> milliseconds;
    if (!readListAnd(text, list, milliseconds, MaxLateMilliseconds))
        return false;
    if (milliseconds)
        delay = std::chrono::milliseconds(*milliseconds);
    return true;
}

bool readForeignAcceptances(const std::string& text, SimOptions& options)
{
    std::optional<std::uint64_t> serial;
    // "3,40:123456790" lists messages 3 and 40 and sets the serial to 123456790. The limit
    // MaxSerial is applied here, before the value is narrowed to 32 bits.
    if (!readListAnd(text, options.faults.foreignAcceptances, serial, sim::MaxSerial))
        return false;
    if (serial)
        options.faults.foreignSerial = static_cast<std::uint32_t>(*serial);
    return true;
}

bool readForeignSysEx(const std::string& text, SimOptions& options)
{
    std::optional<std::uint64_t> bytes;
    if (!readListAnd(text, options.faults.foreignSysEx.messages, bytes, MaxForeignSysExBytes))
        return false;
    // No length given: the one already in the options stays.
    if (!bytes)
        return true;
    options.faults.foreignSysExBytes = static_cast<std::size_t>(*bytes);
    // readListAnd checks only the upper limit, so the lower one is left to this line. The length
    // is stored by then, but a false result ends the parsing.
    return *bytes >= sim::SimulatedInstrument::ShortestForeignSysEx;
}

// N:MS, N at least 1.
bool readCountAndDelay(const std::string& text, std::uint64_t& count,
                       std::chrono::milliseconds& delay)
{
    const auto colon = text.find(':');
    std::uint64_t milliseconds = 0;
    // The order of the tests matters: without a colon, colon + 1 would wrap to 0 and the whole
    // text would be read as the delay. "32:60" gives count 32 and 60 ms; "0:60" is refused, while
    // a delay of 0 passes. count is written before the delay is checked, delay only once both are
    // good.
    if (colon == std::string::npos || !readUnsigned(text.substr(0, colon), count) || count == 0 ||
        !readUnsigned(text.substr(colon + 1), milliseconds) || milliseconds > MaxLateMilliseconds)
        return false;
    delay = std::chrono::milliseconds(milliseconds);
    return true;
}

bool readErasePause(const std::string& text, SimOptions& options)
{
    // The count goes to the faults, the length of the pause to the options themselves.
    return readCountAndDelay(text, options.faults.erasePauseEvery, options.erasePause);
}

bool readVanish(const std::string& text, SimOptions& options)
{
    // Read into a local first, so that vanishAtBlock is set only when both halves of the value are
    // good.
    std::uint64_t blocks = 0;
    if (!readCountAndDelay(text, blocks, options.vanishFor))
        return false;
    options.vanishAtBlock = blocks;
    return true;
}

bool readRestart(const std::string& text, SimOptions& options)
{
    std::uint64_t milliseconds = 0;
    // 0 is accepted; the upper limit is the same day as for the other delays.
    if (!readUnsigned(text, milliseconds) || milliseconds > MaxLateMilliseconds)
        return false;
    options.restartPause = std::chrono::milliseconds(milliseconds);
    return true;
}

// Takes any text and does not look at the file, so a wrong path goes unnoticed during parsing. It
// returns a bool only to fit the table.
bool readPath(const std::string& text, std::string& path)
{
    path = text;
    return true;
}

// max itself is still accepted. count may hold a number above it when the result is false.
bool readCount(const std::string& text, std::uint64_t max, std::uint64_t& count)
{
    return readUnsigned(text, count) && count <= max;
}

bool readSeed(const std::string& text, std::uint32_t& seed)
{
    std::uint64_t number = 0;
    // Checked as a 64-bit number before narrowing: 4294967296 would otherwise become seed 0. The
    // seed is assigned even when the text is refused, so it means something only with a true
    // result.
    const bool ok = readCount(text, MaxSeed, number);
    seed = static_cast<std::uint32_t>(number);
    return ok;
}

// An option that takes a value: how it is read, and what a good value looks like.
struct ValueOption {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they work
    // on comes through the two parameters.
    bool (*read)(const std::string& value, SimOptions& options);
    // A std::string because some forms are put together from the limits at run time. When it is
    // empty, the error shows no hint.
    std::string form;
};

const std::vector<ValueOption>& valueOptions()
{
    using O = SimOptions;
    using S = std::string;
    // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
    // A new option with a value needs a row here and its lines in usage(), which is not made from
    // this table.
    static const std::vector<ValueOption> table = {
        {"--serial",
         [](const S& v, O& o) {
             // Read as 64 bits and checked before the cast, so that a number too large is refused
             // instead of cut to fit.
             std::uint64_t serial = 0;
             const bool ok = readCount(v, sim::MaxSerial, serial);
             o.identity.serial = static_cast<std::uint32_t>(serial);
             return ok;
         },
         "0 to " + std::to_string(sim::MaxSerial)},
        {"--version", [](const S& v, O& o) { return readVersion(v, o.identity.firmwareVersion); },
         "the instrument's form M.mm with two minor digits, minor at most " +
             std::to_string(MaxMinor) + ", e.g. " + VersionExample},
        {"--reject", [](const S& v, O& o) { return readList(v, o.faults.rejectMessages); },
         ListForm},
        {"--reject-rate", [](const S& v, O& o) { return readFraction(v, o.faults.rejectFraction); },
         FractionForm},
        {"--drop", [](const S& v, O& o) { return readList(v, o.faults.dropReply.messages); },
         ListForm},
        {"--drop-rate",
         [](const S& v, O& o) { return readFraction(v, o.faults.dropReply.fraction); },
         FractionForm},
        {"--late",
         [](const S& v, O& o) { return readListAndDelay(v, o.faults.lateReplies, o.lateBy); },
         ListDelayForm},
        {"--twice", [](const S& v, O& o) { return readList(v, o.faults.twiceReplies); }, ListForm},
        {"--stale-ack",
         [](const S& v, O& o) {
             return readListAndDelay(v, o.faults.staleAcceptances, o.staleAfter);
         },
         ListDelayForm},
        {"--foreign-ack", readForeignAcceptances, "LIST or LIST:SERIAL, e.g. 3,40:123456790"},
        {"--overtake", [](const S& v, O& o) { return readList(v, o.faults.overtakingReplies); },
         ListForm},
        {"--extra-identify", [](const S& v, O& o) { return readList(v, o.faults.unaskedIdentify); },
         ListForm},
        {"--erase-pause", readErasePause, "N:MS with N at least 1, e.g. 32:60"},
        {"--vanish-at", readVanish, "N:MS with N at least 1, e.g. 500:1000"},
        {"--restart-after-update", readRestart, "milliseconds, e.g. 2000"},
        {"--cut-frame", [](const S& v, O& o) { return readList(v, o.faults.cutFrame.messages); },
         ListForm},
        {"--cut-frame-rate",
         [](const S& v, O& o) { return readFraction(v, o.faults.cutFrame.fraction); },
         FractionForm},
        {"--foreign-sysex", readForeignSysEx,
         "LIST or LIST:BYTES with BYTES from " +
             std::to_string(sim::SimulatedInstrument::ShortestForeignSysEx) + " to " +
             std::to_string(MaxForeignSysExBytes) + ", e.g. 0,10,20:3072"},
        {"--foreign-sysex-rate",
         [](const S& v, O& o) { return readFraction(v, o.faults.foreignSysEx.fraction); },
         FractionForm},
        {"--silent-after",
         [](const S& v, O& o) {
             std::uint64_t count = 0;
             const bool ok = readUnsigned(v, count);
             o.faults.silentAfter = count;
             return ok;
         },
         CountForm},
        {"--silent-for", [](const S& v, O& o) { return readUnsigned(v, o.faults.silentFor); },
         CountForm},
        {"--seed", [](const S& v, O& o) { return readSeed(v, o.faults.seed); }, SeedForm},
        {"--pace",
         [](const S& v, O& o) { return readNumber(v, o.bytesPerSecond) && o.bytesPerSecond >= 0; },
         "bytes per second, e.g. 3125"},
        {"--presets", [](const S& v, O& o) { return readPath(v, o.presetsPath); }, ""},
        {"--presets-seed",
         [](const S& v, O& o) {
             // Kept apart from the seed, since any 32-bit number, 0 included, is a seed one may
             // ask for and none is left to mean "not given".
             o.presetsSeeded = true;
             return readSeed(v, o.presetsSeed);
         },
         SeedForm},
        {"--expect-presets", [](const S& v, O& o) { return readPath(v, o.expectPresetsPath); }, ""},
        {"--unkept-presets", [](const S& v, O& o) { return readList(v, o.faults.unkeptPrograms); },
         ListForm},
        {"--image", [](const S& v, O& o) { return readPath(v, o.imagePath); }, ""},
        {"--name",
         [](const S& v, O& o) {
             o.portName = v;
             return !v.empty();
         },
         "a name that is not empty"},
        {"--midi",
         [](const S& v, O& o) {
             // Any word but "alsa" selects JACK at first; the next line then refuses all except
             // the two names. Case counts, so "ALSA" is refused.
             o.api = v == "alsa" ? MidiApi::Alsa : MidiApi::Jack;
             return v == "alsa" || v == "jack";
         },
         "alsa or jack"},
    };
    return table;
}

const ValueOption* valueOption(const std::string& name)
{
    const auto& table = valueOptions();
    // The whole argument has to match: "--seed=5" or a shortened name finds nothing, and the value
    // has to be the next argument.
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const ValueOption& row) { return name == row.name; });
    // Turns the iterator into a pointer to the row in the static table; nullptr stands for an
    // unknown name.
    return found == table.end() ? nullptr : &*found;
}

// Options that take no value.
bool readFlag(const std::string& name, SimOptions& options)
{
    // Each row ties a spelling to a bool member of SimOptions through a pointer to member, so two
    // spellings can set the same one, and a new flag takes just one more row.
    const struct {
        const char* name;
        bool SimOptions::*flag;
    } flags[] = {
        {"--help", &SimOptions::help},
        {"-h", &SimOptions::help},
        {"--exit-after-update", &SimOptions::exitAfterUpdate},
    };
    for (const auto& row : flags) {
        if (name == row.name) {
            options.*row.flag = true;
            return true;
        }
    }
    return false;
}

} // namespace

// One string literal, joined from its lines by the compiler. Defaults and limits are typed in,
// such as 4096 for MaxForeignSysExBytes or 2.10 for the version, so a change to one of them has to
// be repeated here.
const char* usage()
{
    return "Usage: kelvane-sim [options]\n"
           "A simulated Kelvane+ on a virtual MIDI port pair, for updating without hardware.\n"
           "\n"
           "Options:\n"
           "  --serial N            serial number it reports, 0..268435455 (28 bits; default\n"
           "                        123456789, which the updater shows in its check-digit form\n"
           "                        612-939-467)\n"
           "  --version M.mm        firmware version it reports, two minor digits (default\n"
           "                        2.10; from 2.10 on it takes firmware blocks in parts, before\n"
           "                        that whole; 2.09 and 2.08 take them whole)\n"
           "  --reject LIST         reject these firmware messages, counted from 0 over all\n"
           "                        firmware messages received (e.g. 3,100,101)\n"
           "  --reject-rate F       reject this fraction (0..1) of firmware messages at random\n"
           "  --seed N              seed of the random faults (default 1; repeatable)\n"
           "  --drop LIST           never send the reply to these firmware messages (lost on the\n"
           "                        way; the updater sends the block again after its time-out)\n"
           "  --drop-rate F         drop this fraction (0..1) of firmware replies at random\n"
           "  --late LIST[:MS]      answer these firmware messages (counted as for --drop) and\n"
           "                        these preset messages (requests and writes, counted from 0\n"
           "                        among themselves) MS milliseconds late (default 3500), as a\n"
           "                        busy instrument would: what arrives meanwhile waits and is\n"
           "                        answered in order afterwards (e.g. 100,2000:5000)\n"
           "  --erase-pause N:MS    before answering every Nth firmware message pause MS\n"
           "                        milliseconds, as while erasing a flash sector; what arrives\n"
           "                        meanwhile waits and is answered in order (e.g. 32:60)\n"
           "  --cut-frame LIST      send a cut-off frame (no F7) just before the reply to these\n"
           "                        firmware messages\n"
           "  --cut-frame-rate F    do so before this fraction (0..1) of firmware replies\n"
           "                        (on JACK only: ALSA's output refuses an unfinished SysEx)\n"
           "  --foreign-sysex LIST[:BYTES]\n"
           "                        send a whole SysEx of another maker, BYTES long with F0\n"
           "                        and F7 (11..4096, default 3072), just before the reply to\n"
           "                        these firmware messages, as another device on the cable\n"
           "  --foreign-sysex-rate F do so before this fraction (0..1) of firmware replies\n"
           "  --silent-after N      answer nothing after N messages of any kind (a crashed or\n"
           "                        unplugged instrument)\n"
           "  --silent-for N        with --silent-after: answer again after N ignored messages\n"
           "  --vanish-at N:MS      once N firmware blocks are written, close its ports before\n"
           "                        the reply to the last one (lost, as with a pulled cable)\n"
           "                        and open them again under the same names MS milliseconds\n"
           "                        later (e.g. 500:1000)\n"
           "\n"
           "Replies it was not asked for, each after the reply to the firmware and preset\n"
           "messages listed (counted as for --late):\n"
           "  --twice LIST          the reply sent a second time\n"
           "  --stale-ack LIST[:MS] an acceptance once more (the reply again, or 0x24 after a\n"
           "                        rejection) MS milliseconds later (default 300), whatever\n"
           "                        is answered meanwhile\n"
           "  --foreign-ack LIST[:SERIAL]\n"
           "                        an acceptance as for --stale-ack, at once, carrying\n"
           "                        another serial number in bytes 5 to 8 (default its own + 1)\n"
           "  --overtake LIST       the reply held back and sent right after the reply to the\n"
           "                        next identify request\n"
           "  --extra-identify LIST an identify reply nobody asked for\n"
           "\n"
           "  --pace BYTES          imitate a link of this many bytes per second in each\n"
           "                        direction (a MIDI cable carries 3125); default: no pace\n"
           "  --image FILE          firmware image (1 MiB) to compare the flash with at the end;\n"
           "                        once an update has left the flash equal to it, the\n"
           "                        instrument runs the version its name says (V2_4: 2.40)\n"
           "                        and reports that version from then on\n"
           "  --restart-after-update MS\n"
           "                        after a whole image, once its updater has been quiet for\n"
           "                        0.3 s, close its ports and open them again MS milliseconds\n"
           "                        later, as the instrument restarting on its new firmware\n"
           "  --exit-after-update   exit once a whole firmware image has been written and\n"
           "                        nothing has come or gone for 5 s\n"
           "  --presets FILE        start from this preset memory (524288 bytes: 16 banks of\n"
           "                        128 programs of 256 bytes, bank 0 program 0 first)\n"
           "  --presets-seed N      start from a random preset memory drawn from this seed\n"
           "  --expect-presets FILE preset memory (as for --presets) to compare with at the end\n"
           "  --unkept-presets LIST acknowledge writes of these programs (bank * 128 + program)\n"
           "                        but keep nothing of them\n"
           "  --name NAME           name of the virtual port pair (default \"Kelvane+ "
           "(simulated)\")\n"
           "  --midi alsa|jack      MIDI system to use (default: ALSA when the sequencer is\n"
           "                        there, else a running JACK server)\n"
           "  --help                this text\n"
           "\n"
           "At the end of an update, on SIGINT/SIGTERM or after --exit-after-update it prints\n"
           "what it received and sent, by kind, the faults it played and whether its flash\n"
           "equals the image; it exits with 0 only if the update was exact (no protocol\n"
           "violation, flash equal to the image if given, preset memory equal to the expected\n"
           "one if given).\n";
}

// Stops at the first argument it cannot use and describes it in error, which is left alone on
// success. When an option with a single value is repeated, the later one wins.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error)
{
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Flags come first, as they must not use up the argument behind them. --help only sets its
        // flag and parsing goes on, so a bad option after it still fails.
        if (readFlag(name, options))
            continue;
        const ValueOption* option = valueOption(name);
        if (option == nullptr) {
            error = "unknown option: " + name;
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + name;
            return false;
        }
        // Moves i on to the value, so the loop does not take it for an option. It is not checked
        // for leading dashes: "--name --help" names the port "--help".
        const std::string value = argv[++i];
        if (!option->read(value, options)) {
            error = "bad value for " + name + ": " + value;
            // For example: bad value for --seed: x (0 to 4294967295).
            if (!option->form.empty())
                error += " (" + option->form + ")";
            return false;
        }
    }
    // Done after the loop, so that the last --image counts wherever it stands. A name without a
    // version is no error; imageVersion is then simply empty.
    options.imageVersion = imageNameVersion(options.imagePath);
    return true;
}

// Follows "kelvane_V2_4.bin" like this: the mark is at 8, the major number starts at 9, the
// underscore is at 10 and the minor digits end at 12. Major 2 and minor "4", read as 40, give
// 0x2802. Whatever does not fit this form gives nullopt.
std::optional<std::uint16_t> imageNameVersion(const std::string& path)
{
    // The directories are cut off first, so that a V in one of their names is not taken for the
    // mark.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searched from the back, so an earlier capital V in the name is passed over. A small v is no
    // mark.
    const std::size_t mark = name.rfind(ImageVersionMark);
    if (mark == std::string::npos)
        return std::nullopt;
    const std::size_t start = mark + 1;
    // Searched from behind the mark, so underscores before it do not count.
    const std::size_t underscore = name.find('_', start);
    if (underscore == std::string::npos)
        return std::nullopt;
    // Goes on to the first character that is not a digit, or to the end of the name, which leaves
    // out an extension or any other ending.
    std::size_t end = underscore + 1;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0)
        ++end;
    const std::string minorText = name.substr(underscore + 1, end - underscore - 1);
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    // More than two minor digits are refused, not cut: V2_410 has no version. The text between
    // mark and underscore has to be digits alone, so V2b_4 has none either.
    if (minorText.empty() || minorText.size() > MinorDigits ||
        !readUnsigned(name.substr(start, underscore - start), major) ||
        !readUnsigned(minorText, minor))
        return std::nullopt;
    // The number of digits decides, not the value: V2_4 is 2.40, but V2_04 stays 2.04.
    if (minorText.size() < MinorDigits)
        minor *= TenthsInHundredths;
    // Checked after the tenths are scaled: V2_6 gives 60 and passes, V2_7 gives 70, which is above
    // 63, and has no version.
    if (major > MaxMajor || minor > MaxMinor)
        return std::nullopt;
    // The same layout as in readVersion, so the two can be compared or swapped directly.
    return static_cast<std::uint16_t>(major | (minor << 8));
}

// Takes the error as parseOptions leaves it, without the program's name or a line break, and adds
// both.
std::string usageError(const std::string& error)
{
    return "kelvane-sim: " + error + "\nTry 'kelvane-sim --help'.\n";
}

} // namespace simapp
