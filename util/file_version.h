// Version numbers of files ("name;n"). Thread safe; writes no message.
#pragma once

#include <string>

// Appends ";n" to name for the first n in 1..99 whose file cannot be opened
// for reading (name is a system path text, see platform/drive.h); ";99" when
// all exist.
void NextFreeVersion(std::string& name);
