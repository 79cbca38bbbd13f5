#pragma once
// The one atomic write and copy: a file takes its target's name only once
// every byte is on disk. It is written in a hidden scratch directory beside
// the target (the same file system, so the rename is atomic; a dot name,
// so no DOS search sees it; an owner marker, so a later run removes what a
// killed one left), synced, and renamed into place.

#include <string>
#include <string_view>

namespace kolbex::host {

// All of data to fd, again after EINTR; false with errno (ENOSPC for a
// write that took nothing).
bool WriteAll(int fd, const char* data, size_t size);

// Which side of a copy failed; Either: the kernel's copy, which does not say.
enum class CopySide { Read, Write, Either };
// The rest of `in` appended to `out`: the kernel copies the bytes where it
// can (copy_file_range: none pass through this process, and a file system
// that can shares them), else read and write from where it stopped. False
// with errno and the side that failed.
bool CopyAll(int in, int out, CopySide& failed);

class StagedFile {
 public:
  // The staged file (0600, named as target's last part) in a new scratch
  // directory ".kx-<tag>-XXXXXX" beside target; !ok() with error() on
  // failure.
  StagedFile(const std::string& target, const std::string& tag);
  // Removes the scratch directory, with the file when it was not placed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }  // for its mode, owner and times
  const std::string& path() const { return staged_; }
  int error() const { return error_; }  // errno of the last failure

  bool Write(const char* data, size_t size);

  // Appends the rest of `in` (CopyAll).
  bool CopyFrom(int in, CopySide& failed);

  // Synced and closed: some file systems report a full disk only here.
  bool Close();
  // Renamed onto target, replacing what stands there; with syncDirectory
  // the rename itself is made to survive a crash too.
  bool Place(bool syncDirectory);

 private:
  bool Fail();
  std::string target_, scratch_, staged_;
  int fd_ = -1;
  int error_ = 0;
};

// bytes as hostPath's new content, staged and placed; false with a line
// in error.
bool WriteFileAtomically(const std::string& hostPath, std::string_view bytes, std::string& error);
// The same with the bytes of the file at tailPath after head, copied (memory
// stays flat whatever its size).
bool WriteFileAtomicallyWithTail(const std::string& hostPath, std::string_view head,
                                 const std::string& tailPath, std::string& error);

}  // namespace kolbex::host
