#pragma once
// COMMAND.COM, the interpreter of the bundle: one of the names the bundled
// program answers to (bundle/main_posix.cpp).

namespace kolbex::bundle {

// Runs "COMMAND /C line"; the exit status of what the line ran.
int CommandComMain(int argc, char** argv);

}  // namespace kolbex::bundle
