#include "bridge/sense_data.h"

SenseSummary ParseSense(const std::uint8_t* sense, std::size_t length) {
    SenseSummary s;
    if (length < 1) return s;
    const std::uint8_t code = sense[0] & 0x7F;
    if ((code == 0x70 || code == 0x71) && length >= 3) {
        s.valid = true;
        s.key = sense[2] & 0x0F;
        s.asc = length > 12 ? sense[12] : 0;
        s.ascq = length > 13 ? sense[13] : 0;
    } else if ((code == 0x72 || code == 0x73) && length >= 4) {
        s.valid = true;
        s.key = sense[1] & 0x0F;
        s.asc = sense[2];
        s.ascq = sense[3];
    }
    return s;
}
