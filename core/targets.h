#pragma once
// The target formats the slash switches select, one row each: a new target
// is a new row here (and its packer on the host).

#include <array>
#include <cstddef>
#include <iterator>

namespace kolbex {

struct TargetFormat {
  char letter;        // its slash switch, and the title of its report column
  const char* shown;  // what the usage screen says the switch specifies
  const char* ext;    // of its archives; four blanks: .COM or .EXE, as the packer made it
  const char* archiver;
  const char* packPrefix;  // before "NAME *.*"; nullptr: the self-extractor's own steps
  int listOrder;           // in the target list: the report's columns, set-up's NewExt
  int packOrder;           // in the repacking
};

// In the order of the usage screen. The target list puts X before H; the
// repacking packs H before X.
inline constexpr TargetFormat kTargetFormats[] = {
    // letter, shown, ext, archiver, pack prefix, list, pack
    {'A', "ARCA", ".ARC", "ARCA", "arca ", 2, 2},
    {'P', "PKARC ", ".ARC", "PKARC", "pkarc m ", 1, 1},
    {'C', "ARC", ".ARC", "ARC", "arc -m ", 3, 3},
    {'K', "PAK", ".PAK", "PAK", "pak m ", 4, 4},
    {'Z', "ZIP", ".ZIP", "PKZIP", "pkzip -m -ex ", 5, 5},
    {'O', "ZOO", ".ZOO", "ZOO", "zoo m ", 6, 6},
    {'H', "LHARC", ".LZH", "LHARC", "lharc m /m ", 8, 7},
    {'X', "LHARC self extracting Archives", "    ", "LHARC", nullptr, 7, 8},
};
inline constexpr size_t kTargetFormatCount = std::size(kTargetFormats);
// Made when no switch selects a target.
inline constexpr char kDefaultTarget = 'K';

using TargetOrder = std::array<const TargetFormat*, kTargetFormatCount>;
const TargetOrder& TargetsInListOrder();
const TargetOrder& TargetsInPackOrder();

// The row of a switch letter; nullptr for a letter that selects no target.
constexpr const TargetFormat* FindTarget(char letter) {
  for (const TargetFormat& t : kTargetFormats) {
    if (t.letter == letter) return &t;
  }
  return nullptr;
}

// Each order numbers the rows 1..n, each number once.
constexpr bool IsOrder(int TargetFormat::*order) {
  for (size_t place = 1; place <= kTargetFormatCount; ++place) {
    size_t rows = 0;
    for (const TargetFormat& t : kTargetFormats) rows += t.*order == static_cast<int>(place);
    if (rows != 1) return false;
  }
  return true;
}
// Each letter is one switch: no other target's, nor /R or /L.
constexpr bool LettersAreOwn() {
  for (const TargetFormat& t : kTargetFormats) {
    if (t.letter == 'R' || t.letter == 'L' || FindTarget(t.letter) != &t) return false;
  }
  return true;
}
static_assert(IsOrder(&TargetFormat::listOrder) && IsOrder(&TargetFormat::packOrder));
static_assert(LettersAreOwn());
static_assert(FindTarget(kDefaultTarget)->letter == kDefaultTarget);

// Its place in kTargetFormats, and so in RunState::TargetSwitch.
inline size_t TargetIndex(const TargetFormat& t) {
  return static_cast<size_t>(&t - kTargetFormats);
}
// The self-extractor wraps an LZH archive in two steps of its own, and its
// archiver is looked for only when it packs.
inline bool IsSelfExtractor(const TargetFormat& t) { return t.packPrefix == nullptr; }

}  // namespace kolbex
