// A drive root of the test's own: a temporary directory that the "\Orvex\..."
// paths of the station map onto while the object lives.
#pragma once

#include <string>

#include "platform/drive.h"
#include "testing/files.h"

namespace test_support {

class TempDrive : public TempDir {
 public:
  // Makes the directory "<stem>-XXXXXX" and makes it the drive root (the drive
  // root is left alone when the directory could not be made).
  explicit TempDrive(const std::string& stem) : TempDir(stem) {
    if (made()) platform::SetDriveRoot(path());
  }
  // Gives the drive root back to the setting, then removes the directory.
  ~TempDrive() {
    if (made()) platform::SetDriveRoot("");
  }
};

}  // namespace test_support
