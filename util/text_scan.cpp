#include "util/text_scan.h"


namespace {

bool IsDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '(' || c == ')' || c == '+' || c == '-' || c == '.' ||
         c == ':';
}

}  // namespace

const char* SkipBlanks(const char* text) {
  if (text == nullptr) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0' ? nullptr : text;
}

int TokenLength(const char* text) {
  if (text == nullptr || *text == '\0' || *text == ' ' || *text == '\t') return 0;
  if (IsDelimiter(*text)) return 1;
  // A word ends at a delimiter or at the end of the text; one that does not
  // end within its first 32 characters is too long to be a token.
  for (int i = 0; i < 32; ++i) {
    if (text[i] == '\0' || IsDelimiter(text[i])) return i;
  }
  return 0;
}
