// Path and file utilities that report their failures through the line writers.
// Called on the user-interface thread (FindFile, OpenInNotepad) or any thread
// (LocateFile, ParseFileNumbers).
#pragma once

#include <cstdint>
#include <string>

// Resolves a file name that may begin with an environment-variable reference
// between percent signs ("%CONFIG%\x.vio": the file \x.vio searched for in
// the directories the variable lists). 0 = done: path is the host path of the
// file found, or empty when none was found; 1 = syntax or variable error
// (error line written). name and path may be the same object.
int LocateFile(const std::string& name, std::string& path);
// LocateFile without its error lines: for a look at a file before it is read.
int LocateFileQuietly(const std::string& name, std::string& path);

// Lets the operator choose a file matching "*." + extension (or any file),
// starting in initial_dir, or in the last directory chosen when it is empty.
// 0 with the chosen path; 1 when cancelled, path is then "Error".
int FindFile(std::string& path, const std::string& extension, const std::string& initial_dir);

// Shows the file prefix + name (located with LocateFile) in the text window
// and returns when the operator closes it. Always 0.
int OpenInNotepad(const std::string& name, const std::string& prefix);

// The directory FindFile starts in when its caller names none ("\Orvex" at start).
std::string LastDirectory();

// From "x_<first>_<second>.ext" reads the two numbers (8 bits each).
// 0 when both were read, 1 on failure (error line written).
int ParseFileNumbers(const std::string& name, std::uint8_t& first, std::uint8_t& second);
