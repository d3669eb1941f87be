#include "DeviceName.h"

#include <algorithm>
#include <cstddef>

namespace winmm_rtmidi
{

namespace
{

constexpr char32_t Replacement = 0xFFFD;
constexpr char32_t FirstSupplementary = 0x10000;
constexpr WCHAR HighSurrogates = 0xD800;
constexpr WCHAR LowSurrogates = 0xDC00;

// A lead byte: how many bytes its sequence has and which second bytes are allowed. The ranges
// leave out overlong forms, surrogates and code points beyond U+10FFFF.
struct Lead {
    unsigned char first;
    unsigned char last;
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

constexpr Lead Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const Lead* findLead(unsigned char byte)
{
    for (const Lead& lead : Leads) {
        if (byte >= lead.first && byte <= lead.last)
            return &lead;
    }
    return nullptr;
}

// Decodes one character at bytes[i]; sets used to the bytes it took. A malformed sequence gives
// U+FFFD and takes its lead and the continuation bytes that were valid so far.
char32_t decode(const unsigned char* bytes, std::size_t size, std::size_t i, std::size_t& used)
{
    used = 1;
    if (bytes[i] < 0x80)
        return bytes[i];
    const Lead* lead = findLead(bytes[i]);
    if (lead == nullptr)
        return Replacement;
    char32_t c = bytes[i] & (0x7F >> lead->length);
    for (std::size_t k = 1; k < lead->length; ++k) {
        if (i + k >= size)
            return Replacement;
        const unsigned char byte = bytes[i + k];
        const unsigned char low = k == 1 ? lead->secondLow : 0x80;
        const unsigned char high = k == 1 ? lead->secondHigh : 0xBF;
        if (byte < low || byte > high)
            return Replacement;
        c = (c << 6) | (byte & 0x3F);
        used = k + 1;
    }
    return c;
}

} // namespace

std::basic_string<WCHAR> toUtf16(const std::string& name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::basic_string<WCHAR> out;
    for (std::size_t i = 0, used = 0; i < name.size(); i += used) {
        char32_t c = decode(bytes, name.size(), i, used);
        if (c >= FirstSupplementary) {
            c -= FirstSupplementary;
            out += static_cast<WCHAR>(HighSurrogates + (c >> 10));
            out += static_cast<WCHAR>(LowSurrogates + (c & 0x3FF));
        } else {
            out += static_cast<WCHAR>(c);
        }
    }
    return out;
}

void toDeviceName(const std::string& name, WCHAR (&target)[MAXPNAMELEN])
{
    const std::basic_string<WCHAR> units = toUtf16(name);
    std::size_t out = std::min<std::size_t>(units.size(), MAXPNAMELEN - 1);
    // Never the first half of a pair without its second.
    if (out < units.size() && out > 0 && units[out - 1] >= HighSurrogates &&
        units[out - 1] < LowSurrogates)
        --out;
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(out), target);
    target[out] = 0;
}

} // namespace winmm_rtmidi
