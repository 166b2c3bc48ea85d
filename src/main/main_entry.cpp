#include "main/entry.h"
#include "platform/arguments.h"

int main(int argc, char** argv) { return brackwen::runEntry(brackwen::programArguments(argc, argv)); }
