/*
 * Spells a serial number as nine shuffled digits in three groups, some of them sums.
 */
#include "SerialLabel.h"

namespace sim
{

std::string serialLabel(std::uint32_t serial)
{
    // d[0] is the most significant of nine digits.
    int d[9];
    std::uint32_t rest = serial & MaxSerial;
    for (int i = 8; i >= 0; --i, rest /= 10)
        d[i] = static_cast<int>(rest % 10);
    // Serial 123456789 gives 612-939-467; the third digit is (4 + 8) % 10 = 2, which yields d[7]
    // once d[3] is known.
    const int shown[9] = {
        d[5], d[0], (d[3] + d[7]) % 10, d[8], d[2], (d[6] + d[1]) % 10, d[3], (d[0] + d[4]) % 10,
        d[6],
    };
    std::string label;
    for (int i = 0; i < 9; ++i) {
        if (i == 3 || i == 6)
            label += '-';
        label += static_cast<char>('0' + shown[i]);
    }
    return label;
}

} // namespace sim
