/*
 * Turns the calls of a DOS program into calls on the platform, with results in 16-bit parameters
 * and fixed-size string buffers. FINDFRST takes the whole result of a search at once, FINDNEXT
 * steps through that list, and the getters report the entry reached last, so a successful FINDFRST
 * must come before them. File names may end at a NUL, and what follows it is ignored.
 */
#include "dosapi/dos_services.h"

#include <algorithm>
#include <memory>

#include "dosapi/dos_rules.h"

namespace kolbex {

// Without a NUL, find gives npos and the whole text is returned.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

void DosServices::DOSVER(int16_t& major, int16_t& minor) {
  int ma = 0, mi = 0;
  platform_.Version(ma, mi);
  if (ma == 0) {  // DOS 1 reports major 0
    ma = 1;
    mi = 0;
  }
  major = static_cast<int16_t>(ma);
  minor = static_cast<int16_t>(mi);
}

void DosServices::GETDRIVE(std::string& drive) {
  char letter = platform_.CurrentDrive();
  if (letter == 0) letter = 'A';  // drive number 0
  if (drive.empty()) {
    drive.assign(1, letter);
  } else {
    drive[0] = letter;
  }
}

void DosServices::GETCDIR(std::string& buffer, int16_t& length) {
  constexpr size_t kSize = 64;
  if (buffer.size() < kSize) buffer.resize(kSize, ' ');
  // DOS writes at most 63 characters and the NUL into the 64-byte buffer.
  std::string dir = platform_.CurrentDir().substr(0, kSize - 1);
  buffer.replace(0, dir.size(), dir);
  buffer[dir.size()] = '\0';
  // The first NUL sets the length: WORK puts it at index 4, so the length is 4. The rest of the
  // buffer keeps its old content.
  size_t nul = buffer.find('\0');
  length = static_cast<int16_t>(std::min(nul, kSize - 1));
}

void DosServices::DISKFREE(const std::string& drive, uint32_t& sectorsPerCluster,
                           uint64_t& freeClusters, uint32_t& bytesPerSector) {
  // Only the low five bits of the character count: 'A' and 'a' are drive 1.
  int number = drive.empty() ? 0 : (static_cast<unsigned char>(drive[0]) & 31);
  char letter = number == 0 ? platform_.CurrentDrive() : static_cast<char>('A' + number - 1);
  DiskSpace space = platform_.FreeSpace(letter);
  sectorsPerCluster = space.sectorsPerCluster;
  freeClusters = space.freeClusters;
  bytesPerSector = space.bytesPerSector;
}

void DosServices::FINDFRST(const std::string& pattern, int16_t /*attribute*/, int16_t& result) {
  // A new search abandons the old one, found or not.
  snapshot_.clear();
  next_ = 0;
  if (pattern.empty()) {
    result = -1;
    return;
  }
  // Attribute 0 (the only one the program uses) is what the platform
  // returns anyway: regular files, read-only ones included.
  std::vector<DirEntry> found;
  int error = platform_.Find(UpToNul(pattern), found);
  if (error != 0) {
    result = static_cast<int16_t>(error);
    return;
  }
  if (found.empty()) {
    result = 18;
    return;
  }
  // The list is fixed from here on: files deleted or created between FINDNEXT calls do not disturb
  // the walk.
  snapshot_ = std::move(found);
  found_ = snapshot_[0];
  next_ = 1;
  result = 0;
}

void DosServices::FINDNEXT(int16_t& result) {
  if (next_ >= snapshot_.size()) {
    result = 18;
    return;
  }
  found_ = snapshot_[next_++];
  result = 0;
}

void DosServices::GETNAMEF(std::string& buffer, int16_t& length) const {
  // 12 is the longest 8.3 name, 8 + 1 + 3. A shorter buffer is left untouched. The name is neither
  // padded nor ended by a NUL, so the caller must use the length.
  if (buffer.size() < 12) {
    length = -1;
    return;
  }
  std::string name = found_.name.substr(0, 12);
  buffer.replace(0, name.size(), name);
  length = static_cast<int16_t>(name.size());
}

void DosServices::GETSIZEF(int16_t& low, int16_t& high) const {
  // The casts keep the bits, not the sign: 70000 gives low 4464 and high 1, while 40000 gives low
  // -25536, which the caller must read as unsigned.
  low = static_cast<int16_t>(static_cast<uint16_t>(found_.size & 0xFFFF));
  high = static_cast<int16_t>(static_cast<uint16_t>(found_.size >> 16));
}

void DosServices::GETDATEF(int16_t& month, int16_t& day, int16_t& year) const {
  DosStamp s = UnpackDosWords(found_.date, found_.time);
  month = static_cast<int16_t>(s.month);
  day = static_cast<int16_t>(s.day);
  year = static_cast<int16_t>(s.year);
}

void DosServices::GETTIMEF(int16_t& hour, int16_t& minute, int16_t& second) const {
  DosStamp s = UnpackDosWords(found_.date, found_.time);
  hour = static_cast<int16_t>(s.hour);
  minute = static_cast<int16_t>(s.minute);
  second = static_cast<int16_t>(s.second);
}

void DosServices::GETATTRF(int16_t& attribute) const { attribute = found_.attr; }

void DosServices::FEXISTS(const std::string& name, int16_t& found) {
  std::unique_ptr<DosFile> file;
  // Existence means that the file opens for input, so a directory or an unreadable file counts as
  // absent.
  if (platform_.Open(UpToNul(name), OpenMode::Input, file) == 0 && file) {
    file->Close();
    found = -1;
  } else {
    found = 0;
  }
}

void DosServices::SETSTAMP(const std::string& name, int16_t& month, int16_t day, int16_t year,
                           int16_t hour, int16_t minute, int16_t second) {
  // Two-digit years 80-99 land on 1980-1999.
  int yearValue = year >= 1980 ? year - 1980 : year - 80;
  // Not masked: out-of-range fields spill into their neighbours.
  uint16_t date = static_cast<uint16_t>(yearValue * 512 + month * 32 + day);
  uint16_t time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  // month doubles as the error result, so it may be overwritten only after the date word has been
  // built from it.
  if (platform_.SetStamp(UpToNul(name), date, time) != 0) month = -1;
}

}  // namespace kolbex
