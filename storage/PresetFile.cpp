/*
 * Converts between a PresetStore and the bytes of a preset file, which are fixed-length messages
 * laid end to end. decode walks them by the length checkMessage finds, checks each against the
 * position it should have, unpacks it into a scratch store and hands that over only at the end.
 * encode lays the messages out in that same order. read and write add the file access, through
 * RegularFile and BackupTarget.
 */
#include "PresetFile.h"

#include "BackupTarget.h"
#include "DeviceLink.h"
#include "RegularFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

using namespace Protocol;

namespace
{

constexpr int ProgramIndex = PayloadIndex;
constexpr int BankIndex = PayloadIndex + 1;
constexpr int PackedIndex = PayloadIndex + 2;
// Bits of a top-bit byte that carry no data bit.
constexpr std::uint8_t UnusedTopBits = DataMask & ~((1u << GroupDataBytes) - 1);

QString hex(unsigned value)
{
    return QStringLiteral("0x") +
           QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// What is wrong with the message of this index that starts at data, of at most available
// bytes; empty when it is right. length gets its length when it is complete.
QString checkMessage(const std::uint8_t* data, qint64 available, int index, qint64& length)
{
    // data[0] is read without a look at available, so the caller must pass at least one byte;
    // decode does, as its loop runs only while at < size.
    if (data[0] != SysExStart)
        return PresetFile::tr("does not start with F0");
    // The first byte after F0 with its top bit set must be the closing F7. Offsets count from the
    // message's start.
    qint64 end = 1;
    while (end < available && (data[end] & TopBit) == 0)
        ++end;
    if (end == available)
        return PresetFile::tr("is cut off: the file ends inside it");
    if (data[end] == SysExStart)
        return PresetFile::tr("is cut off: it has no F7, and the next message starts at offset %1")
            .arg(end);
    if (data[end] != SysExEnd)
        return PresetFile::tr("holds the byte %1 at offset %2, which has its top bit set")
            .arg(hex(data[end]))
            .arg(end);
    length = end + 1;
    // From here on bytes are read at fixed places, so a short message has to be refused first.
    if (length != PresetFile::MessageBytes)
        return PresetFile::tr("is %1 bytes long instead of %2")
            .arg(length)
            .arg(PresetFile::MessageBytes);
    std::uint8_t header[HeaderBytes];
    // The header is built with the message's own command byte and compared only up to it; a wrong
    // command gets its own text below.
    DeviceLink::writeHeader(header, data[CommandIndex]);
    if (!std::equal(header, header + CommandIndex, data))
        return PresetFile::tr("does not start with the Kelvane+ frame F0 00 11 22 02 00 00 00 00");
    if (data[CommandIndex] != static_cast<std::uint8_t>(SysExCommand::WritePreset))
        return PresetFile::tr("has the command %1 instead of %2 (write preset)")
            .arg(hex(data[CommandIndex]))
            .arg(hex(static_cast<unsigned>(SysExCommand::WritePreset)));
    const int bank = index / PresetStore::ProgramsPerBank;
    const int program = index % PresetStore::ProgramsPerBank;
    // Index ProgramsPerBank, for example, must carry bank 1, program 0. A duplicate, a gap or a
    // swap thus fails at the first message out of place.
    if (data[BankIndex] != bank || data[ProgramIndex] != program)
        return PresetFile::tr("is for bank %1, program %2: the presets must follow in order")
            .arg(data[BankIndex])
            .arg(data[ProgramIndex]);
    for (int g = 0; g < PresetGroups; ++g) {
        const std::uint8_t top = data[PackedIndex + g * GroupPackedBytes + GroupTopBitsIndex];
        // A top-bit byte of 0x12, say, is refused for its bit 4, while 0x0F passes.
        if (top & UnusedTopBits)
            return PresetFile::tr("has a packed group (%1) whose top-bit byte %2 uses bits 4 to 6")
                .arg(g)
                .arg(hex(top));
    }
    return QString();
}

QString messageName(int index)
{
    return PresetFile::tr("message %1 (bank %2, program %3)")
        .arg(index)
        .arg(index / PresetStore::ProgramsPerBank)
        .arg(index % PresetStore::ProgramsPerBank);
}

} // namespace

QByteArray PresetFile::encode(const PresetStore& store)
{
    QByteArray bytes(static_cast<qsizetype>(FileBytes), '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    std::uint8_t program[PresetStore::ProgramBytes];
    for (int index = 0; index < Messages; ++index) {
        const int bank = index / PresetStore::ProgramsPerBank;
        const int number = index % PresetStore::ProgramsPerBank;
        store.toDevice(bank, number, program);
        // writePresetMessage returns the step to the next message; the steps must add up to
        // FileBytes, or the buffer is left short or overrun.
        out += DeviceLink::writePresetMessage(out, static_cast<std::uint8_t>(number),
                                              static_cast<std::uint8_t>(bank), program);
    }
    return bytes;
}

bool PresetFile::decode(const QByteArray& bytes, PresetStore& store, QString& error)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const qint64 size = bytes.size();
    auto decoded = std::make_unique<PresetStore>();
    qint64 at = 0;
    int index = 0;
    // Stops at the last preset or the end of the bytes, whichever comes first; the two checks
    // below tell which. An empty file never enters the loop and is reported as ending after 0
    // presets.
    for (; index < Messages && at < size; ++index) {
        qint64 length = 0;
        const QString problem = checkMessage(data + at, size - at, index, length);
        if (!problem.isEmpty()) {
            error = messageName(index) + QLatin1Char(' ') + problem;
            return false;
        }
        std::uint8_t program[PresetStore::ProgramBytes];
        DeviceLink::unpackGroups(PresetPackedBytes, data + at + PackedIndex, program);
        decoded->fromDevice(index / PresetStore::ProgramsPerBank,
                            index % PresetStore::ProgramsPerBank, program);
        // length is MessageBytes, 333, after a passed check, so message 2 starts at offset 666.
        at += length;
    }
    if (index < Messages) {
        error = tr("the file ends after %1 of the %2 presets: %3 is missing")
                    .arg(index)
                    .arg(Messages)
                    .arg(messageName(index));
        return false;
    }
    if (at < size) {
        error = tr("the file goes on after the last of the %1 presets").arg(Messages);
        return false;
    }
    store = *decoded;
    return true;
}

bool PresetFile::read(const QString& path, PresetStore& store, QString& error)
{
    QByteArray bytes;
    // One byte more than a whole file is enough to tell that it goes on.
    if (!RegularFile::read(path, FileBytes + 1, bytes, error))
        return false;
    if (!decode(bytes, store, error)) {
        error = tr("%1 is not a valid preset file: %2").arg(path, error);
        return false;
    }
    return true;
}

bool PresetFile::write(const QString& path, const PresetStore& store, QString& error)
{
    return BackupTarget::write(path, encode(store), error);
}

bool PresetFile::writable(const QString& path, QString& error)
{
    return BackupTarget::check(path, error);
}
