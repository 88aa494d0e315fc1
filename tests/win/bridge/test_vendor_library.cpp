// A stand-in for the vendor library whose entry points do nothing but return a mark, so that a
// test can tell which library a slot was bound to. Which names it exports is the .def file's
// choice; group 5 has no functions of its own (it binds group 4's).
#include "bridge/vendor_api.h"

// Turns a signature "int(params)" into "(params)".
#define BR_TEST_PARAMS_int(...) (__VA_ARGS__)
#define BR_TEST_DEFINE(member, signature) \
    extern "C" int BR_CDECL member BR_TEST_PARAMS_##signature { return BRIDGE_TEST_LIBRARY_MARK; }
#define BR_TEST_GROUP_1(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_2(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_3(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_4(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_5(member, signature)
#define BR_TEST_GROUP_6(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_7(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_GROUP_8(member, signature) BR_TEST_DEFINE(member, signature)
#define BR_TEST_EXPORT(group, member, exportName, signature) BR_TEST_GROUP_##group(member, signature)

BRIDGE_API_SLOTS(BR_TEST_EXPORT)
