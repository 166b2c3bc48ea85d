#include <algorithm>
#include <atomic>
#include <optional>

#include "base/deadline.h"
#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

using steadyClock = std::chrono::steady_clock;

// How long a killed program may take to be gone.
constexpr std::chrono::milliseconds killGrace{2000};

// Below INFINITE, which would wait without end.
DWORD millisecondsUntil(steadyClock::time_point deadline) {
  return static_cast<DWORD>(waitMilliseconds(deadline, 0x7FFFFFFF));
}

bool isRegularFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> splitList(std::wstring_view list) {
  std::vector<std::wstring> items;
  for (;;) {
    std::size_t semicolon = list.find(L';');
    std::wstring item(list.substr(0, semicolon));
    // PATH entries may stand in double quotes.
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) items.push_back(std::move(item));
    if (semicolon == std::wstring_view::npos) return items;
    list.remove_prefix(semicolon + 1);
  }
}

bool endsWithFold(std::wstring_view text, std::wstring_view suffix) {
  if (suffix.size() > text.size()) return false;
  return ::CompareStringOrdinal(text.data() + text.size() - suffix.size(), static_cast<int>(suffix.size()),
                                suffix.data(), static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

// A handle on the null device that children inherit.
result<ownedHandle> openNull(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ownedHandle null(
      ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null.valid()) return fail(lastOSError("open NUL"));
  return null;
}

// The attribute list of a start: the child inherits these handles and no
// other and, given a job, is in that job from its first instruction.
struct startAttributes {
  std::vector<HANDLE> Handles;
  HANDLE Job;
  std::vector<unsigned char> Storage;
  LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;

  startAttributes(std::vector<HANDLE> handles, HANDLE job) : Handles(std::move(handles)), Job(job) {
    std::sort(Handles.begin(), Handles.end());
    Handles.erase(std::unique(Handles.begin(), Handles.end()), Handles.end());
    DWORD count = Job != nullptr ? 2 : 1;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    Storage.resize(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage.data());
    if (!::InitializeProcThreadAttributeList(list, count, 0, &size)) return;
    List = list;
    bool set = ::UpdateProcThreadAttribute(List, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Handles.data(),
                                           Handles.size() * sizeof(HANDLE), nullptr, nullptr);
    if (set && Job != nullptr) {
      set = ::UpdateProcThreadAttribute(List, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &Job, sizeof Job, nullptr, nullptr);
    }
    if (!set) {
      ::DeleteProcThreadAttributeList(List);
      List = nullptr;
    }
  }
  ~startAttributes() {
    if (List != nullptr) ::DeleteProcThreadAttributeList(List);
  }
  startAttributes(const startAttributes&) = delete;
  startAttributes& operator=(const startAttributes&) = delete;
};

struct startedProcess {
  ownedHandle Process;
  ownedHandle Thread;
};

// Creates the process with its standard streams set to the given handles,
// and in job when one is given.
result<startedProcess> create(const std::string& path, const std::vector<std::string>& args, HANDLE in, HANDLE out,
                              HANDLE err, DWORD flags, bool hidden, HANDLE job = nullptr) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring commandLine = windowsCommandLine(argv);
  std::wstring program = toWide(path);

  // The child inherits its three standard handles and nothing else: without
  // the list, every inheritable handle of this process would go along.
  startAttributes attributes({in, out, err}, job);
  if (attributes.List == nullptr) return fail(lastOSError("start " + path + ": limit inherited handles"));
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  // A hidden start shows no busy cursor either: the monitor opens no window
  // for Windows to wait for.
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (hidden ? STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK : 0);
  info.StartupInfo.wShowWindow = hidden ? SW_HIDE : SW_SHOWDEFAULT;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes.List;
  flags |= EXTENDED_STARTUPINFO_PRESENT;

  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &info.StartupInfo, &started)) {
    return fail(lastOSError("start " + path));
  }
  return startedProcess{ownedHandle(started.hProcess), ownedHandle(started.hThread)};
}

