#pragma once
// The usage screen as a transcript shows it: the screen scrolled once, so
// two blank rows come first; trailing blanks are dropped.

namespace kolbex::testing {

inline constexpr const char* kUsageTranscript =
    "\n"
    "\n"
    "Kolbex V X.121 Useage:\n"
    "\n"
    "    Kolbex d:[\\path\\]filespec [/A] [/P] [/C] [/L] [/R] [/H] [/Z] SWITCHES\n"
    "\n"
    "    To Specify which Archiver to use to convert to:\n"
    "       /A specifies ARCA\n"
    "       /P specifies PKARC\n"
    "       /C specifies ARC\n"
    "       /K specifies PAK\n"
    "       /Z specifies ZIP\n"
    "       /O specifies ZOO\n"
    "       /H specifies LHARC\n"
    "       /X specifies LHARC self extracting Archives\n"
    "       /L specifies LUE\n"
    "       /R specifies that a summary report is produced in the file QARN.RPT.\n"
    "\n"
    "SWITCHES can Be NOKILL, NOBBS, USEPAK, USARC, USEZIP, USELHA, SAMEXT, BAKBBS\n"
    "\n"
    "       The Command line -MUST- be in the above order. The Drive, Filspec and /?\n"
    "       are required. SWITCHES are not required.\n"
    "\n"
    "       Please Consult Kolbex docs if you need further help.\n";

}  // namespace kolbex::testing
