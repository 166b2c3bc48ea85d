#include "main/entry.h"
#include "platform/arguments.h"
#include "platform/dumps.h"
#include "platform/library_search.h"

int main(int argc, char** argv) {
  // Before anything can load a library or hold a secret.
  brackwen::loadLibrariesFromSystemFolderOnly();
  brackwen::keepOutOfCoreDumps();
  return brackwen::runEntry(brackwen::programArguments(argc, argv));
}
