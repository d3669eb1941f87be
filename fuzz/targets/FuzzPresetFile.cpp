// Arbitrary bytes as a preset file into PresetFile::decode, the check every restore makes of a
// file a user may have from anywhere. Besides what the sanitizers see: a refused file leaves
// the store untouched and names what is wrong, and a file taken is exactly what encoding the
// store gives back, so nothing of it was lost or made up.
#include "PresetFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

constexpr std::uint8_t Untouched = 0xA5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto store = std::make_unique<PresetStore>();
    std::memset(store->bytes, Untouched, sizeof store->bytes);
    QString error;
    if (!PresetFile::decode(bytes, *store, error)) {
        if (error.isEmpty())
            std::abort();
        for (const std::uint8_t byte : store->bytes) {
            if (byte != Untouched)
                std::abort();
        }
        return 0;
    }
    if (!error.isEmpty() || PresetFile::encode(*store) != bytes)
        std::abort();
    return 0;
}
