#include <memory>
#include <vector>

#include "platform/executable.h"
#include "platform/os_error.h"
#include "platform/win32.h"

// <aclapi.h> and <sddl.h> need <windows.h>, which platform/win32.h includes.
#include <aclapi.h>
#include <sddl.h>

namespace brackwen {

const std::string_view monitorFileName = "BrackwenMonitor.exe";

result<std::string> executablePath() {
  // Long paths do not fit MAX_PATH: grow the buffer until the path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(lastOSError("GetModuleFileName"));
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUTF8(buffer);
    }
    if (buffer.size() >= 32768) return fail(osError(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileName"));
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

struct localFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The rights that let a holder change what a folder holds: add, delete or
// replace its entries, or change who may.
constexpr ACCESS_MASK folderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                          WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The current user's SID, as the process token gives it.
std::vector<BYTE> currentUserSID() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  ownedHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.Value, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.Value, TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// True when sid is the user, SYSTEM, Administrators or TrustedInstaller.
bool trustedSID(PSID sid, const std::vector<BYTE>& user) {
  if (!user.empty() && ::EqualSid(sid, const_cast<BYTE*>(user.data()))) return true;
  for (const wchar_t* text :
       {L"S-1-5-18", L"S-1-5-32-544", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}) {
    PSID known = nullptr;
    if (!::ConvertStringSidToSidW(text, &known)) continue;
    std::unique_ptr<void, localFree> hold(known);
    if (::EqualSid(sid, known)) return true;
  }
  return false;
}

}  // namespace

result<std::string> checkOwnExecutable(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = toWide(folder);
  // A folder whose rights cannot be read is not judged: setup goes on.
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return std::string();
  }
  std::unique_ptr<void, localFree> hold(descriptor);
  bool open = dacl == nullptr;  // no DACL at all grants everyone everything
  const std::vector<BYTE> user = currentUserSID();
  for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) continue;
    auto* header = static_cast<ACE_HEADER*>(entry);
    // Only entries that allow, and that apply to the folder itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & folderWriteRights) == 0) continue;
    open = !trustedSID(reinterpret_cast<PSID>(&allowed->SidStart), user);
  }
  if (!open) return std::string();
  return "Warning: other users of this computer can change the files in " + folder +
         ", so they could replace the monitor; the Brackwen Monitor installer puts it in a folder of your own.";
}

}  // namespace brackwen
