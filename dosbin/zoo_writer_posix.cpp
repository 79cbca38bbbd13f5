#include "dosbin/zoo_writer_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "dosapi/dos_rules.h"
#include "dosapi/scratch_posix.h"

namespace kolbex {

namespace {

constexpr uint32_t kZooTag = 0xFDC4A7DC;
// Data offsets are computed from these sizes before the bytes exist, so a field added to the
// header or to EntryBytes must change them too.
constexpr size_t kHeaderSize = 42;
constexpr size_t kEntryFixed = 56;
constexpr size_t kVarPart = 10;  // no long name, no directory name
constexpr char kLeader[] = {'@', ')', '#', '(', '\0'};

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kMaxWidth = 13;

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Set16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

class BitWriter {
 public:
  void Put(unsigned code, unsigned width) {
    acc_ |= static_cast<uint32_t>(code) << used_;
    used_ += width;
    while (used_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  std::string Finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    used_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  uint32_t acc_ = 0;
  unsigned used_ = 0;
};

// Entry i is the CRC of the single byte i, so a byte costs one lookup instead of eight shifts;
// entry 1 is 0xC0C1.
const std::array<uint16_t, 256>& ArcCrcTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

// One type-2 directory entry, var part included; entry CRC filled in.
std::string EntryBytes(uint8_t method, uint32_t next, uint32_t offset, uint16_t date, uint16_t time,
                       uint16_t fileCrc, uint32_t origSize, uint32_t sizeNow, std::string_view name,
                       bool isNull) {
  // next and offset count from the start of the archive. isNull gives the end mark: 56 bytes,
  // without the var part and with zero version and time zone.
  std::string e;
  Put32(e, kZooTag);
  e.push_back(2);  // entry type
  e.push_back(static_cast<char>(method));
  Put32(e, next);
  Put32(e, offset);
  Put16(e, date);
  Put16(e, time);
  Put16(e, fileCrc);
  Put32(e, origSize);
  Put32(e, sizeNow);
  e.push_back(isNull ? 0 : 1);  // version needed to extract: 1.0
  e.push_back(0);
  e.push_back(0);  // deleted
  e.push_back(0);  // struc
  Put32(e, 0);     // comment offset
  Put16(e, 0);     // comment length
  std::string field(13, '\0');
  for (size_t i = 0; i < name.size() && i < 12; ++i) {
    char c = name[i];
    field[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  e += field;
  Put16(e, isNull ? 0 : kVarPart);
  e.push_back(isNull ? 0 : 127);  // time zone unknown, as the MS-DOS Zoo writes
  Put16(e, 0);                    // entry CRC, filled below
  // Var part: no long name, no directory, system id 0, no attributes,
  // version flag 0 (unar shows a non-zero flag as ";N" in the name).
  if (!isNull) e.append(kVarPart, '\0');
  // Computed while its own two bytes are still zero, and over the var part too, so nothing in e
  // may change after this.
  Set16(e, 54, Crc16Arc(e));
  return e;
}

std::string FoldLower(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

uint16_t Crc16Arc(std::string_view data) {
  const auto& t = ArcCrcTable();
  uint16_t crc = 0;
  for (unsigned char b : data) crc = static_cast<uint16_t>((crc >> 8) ^ t[(crc ^ b) & 0xFF]);
  return crc;
}

std::string ZooLzwCompress(std::string_view input) {
  // String table: code of (prefix code, byte), 0 = absent (real codes start
  // at 258). 8192 x 256 slots keeps the lookup a single index.
  std::vector<uint16_t> table(static_cast<size_t>(kMaxCodes) * 256, 0);
  BitWriter bits;
  unsigned width = 9, limit = 512, next = kFirstFree;
  bits.Put(kClear, width);
  if (input.empty()) {
    bits.Put(kEnd, width);
    return bits.Finish();
  }
  unsigned w = static_cast<unsigned char>(input[0]);
  for (size_t i = 1; i < input.size(); ++i) {
    unsigned c = static_cast<unsigned char>(input[i]);
    size_t slot = static_cast<size_t>(w) * 256 + c;
    if (table[slot] != 0) {
      w = table[slot];
      continue;
    }
    if (next < kMaxCodes) table[slot] = static_cast<uint16_t>(next);
    ++next;
    bits.Put(w, width);
    w = c;
    if (next > limit) {
      if (width < kMaxWidth) {
        ++width;
        limit *= 2;
      } else {
        bits.Put(kClear, width);
        std::fill(table.begin(), table.end(), 0);
        width = 9;
        limit = 512;
        next = kFirstFree;
      }
    }
  }
  bits.Put(w, width);
  bits.Put(kEnd, width);
  return bits.Finish();
}

// Takes names and sizes as given: WriteZooArchive checks both beforehand, because the offsets here
// are cast to 32 bits.
std::string BuildZooArchive(const std::vector<ZooMember>& members) {
  std::string out;
  std::string text = "ZOO 2.10 Archive.\x1A";
  text.resize(20, '\0');
  out += text;
  Put32(out, kZooTag);
  Put32(out, static_cast<uint32_t>(kHeaderSize));
  // The start offset negated, so that the two fields add up to zero: 42 and 0xFFFFFFD6.
  Put32(out, static_cast<uint32_t>(-static_cast<int32_t>(kHeaderSize)));
  out.push_back(2);  // major version needed to manipulate
  out.push_back(0);
  out.push_back(1);  // header type
  Put32(out, 0);     // archive comment offset
  Put16(out, 0);     // archive comment length
  out.push_back(3);  // generation limit, generations off

  for (const ZooMember& m : members) {
    std::string packed = ZooLzwCompress(m.data);
    uint8_t method = 1;
    // As Zoo does: a member that did not shrink is stored instead.
    if (packed.size() >= m.data.size()) {
      method = 0;
      packed = m.data;
    }
    // For the first member 42 + 56 + 10 + 5 = 113; with 4 stored bytes the next entry is at 117.
    uint32_t offset = static_cast<uint32_t>(out.size() + kEntryFixed + kVarPart + sizeof kLeader);
    uint32_t next = offset + static_cast<uint32_t>(packed.size());
    out += EntryBytes(method, next, offset, m.dosDate, m.dosTime, Crc16Arc(m.data),
                      static_cast<uint32_t>(m.data.size()), static_cast<uint32_t>(packed.size()),
                      m.name, false);
    out.append(kLeader, sizeof kLeader);
    out += packed;
  }
  out += EntryBytes(0, 0, 0, 0, 0, 0, 0, 0, "", true);
  return out;
}

bool WriteZooArchive(const std::string& hostPath, const std::vector<ZooMember>& members,
                     std::string& error) {
  std::set<std::string> seen;
  uint64_t total = kHeaderSize + kEntryFixed;
  for (const ZooMember& m : members) {
    if (!IsValidDosName(m.name)) {
      error = "not a DOS 8.3 name: " + m.name;
      return false;
    }
    if (!seen.insert(FoldLower(m.name)).second) {
      error = "duplicate member name: " + m.name;
      return false;
    }
    // Stored size is at most the original size (fall-back to method 0).
    total += kEntryFixed + kVarPart + sizeof kLeader + m.data.size();
  }
  if (total > 0xFFFFFFFFull) {
    error = "archive too large for Zoo's 32-bit offsets";
    return false;
  }
  return WriteFileAtomically(hostPath, BuildZooArchive(members), error);
}

bool WriteFileAtomically(const std::string& hostPath, std::string_view bytes, std::string& error) {
  size_t slash = hostPath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
  if (dir.empty()) dir = "/";
  // A scratch directory beside the target: invisible to the 8.3 view while
  // the archive is written, and known to a later run if this one is killed.
  const std::string scratch = MakeScratchDir(dir, "write");
  if (scratch.empty()) {
    error = "cannot create a temporary file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string tmp =
      scratch + "/" + hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create a temporary file in " + dir + ": " + std::strerror(errno);
    RemoveScratchTree(scratch);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + hostPath + ": " + std::strerror(errno);
      close(fd);
      RemoveScratchTree(scratch);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Made 0600; give it the mode an ordinary new file gets.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + hostPath + ": " + std::strerror(errno);
    RemoveScratchTree(scratch);
    return false;
  }
  if (rename(tmp.c_str(), hostPath.c_str()) != 0) {
    error = "cannot rename into " + hostPath + ": " + std::strerror(errno);
    RemoveScratchTree(scratch);
    return false;
  }
  RemoveScratchTree(scratch);
  return true;
}

}  // namespace kolbex
