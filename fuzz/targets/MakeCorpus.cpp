// Writes the seed corpus of the fuzz targets: real requests of the updater (DeviceLink through
// the inline WinMM) and real answers of the simulated instrument, one file per kind.
//   fuzz_make_corpus <corpus directory>
#include "DeviceLink.h"
#include "InlineWinmm.h"
#include "SimulatedInstrument.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Creates the target's directory on first use and replaces a file of the same name, so a second
// run over the same root rewrites the seeds. Two seeds given one name in one directory would leave
// just the later one.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes repeat(const Bytes& bytes, int times)
{
    Bytes all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Output has to be completed before the sent messages are taken. If the call before it sent
// several messages, the last one counts; if it sent nothing, the result is empty.
Bytes lastSent()
{
    inlinewinmm::completeOutput();
    auto sent = inlinewinmm::takeSent();
    return sent.empty() ? Bytes{} : sent.back();
}

// The order of the firmware list matters: main takes its first entry, block256-0, as the request
// that the simulated instrument accepts or rejects.
struct Requests {
    Bytes identify, requestPreset, writePreset;
    std::vector<std::pair<std::string, Bytes>> firmware; // every firmware message kind
};

// Every request the updater sends, taken from its own link.
Requests collectRequests()
{
    Requests requests;
    DeviceLink link;
    // The factor 37 is odd, so each run of 256 bytes holds every byte value once, and the added i
    // >> 9 sets neighbouring 512-byte blocks apart: byte 0 is 0, byte 512 is 1. A block taken from
    // the neighbouring 512-byte address would therefore show.
    for (std::size_t i = 0; i < 0x100000; ++i)
        link.image[i] = static_cast<std::uint8_t>(i * 37 + (i >> 9));
    link.openPorts(0, 0);
    link.sendIdentify();
    requests.identify = lastSent();
    link.requestPreset(5, 3);
    requests.requestPreset = lastSent();
    for (int i = 0; i < 256; ++i)
        link.preset[i] = static_cast<std::uint8_t>(255 - i);
    link.sendPreset(5, 3);
    requests.writePreset = lastSent();

    // One row per way of sending a block: 256 bytes below 0x80000 and 512 from there on, each
    // whole or split. The message count covers one block, a split one taking three or five
    // messages, which makes ten firmware seeds.
    const struct {
        bool split;
        std::uint32_t cursor;
        int messages;
        const char* name;
    } runs[] = {{false, 0, 1, "block256"},
                {false, 0x80000, 1, "block512"},
                {true, 0, 3, "split256"},
                {true, 0x80000, 5, "split512"}};
    for (const auto& run : runs) {
        link.startTransfer();
        // The result is dropped on purpose: what starting the transfer sends is not part of the
        // block seeds.
        lastSent();
        // Mode, cursor and phase are set after startTransfer, so that the run begins at the row's
        // own block and at the first part of a split one.
        link.splitMode = run.split;
        link.blockCursor = run.cursor;
        link.splitPhase = 0;
        for (int m = 0; m < run.messages; ++m) {
            link.nextBlock();
            requests.firmware.emplace_back(std::string(run.name) + "-" + std::to_string(m),
                                           lastSent());
        }
    }
    link.port.close();
    // The inline WinMM keeps its state outside the link, so it is cleared here once the port is
    // closed.
    inlinewinmm::reset();
    return requests;
}

// Puts the nine header bytes in front of the tail, so the tail's first byte lands at index 9,
// where the decoder looks for the reply byte. The caller supplies the closing F7 itself.
Bytes frame(std::initializer_list<std::uint8_t> tail)
{
    Bytes bytes{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), tail);
    return bytes;
}

// The instrument is passed by reference and keeps its state from one request to the next, so the
// order of the calls in main is part of the result. No answer gives empty bytes.
Bytes firstReply(sim::SimulatedInstrument& instrument, const Bytes& request)
{
    const auto replies = instrument.receive(request);
    return replies.empty() ? Bytes{} : replies.front();
}

} // namespace

