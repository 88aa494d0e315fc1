# Shared compile settings. bs_project_target() marks a target as our own code: warnings on and
# treated as errors. Third-party code (GoogleTest) is built without it.

option(BS_BUILD_TESTS "Build the test programs" ON)
# Off in the release build: a station's programs must never test an emulated disk in place of the
# real one, whatever BRIDGE_EMULATOR says.
option(BS_EMULATED_PORT "Let BRIDGE_EMULATOR point the programs' physical-drive port at emulated enclosures" ON)
option(BS_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# A native program that runs in the system test's Linux guest, which holds no shared libraries.
option(BS_STATIC "Link native programs statically" OFF)
option(BS_SANITIZE_THREAD "Build with ThreadSanitizer (not together with BS_SANITIZE)" OFF)

if(WIN32)
  # Static runtime: the programs and DLLs copy to a station without MinGW's runtime DLLs.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(BS_STATIC AND NOT WIN32)
  if(BS_SANITIZE)
    message(FATAL_ERROR "BS_STATIC and BS_SANITIZE do not go together: the sanitizers cannot link statically")
  endif()
  add_link_options(-static)
endif()

if(BS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BS_SANITIZE_THREAD)
  if(BS_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

function(bs_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Werror)
endfunction()

# Runs a test program: natively, or under Wine through the emulator wrapper for the MinGW build.
function(bs_add_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
endfunction()
