// What the process leaves for crash dumps and debuggers.
#pragma once

namespace brackwen {

// Keeps the process's memory, and so the plain token, out of core dumps; on
// Linux the process is made non-dumpable, which also keeps other processes of
// the user from attaching to it or reading its memory. Called first thing in
// main. On Windows it changes nothing.
void keepOutOfCoreDumps();

}  // namespace brackwen
