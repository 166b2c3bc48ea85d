#include <string>
#include <vector>

#include "main/entry.h"

int main(int argc, char** argv) { return brackwen::runEntry(std::vector<std::string>(argv, argv + argc)); }
