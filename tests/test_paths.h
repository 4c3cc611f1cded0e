#pragma once

// Where the build put what the tests start and read. Only tests/test_paths.cpp is compiled with
// the build's folders on its command line, so that every other test file compiles alike in any
// clone and a compiler cache can share its object between clones.
namespace tavisk::test::paths {

// The scripted stand-in for an outside tool (tests/helpers/child_helper.cpp).
extern const char* const child_helper;
// The tests' own source folder (tests/), for the fixtures' scripts.
extern const char* const source_dir;
// The fixture media site's script, and where it keeps the media it generates between runs.
extern const char* const fixture_site;
extern const char* const fixture_cache;
// robocopy for the Windows install script's tests; empty elsewhere.
extern const char* const robocopy_stand_in;
// The stand-in that answers the version appended to a copy of it, for the Windows update tests;
// empty elsewhere.
extern const char* const version_stand_in;
// The folder scripts/fetch-test-deno fills with the real Deno (linux-x64/deno,
// win32-x64/deno.exe); empty in a build configured without it, whose tests of the real Deno
// are skipped.
extern const char* const test_deno_dir;

}  // namespace tavisk::test::paths
