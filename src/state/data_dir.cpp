/*
 * Builds the data folder's path under the roaming folder and creates it on every call; configPath
 * adds the file name and passes any error through unchanged.
 */
#include "state/data_dir.h"

#include "platform/files.h"

namespace brackwen {

result<std::string> dataDirectory() {
  auto roaming = roamingFolder();
  if (!roaming) return fail(roaming.error());
  std::string dir = joinPath(*roaming, dataFolderName);
  if (auto made = makePrivateFolder(dir); !made) return fail(made.error());
  return dir;
}

result<std::string> configPath() {
  auto dir = dataDirectory();
  if (!dir) return dir;
  return joinPath(*dir, configFileName);
}

}  // namespace brackwen
