#pragma once
// The single error trap every layer raises through: one decision by step,
// then the outcome that decision leads to.

#include "core/run.h"
#include "core/steps.h"

namespace kolbex {

// Decides by step what an error leads to.
TrapAction ErrorTrap(Run& run, int error, Step step);
// What an error leads to once the trap has decided. Fallback is handed up
// as Flow::Fallback: the engine, where a new archive could not be opened,
// turns to the other extractors itself.
Flow AfterTrap(TrapAction action);
Flow Raise(Run& run, int error, Step step);

}  // namespace kolbex