// 2048 messages are 16 banks of 128 programs; at 333 bytes each a whole file is 681,984 bytes.
constexpr int PresetMessages = 2048;
constexpr int ProgramsPerBank = 128;
constexpr std::size_t PresetBytes = 256;
constexpr std::size_t PresetMessageBytes = 333;

// A whole preset file as a backup writes it; its programs follow a pattern that a packed
// history compresses well.
Bytes presetFile()
{
    Bytes file(PresetMessages * PresetMessageBytes);
    std::uint8_t* out = file.data();
    for (int index = 0; index < PresetMessages; ++index) {
        std::uint8_t program[PresetBytes];
        // The sum is cut to a byte, so the content repeats every 256 presets: preset 256 holds the
        // bytes of preset 0 under another bank number.
        for (std::size_t i = 0; i < PresetBytes; ++i)
            program[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(index));
        // The writer's return value moves the output on, so each message has to be exactly
        // PresetMessageBytes long to fill the file without a gap or an overrun. Index 130 becomes
        // program 2 of bank 1.
        out += DeviceLink::writePresetMessage(
            out, static_cast<std::uint8_t>(index % ProgramsPerBank),
            static_cast<std::uint8_t>(index / ProgramsPerBank), program);
    }
    return file;
}

// A good file and one of each damage the reading names; a damage early in the file stands in a
// short file, since the reading stops at the first bad message.
void writePresetFiles(const fs::path& dir)
{
    const Bytes good = presetFile();
    // The damage goes into the sixth message, program 5 of bank 0, at byte 1665. Five good
    // messages stand before it and two after it, so the reading has to get through good ones
    // first.
    const std::size_t at = 5 * PresetMessageBytes;
    const Bytes head(good.begin(), good.begin() + 8 * PresetMessageBytes);
    // Changes of 0 or more overwrite one byte and keep the length; -1 and -2 shift everything
    // behind them by one. Program 7 where 5 is due, or bank 1 where 0 is due, breaks the order
    // while the message itself keeps its frame.
    const struct {
        const char* name;
        std::size_t offset; // in head
        int change;         // a byte put there, -1 for a byte taken out, -2 for one put in
    } damages[] = {
        {"no-f0", at, 0x00},
        {"no-f7", at + PresetMessageBytes - 1, -1},
        {"other-maker", at + 2, 0x12},
        {"wrong-command", at + 9, 0x01},
        {"program-out-of-order", at + 10, 0x07},
        {"bank-out-of-order", at + 11, 0x01},
        {"top-bit-byte", at + 100, 0x90},
        {"group-unused-bits", at + 16, 0x10},
        {"a-byte-short", at + 40, -1},
        {"a-byte-long", at + 40, -2},
    };
    write(dir, "good", good);
    for (const auto& damage : damages) {
        Bytes bytes = head;
        const auto where = bytes.begin() + static_cast<std::ptrdiff_t>(damage.offset);
        if (damage.change == -1)
            bytes.erase(where);
        else if (damage.change == -2)
            bytes.insert(where, 0x01);
        else
            *where = static_cast<std::uint8_t>(damage.change);
        write(dir, damage.name, bytes);
    }
    // 2664 bytes less 100 leave seven whole messages and 233 bytes of the eighth. The next two
    // seeds use the full file, since a wrong total shows only after the good messages have been
    // read.
    write(dir, "ends-inside-a-message", Bytes(head.begin(), head.end() - 100));
    write(dir, "one-message-short", Bytes(good.begin(), good.end() - PresetMessageBytes));
    write(dir, "goes-on", concat({good, {0xF0}}));
    write(dir, "empty", {});
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const Requests requests = collectRequests();

    sim::SimulatedInstrument instrument;
    const Bytes identifyReply = firstReply(instrument, requests.identify);
    const Bytes presetReply = firstReply(instrument, requests.requestPreset);
    const Bytes presetAck = firstReply(instrument, requests.writePreset);
    const Bytes accept = firstReply(instrument, requests.firmware.front().second);
    sim::SimulatedInstrument::Faults rejectAll;
    // Rejections are listed by message number instead of being left to rejectFraction, so the one
    // request each rejecting instrument gets does not hang on chance.
    for (std::uint64_t i = 0; i < 64; ++i)
        rejectAll.rejectMessages.insert(i);
    rejectAll.rejectCode = 0x26;
    sim::SimulatedInstrument rejecting512;
    rejecting512.setFaults(rejectAll);
    rejectAll.rejectCode = 0x27;
    sim::SimulatedInstrument rejecting256;
    rejecting256.setFaults(rejectAll);
    const Bytes nack512 = firstReply(rejecting512, requests.firmware.front().second);
    const Bytes nack256 = firstReply(rejecting256, requests.firmware.front().second);

    // Answers the simulated instrument does not give here are built by hand with frame. The short
    // preset lacks its F0, so the decode target expects no result from it.
    const std::vector<std::pair<std::string, Bytes>> replies = {
        {"identify", identifyReply},
        {"preset", presetReply},
        {"preset-short", Bytes(presetReply.begin() + 1, presetReply.end())},
        {"preset-ack", presetAck},
        {"reply23", frame({0x23, 0xF7})},
        {"ack24", frame({0x24, 0xF7})},
        {"ack25", frame({0x25, 0xF7})},
        {"accept", accept},
        {"nack26", nack512},
        {"nack27", nack256},
        {"reply43-zero", frame({0x43, 0x00, 0xF7})},
        {"reply43-other", frame({0x43, 0x01, 0xF7})},
        {"other-maker", Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7}},
        {"clock-and-note", Bytes{0xF8, 0x90, 0x3C, 0x40, 0xFE}},
    };
    for (const auto& [name, bytes] : replies) {
        // Selector 0x00 passes the exact length. 0x48 has 1 in its top two bits and 8 below, so
        // the length becomes size - 1 - 8 % size: an 11-byte acceptance is cut to 2 bytes, too few
        // for the device header.
        write(root / "fuzz_decode_frame", name, concat({{0x00}, bytes}));
        write(root / "fuzz_decode_frame", name + "-cut", concat({{0x48}, bytes}));
    }

    // Flags, cursor (256-byte units, little endian), phase, then the replies.
    const Bytes ack = frame({0x24, 0xF7});
    const Bytes nack26 = frame({0x26, 0xF7});
    const Bytes nack27 = frame({0x27, 0xF7});
    // Rejections of both block sizes fall between acceptances, with an identify reply in the
    // middle for a link that is waiting for one.
    const Bytes mixed = concat({repeat(ack, 7), nack27, ack, nack26, repeat(ack, 4), nack27,
                                identifyReply, repeat(ack, 3), nack26, ack});
    // Only flags with bit 2 set use the cursor. 0x07FF is address 0x7FF00, the last 256-byte block
    // before the size changes; 0x0EDE is 0xEDE00; 0x0FFE is 0xFFE00, the last 512-byte block of
    // the image. The split-last row also starts at phase 3, in the middle of a block.
    const struct {
        const char* name;
        Bytes head;
    } starts[] = {
        {"single-start", {0x00, 0, 0, 0}},      {"split-start", {0x01, 0, 0, 0}},
        {"single-window", {0x02, 0, 0, 0}},     {"split-window", {0x03, 0, 0, 0}},
        {"single-half", {0x04, 0xFF, 0x07, 0}}, {"split-half", {0x05, 0xFF, 0x07, 0}},
        {"single-end", {0x06, 0xDE, 0x0E, 0}},  {"split-end", {0x07, 0xDE, 0x0E, 0}},
        {"single-last", {0x04, 0xFE, 0x0F, 0}}, {"split-last", {0x05, 0xFE, 0x0F, 3}},
    };
    for (const auto& start : starts) {
        write(root / "fuzz_block_writer", std::string(start.name) + "-acks",
              concat({start.head, repeat(ack, 12)}));
        write(root / "fuzz_block_writer", std::string(start.name) + "-mixed",
              concat({start.head, mixed}));
    }

    // Fault selector, then the requests.
    Bytes everyRequest = concat({requests.identify, requests.requestPreset, requests.writePreset});
    // Besides writing its own seed, each firmware message is appended to everyRequest, so the
    // seeds using that must come after the loop. The target cuts at each F7 and gets the requests
    // back one by one.
    for (const auto& [name, bytes] : requests.firmware) {
        write(root / "fuzz_sim_receive", name, concat({{0x00}, bytes}));
        everyRequest.insert(everyRequest.end(), bytes.begin(), bytes.end());
    }
    write(root / "fuzz_sim_receive", "identify", concat({{0x00}, requests.identify}));
    write(root / "fuzz_sim_receive", "request-preset", concat({{0x00}, requests.requestPreset}));
    // Bit 7 of the selector sets the instrument's preset payload to 319 bytes.
    write(root / "fuzz_sim_receive", "write-preset", concat({{0x80}, requests.writePreset}));
    write(root / "fuzz_sim_receive", "every-request", concat({{0x00}, everyRequest}));
    writePresetFiles(root / "fuzz_preset_file");
    // 0x1D rejects a tenth of the messages with code 0x26, since bit 2 is looked at before bit 3,
    // and sets noise kind 1.
    write(root / "fuzz_sim_receive", "every-request-faults", concat({{0x1D}, everyRequest}));

    // Piece length, then what a bad cable delivers: replies cut off and joined to the next,
    // realtime and channel bytes among them.
    const Bytes cutAccept(accept.begin(), accept.end() - 1);
    // The first acceptance has lost its F7 and runs straight into the next F0. The note is
    // followed by a stray data byte, and the identify reply breaks off after seven bytes.
    const Bytes cable = concat({cutAccept,
                                accept,
                                {0xF8},
                                identifyReply,
                                {0x90, 0x3C, 0x64, 0x3E},
                                Bytes(identifyReply.begin(), identifyReply.begin() + 7),
                                {0xFE},
                                nack256,
                                presetReply});
    // The first byte is the piece length: 0 hands over everything at once, 3 cuts inside the frame
    // headers, and 0x40 gives pieces of 64 bytes.
    write(root / "fuzz_byte_stream", "whole", concat({{0x00}, cable}));
    write(root / "fuzz_byte_stream", "pieces-of-3", concat({{0x03}, cable}));
    write(root / "fuzz_byte_stream", "pieces-of-64", concat({{0x40}, cable}));

    // Recorded-length claim, then one buffer as a platform hands it back: a frame without its F7
    // joined to the next, whole replies, pieces, and channel and real-time bytes inside.
    const std::vector<std::pair<std::string, Bytes>> buffers = {
        {"cut-then-whole", concat({cutAccept, nack256})},
        {"cut-identify-then-whole",
         concat({Bytes(identifyReply.begin(), identifyReply.begin() + 10), identifyReply})},
        {"whole", accept},
        {"first-piece", Bytes(presetReply.begin(), presetReply.begin() + 100)},
        {"last-piece", Bytes(presetReply.begin() + 100, presetReply.end())},
        {"bad-cable", cable},
    };
    // A first byte of 0x40 makes the header claim 64 bytes more than the buffer holds; the
    // expected result is the same as for 0x00. For cut-then-whole that is the rejection alone, for
    // either piece of the preset reply nothing.
    for (const auto& [name, bytes] : buffers) {
        write(root / "fuzz_input_buffer", name, concat({{0x00}, bytes}));
        write(root / "fuzz_input_buffer", name + "-claimed-longer", concat({{0x40}, bytes}));
    }
    return 0;
}
