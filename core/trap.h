#pragma once
// The single error trap every layer raises through: one decision by step
// code, then the outcome that decision leads to.

#include <cstdint>

#include "core/run.h"

namespace kolbex {

// Decides by step code what an error leads to.
TrapAction ErrorTrap(Run& run, int error, int32_t stepCode);
// What an error leads to once the trap has decided. Fallback goes through
// run.fallback; a run without one ends.
Flow AfterTrap(Run& run, TrapAction action);
Flow Raise(Run& run, int error, int32_t stepCode);

}  // namespace kolbex
