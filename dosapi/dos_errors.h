#pragma once
// The error numbers of DOS and of its BASIC run time, as the operations of
// the machine and of the program logic return them. The trap prints them as
// they are ("Error 53 at line 120"), so each keeps its DOS number.

namespace kolbex::dos_error {

inline constexpr int kIllegalFunctionCall = 5;  // also a command that cannot be run
inline constexpr int kOutOfMemory = 7;          // no memory to start the interpreter
inline constexpr int kDivisionByZero = 11;
inline constexpr int kBadFileNumber = 52;  // no such channel, or none open under it
inline constexpr int kFileNotFound = 53;   // also: nothing matched a deletion
inline constexpr int kBadFileMode = 54;    // a channel used against its direction
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kPermissionDenied = 70;  // a sharing conflict, a lock held by another
inline constexpr int kAccessDenied = 75;      // path/file access error: read-only, refused
inline constexpr int kPathNotFound = 76;

}  // namespace kolbex::dos_error
