/*
 * Copies main's argv unchanged into strings, program path first.
 */
#include "platform/arguments.h"

namespace brackwen {

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace brackwen
