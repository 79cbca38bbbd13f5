/*
 * Turns archive member paths into 8.3 DOS names and hands out unique ones. Cleaning yields an
 * upper-case name with at most one dot, which the allocator relies on when it splits a clashing
 * name. Names already in use must be reserved before allocating, since clashes are checked only
 * against the allocator's own set.
 */
#include "dosbin/member_names.h"

#include "dosapi/dos_rules.h"

namespace kolbex::dosbin {

namespace {

bool AllowedDosChar(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("`!#$%&'()-@^_{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string CleanField(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    out += AllowedDosChar(static_cast<unsigned char>(c)) ? c : '_';
  }
  return UpperAscii(out);
}

// The first dot is the only one here: CleanField has turned any dot inside the base into '_'.
void SplitName(const std::string& name, std::string& base, std::string& ext) {
  size_t dot = name.find('.');
  base = name.substr(0, dot);
  ext = dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace

std::string DosMemberName(std::string_view memberPath) {
  size_t cut = memberPath.find_last_of("/\\:");
  std::string_view leaf = cut == std::string_view::npos ? memberPath : memberPath.substr(cut + 1);
  // "..", "." and trailing-dot names have no usable parts; leading dots are
  // a hidden-file habit, not an empty base.
  while (!leaf.empty() && leaf.front() == '.') leaf.remove_prefix(1);
  while (!leaf.empty() && leaf.back() == '.') leaf.remove_suffix(1);
  // The last dot splits, so "my.file.txt" becomes MY_FILE.TXT.
  size_t dot = leaf.rfind('.');
  std::string base = CleanField(leaf.substr(0, dot), 8);
  std::string ext = dot == std::string_view::npos ? "" : CleanField(leaf.substr(dot + 1), 3);
  if (base.empty()) base = "_";
  return ext.empty() ? base : base + "." + ext;
}

void DosNameAllocator::Reserve(const std::string& dosName) { taken_.insert(UpperAscii(dosName)); }

bool DosNameAllocator::Taken(const std::string& name) const {
  return taken_.count(UpperAscii(name)) != 0;
}

std::string DosNameAllocator::Allocate(std::string_view memberPath) {
  std::string name = DosMemberName(memberPath);
  if (Taken(name)) {
    std::string base, ext;
    SplitName(name, base, ext);
    for (int n = 1;; ++n) {
      std::string tail = "~" + std::to_string(n);
      // The base gives up room for the tail: after LONGNAME.TXT comes LONGNA~1.TXT, and at 10
      // LONGN~10.TXT.
      std::string candidate = base.substr(0, 8 - tail.size()) + tail;
      if (!ext.empty()) candidate += "." + ext;
      if (!Taken(candidate)) {
        name = candidate;
        break;
      }
    }
  }
  taken_.insert(name);
  return name;
}

std::string WithDefaultExtension(const std::string& dosPath, const std::string& ext) {
  size_t cut = dosPath.find_last_of("/\\:");
  std::string leaf = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
  // Dots in directory names do not count, but a trailing one does: "FILE." stays as it is. ext
  // must bring its own dot.
  if (leaf.find('.') != std::string::npos) return dosPath;
  return dosPath + ext;
}

}  // namespace kolbex::dosbin
