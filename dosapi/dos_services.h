#pragma once
// The DOS services layer: each operation writes its results into the
// caller's variables, as the DOS originals did. Built on a DosPlatform so the
// same rules hold on the host and in the simulated machine.

#include <cstdint>
#include <string>
#include <vector>

#include "dosapi/dos_platform.h"

namespace kolbex {

class DosServices {
 public:
  explicit DosServices(DosPlatform& platform) : platform_(platform) {}

  void DOSVER(int16_t& major, int16_t& minor);
  void GETDRIVE(std::string& drive);
  void GETCDIR(std::string& buffer, int16_t& length);
  void DISKFREE(const std::string& drive, uint32_t& sectorsPerCluster, uint64_t& freeClusters,
                uint32_t& bytesPerSector);
  // pattern: NUL-ended; the text up to the NUL is the pattern.
  void FINDFRST(const std::string& pattern, int16_t attribute, int16_t& result);
  void FINDNEXT(int16_t& result);
  void GETNAMEF(std::string& buffer, int16_t& length) const;
  void GETSIZEF(int16_t& low, int16_t& high) const;
  // The whole size of the file found, for files of 2 GB and more, whose
  // size the two words cannot hold.
  uint64_t GETSIZE() const { return found_.size; }
  void GETDATEF(int16_t& month, int16_t& day, int16_t& year) const;
  void GETTIMEF(int16_t& hour, int16_t& minute, int16_t& second) const;
  void GETATTRF(int16_t& attribute) const;
  void FEXISTS(const std::string& name, int16_t& found);
  void SETSTAMP(const std::string& name, int16_t& month, int16_t day, int16_t year, int16_t hour,
                int16_t minute, int16_t second);

  DosPlatform& platform() { return platform_; }

 private:
  DosPlatform& platform_;
  // The search record: a snapshot taken by FINDFRST, walked by FINDNEXT.
  std::vector<DirEntry> snapshot_;
  size_t next_ = 0;
  DirEntry found_;  // the file of the last successful FINDFRST/FINDNEXT
};

// The NUL that ends every name and pattern handed to the services.
inline const std::string kNul(1, '\0');

// Text up to the first NUL.
std::string UpToNul(const std::string& text);

}  // namespace kolbex
