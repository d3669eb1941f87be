// What the instrument's flash must hold after a complete update, read straight from the
// resource, independently of the window.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testimage
{

constexpr const char* Resource = ":/data/kvposV2_4.bin";
constexpr qint64 SkippedBytes = 0x12000;
// The part of the image the update sends: what follows the skipped bytes.
constexpr std::size_t SentBytes = 0xEE000;
constexpr std::size_t FlashBytes = 0x100000;
constexpr std::uint8_t Erased = 0xFF;

// The flash contents after a complete update: the sent bytes, then erased flash.
inline std::vector<std::uint8_t> expectedFlash()
{
    QFile file(QString::fromLatin1(Resource));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (all.size() < SkippedBytes + static_cast<qint64>(SentBytes))
        return {};
    std::vector<std::uint8_t> flash(FlashBytes, Erased);
    const auto* sent = reinterpret_cast<const std::uint8_t*>(all.constData()) + SkippedBytes;
    std::copy(sent, sent + SentBytes, flash.begin());
    return flash;
}

// The index of the first differing byte, or -1 when equal.
inline long long firstDifference(const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long long>(i);
    return -1;
}

} // namespace testimage
