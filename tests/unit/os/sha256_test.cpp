// SHA-256 of files against the published test vectors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/sha256.h"

namespace {

namespace fs = std::filesystem;

TEST(Sha256OfFile, MatchesThePublishedVectors) {
    struct Case {
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one read of the file.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const fs::path file = fs::temp_directory_path() / "bs-sha256-test.bin";
    for (const Case& c : cases) {
        // The length names the case, since printing the content would put a million characters
        // into a failure message.
        SCOPED_TRACE(c.content.size());
        {
            // The inner scope closes the stream, so all bytes are in the file before it is hashed.
            // Truncating drops the previous case's content.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        EXPECT_EQ(os::Sha256OfFile(file.wstring()), std::string(c.digest));
    }
    fs::remove(file);
}

// A missing file must give no digest at all, which keeps it distinct from an empty file, whose
// digest is the first vector above.
TEST(Sha256OfFile, NothingForAFileThatCannotBeRead) {
    EXPECT_FALSE(os::Sha256OfFile((fs::temp_directory_path() / "bs-no-such-file.bin").wstring()));
}

}  // namespace
