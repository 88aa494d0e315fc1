/*
 * Turns the raw sector into typed fields plus a list of findings. DecodeIdentify reads the words
 * through Word, passes the three texts through DecodeText and then CheckText, and takes the rest
 * in an order where later steps lean on earlier ones: validity words, then LBA48, then the sector
 * count, and logical before physical sector size. A doubtful value adds a line to `problems` and
 * decoding goes on, so one bad field does not cost the others.
 */
#include "ata/identify.h"

#include <cstdio>

namespace ata {
namespace {

// Words 83, 87 and 106 say they hold valid bits with bit 14 set and bit 15 clear.
bool ValidWord(std::uint16_t word) { return (word & 0xC000) == 0x4000; }

std::string Hex(unsigned value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*Xh", digits, value);
    return text;
}

// Adds at most one finding per field. Emptiness is tested first because an empty text still has
// `printable` true.
void CheckText(const AtaText& field, const char* name, std::vector<std::string>& problems) {
    if (field.empty)
        problems.push_back(std::string(name) + " is empty");
    else if (!field.printable)
        problems.push_back(std::string(name) + " holds characters that do not print");
}

// Bit N stands for generation N, so the search runs from the top: 0006h has bits 1 and 2 set and
// gives 2.
unsigned HighestGeneration(std::uint16_t bits) {
    for (unsigned generation = 3; generation >= 1; --generation)
        if (bits & (1u << generation)) return generation;
    return 0;
}

}  // namespace

std::uint16_t Word(const std::uint8_t* sector, unsigned index) {
    return static_cast<std::uint16_t>(sector[2 * index] | (sector[2 * index + 1] << 8));
}

AtaText DecodeText(const std::uint8_t* sector, unsigned first, unsigned words) {
    std::string raw;
    for (unsigned i = 0; i < words; ++i) {
        const std::uint16_t w = Word(sector, first + i);
        raw += static_cast<char>(w >> 8);
        raw += static_cast<char>(w & 0xFF);
    }
    // Only the ends are trimmed. A NUL between two characters stays in the text and makes it
    // unprintable below.
    const auto blank = [](char c) { return c == ' ' || c == '\0'; };
    std::size_t begin = 0, end = raw.size();
    while (begin < end && blank(raw[begin])) ++begin;
    while (end > begin && blank(raw[end - 1])) --end;
    AtaText field;
    field.text = raw.substr(begin, end - begin);
    field.empty = field.text.empty();
    for (const char c : field.text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) field.printable = false;
    return field;
}

IdentifyData DecodeIdentify(const std::uint8_t* sector) {
    IdentifyData d;
    auto& problems = d.problems;
    const auto w = [sector](unsigned index) { return Word(sector, index); };

    d.serial = DecodeText(sector, 10, 10);
    d.firmware = DecodeText(sector, 23, 4);
    d.model = DecodeText(sector, 27, 20);
    CheckText(d.serial, "serial number", problems);
    CheckText(d.firmware, "firmware revision", problems);
    CheckText(d.model, "model", problems);

    // Word 83 vouches for word 82 too, and word 87 for word 85. A word of 0000h or FFFFh fails the
    // bit 14/15 test, so a sector filled with either claims no features.
    const bool word83Valid = ValidWord(w(83));
    const bool word87Valid = ValidWord(w(87));
    d.smartSupported = word83Valid && (w(82) & 0x0001) != 0;
    d.smartEnabled = word87Valid && (w(85) & 0x0001) != 0;
    d.lba48 = word83Valid && (w(83) & 0x0400) != 0;

    // Each word is widened before its shift; as a promoted 16-bit value it would be too narrow for
    // shifts of 32 and 48.
    const std::uint64_t sectors28 = (std::uint64_t{w(61)} << 16) | w(60);
    const std::uint64_t sectors48 = (std::uint64_t{w(103)} << 48) | (std::uint64_t{w(102)} << 32) |
                                    (std::uint64_t{w(101)} << 16) | w(100);
    // With LBA48 the 28-bit count is ignored, even when words 100-103 are zero. A count reported
    // below still stays in `sectors`.
    d.sectors = d.lba48 ? sectors48 : sectors28;
    if (d.sectors == 0)
        problems.push_back(std::string("sector count is 0 (words ") + (d.lba48 ? "100-103" : "60-61") + ")");
    else if (d.sectors >> 48 != 0)
        problems.push_back("sector count " + std::to_string(d.sectors) + " does not fit 48 bits");

    const std::uint16_t sizes = w(106);
    if (ValidWord(sizes)) {
        // The accepted range is 512 to 65536 bytes in steps of 512. A refused size leaves the
        // default of 512, which the physical size then builds on.
        if (sizes & 0x1000) {
            const std::uint32_t words = (std::uint32_t{w(118)} << 16) | w(117);
            // Counted in words: a 4096-byte sector is 2048 of them.
            if (words < 256 || words > 32768 || words % 256 != 0)
                problems.push_back("logical sector size of " + std::to_string(words) + " words (words 117-118)");
            else
                d.logicalSectorBytes = words * 2;
        }
        // Needs the logical size settled above: 6003h has exponent 3, so 512-byte logical sectors
        // give 512 << 3 = 4096 physical.
        if (sizes & 0x2000) {
            const unsigned exponent = sizes & 0x000F;
            if (exponent > 4)
                problems.push_back("physical sector of 2^" + std::to_string(exponent) + " logical sectors (word 106)");
            else
                d.physicalSectorBytes = d.logicalSectorBytes << exponent;
        } else {
            d.physicalSectorBytes = d.logicalSectorBytes;
        }
    }

    const std::uint16_t capabilities = w(76);
    // Both filler values count as not reported; without this test FFFFh would pass for generation
    // 3.
    if (capabilities != 0x0000 && capabilities != 0xFFFF) d.sataGenerationSupported = HighestGeneration(capabilities);
    const std::uint16_t current = w(77);
    if (current != 0x0000 && current != 0xFFFF) {
        // A code rather than a bit mask, unlike word 76: 0006h gives 3. Codes 4 to 7 are reported
        // and reset to 0.
        d.sataGenerationNegotiated = (current >> 1) & 0x7;
        if (d.sataGenerationNegotiated > 3) {
            problems.push_back("negotiated SATA speed code " + std::to_string(d.sataGenerationNegotiated) + " (word 77)");
            d.sataGenerationNegotiated = 0;
        }
    }
    // A supported generation of 0 means unknown, so there is nothing to compare with. Both numbers
    // are kept after the finding.
    if (d.sataGenerationNegotiated > d.sataGenerationSupported && d.sataGenerationSupported != 0)
        problems.push_back("negotiated SATA generation " + std::to_string(d.sataGenerationNegotiated) +
                           " above the highest supported, " + std::to_string(d.sataGenerationSupported));

    // The first word is the most significant here, the reverse of the sector count. Clearing the
    // value when it is not present keeps a non-zero `wwn` tied to `wwnPresent`.
    d.wwn = (std::uint64_t{w(108)} << 48) | (std::uint64_t{w(109)} << 32) | (std::uint64_t{w(110)} << 16) | w(111);
    d.wwnPresent = word87Valid && (w(87) & 0x0100) != 0 && d.wwn != 0;
    if (!d.wwnPresent) d.wwn = 0;

    d.rotationRate = w(217);
    // 0 and 1 pass through, as do real speeds such as 1C20h, 7200 rpm. FFFFh becomes 0 without a
    // finding, a reserved value with one.
    if (d.rotationRate >= 0x0002 && d.rotationRate <= 0x0400) {
        problems.push_back("rotation rate " + Hex(d.rotationRate, 4) + " is reserved (word 217)");
        d.rotationRate = 0;
    } else if (d.rotationRate == 0xFFFF) {
        d.rotationRate = 0;
    }

    if ((w(255) & 0xFF) == 0xA5) {
        // The sum covers the signature and the checksum byte themselves, and at most 512 x 255 it
        // cannot overflow.
        unsigned sum = 0;
        for (std::size_t i = 0; i < kSectorBytes; ++i) sum += sector[i];
        d.checksum = (sum & 0xFF) == 0 ? IdentifyChecksum::kGood : IdentifyChecksum::kWrong;
        if (d.checksum == IdentifyChecksum::kWrong)
            problems.push_back("IDENTIFY checksum wrong (the 512 bytes sum to " + Hex(sum & 0xFF, 2) + ", not 00h)");
    }
    return d;
}

const char* SataSpeedName(unsigned generation) {
    switch (generation) {
    case 1:
        return "1.5 Gb/s";
    case 2:
        return "3.0 Gb/s";
    case 3:
        return "6.0 Gb/s";
    default:
        return "unknown";
    }
}

}  // namespace ata
