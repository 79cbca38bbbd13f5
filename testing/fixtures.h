#pragma once
// Test data from outside the project's own code. The archives made by the
// DOS tools themselves are GPL-3.0 test data kept in tests/fixtures/dos
// (KOLBEX_FIXTURES, from the build; KOLBEX_FIXTURE_DIR in the environment
// overrides it). The third-party DOS programs that some DOS-side tests run
// (dos-tools/, lh254/) may not be kept in the repository and live outside
// it (KOLBEX_SHARED_FIXTURES; KOLBEX_SHARED_FIXTURE_DIR overrides it).
// Where a file is missing its tests skip and say why; with
// KOLBEX_REQUIRE_FIXTURES=1 (set by CI) they fail instead, so that a
// missing folder can never pass for a green run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kolbex::testing {

inline std::string DirFromEnvironment(const char* variable, const char* built) {
  const char* dir = std::getenv(variable);
  return dir != nullptr && *dir != '\0' ? dir : built;
}

#ifdef KOLBEX_FIXTURES
inline std::string FixtureDir() {
  return DirFromEnvironment("KOLBEX_FIXTURE_DIR", KOLBEX_FIXTURES);
}
#endif
#ifdef KOLBEX_SHARED_FIXTURES
inline std::string SharedFixtureDir() {
  return DirFromEnvironment("KOLBEX_SHARED_FIXTURE_DIR", KOLBEX_SHARED_FIXTURES);
}
#endif

inline bool FixturesRequired() {
  const char* required = std::getenv("KOLBEX_REQUIRE_FIXTURES");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace kolbex::testing

// In a test body: ends the test when the file `name` of the fixture folder
// `dir` is missing, failing with KOLBEX_REQUIRE_FIXTURES=1, else skipping
// with the reason and the variable that names the folder.
#define KOLBEX_NEED_FIXTURE_IN(dir, variable, what, name)                                     \
  do {                                                                                        \
    const std::filesystem::path fixture_ = (dir) + "/" + (name);                              \
    if (!std::filesystem::is_regular_file(fixture_)) {                                        \
      if (::kolbex::testing::FixturesRequired()) {                                            \
        FAIL() << "KOLBEX_REQUIRE_FIXTURES=1 but the " what " " << fixture_ << " is missing"; \
      }                                                                                       \
      GTEST_SKIP() << "the " what " " << fixture_                                             \
                   << " is missing (set " variable " to its folder)";                         \
    }                                                                                         \
  } while (0)

// The DOS-made archive or data file `name`.
#define KOLBEX_NEED_FIXTURE(name)                                               \
  KOLBEX_NEED_FIXTURE_IN(::kolbex::testing::FixtureDir(), "KOLBEX_FIXTURE_DIR", \
                         "DOS-made fixture", name)
// A third-party DOS program, `name` relative to the shared folder
// ("dos-tools/PKUNZIP.EXE").
#define KOLBEX_NEED_DOS_PROGRAM(name)                                                        \
  KOLBEX_NEED_FIXTURE_IN(::kolbex::testing::SharedFixtureDir(), "KOLBEX_SHARED_FIXTURE_DIR", \
                         "third-party DOS program", name)
