// 8-bit text of the ANSI code page to 16-bit text.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/ansi_text.h"

namespace {

TEST(AnsiText, ConvertsEachCharacter) {
    EXPECT_EQ(os::AnsiToWide("usb\\vid_6b2d&pid_7206"), L"usb\\vid_6b2d&pid_7206");
    EXPECT_EQ(os::AnsiToWide(""), L"");
    EXPECT_EQ(os::AnsiToWide(std::string_view("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// The system's conversion counts in int: a longer text would be cut to the low bits of its length
// (or read as ending at a NUL), so it is refused whole. Nothing of it is read.
TEST(AnsiText, TextLongerThanIntMaxIsRefused) {
    if constexpr (sizeof(std::size_t) > 4) {
        const char text[] = "abc";
        for (const std::uint64_t length : {std::uint64_t{INT_MAX} + 1, (std::uint64_t{1} << 32) + 3}) {
            SCOPED_TRACE(length);
            EXPECT_EQ(os::AnsiToWide(std::string_view(text, static_cast<std::size_t>(length))), L"");
        }
    }
}

}  // namespace
