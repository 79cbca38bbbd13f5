#pragma once
// The DOS view of the host environment: PATH and COMSPEC as DOS paths on
// the mapped drives, every other variable as the host has it.

#include <optional>
#include <string>

#include "dosapi/dos_platform.h"
#include "host/drive_map_posix.h"

namespace kolbex::host {

class HostEnvironment : public DosEnvironment {
 public:
  // bundledDir: the directory of the bundled interpreter and archivers.
  HostEnvironment(DriveMap map, std::string bundledDir)
      : map_(std::move(map)), bundledDir_(std::move(bundledDir)) {}
  explicit HostEnvironment(DriveMap map) : HostEnvironment(std::move(map), BundledDir()) {}

  // PATH and COMSPEC are present whenever they have a DOS form (the bundled
  // directory gives them one); other names when the host has them.
  bool Has(const std::string& name) override;
  std::string Get(const std::string& name) override;

 private:
  std::string DosPath();
  std::string DosComspec();

  DriveMap map_;
  std::string bundledDir_;
  std::optional<std::string> bundledComspec_;  // the default COMSPEC, once known
};

}  // namespace kolbex::host
