/*
 * Helpers the soak uses to run and watch its world. A child spawns a program with the inherited
 * environment overlaid by given entries, sends its stdout and stderr to a file, and owns its pid
 * and the write end of its stdin until stop or the destructor kills and reaps it. A flakyService
 * is a child that waits for its "listening on" line to learn its URL. newLines reads only whole
 * lines written since a caller-held offset. The rest classifies log lines, counts this process's
 * memory, descriptors and children through /proc, and mounts and fills a small private tmpfs.
 */
#include "chaos_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace chaos {

namespace fs = std::filesystem;

child::child(const std::vector<std::string>& argv, const std::vector<std::string>& env, fs::path output)
    : Output(std::move(output)) {
  // A map keyed by name, so an entry in env replaces the inherited one of the same name, and the
  // result comes out sorted by name.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // An inherited entry with no '=' keeps its name with an empty value.
    merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& entry : env) {
    auto eq = entry.find('=');
    merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn wants non-const char*, so the argument strings are copied. The pointers in envp
  // and args point into envText and argCopy, which must outlive the spawn.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2];
  // Both ends are close-on-exec, so the child gets the read end only as descriptor 0 through dup2,
  // which clears that flag on the copy.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // Descriptor 1 is opened before 2 is duplicated from it. Both streams append to the same file,
  // created with mode 0600.
  posix_spawn_file_actions_addopen(&actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int rc = ::posix_spawn(&Pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // The parent keeps the write end and never writes. The child sees end of input only when stop
  // closes it.
  Stdin = in[1];
  if (rc != 0) {
    Pid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

// Any result of waitpid other than 0 (exited and now reaped, or an error) clears Pid. A later stop
// then never signals a pid that may have been reused.
bool child::running() {
  if (Pid < 0) return false;
  int status = 0;
  if (::waitpid(Pid, &status, WNOHANG) == 0) return true;
  Pid = -1;
  return false;
}

// SIGKILL is followed by a blocking waitpid, so no zombie is left. A second call does nothing.
void child::stop() {
  if (Pid >= 0) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  if (Stdin >= 0) ::close(Stdin), Stdin = -1;
}

child::~child() { stop(); }

flakyService::flakyService(const std::vector<std::string>& args, const fs::path& folder)
    : Journal(folder / "service-journal"),
      Process(
          [&] {
            // The service binary is looked for beside this executable, and its journal path is the
            // same one stored in Journal.
            std::vector<std::string> argv{
                (fs::read_symlink("/proc/self/exe").parent_path() / "brackwen-flaky-service").string(), "--journal",
                (folder / "service-journal").string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          {}, folder / "service-output") {
  const std::string prefix = "listening on ";
  // Polls the output file every 10 ms, up to 3000 times (about 30 seconds). A URL is taken only
  // once its line ends, so a half-written line is never used. The loop gives up early if the
  // service exits.
  for (int i = 0; i < 3000; ++i) {
    std::string out = fileBytes(Process.Output);
    if (auto at = out.find(prefix); at != std::string::npos && out.find('\n', at) != std::string::npos) {
      URL = out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size());
      return;
    }
    if (!Process.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("brackwen-flaky-service did not start: " + fileBytes(Process.Output));
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads from offset to the end and returns only complete lines. offset advances past the last
// newline only, so a trailing partial line is read again next time. For example, offset 0 on
// "a\nb" gives {"a"} and offset 2. A missing file gives nothing and leaves offset unchanged.
std::vector<std::string> newLines(const fs::path& path, std::uintmax_t& offset) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(rest.substr(start, end - start));
  }
  offset += start;
  return lines;
}

journalLine fields(const std::string& line) {
  journalLine out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool hasLogLayout(const std::string& line) {
  // The header "YYYY/MM/DD HH:MM:SS " is 20 bytes, which is why later checks start at 20. Second
  // 60 is allowed for a leap second.
  static const std::regex header(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");
  std::smatch m;
  if (!std::regex_search(line, m, header)) return false;
  int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]), minute = std::stoi(m[5]),
      second = std::stoi(m[6]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // A message byte for byte, but no line end inside it.
  return line.find_first_of("\n\r", 20) == std::string::npos;
}

lineKind classify(const std::string& line, int* gpus) {
  if (!hasLogLayout(line)) return lineKind::other;
  std::string message = line.substr(20);
  static const std::regex uploaded(R"(^uploaded telemetry: (\d+) GPU\(s\)$)");
  std::smatch m;
  if (std::regex_match(message, m, uploaded)) {
    // gpus is written only for an uploaded line, and only when a pointer is given.
    if (gpus != nullptr) *gpus = std::stoi(m[1]);
    return lineKind::uploaded;
  }
  if (message.starts_with("upload failed: ")) return lineKind::uploadFailed;
  if (message.starts_with("telemetry unavailable: ")) return lineKind::unavailable;
  return lineKind::other;
}

processFigures measure(pid_t except) {
  processFigures figures;
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) figures.RSSKiB = std::atol(line.c_str() + 6);
    }
  }
  struct mallinfo2 heap = ::mallinfo2();
  // Bytes in use in malloc's arenas plus those in its mmapped blocks, in KiB. This excludes memory
  // malloc has freed but still holds.
  figures.HeapKiB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;  // the iterator's own descriptor is gone by now
    fs::path target = fs::read_symlink(entry.path(), gone);
    if (gone) continue;
    ++figures.Descriptors;
    // Sockets are told apart by their link target, which reads "socket:[inode]".
    if (target.string().starts_with("socket:")) ++figures.Sockets;
  }
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Children are found by scanning every process for a parent pid equal to this one, skipping
    // except.
    if (std::stol(name) == except) continue;
    std::string stat = fileBytes(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // The command name inside parentheses may contain spaces or ')', so parsing starts after the
    // last ')', and +2 skips ") ". What follows is the state letter, then the parent pid.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != self) continue;
    ++figures.Children;
    if (state == 'Z') ++figures.Zombies;
  }
  return figures;
}

int processesOf(const fs::path& exe, pid_t exceptParent) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    // Processes whose exe link cannot be read are skipped, such as those exited meanwhile or those
    // of other users. The match is on the exact path.
    fs::path target = fs::read_symlink(entry.path() / "exe", linkError);
    if (linkError || target != exe) continue;
    std::string stat = fileBytes(entry.path() / "stat");
    auto close = stat.rfind(')');
    std::istringstream rest(close == std::string::npos ? "" : stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // A negative exceptParent counts every match. If stat has no ')', ppid stays 0 and the process
    // is counted.
    if (exceptParent < 0 || ppid != exceptParent) ++n;
  }
  return n;
}

std::optional<std::string> mountSmallDisk(const fs::path& folder, std::size_t bytes) {
  if (::geteuid() != 0) return "not root, so no tmpfs can be mounted";
  // Root and a mount namespace of its own are needed, so the tmpfs is seen only by this process
  // and children started after this call. Making / recursively private keeps the mount from
  // reaching the host's namespace.
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// Writes 64 KiB chunks until a write fails, then halves the chunk down to one byte, so the last
// scraps of free space are taken too. Returns the bytes written, or 0 if the file cannot be
// opened. Appending lets a later call add to an existing filler.
std::uintmax_t fillDisk(const fs::path& folder) {
  int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::uintmax_t total = 0;
  std::string chunk(65536, 'f');
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    for (;;) {
      ssize_t n = ::write(fd, chunk.data(), size);
      if (n <= 0) break;
      total += static_cast<std::uintmax_t>(n);
    }
  }
  ::close(fd);
  return total;
}

}  // namespace chaos
