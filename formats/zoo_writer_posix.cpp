#include "formats/zoo_writer_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>

#include "dosapi/dos_rules.h"
#include "formats/archive_file.h"
#include "formats/bytes.h"
#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex {

namespace {

constexpr uint32_t kZooTag = 0xFDC4A7DC;
constexpr size_t kHeaderSize = 42;
constexpr size_t kEntryFixed = 56;
constexpr size_t kVarPart = 10;  // no long name, no directory name
constexpr char kLeader[] = {'@', ')', '#', '(', '\0'};

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kMaxWidth = 13;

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
  size_t Size() const { return out_.size(); }
  // The whole bytes so far; the bits of a partial byte stay.
  std::string Take() {
    std::string bytes = std::move(out_);
    out_.clear();
    return bytes;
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

// One type-2 directory entry, var part included; entry CRC filled in.
std::string EntryBytes(uint8_t method, uint32_t next, uint32_t offset, uint16_t date, uint16_t time,
                       uint16_t fileCrc, uint32_t origSize, uint32_t sizeNow, std::string_view name,
                       bool isNull, std::string_view directory = {}) {
  std::string e;
  PutLe32(e, kZooTag);
  e.push_back(2);  // entry type
  e.push_back(static_cast<char>(method));
  PutLe32(e, next);
  PutLe32(e, offset);
  PutLe16(e, date);
  PutLe16(e, time);
  PutLe16(e, fileCrc);
  PutLe32(e, origSize);
  PutLe32(e, sizeNow);
  e.push_back(isNull ? 0 : 1);  // version needed to extract: 1.0
  e.push_back(0);
  e.push_back(0);  // deleted
  e.push_back(0);  // struc
  PutLe32(e, 0);   // comment offset
  PutLe16(e, 0);   // comment length
  std::string field(13, '\0');
  for (size_t i = 0; i < name.size() && i < 12; ++i) {
    char c = name[i];
    field[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  e += field;
  const size_t dirField = directory.empty() ? 0 : directory.size() + 1;
  PutLe16(e, isNull ? 0 : static_cast<uint16_t>(kVarPart + dirField));
  e.push_back(isNull ? 0 : 127);  // time zone unknown, as the MS-DOS Zoo writes
  PutLe16(e, 0);                  // entry CRC, filled below
  // Var part: no long name, the directory ('/' between names, as Zoo
  // stores it, folded like the name), system id 0, no attributes,
  // version flag 0 (unar shows a non-zero flag as ";N" in the name).
  if (!isNull) {
    e.push_back(0);
    e.push_back(static_cast<char>(dirField));
    for (char c : directory) {
      e.push_back(c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (dirField != 0) e.push_back('\0');
    e.append(kVarPart - 2, '\0');
  }
  Set16(e, 54, Crc16Arc(e));
  return e;
}

std::string FoldLower(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// LZW as Zoo codes it, fed in pieces: 9- to 13-bit codes, a clear code
// when the table is full.
class ZooLzwEncoder {
 public:
  explicit ZooLzwEncoder(std::function<void(const std::string&)> sink)
      : sink_(std::move(sink)),
        // String table: code of (prefix code, byte), 0 = absent (real codes
        // start at 258). 8192 x 256 slots keeps the lookup a single index.
        table_(static_cast<size_t>(kMaxCodes) * 256, 0) {
    bits_.Put(kClear, width_);
  }
  void Write(std::string_view input) {
    for (unsigned char c : input) {
      if (!started_) {
        w_ = c;
        started_ = true;
        continue;
      }
      size_t slot = static_cast<size_t>(w_) * 256 + c;
      if (table_[slot] != 0) {
        w_ = table_[slot];
        continue;
      }
      if (next_ < kMaxCodes) {
        table_[slot] = static_cast<uint16_t>(next_);
        used_.push_back(static_cast<uint32_t>(slot));
      }
      ++next_;
      bits_.Put(w_, width_);
      w_ = c;
      if (next_ > limit_) {
        if (width_ < kMaxWidth) {
          ++width_;
          limit_ *= 2;
        } else {
          bits_.Put(kClear, width_);
          // Only the slots in use: clearing all 4 MB at every reset made
          // incompressible data crawl.
          for (uint32_t u : used_) table_[u] = 0;
          used_.clear();
          width_ = 9;
          limit_ = 512;
          next_ = kFirstFree;
        }
      }
      if (bits_.Size() >= (1 << 16)) sink_(bits_.Take());
    }
  }
  void Finish() {
    if (started_) bits_.Put(w_, width_);
    bits_.Put(kEnd, width_);
    sink_(bits_.Finish());
  }

 private:
  std::function<void(const std::string&)> sink_;
  std::vector<uint16_t> table_;
  std::vector<uint32_t> used_;  // the slots set since the last reset
  BitWriter bits_;
  unsigned width_ = 9, limit_ = 512, next_ = kFirstFree;
  unsigned w_ = 0;
  bool started_ = false;
};

// DOS names have one case: two that differ only in it are one file.
template <typename Member>
bool CheckMemberNames(const std::vector<Member>& members, std::string& error) {
  std::set<std::string> seen;
  for (const Member& m : members) {
    if (!IsValidDosName(m.name)) {
      error = "not a DOS 8.3 name: " + m.name;
      return false;
    }
    std::string directory;
    if constexpr (requires { m.directory; }) directory = m.directory;
    if (directory.size() > 254) {
      error = "directory name too long: " + directory;
      return false;
    }
    if (!seen.insert(FoldLower(directory + "/" + m.name)).second) {
      error = "duplicate member name: " + m.name;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ZooLzwCompress(std::string_view input) {
  std::string out;
  ZooLzwEncoder encoder([&out](const std::string& bytes) { out += bytes; });
  encoder.Write(input);
  encoder.Finish();
  return out;
}

std::string BuildZooArchive(const std::vector<ZooMember>& members) {
  std::string out;
  std::string text = "ZOO 2.10 Archive.\x1A";
  text.resize(20, '\0');
  out += text;
  PutLe32(out, kZooTag);
  PutLe32(out, static_cast<uint32_t>(kHeaderSize));
  PutLe32(out, static_cast<uint32_t>(-static_cast<int32_t>(kHeaderSize)));
  out.push_back(2);  // major version needed to manipulate
  out.push_back(0);
  out.push_back(1);  // header type
  PutLe32(out, 0);   // archive comment offset
  PutLe16(out, 0);   // archive comment length
  out.push_back(3);  // generation limit, generations off

  for (const ZooMember& m : members) {
    std::string packed = ZooLzwCompress(m.data);
    uint8_t method = 1;
    // As Zoo does: a member that did not shrink is stored instead.
    if (packed.size() >= m.data.size()) {
      method = 0;
      packed = m.data;
    }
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
  if (!CheckMemberNames(members, error)) return false;
  uint64_t total = kHeaderSize + kEntryFixed;
  for (const ZooMember& m : members) {
    // Stored size is at most the original size (fall-back to method 0).
    total += kEntryFixed + kVarPart + sizeof kLeader + m.data.size();
  }
  if (total > 0xFFFFFFFFull) {
    error = "archive too large for Zoo's 32-bit offsets";
    return false;
  }
  return host::WriteFileAtomically(hostPath, BuildZooArchive(members), error);
}

bool WriteZooArchiveFiles(const std::string& outPath, const std::vector<ZooSource>& members,
                          std::string& error, std::string_view comment) {
  if (comment.size() > 0xFFFF) comment = comment.substr(0, 0xFFFF);
  if (!CheckMemberNames(members, error)) return false;
  std::fstream out(outPath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create " + outPath;
    return false;
  }
  std::string header;
  {
    std::string text = "ZOO 2.10 Archive.\x1A";
    text.resize(20, '\0');
    header = text;
    PutLe32(header, kZooTag);
    PutLe32(header, static_cast<uint32_t>(kHeaderSize));
    PutLe32(header, static_cast<uint32_t>(-static_cast<int32_t>(kHeaderSize)));
    header.push_back(2);
    header.push_back(0);
    header.push_back(1);
    PutLe32(header, 0);
    PutLe16(header, 0);
    header.push_back(3);
  }
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  uint64_t at = header.size();
  std::vector<char> chunk(1 << 16);
  const uint64_t kLimit = 0xFFFFFFFFull;
  for (const ZooSource& m : members) {
    const size_t dirField = m.directory.empty() ? 0 : m.directory.size() + 1;
    const uint64_t offset = at + kEntryFixed + kVarPart + dirField + sizeof kLeader;
    std::ifstream in(m.hostPath, std::ios::binary);
    if (!in) {
      error = "cannot read " + m.name;
      return false;
    }
    out.seekp(static_cast<std::streamoff>(offset));
    uint64_t packed = 0, original = 0;
    uint16_t crc = 0;
    {
      ZooLzwEncoder encoder([&](const std::string& bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        packed += bytes.size();
      });
      FeedMember(in, chunk, crc, original, [&](std::string_view d) { encoder.Write(d); });
      encoder.Finish();
    }
    if (in.bad()) {
      error = "cannot read " + m.name;
      return false;
    }
    uint8_t method = 1;
    if (packed >= original) {
      // As Zoo does: a member that did not shrink is stored instead.
      method = 0;
      if (!StoreUnshrunk(in, out, offset, original, crc, m.name, error)) return false;
      packed = original;
    }
    const uint64_t next = offset + packed;
    if (next + kEntryFixed > kLimit) {
      error = "archive too large for Zoo's 32-bit offsets";
      return false;
    }
    out.seekp(static_cast<std::streamoff>(at));
    std::string entry =
        EntryBytes(method, static_cast<uint32_t>(next), static_cast<uint32_t>(offset), m.dosDate,
                   m.dosTime, crc, static_cast<uint32_t>(original), static_cast<uint32_t>(packed),
                   m.name, false, m.directory);
    entry.append(kLeader, sizeof kLeader);
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    at = next;
    if (!out) {
      error = "cannot write " + outPath;
      return false;
    }
  }
  std::string end = EntryBytes(0, 0, 0, 0, 0, 0, 0, 0, "", true);
  if (!comment.empty()) {
    // After the null entry, as Zoo appends it; the header points at it.
    std::string where;
    PutLe32(where, static_cast<uint32_t>(at + end.size()));
    PutLe16(where, static_cast<uint16_t>(comment.size()));
    if (at + end.size() + comment.size() > kLimit) {
      error = "archive too large for Zoo's 32-bit offsets";
      return false;
    }
    out.seekp(35);
    out.write(where.data(), static_cast<std::streamsize>(where.size()));
    end += comment;
  }
  return EndArchiveFile(out, outPath, at, end, error);
}

}  // namespace kolbex
