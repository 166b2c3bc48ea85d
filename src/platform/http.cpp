#include "platform/http.h"

namespace brackwen {

bool isLoopbackTarget(const httpTarget& target) {
  std::string host = target.Host;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace brackwen
