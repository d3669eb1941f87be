#include "SimOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace simapp
{

namespace
{

bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

// The instrument's version form: the major number, a dot and exactly two minor digits.
constexpr std::size_t MinorDigits = 2;
constexpr std::uint64_t MaxMajor = 0xFF;
constexpr std::uint64_t MaxMinor = 0x3F;
constexpr const char* VersionExample = "--version 2.10";
// Whatever a late reply is given; a day keeps the deadline well inside the clock's range.
constexpr std::uint64_t MaxLateMilliseconds = 24ull * 60 * 60 * 1000;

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
    if (dot == std::string::npos || text.size() - dot - 1 != MinorDigits ||
        !readUnsigned(text.substr(0, dot), major) || !readUnsigned(text.substr(dot + 1), minor) ||
        major > MaxMajor || minor > MaxMinor)
        return false;
    version = static_cast<std::uint16_t>(major | (minor << 8));
    return true;
}

bool readFraction(const std::string& text, double& fraction)
{
    return readNumber(text, fraction) && fraction >= 0 && fraction < 1;
}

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

// LIST or LIST:MS.
bool readLate(const std::string& text, SimOptions& options)
{
    const auto colon = text.find(':');
    std::uint64_t milliseconds = static_cast<std::uint64_t>(options.lateBy.count());
    if (colon != std::string::npos &&
        (!readUnsigned(text.substr(colon + 1), milliseconds) || milliseconds > MaxLateMilliseconds))
        return false;
    options.lateBy = std::chrono::milliseconds(milliseconds);
    return readList(text.substr(0, colon), options.faults.lateReplies);
}

} // namespace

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
           "  --cut-frame LIST      send a cut-off frame (no F7) just before the reply to these\n"
           "                        firmware messages\n"
           "  --cut-frame-rate F    do so before this fraction (0..1) of firmware replies\n"
           "                        (on JACK only: ALSA's output refuses an unfinished SysEx)\n"
           "  --silent-after N      answer nothing after N messages of any kind (a crashed or\n"
           "                        unplugged instrument)\n"
           "  --silent-for N        with --silent-after: answer again after N ignored messages\n"
           "  --pace BYTES          imitate a link of this many bytes per second in each\n"
           "                        direction (a MIDI cable carries 3125); default: no pace\n"
           "  --image FILE          firmware image (1 MiB) to compare the flash with at the end\n"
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
           "what it received and whether its flash equals the image; it exits with 0 only if\n"
           "the update was exact (no protocol violation, flash equal to the image if given,\n"
           "preset memory equal to the expected one if given).\n";
}

bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--exit-after-update") {
            options.exitAfterUpdate = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "unknown option or missing value: " + option;
            return false;
        }
        const std::string value = argv[++i];
        std::uint64_t number = 0;
        bool ok = true;
        if (option == "--serial") {
            ok = readUnsigned(value, number) && number <= 0x0FFFFFFF;
            options.identity.serial = static_cast<std::uint32_t>(number);
        } else if (option == "--version") {
            if (!readVersion(value, options.identity.firmwareVersion)) {
                error = "bad value for --version: " + value +
                        " (the instrument's form M.mm with two minor digits, minor at most " +
                        std::to_string(MaxMinor) + ", e.g. " + VersionExample + ")";
                return false;
            }
        } else if (option == "--reject") {
            ok = readList(value, options.faults.rejectMessages);
        } else if (option == "--reject-rate") {
            ok = readFraction(value, options.faults.rejectFraction);
        } else if (option == "--drop") {
            ok = readList(value, options.faults.dropReply.messages);
        } else if (option == "--late") {
            ok = readLate(value, options);
        } else if (option == "--drop-rate") {
            ok = readFraction(value, options.faults.dropReply.fraction);
        } else if (option == "--cut-frame") {
            ok = readList(value, options.faults.cutFrame.messages);
        } else if (option == "--cut-frame-rate") {
            ok = readFraction(value, options.faults.cutFrame.fraction);
        } else if (option == "--silent-after") {
            ok = readUnsigned(value, number);
            options.faults.silentAfter = number;
        } else if (option == "--silent-for") {
            ok = readUnsigned(value, number);
            options.faults.silentFor = number;
        } else if (option == "--seed") {
            ok = readUnsigned(value, number) && number <= 0xFFFFFFFF;
            options.faults.seed = static_cast<std::uint32_t>(number);
        } else if (option == "--pace") {
            ok = readNumber(value, options.bytesPerSecond) && options.bytesPerSecond >= 0;
        } else if (option == "--presets") {
            options.presetsPath = value;
        } else if (option == "--presets-seed") {
            ok = readUnsigned(value, number) && number <= 0xFFFFFFFF;
            options.presetsSeeded = true;
            options.presetsSeed = static_cast<std::uint32_t>(number);
        } else if (option == "--expect-presets") {
            options.expectPresetsPath = value;
        } else if (option == "--unkept-presets") {
            ok = readList(value, options.faults.unkeptPrograms);
        } else if (option == "--image") {
            options.imagePath = value;
        } else if (option == "--name") {
            ok = !value.empty();
            options.portName = value;
        } else if (option == "--midi") {
            ok = value == "alsa" || value == "jack";
            options.api = value == "alsa" ? MidiApi::Alsa : MidiApi::Jack;
        } else {
            error = "unknown option: " + option;
            return false;
        }
        if (!ok) {
            error = "bad value for " + option + ": " + value;
            return false;
        }
    }
    return true;
}

} // namespace simapp
