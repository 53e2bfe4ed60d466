// File chooser and text window: the two operator tools behind FindFile and
// OpenInNotepad. The GUI installs Qt implementations; headless, the defaults
// here are used. Called on the user-interface thread only.
#pragma once

#include <memory>
#include <string>

namespace platform {

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Lets the operator choose an existing file. extension is the pattern
  // without "*." (for example "vio*"); initial_dir a host directory.
  // Returns true with the chosen host path, false when cancelled.
  virtual bool Choose(const std::string& extension, const std::string& initial_dir,
                      std::string& chosen) = 0;
};

class TextViewer {
 public:
  virtual ~TextViewer() = default;
  // Shows the file for reading and editing; returns when the operator is done.
  virtual void Show(const std::string& host_path) = 0;
};

// The tools in use: the headless ones until others are installed. Headless,
// the chooser always cancels (there is nobody to choose without a display),
// and the text window is a pager ($PAGER, else less) in the foreground of the
// terminal when standard input and output are terminals, else the text printed
// on standard output. Install before other threads use the tools.
FileChooser& CurrentFileChooser();
TextViewer& CurrentTextViewer();
// Makes chooser (viewer) the tool in use; nullptr restores the headless one.
void InstallFileChooser(std::unique_ptr<FileChooser> chooser);
void InstallTextViewer(std::unique_ptr<TextViewer> viewer);

}  // namespace platform
