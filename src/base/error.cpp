/*
 * Builds error values and walks their chain of Inner links, which each wrapError call extends by
 * one shared, immutable level.
 */
#include "base/error.h"

namespace brackwen {

error makeError(std::string message) { return error{std::move(message), nullptr, std::nullopt}; }

error makeOSError(std::int64_t code, std::string message) { return error{std::move(message), nullptr, code}; }

error wrapError(std::string context, error inner) {
  return error{std::move(context), std::make_shared<const error>(std::move(inner)), std::nullopt};
}

std::string errorText(const error& err) {
  std::string text = err.Message;
  for (const error* e = err.Inner.get(); e != nullptr; e = e->Inner.get()) {
    text += ": ";
    text += e->Message;
  }
  return text;
}

bool hasCode(const error& err, std::int64_t code) {
  // Starts from err itself, so a code on the outermost level counts too; a level with no Code
  // never equals any code.
  for (const error* e = &err; e != nullptr; e = e->Inner.get()) {
    if (e->Code == code) return true;
  }
  return false;
}

}  // namespace brackwen
