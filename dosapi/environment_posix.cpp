#include "dosapi/environment_posix.h"

#include <stdlib.h>

#include "host/dos_path_posix.h"

namespace kolbex::host {

std::string HostEnvironment::DosPath() {
  const char* hostPath = getenv("PATH");
  std::string out;
  for (const DosPathEntry& entry : DosPathEntries(map_, hostPath ? hostPath : "", bundledDir_)) {
    if (!out.empty()) out += ';';
    out += entry.dosForm;
  }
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
