/*
 * Hands out fixed byte messages that stand for foreign or broken traffic on the cable. Each kind
 * of noise has its own table, and next() picks the table for the chosen kind and steps through it
 * in a ring, one message a call.
 */
#include "NoiseSource.h"

#include <utility>

namespace sim
{

namespace
{

using Message = std::vector<std::uint8_t>;

// Each carries, where our reply byte would stand, a byte the updater acts on, so that a
// receiver that does not check the whole frame start shows up.
const std::vector<Message>& otherMaker()
{
    static const std::vector<Message> messages = {
        {0xF0, 0x00, 0x11, 0x23, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7},
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x26, 0xF7},
        {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x11, 0x22, 0x02, 0x20, 0x00, 0x00, 0xF7},
    };
    return messages;
}

// These differ from our own frame only in the device byte, 03, 01 or 00 instead of 02; the byte at
// offset 9 is still one of our reply bytes.
const std::vector<Message>& wrongDevice()
{
    static const std::vector<Message> messages = {
        {0xF0, 0x00, 0x11, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7},
        {0xF0, 0x00, 0x11, 0x22, 0x01, 0x00, 0x00, 0x00, 0x00, 0x27, 0xF7},
        {0xF0, 0x00, 0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0xF7},
    };
    return messages;
}

const std::vector<Message>& shortMessages()
{
    static const std::vector<Message> messages = {{0xF8}, {0xFE}, {0x90, 0x3C, 0x64}};
    return messages;
}

// The last entry has its F7 but one header byte too few, so it ends where the last zero data byte
// belongs and holds no reply byte.
const std::vector<Message>& malformed()
{
    static const std::vector<Message> messages = {
        {0xF0, 0x00, 0x11, 0x22, 0x02},
        {},
        {0xF0, 0xF7},
        {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0xF7},
    };
    return messages;
}

const std::vector<Message>& everything()
{
    static const std::vector<Message> messages = [] {
        std::vector<Message> all;
        // The pointers stay valid because each table is a static that lives until the program
        // ends.
        for (const auto* kind : {&otherMaker(), &wrongDevice(), &shortMessages(), &malformed()})
            all.insert(all.end(), kind->begin(), kind->end());
        return all;
    }();
    return messages;
}

const std::vector<Message>& messagesOf(Noise noise)
{
    static const std::vector<Message> none;
    switch (noise) {
    case Noise::OtherMakerSysEx:
        return otherMaker();
    case Noise::WrongDeviceSysEx:
        return wrongDevice();
    case Noise::ShortMessages:
        return shortMessages();
    case Noise::MalformedFrames:
        return malformed();
    case Noise::All:
        return everything();
    case Noise::None:
        break;
    }
    return none;
}

} // namespace

std::vector<std::uint8_t> NoiseSource::next()
{
    const std::vector<Message>& messages = messagesOf(noise_);
    // Noise::None gives an empty vector, but so does one malformed entry, so callers ask enabled()
    // first.
    if (messages.empty())
        return {};
    // With three messages the fourth call has position 3 and starts again at index 0.
    return messages[position_++ % messages.size()];
}

} // namespace sim
