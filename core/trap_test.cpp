// The error trap by step: what each step's error leads to, and the line it
// prints, to the character.

#include "core/trap.h"

#include <gtest/gtest.h>

#include <string>

#include "dosapi/dos_errors.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;

// A whole row of the screen: the text, then blanks to the 80th column.
std::string Row(const char* text) { return text + std::string(80 - std::string(text).size(), ' '); }

TEST(Trap, EachStepsDecisionAndItsLine) {
  struct Case {
    Step step;
    int error;
    Flow flow;
    const char* row1;  // the screen's first two rows afterwards; each number
                       // printed with a blank before and after it
    const char* row2;
    const char* problem;  // for a script; "" when there is none
  };
  const Case cases[] = {
      {Step::Names, dos_error::kIllegalFunctionCall, Flow::Stop, "C:\\IN\\A.C not found",
       "Error 5 at line 100 ", "Error 5 at line 100 (C:\\IN\\A.C)"},
      {Step::Convert, dos_error::kFileNotFound, Flow::Stop, "Error 53 at line 120 ", "",
       "Error 53 at line 120 (C:\\IN\\A.C)"},
      {Step::Report, dos_error::kDiskFull, Flow::Stop, "Error 61 at line 200 ", "",
       "Error 61 at line 200 (C:\\IN\\A.C)"},
      {Step::SizeCheck, dos_error::kDivisionByZero, Flow::Stop, "Error 11 at line 310 ", "",
       "Error 11 at line 310 (C:\\IN\\A.C)"},
      {Step::Place, dos_error::kAccessDenied, Flow::Stop, "Error 75 at line 400 ", "",
       "Error 75 at line 400 (C:\\IN\\A.C)"},
      // The engine turns to the other extractors; nothing is said.
      {Step::OpenResult, dos_error::kFileNotFound, Flow::Fallback, "", "", ""},
      // Ignored: the routine returns as if it had finished.
      {Step::Quiet, dos_error::kAccessDenied, Flow::Returned, "", "", ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.run.s.FullName = "C:\\IN\\A.C";
    const int32_t code = StepNumber(c.step);
    EXPECT_EQ(Raise(h.run, c.error, c.step), c.flow) << code;
    EXPECT_EQ(h.console.RowText(1), Row(c.row1)) << code;
    EXPECT_EQ(h.console.RowText(2), Row(c.row2)) << code;
    EXPECT_EQ(h.log.problems,
              (std::string(c.problem).empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.problem}))
        << code;
    EXPECT_EQ(h.run.s.ErrorCount, 1) << code;
  }
}

TEST(Trap, EscBeforeAnyDecisionAborts) {
  for (Step step : {Step::Convert, Step::OpenResult, Step::Quiet}) {
    Harness h;
    h.keys.keys.push_back("\x1b");
    EXPECT_EQ(Raise(h.run, dos_error::kFileNotFound, step), Flow::Abort);
    EXPECT_EQ(h.run.s.ErrorCount, 0);  // an ESC is no error taken
    EXPECT_EQ(h.console.RowText(1), Row(""));
  }
}

}  // namespace
}  // namespace kolbex
