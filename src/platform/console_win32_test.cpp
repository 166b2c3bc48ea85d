// Standard input from a real console: read as UTF-16 and handed on as UTF-8
// through the setup prompts' buffered reader. Under Wine a process has a
// console only when started from a terminal: CTest runs this suite under
// script(1), and it is skipped without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "main/prompt.h"
#include "platform/console.h"
#include "platform/win32.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

// Types text at a console, key by key; "\r" is the Enter key.
bool typeKeys(HANDLE console, std::u16string_view text) {
  std::vector<INPUT_RECORD> records;
  for (char16_t c : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = c == u'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = static_cast<WCHAR>(c);
      records.push_back(r);
    }
  }
  DWORD written = 0;
  return ::WriteConsoleInputW(console, records.data(), static_cast<DWORD>(records.size()), &written) &&
         written == records.size();
}

struct win32Console : ::testing::Test {
  HANDLE Saved = nullptr;
  ownedHandle In;
  // A read that waits for a line that never comes is ended by typing Enter,
  // so that a fault fails the test instead of hanging it.
  std::atomic<bool> Done{false};
  std::thread Watchdog;

  void SetUp() override {
    In.reset(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    if (!In.valid() || !::GetConsoleMode(In.Value, &mode)) {
      GTEST_SKIP() << "no console: this suite needs a terminal (CTest runs it under script)";
    }
    ASSERT_TRUE(::FlushConsoleInputBuffer(In.Value));
    Saved = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, In.Value);
    Watchdog = std::thread([this] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!Done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      while (!Done) {
        typeKeys(In.Value, u"\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }

  void TearDown() override {
    Done = true;
    if (Watchdog.joinable()) Watchdog.join();
    if (Saved != nullptr) ::SetStdHandle(STD_INPUT_HANDLE, Saved);
  }

  void type(std::u16string_view text) { ASSERT_TRUE(typeKeys(In.Value, text)) << windowsMessage(::GetLastError()); }
};

TEST_F(win32Console, TypedLinesArriveAsUTF8AndWaitForTheirPrompt) {
  // A pasted code between an ideographic and a no-break space, with letters
  // outside every ANSI code page; the answer to the next prompt typed ahead.
  type(
      u"\u3000CODE-\u00e9\u76e3\U0001F600\u00a0\r"
      u"y\r");
  inputReader in;
  auto code = prompt(in, "Pairing code: ");
  ASSERT_TRUE(code) << errorText(code.error());
  EXPECT_EQ(*code, "CODE-\xc3\xa9\xe7\x9b\xa3\xf0\x9f\x98\x80");
  auto answer = prompt(in, "Start with Windows? [Y/n]: ");
  ASSERT_TRUE(answer) << errorText(answer.error());
  EXPECT_EQ(*answer, "y");
}

TEST_F(win32Console, ALongLineIsReadWholeWithAPairSplitBetweenReads) {
  // The console hands over 1,024 units a read: the pair straddles the first
  // two reads, and the line is longer than the reader's 4,096-byte buffer.
  std::u16string line = std::u16string(1023, u'x') + u"\U0001F600" + std::u16string(4000, u'\u00e9');
  type(line + u"\r");
  std::string want = std::string(1023, 'x') + "\xf0\x9f\x98\x80";
  for (int i = 0; i < 4000; ++i) want += "\xc3\xa9";
  inputReader in;
  auto got = readLine(in);
  ASSERT_TRUE(got) << errorText(got.error());
  EXPECT_EQ(got->size(), want.size() + 2);
  EXPECT_EQ(*got, want + "\r\n");
}

TEST_F(win32Console, CtrlZAtTheStartOfALineEndsTheInput) {
  type(u"\x1a\r");
  inputReader in;
  auto got = readLine(in);
  ASSERT_TRUE(got) << errorText(got.error());
  EXPECT_EQ(*got, "");  // the end of input; the next prompt reads again
}

// Ctrl+C at a prompt is an interrupted setup, not the end of input (which at
// the startup prompt would mean yes), and the process lives on. Windows breaks
// the read off; Wine's console only calls the handler, and the read ends when
// Enter is typed: either way the answer is not taken.
TEST_F(win32Console, CtrlCAtAPromptInterruptsSetup) {
  catchConsoleInterrupts();
  std::atomic<bool> returned{false};
  std::thread press([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    for (int i = 0; i < 20 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!returned) typeKeys(In.Value, u"\r");
  });
  inputReader in;
  auto got = askUnlessInterrupted(in, "Start automatically with Windows? [Y/n]: ");
  returned = true;
  press.join();
  ASSERT_FALSE(got) << "read \"" << *got << "\"";
  EXPECT_EQ(errorText(got.error()), "setup interrupted");
  EXPECT_TRUE(consoleInterrupted());

  // The next question is not asked at all, even with its answer typed ahead.
  type(u"y\r");
  auto next = askUnlessInterrupted(in, "Pairing code: ");
  ASSERT_FALSE(next);
  EXPECT_EQ(errorText(next.error()), "setup interrupted");
  auto left = readLine(in);
  ASSERT_TRUE(left) << errorText(left.error());
  EXPECT_EQ(*left, "y\r\n");
}

// The console window is the process's own when nothing else is attached to it:
// the window then waits for one line before it closes. Another process
// attached (as a shell is in a terminal) means no wait.
TEST_F(win32Console, AWindowOfItsOwnWaitsForOneLine) {
  DWORD attached[4];
  DWORD count = ::GetConsoleProcessList(attached, 4);
  if (count != 1) GTEST_SKIP() << count << " processes share this console";
  EXPECT_TRUE(consoleClosesWithProcess());
  type(u"\rnext\r");
  inputReader in;
  holdConsoleWindow(in);  // takes the first line alone
  auto next = readLine(in);
  ASSERT_TRUE(next) << errorText(next.error());
  EXPECT_EQ(*next, "next\r\n");

  // A second process on the console: a terminal's, not the program's own.
  std::wstring program = (testing::fakeSMIDir() / L"nvidia-smi.exe").wstring();
  std::wstring line = L"\"" + program + L"\"";
  ::SetEnvironmentVariableW(L"FAKE_SMI_SCRIPT", L"sleep 5000");
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &started));
  ::SetEnvironmentVariableW(L"FAKE_SMI_SCRIPT", nullptr);
  ownedHandle process(started.hProcess), thread(started.hThread);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::GetConsoleProcessList(attached, 4) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(consoleClosesWithProcess());
  ::TerminateProcess(process.Value, 1);
  ::WaitForSingleObject(process.Value, 5000);
}

}  // namespace
}  // namespace brackwen
