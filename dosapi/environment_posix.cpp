#include "dosapi/environment_posix.h"

#include <stdlib.h>

namespace kolbex::host {

std::string HostEnvironment::DosPath() {
  std::string out;
  auto add = [&out](const std::string& entry) {
    if (!out.empty()) out += ';';
    out += entry;
  };
  const char* hostPath = getenv("PATH");
  std::string path = hostPath ? hostPath : "";
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry names the working directory, which here is
    // the work directory full of unpacked uploads: never a place to look
    // for archivers.
    if (entry.empty() || entry[0] != '/') continue;
    if (auto form = map_.DosForm(entry)) add(*form);
  }
  if (auto bundled = map_.DosForm(bundledDir_)) add(*bundled);
  return out;
}

std::string HostEnvironment::DosComspec() {
  const char* comspec = getenv("COMSPEC");
  if (comspec && *comspec) return comspec;
  // Asked for at every command: the drive map and the bundled directory
  // stay as they are, so the DOS form is worked out once.
  if (!bundledComspec_) {
    std::string interpreter = bundledDir_.empty() || bundledDir_.back() == '/'
                                  ? bundledDir_ + "COMMAND.COM"
                                  : bundledDir_ + "/COMMAND.COM";
    bundledComspec_ = map_.DosForm(interpreter).value_or("");
  }
  return *bundledComspec_;
}

bool HostEnvironment::Has(const std::string& name) {
  if (name == "PATH") return !DosPath().empty();
  if (name == "COMSPEC") return !DosComspec().empty();
  return getenv(name.c_str()) != nullptr;
}

std::string HostEnvironment::Get(const std::string& name) {
  if (name == "PATH") return DosPath();
  if (name == "COMSPEC") return DosComspec();
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

}  // namespace kolbex::host
