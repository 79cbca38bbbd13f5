#pragma once
// The archives made by the DOS tools themselves live outside the repository
// (KOLBEX_FIXTURES, from the build; KOLBEX_FIXTURE_DIR in the environment
// overrides it). Where the folder is missing their tests skip and say why;
// with KOLBEX_REQUIRE_FIXTURES=1 (set by CI) they fail instead, so that a
// missing folder can never pass for a green run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kolbex::testing {

inline std::string FixtureDir() {
  const char* dir = std::getenv("KOLBEX_FIXTURE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : KOLBEX_FIXTURES;
}

inline bool FixturesRequired() {
  const char* required = std::getenv("KOLBEX_REQUIRE_FIXTURES");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace kolbex::testing

// In a test body: ends the test when the fixture file `name` is missing,
// failing with KOLBEX_REQUIRE_FIXTURES=1, else skipping with the reason.
#define KOLBEX_NEED_FIXTURE(name)                                                          \
  do {                                                                                     \
    const std::filesystem::path fixture_ = ::kolbex::testing::FixtureDir() + "/" + (name); \
    if (!std::filesystem::is_regular_file(fixture_)) {                                     \
      if (::kolbex::testing::FixturesRequired()) {                                         \
        FAIL() << "KOLBEX_REQUIRE_FIXTURES=1 but the DOS-made fixture " << fixture_        \
               << " is missing";                                                           \
      }                                                                                    \
      GTEST_SKIP() << "the DOS-made fixture " << fixture_                                  \
                   << " is missing (set KOLBEX_FIXTURE_DIR to its folder)";                \
    }                                                                                      \
  } while (0)
