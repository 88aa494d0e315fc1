// The application manifests embedded in the built programs: resource 1 of type RT_MANIFEST,
// language neutral, exactly the text Windows is to read. The three dialog programs ask to run as
// an administrator (opening a physical drive needs it); bridgetool runs with its caller's rights.
// The end-to-end tests of the programs start them with CreateProcessW as they are, manifest and all.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

std::string ExpectedManifest(const std::string& level) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
           "    <security>\n"
           "      <requestedPrivileges>\n"
           "        <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\n"
           "      </requestedPrivileges>\n"
           "    </security>\n"
           "  </trustInfo>\n"
           "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
           "    <application>\n"
           "      <!-- Windows 7 -->\n"
           "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
           "      <!-- Windows 8 -->\n"
           "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
           "      <!-- Windows 8.1 -->\n"
           "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
           "      <!-- Windows 10 and 11 -->\n"
           "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
           "    </application>\n"
           "  </compatibility>\n"
           "</assembly>\n";
}

// The program's manifest resource, or nothing (with the test failed) when it has none.
std::string EmbeddedManifest(const std::string& target) {
    const std::wstring file = e2e::TargetFile(target).wstring();
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        ADD_FAILURE() << target << ": cannot be read, error " << GetLastError();
        return {};
    }
    std::string text;
    HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(1),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) {
        ADD_FAILURE() << target << ": no language-neutral manifest with id 1";
    } else {
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST(Manifest, TheDialogProgramsRequireAnAdministrator) {
    for (const char* program : {"Tessaro", "Flammo", "Rasura"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(EmbeddedManifest(program), ExpectedManifest("requireAdministrator"));
    }
}

TEST(Manifest, BridgetoolRunsAsItsCaller) {
    EXPECT_EQ(EmbeddedManifest("bridgetool"), ExpectedManifest("asInvoker"));
}

}  // namespace
