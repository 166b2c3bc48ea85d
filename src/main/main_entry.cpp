#include "main/entry.h"
#include "platform/arguments.h"
#include "platform/library_search.h"

int main(int argc, char** argv) {
  // Before anything can load a library.
  brackwen::loadLibrariesFromSystemFolderOnly();
  return brackwen::runEntry(brackwen::programArguments(argc, argv));
}
