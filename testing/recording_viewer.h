// A text window that shows nothing and remembers what it was asked to show,
// in place of the operator's (platform::InstallTextViewer).
#pragma once

#include <string>
#include <vector>

#include "platform/file_ui.h"

namespace test_support {

class RecordingViewer : public platform::TextViewer {
 public:
  // shown: where each host path asked for is added, in order; it must outlive
  // the viewer's installation.
  explicit RecordingViewer(std::vector<std::string>* shown) : shown_(shown) {}
  // Adds host_path to the list. Main thread, as the text window is.
  void Show(const std::string& host_path) override { shown_->push_back(host_path); }

 private:
  std::vector<std::string>* shown_;
};

}  // namespace test_support
