/*
 * Rebuilds the program's arguments by splitting the wide command line and converting each word to
 * UTF-8.
 */
#include "platform/arguments.h"
#include "platform/win32.h"

#include <shellapi.h>

namespace brackwen {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // If the split fails, main's argv is used as it is.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(toUTF8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace brackwen
