/*
 * Turns macros given by the build into constants that other test files link against, with a
 * fallback for the two macros a build may leave undefined; without the others it does not compile.
 */
#include "test_paths.h"

#ifndef TAVISK_ROBOCOPY_STAND_IN
#define TAVISK_ROBOCOPY_STAND_IN ""
#endif
#ifndef TAVISK_VERSION_STAND_IN
#define TAVISK_VERSION_STAND_IN ""
#endif

namespace tavisk::test::paths {

const char* const child_helper = TAVISK_CHILD_HELPER;
const char* const source_dir = TAVISK_TEST_SOURCE_DIR;
const char* const fixture_site = TAVISK_FIXTURE_SITE;
const char* const fixture_cache = TAVISK_FIXTURE_CACHE;
const char* const robocopy_stand_in = TAVISK_ROBOCOPY_STAND_IN;
const char* const version_stand_in = TAVISK_VERSION_STAND_IN;
const char* const test_deno_dir = TAVISK_TEST_DENO_DIR;

}  // namespace tavisk::test::paths