// The read end (ours, overlapped) and the write end (the child's, inheritable)
// of a fresh pipe. Overlapped reads let one thread wait with a bound.
result<std::pair<ownedHandle, ownedHandle>> outputPipe() {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\brackwen-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
  ownedHandle readEnd(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!readEnd.valid()) return fail(lastOSError("create pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ownedHandle writeEnd(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writeEnd.valid()) return fail(lastOSError("open pipe"));
  return std::pair{std::move(readEnd), std::move(writeEnd)};
}

// A job that kills every process in it when it is closed.
result<ownedHandle> killOnCloseJob() {
  ownedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return fail(lastOSError("create job"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.Value, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// A started program in a job that kills every process in it when it is closed.
struct jobbedProcess {
  ownedHandle Process;
  ownedHandle Job;
  bool InJob = false;  // the program went into the job, and with it all it starts

  // Ends the program and whatever it started.
  void killAll() const {
    if (InJob) ::TerminateJobObject(Job.Value, 1);
    ::TerminateProcess(Process.Value, 1);
  }
};

// Starts the program with standard input empty and standard output and
// standard error into output, which is closed here once the program has its
// own copy. The program is in the job from its start, so that nothing it
// starts escapes the bound, even when this process is ended a moment later.
// Where Windows will not start it in the job (one that cannot nest in a job
// this process runs in), it starts suspended and goes into the job, if it
// can, before it runs. No console of its own: a console program started by
// the monitor, which has none, would otherwise open a window at every run.
result<jobbedProcess> startInJob(const std::string& path, const std::vector<std::string>& args, ownedHandle output) {
  auto null = openNull(GENERIC_READ);
  if (!null) return fail(null.error());
  auto job = killOnCloseJob();
  if (!job) return fail(job.error());
  if (auto child = create(path, args, null->Value, output.Value, output.Value, CREATE_NO_WINDOW, false, job->Value)) {
    return jobbedProcess{std::move(child->Process), std::move(*job), true};
  }
  auto child = create(path, args, null->Value, output.Value, output.Value, CREATE_SUSPENDED | CREATE_NO_WINDOW, false);
  if (!child) return fail(child.error());
  jobbedProcess started{std::move(child->Process), std::move(*job)};
  started.InJob = ::AssignProcessToJobObject(started.Job.Value, started.Process.Value);
  ::ResumeThread(child->Thread.Value);
  return started;
}

// One overlapped read of the pipe, waited for until deadline: the bytes read
// (0 is possible), or none when every writer has ended or, with timedOut set,
// when the time ran out.
std::optional<DWORD> readBefore(HANDLE pipe, HANDLE event, char* buffer, DWORD size, steadyClock::time_point deadline,
                                bool& timedOut) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ::ResetEvent(event);
  DWORD got = 0;
  bool done = ::ReadFile(pipe, buffer, size, &got, &overlapped);
  if (!done && ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(event, millisecondsUntil(deadline)) == WAIT_TIMEOUT) {
      ::CancelIoEx(pipe, &overlapped);
      ::GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      timedOut = true;
      return std::nullopt;
    }
    done = ::GetOverlappedResult(pipe, &overlapped, &got, FALSE);
  }
  if (!done) return std::nullopt;  // ERROR_BROKEN_PIPE: every writer has ended
  return got;
}

// Reads the program's output into run.Output until every writer has ended,
// the time runs out (TimedOut) or the output passes cap (OutputCapped: what
// fits is kept). The pipe is closed on return, so a writer left gets an error.
status readOutput(ownedHandle pipe, steadyClock::time_point deadline, std::size_t cap, processRun& run) {
  ownedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return fail(lastOSError("create event"));
  char buffer[65536];
  while (auto got = readBefore(pipe.Value, event.Value, buffer, sizeof buffer, deadline, run.TimedOut)) {
    std::size_t room = cap - std::min(cap, run.Output.size());
    if (*got > room) {
      run.Output.append(buffer, room);
      run.OutputCapped = true;
      break;
    }
    run.Output.append(buffer, *got);
  }
  return {};
}

// Waits until deadline for the program to end and takes its exit status; a
// program still running then, or whose output was capped, is killed. Whatever
// it started and left running goes with the job.
void awaitExit(const jobbedProcess& child, steadyClock::time_point deadline, processRun& run) {
  bool ended = !run.TimedOut && !run.OutputCapped &&
               ::WaitForSingleObject(child.Process.Value, millisecondsUntil(deadline)) == WAIT_OBJECT_0;
  if (!ended) {
    if (!run.OutputCapped) run.TimedOut = true;
    child.killAll();
    ::WaitForSingleObject(child.Process.Value, static_cast<DWORD>(killGrace.count()));
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(child.Process.Value, &code)) run.ExitStatus = static_cast<int>(code);
  }
  if (child.InJob) ::TerminateJobObject(child.Job.Value, 1);
}

}  // namespace

std::string findProgram(std::string_view name) {
  if (name.empty()) return {};
  std::wstring wideName = toWide(name);
  if (wideName.find_first_of(L"\\/:") != std::wstring::npos) {
    return windowsRootOf(name).absolute() && isRegularFile(wideName) ? std::string(name) : std::string();
  }
  auto extensions = splitList(toWide(getEnv("PATHEXT").value_or("")));
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  bool hasListedExtension = std::any_of(extensions.begin(), extensions.end(),
                                        [&](const std::wstring& ext) { return endsWithFold(wideName, ext); });
  // The program's file in dir, if dir holds it.
  auto heldIn = [&](std::wstring dir) -> std::optional<std::wstring> {
    if (dir.empty()) dir = L".";
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (hasListedExtension && isRegularFile(dir + wideName)) return dir + wideName;
    for (const std::wstring& ext : extensions) {
      std::wstring candidate = dir + wideName + ext;
      if (isRegularFile(candidate)) return candidate;
    }
    return std::nullopt;
  };
  // Windows searches the working directory before PATH unless this variable
  // is set; where it holds the program, the lookup fails rather than run it.
  if (!getEnv("NoDefaultCurrentDirectoryInExePath") && heldIn(L".")) return {};
  auto path = getEnv("PATH");
  if (!path) return {};
  // The first entry that holds the program decides; a relative one (".",
  // "bin", "\tools", "D:tools") lies in or below the working directory.
  for (const std::wstring& dir : splitList(toWide(*path))) {
    if (auto found = heldIn(dir)) return windowsRootOf(toUTF8(dir)).absolute() ? toUTF8(*found) : std::string();
  }
  return {};
}

bool exitedCleanly(const processRun& run) { return !run.TimedOut && !run.OutputCapped && run.ExitStatus == 0; }

result<processRun> runAndCollect(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds bound, std::size_t outputCap) {
  auto deadline = steadyClock::now() + bound;
  auto pipe = outputPipe();
  if (!pipe) return fail(pipe.error());
  auto& [readEnd, writeEnd] = *pipe;
  auto child = startInJob(path, args, std::move(writeEnd));
  if (!child) return fail(child.error());
  processRun run;
  if (auto read = readOutput(std::move(readEnd), deadline, outputCap, run); !read) {
    child->killAll();
    return fail(read.error());
  }
  awaitExit(*child, deadline, run);
  return run;
}

status startDetached(const std::string& path, const std::vector<std::string>& args) {
  auto in = openNull(GENERIC_READ);
  if (!in) return fail(in.error());
  auto out = openNull(GENERIC_WRITE);
  if (!out) return fail(out.error());
  // Hidden, on the null device, in a process group of its own; not waited for.
  // Out of the caller's job where the job allows it, so that a kill-on-close
  // job (some terminals and CI runners start setup in one) does not end the
  // monitor with setup; a job that forbids breakaway refuses with access
  // denied, and the monitor then starts inside it.
  auto child =
      create(path, args, in->Value, out->Value, out->Value, CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, true);
  if (!child && hasCode(child.error(), ERROR_ACCESS_DENIED)) {
    child = create(path, args, in->Value, out->Value, out->Value, CREATE_NEW_PROCESS_GROUP, true);
  }
  if (!child) return fail(child.error());
  return {};
}

}  // namespace brackwen
