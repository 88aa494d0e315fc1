// A file the store wrote, read by a decoder that shares no code with it: Python's UTF-16LE codec
// in the native build; in the Windows build the test leaves the file for the build's host to
// decode with iconv (see CMakeLists.txt).
#include "ini_test_support.h"

#include <cstdlib>

namespace {

using namespace initest;

// What the calls in WriteSample put into the file, as UTF-8.
const std::string kExpected =
    " [SECT]\r\n Empty\t\r\n Product\tCaf\xC3\xA9 \xF0\x9F\x98\x80\r\n# note\n VID\t6b2d\r\n";

void WriteSample(const std::wstring& file) {
    ASSERT_TRUE(CIniFile::CreateEmpty(file));
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"6b2d", L"SECT", file));
    ASSERT_TRUE(CIniFile::WriteValue(L"Product", L"Caf\u00E9 \U0001F600", L"SECT", file));
    ASSERT_TRUE(CIniFile::WriteValue(L"Empty", L"", L"SECT", file));
    ASSERT_TRUE(CIniFile::ReplaceKeyComments(L"# note", L"VID", L"SECT", file));
}

TEST_F(IniFileTest, IndependentDecoderReadsTheWrittenLines) {
#ifndef INIFILE_TEST_PYTHON
    // The Windows build: the file and the text expected of it go to the folder the host names.
    const char* exchange = std::getenv("INIFILE_TEST_EXPORT");
    if (exchange == nullptr || *exchange == '\0') {
        GTEST_SKIP() << "no decoder in this build and no INIFILE_TEST_EXPORT folder to hand to one";
    }
    const std::filesystem::path folder = exchange;
    std::filesystem::create_directories(folder);
    WriteSample(FromPath(folder / "written.ini"));
    WriteBytes(folder / "expected.txt", Bytes(kExpected.begin(), kExpected.end()));
#else
    const std::wstring file = Name(L"settings.ini");
    WriteSample(file);

    // Strict decoding: a stray byte, an odd length or a broken surrogate pair makes it fail.
    const std::filesystem::path script = Path(L"decode.py");
    const std::filesystem::path output = Path(L"decoded.txt");
    {
        std::ofstream py(script);
        py << "import sys\n"
              "data = open(sys.argv[1], 'rb').read()\n"
              "text = data.decode('utf-16-le', errors='strict')\n"
              "open(sys.argv[2], 'wb').write(text.encode('utf-8'))\n";
    }
    const std::string command = std::string("\"") + INIFILE_TEST_PYTHON + "\" \"" + script.string() +
                                "\" \"" + Path(L"settings.ini").string() + "\" \"" +
                                output.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const Bytes decoded = ReadBytes(output);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), kExpected);
#endif
}

}  // namespace
