#include "main/entry.h"
#include "platform/arguments.h"
#include "platform/dumps.h"

int main(int argc, char** argv) {
  brackwen::keepOutOfCoreDumps();
  return brackwen::runEntry(brackwen::programArguments(argc, argv));
}
