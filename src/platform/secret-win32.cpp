// The Data Protection API, bound to the current Windows user. crypt32.dll and
// kernel32.dll are loaded from the system folder only, never from the
// program's folder or the search path; each library is loaded at the first
// call of one of its procedures and each procedure is looked up at its own
// first call, once per process.
#include "platform/os_error.h"
#include "platform/secret.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

// The DATA_BLOB record of the Data Protection API.
struct dataBlob {
  DWORD cbData;
  BYTE* pbData;
};

using cryptDataFunction = BOOL(WINAPI*)(dataBlob* in, const void* descriptionOrOut, dataBlob* entropy, void* reserved,
                                        void* prompt, DWORD flags, dataBlob* out);
using localFreeFunction = HLOCAL(WINAPI*)(HLOCAL);

systemLibrary crypt32{L"crypt32.dll"};
systemLibrary kernel32{L"kernel32.dll"};
systemProcedure cryptProtectData{crypt32, "CryptProtectData"};
systemProcedure cryptUnprotectData{crypt32, "CryptUnprotectData"};
systemProcedure localFree{kernel32, "LocalFree"};

// Runs one of the two calls with no description, entropy, prompt or flags,
// copies the output and releases the platform's buffer.
result<std::string> transform(systemProcedure& procedure, std::string_view data, const char* context) {
  if (data.empty()) return std::string();
  if (data.size() > 0xFFFFFFFFu) return fail(wrapError(context, osError(ERROR_INVALID_PARAMETER)));
  auto function = procedure.findAs<cryptDataFunction>();
  if (!function) return fail(wrapError(context, function.error()));
  auto release = localFree.findAs<localFreeFunction>();
  if (!release) return fail(wrapError(context, release.error()));

  dataBlob in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  dataBlob out{0, nullptr};
  if (!(*function)(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return fail(wrapError(context, lastOSError()));
  std::string copy(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The output of an unprotect is the plain token: wiped before it goes back.
  ::SecureZeroMemory(out.pbData, out.cbData);
  (*release)(out.pbData);
  return copy;
}

}  // namespace

result<std::string> protect(std::string_view data) {
  return transform(cryptProtectData, data, "Windows token protection failed");
}

result<std::string> unprotect(std::string_view data) {
  return transform(cryptUnprotectData, data, "Windows token unprotection failed");
}

}  // namespace brackwen
