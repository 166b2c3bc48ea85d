#include <atomic>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Writes every byte, continuing after short writes.
status writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &done, nullptr)) return fail(lastOSError("write " + path));
    if (done == 0) return fail(osError(ERROR_WRITE_FAULT, "write " + path));
    bytes.remove_prefix(done);
  }
  return {};
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(toWide(path).c_str()); }

// Moves temp over path. An antivirus scanner, an indexer or a sync client may
// hold path open for a moment without delete sharing; the move then fails
// with a sharing violation or access denied, and is tried again for up to
// about a second before the failure counts.
status moveIntoPlace(const std::string& temp, const std::string& path) {
  std::wstring from = toWide(temp), to = toWide(path);
  const ULONGLONG giveUp = ::GetTickCount64() + 1000;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD code = ::GetLastError();
    if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) || ::GetTickCount64() >= giveUp) {
      return fail(osError(code, "rename " + temp + " " + path));
    }
    ::Sleep(25);
  }
}

}  // namespace

status statPath(const std::string& path) {
  DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastOSError("stat " + path));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {};
  // A symbolic link or junction: what it leads to must exist. Opening with no
  // access right reads no data and follows the link.
  HANDLE target = ::CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return fail(lastOSError("stat " + path));
  ::CloseHandle(target);
  return {};
}

status makeDirectories(const std::string& path) {
  DWORD attributes = attributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(osError(ERROR_DIRECTORY, "mkdir " + path));
  }
  // Create the parent first, skipping trailing separators of this path.
  std::size_t root = windowsRootOf(path).length();
  std::size_t end = path.size();
  while (end > root && isSeparator(path[end - 1])) --end;
  std::size_t slash = end == 0 ? std::string::npos : path.find_last_of("\\/", end - 1);
  if (slash != std::string::npos && slash >= root && slash > 0) {
    std::string parent = path.substr(0, slash > root ? slash : root);
    if (!parent.empty() && parent != path) {
      if (auto made = makeDirectories(parent); !made) return made;
    }
  }
  if (!::CreateDirectoryW(toWide(path).c_str(), nullptr)) {
    DWORD code = ::GetLastError();
    // Another process may have created it in the meantime.
    DWORD now = attributesOf(path);
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(osError(code, "mkdir " + path));
  }
  return {};
}

// The folder lies in the user's profile, which the user's access rules keep.
status makePrivateFolder(const std::string& path) { return makeDirectories(path); }

status checkPrivateFolder(const std::string& path) {
  DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastOSError("stat " + path));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(osError(ERROR_DIRECTORY, "open " + path));
  return {};
}

result<std::string> readWholeFile(const std::string& path) {
  // Others may write, replace or delete the file while it is read.
  ownedHandle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastOSError("open " + path));
  std::string content;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.Value, buffer, sizeof buffer, &got, nullptr)) return fail(lastOSError("read " + path));
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

status replaceFile(const std::string& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  ownedHandle file;
  for (int attempt = 0; !file.valid(); ++attempt) {
    temp = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(::GetTickCount64() % 1000000);
    file.reset(
        ::CreateFileW(toWide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && (::GetLastError() != ERROR_FILE_EXISTS || attempt >= 10))
      return fail(lastOSError("open " + temp));
  }
  auto abandon = [&](error err) {
    file.reset();
    ::DeleteFileW(toWide(temp).c_str());
    return fail(std::move(err));
  };
  if (auto written = writeAll(file.Value, content, temp); !written) return abandon(written.error());
  if (!::FlushFileBuffers(file.Value)) return abandon(lastOSError("sync " + temp));
  HANDLE raw = file.Value;
  file.Value = nullptr;
  if (!::CloseHandle(raw)) return abandon(lastOSError("close " + temp));
  if (auto moved = moveIntoPlace(temp, path); !moved) return abandon(moved.error());
  return {};
}

void appendFile::close() {
  if (Handle != -1) ::CloseHandle(handleOf(Handle));
  Handle = -1;
}

status appendFile::write(std::string_view bytes) {
  if (Handle == -1) return fail(osError(ERROR_INVALID_HANDLE, "write " + Path));
  return writeAll(handleOf(Handle), bytes, Path);
}

result<appendFile> openAppend(const std::string& path) {
  // Append access alone: every write lands at the current end of the file.
  // Other processes may read and append while it is open; not inherited.
  HANDLE file = ::CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(lastOSError("open " + path));
  return appendFile(reinterpret_cast<std::intptr_t>(file), path);
}

std::string joinPath(std::string_view dir, std::string_view name) { return joinPathAs(pathStyle::windows, dir, name); }
std::string siblingPath(std::string_view path, std::string_view name) {
  return siblingPathAs(pathStyle::windows, path, name);
}

result<std::string> roamingFolder() {
  auto appData = getEnv("AppData");
  if (!appData || appData->empty()) return fail("%AppData% is not defined");
  return *appData;
}

}  // namespace brackwen
