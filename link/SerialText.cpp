// The display forms of the device information: the serial number and the version.
//
// The serial is written as nine decimal digits d0..d8 (d0 the most significant, leading zeros).
// Six of them are copied into the text; d1, d4 and d7 are not. Each of the three remaining places
// holds a check digit, the sum modulo 10 of one copied and one uncopied digit, so the text gives
// back all nine digits (d1 = c3 - d6, d4 = c1 - d0, d7 = c2 - d3, modulo 10):
//
//     text   d5 d0 c2 - d8 d2 c3 - d3 c1 d6
//     c1 = (d0 + d4) % 10    c2 = (d3 + d7) % 10    c3 = (d6 + d1) % 10
//
// 123456789 has d0..d8 = 1 2 3 4 5 6 7 8 9, so c1 = 6, c2 = 2, c3 = 9: "612-939-467".
#include "DeviceLink.h"

using namespace Protocol;

namespace
{

struct Place {
    int copied;   // index of the digit copied here, or the copied half of a check digit
    int uncopied; // index of the uncopied half of a check digit; -1 for a plain copy
};

constexpr Place Places[SerialDigits] = {
    {5, -1}, {0, -1}, {3, 7}, {8, -1}, {2, -1}, {6, 1}, {3, -1}, {0, 4}, {6, -1},
};

constexpr int GroupDigits = 3;
constexpr int Decimal = 10;

} // namespace

QString DeviceLink::serialDisplayText(std::uint32_t serial)
{
    // Only 28 bits are a serial number; so masked, it never has more than nine digits.
    std::uint32_t value = serial & SerialMask;
    int digits[SerialDigits];
    for (int i = SerialDigits - 1; i >= 0; --i) {
        digits[i] = static_cast<int>(value % Decimal);
        value /= Decimal;
    }

    char text[SerialTextBufferBytes] = {};
    int out = 0;
    for (int p = 0; p < SerialDigits; ++p) {
        if (p > 0 && p % GroupDigits == 0)
            text[out++] = SerialSeparator;
        const Place& place = Places[p];
        const int digit = place.uncopied < 0
                              ? digits[place.copied]
                              : (digits[place.copied] + digits[place.uncopied]) % Decimal;
        text[out++] = static_cast<char>('0' + digit);
    }
    return QString::fromLatin1(text, SerialTextLength);
}

QString DeviceLink::versionDisplayText(std::int32_t version)
{
    return QString::asprintf("%ld.%02ld", static_cast<long>(version & VersionMajorMask),
                             static_cast<long>((version >> VersionMinorShift) & VersionMinorMask));
}
