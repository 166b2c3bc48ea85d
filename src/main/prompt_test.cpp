#include "main/prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace brackwen {
namespace {

// A console as the reader sees it: each read returns the next chunk, an empty
// chunk being one end of input (Ctrl-D on a terminal, after which the user may
// type on); past the script, every read is the end.
struct scriptedInput {
  std::deque<std::string> Chunks;
  int Reads = 0;
  result<std::size_t> operator()(char* buffer, std::size_t size) {
    ++Reads;
    if (Chunks.empty()) return 0;
    std::string& next = Chunks.front();
    std::size_t n = std::min(size, next.size());
    std::memcpy(buffer, next.data(), n);
    next.erase(0, n);
    if (next.empty()) Chunks.pop_front();
    return n;
  }
};

std::vector<std::string> readLines(std::deque<std::string> chunks, int count) {
  auto script = std::make_shared<scriptedInput>(scriptedInput{std::move(chunks)});
  inputReader in;
  in.Source = [script](char* buffer, std::size_t size) { return (*script)(buffer, size); };
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    auto line = readLine(in);
    EXPECT_TRUE(line);
    out.push_back(line ? *line : "<error>");
  }
  return out;
}

TEST(Prompt, ReadLineAcrossTheEndOfInput) {
  using lines = std::vector<std::string>;
  struct {
    const char* name;
    std::deque<std::string> chunks;
    lines expected;
  } cases[] = {
      {"answers typed ahead wait for their prompts", {"CODE\nn\n"}, {"CODE\n", "n\n", ""}},
      {"a line split over reads", {"CO", "DE\n", "n\n"}, {"CODE\n", "n\n", ""}},
      {"end of input after a line without its feed", {"CODE", "", "n\n"}, {"CODE", "n\n", ""}},
      {"end of input at one prompt, the next still reads", {"", "n\n"}, {"", "n\n", ""}},
      {"two ends of input in a row", {"", "", "y\n"}, {"", "", "y\n"}},
      {"a line longer than the buffer", {std::string(5000, 'a') + "\nn\n"}, {std::string(5000, 'a') + "\n", "n\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readLines(c.chunks, 3), c.expected);
  }
}

TEST(Prompt, TrimsTheAnswerAndReadsAgainAfterTheEnd) {
  scriptedInput script{{" ABC-123 \r\n", "", " n \n"}};
  inputReader in;
  in.Source = [&script](char* buffer, std::size_t size) { return script(buffer, size); };
  EXPECT_EQ(prompt(in, ""), "ABC-123");
  EXPECT_EQ(prompt(in, ""), "");   // Ctrl-D at the question
  EXPECT_EQ(prompt(in, ""), "n");  // typed after it: read, not lost
  EXPECT_EQ(prompt(in, ""), "");
  EXPECT_EQ(script.Reads, 4);  // every prompt asked the console again
}

TEST(Prompt, ReadErrorIsReturned) {
  inputReader in;
  in.Source = [](char*, std::size_t) -> result<std::size_t> { return fail("read standard input: broken"); };
  auto line = readLine(in);
  ASSERT_FALSE(line);
  EXPECT_EQ(errorText(line.error()), "read standard input: broken");
}

}  // namespace
}  // namespace brackwen
