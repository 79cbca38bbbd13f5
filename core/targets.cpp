/*
 * Sorts pointers to the rows of kTargetFormats by one of their two order numbers; each order is
 * built on first use and then shared.
 */
#include "core/targets.h"

#include <algorithm>

namespace kolbex {

namespace {

TargetOrder SortedBy(int TargetFormat::*order) {
  TargetOrder rows{};
  for (size_t i = 0; i < kTargetFormatCount; ++i) rows[i] = &kTargetFormats[i];
  // Ties cannot occur: targets.h asserts that each order uses every number once.
  std::sort(rows.begin(), rows.end(), [order](const TargetFormat* a, const TargetFormat* b) {
    return a->*order < b->*order;
  });
  return rows;
}

}  // namespace

const TargetOrder& TargetsInListOrder() {
  static const TargetOrder rows = SortedBy(&TargetFormat::listOrder);
  return rows;
}

const TargetOrder& TargetsInPackOrder() {
  static const TargetOrder rows = SortedBy(&TargetFormat::packOrder);
  return rows;
}

}  // namespace kolbex
