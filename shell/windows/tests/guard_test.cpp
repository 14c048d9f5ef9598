// The single-instance guard and the hand-over between real processes: each
// launch is lumrik_guard_probe, which starts as the program does without the
// web view (see guard_probe.cpp). Waits are for events and process ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "handover_message.h"
#include "windows/handover_window.h"
#include "windows/instance_mutex.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {
namespace {

using namespace std::string_literals;

// Long enough for a busy machine; reaching it is a failure, not a figure.
constexpr DWORD WAIT_MS = 60'000;

// The folder of the running test program. Launch looks for the probe there, so both programs have
// to be built into the same folder.
std::filesystem::path programFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

// Quoted so that CommandLineToArgvW gives back exactly `argument`.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote each
    // is doubled and one more escapes the quote, so one backslash and a quote become three
    // backslashes and a quote. Before any other character they stand for themselves and are
    // written unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the last
  // one would escape that quote and the argument would run on into the next.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// One run of the probe, owned by this object and ended with it. The process handle is only set
// when the start succeeded, so a test checks started() or an event from the probe before it trusts
// the other answers.
class Launch {
 public:
  Launch(const std::vector<std::wstring>& arguments, const std::filesystem::path& directory) {
    const std::wstring program = (programFolder() / L"lumrik_guard_probe.exe").wstring();
    std::wstring commandLine = quoted(program);
    for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The command line is passed as a writable buffer because CreateProcessW may change it in
    // place. Naming the program separately keeps the system from searching for it.
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              directory.c_str(), &startup, &process_);
  }
  ~Launch() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 0);
    // TerminateProcess only asks for the end. Waiting for it means the probe has let go of its
    // mutex, window and open files before the fixture removes the folder.
    WaitForSingleObject(process_.hProcess, WAIT_MS);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  bool started() const { return started_; }
  // A wait of zero milliseconds is a poll: a process handle is signalled once the process has
  // ended, so a timeout means it still runs.
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit status once it ended, or -1 if it did not.
  long exitStatus() const {
    if (WaitForSingleObject(process_.hProcess, WAIT_MS) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return static_cast<long>(status);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// A named event the probe signals or waits for. The probe only opens events and skips those that
// don't exist, so an Event has to be made before the launch that uses it. It is a manual-reset
// event, so a signal that comes before waited() is called is not lost.
class Event {
 public:
  explicit Event(const std::wstring& name) : handle_(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  ~Event() { CloseHandle(handle_); }
  bool waited() { return WaitForSingleObject(handle_, WAIT_MS) == WAIT_OBJECT_0; }
  void set() { SetEvent(handle_); }
  void reset() { ResetEvent(handle_); }

 private:
  HANDLE handle_;
};

// Gives each test its own identifier, from the process id and the test's name, so that mutexes,
// windows and events of different tests never meet. The identifier also names the output folder.
// The members are initialised in the order they are declared, so id_ has to stay before those
// built from it.
class Guard : public ::testing::Test {
 protected:
  Guard()
      : id_(L"lumrik-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            widen(::testing::UnitTest::GetInstance()->current_test_info()->name())),
        out_(std::filesystem::temp_directory_path() / id_),
        started_(id_ + L"-started"),
        ready_(id_ + L"-ready"),
        received_(id_ + L"-received") {
    std::filesystem::create_directories(out_);
  }
  ~Guard() override {
    std::error_code ignored;
    std::filesystem::remove_all(out_, ignored);
  }

  // Starts a probe with the identifier and output folder it expects first, then the test's own
  // arguments. Without a directory it runs in the output folder.
  std::unique_ptr<Launch> launch(const std::vector<std::wstring>& arguments = {},
                                 const std::filesystem::path& directory = {}) {
    std::vector<std::wstring> all{id_, out_.wstring()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Launch>(all, directory.empty() ? out_ : directory);
  }

  // Every hand-over the first copy took, in order.
  std::vector<HandOver> taken() const {
    std::vector<HandOver> all;
    // The probe numbers its files from 1 without gaps, so the first missing number ends the list.
    // It closes each file before it signals received_, so a test that waited for that event reads
    // whole files.
    for (int i = 1; std::filesystem::exists(out_ / (std::to_string(i) + ".bin")); ++i) {
      std::ifstream in(out_ / (std::to_string(i) + ".bin"), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      // A file that does not decode still counts as an entry, so the size and content checks
      // notice it.
      all.push_back(decodeHandOver(bytes).value_or(HandOver{"undecodable", {}, {}}));
    }
    return all;
  }

  // Each probe that takes the mutex leaves one file named first- and its process id, so this
  // counts the processes that believed they were the first.
  int firstCopies() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) {
      count += entry.path().filename().string().starts_with("first-");
    }
    return count;
  }

  std::wstring id_;
  std::filesystem::path out_;
  Event started_;
  Event ready_;
  Event received_;
};

TEST_F(Guard, TwoLaunchesGiveOneFirstCopyAndTheHandOverArrivesWhole) {
  const auto first = launch();
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(ready_.waited());

  const std::filesystem::path directory = out_ / L"Grüße 한글 folder";
  std::filesystem::create_directories(directory);
  // Each argument is one that careless quoting would change: a space, an empty text, a quote, a
  // backslash at the end and letters outside Latin.
  const std::vector<std::wstring> arguments{L"--open", L"two words", L"", L"quote \" and back\\slash\\",
                                            L"Привет 你好"};
  const auto second = launch(arguments, directory);
  ASSERT_TRUE(second->started());
  // A probe that became the first copy would run on in its message loop, so an end with 0 shows
  // that this one stepped back.
  EXPECT_EQ(second->exitStatus(), 0);
  ASSERT_TRUE(received_.waited());

  const auto handOvers = taken();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].workingDirectory, narrow(directory.wstring()));
  std::vector<std::string> expected;
  for (const auto& argument : arguments) expected.push_back(narrow(argument));
  EXPECT_EQ(handOvers[0].arguments, expected);
  EXPECT_EQ(firstCopies(), 1);
  EXPECT_TRUE(first->running());
}

TEST_F(Guard, ALaunchWhileTheFirstIsStartingExitsWithoutEffect) {
  // Made before the launch, because the probe looks for the gate only once and goes straight on
  // when there is none. While the gate is unset, the first copy holds the mutex but has no window.
  Event gate(id_ + L"-gate");
  const auto first = launch();
  ASSERT_TRUE(started_.waited());

  // Finds no hand-over window in its tries and gives up.
  const auto early = launch({L"early"});
  EXPECT_EQ(early->exitStatus(), 0);

  gate.set();
  ASSERT_TRUE(ready_.waited());
  const auto later = launch({L"later"});
  EXPECT_EQ(later->exitStatus(), 0);
  ASSERT_TRUE(received_.waited());
  const auto handOvers = taken();
  ASSERT_EQ(handOvers.size(), 1u);
  // Only the later launch was taken: the early one was dropped, not kept until the window came up.
  EXPECT_EQ(handOvers[0].arguments, std::vector<std::string>{"later"});
  EXPECT_EQ(firstCopies(), 1);
}

TEST_F(Guard, WhatIsNotOneWholeHandOverIsRefusedAndChangesNothing) {
  const auto first = launch();
  ASSERT_TRUE(ready_.waited());
  const GuardNames names = guardNames(narrow(id_));
  // Messages are sent straight to the window, past the probe's own sending code, so that malformed
  // ones can be tried.
  HWND window = FindWindowW(names.windowClass.c_str(), names.windowTitle.c_str());
  ASSERT_NE(window, nullptr);

  const std::string good = encodeHandOver({"", "C:\\", {"ok"}});
  const struct {
    const char* what;
    ULONG_PTR kind;
    // The literals with the s suffix keep their zero bytes; as plain C strings the one that starts
    // with zeros would become empty. The last case exceeds the limit because one argument alone
    // already fills it.
    std::string bytes;
  } refused[] = {
      {"another kind of message", HANDOVER_DATA_KIND + 1, good},
      {"empty", HANDOVER_DATA_KIND, ""},
      {"cut inside a field", HANDOVER_DATA_KIND, good.substr(0, good.size() - 1)},
      {"stray bytes after the last field", HANDOVER_DATA_KIND, good + "\x05"s},
      {"a length past the end", HANDOVER_DATA_KIND, "\0\0\0\0\xff\xff\xff\x7f"s},
      {"over the size limit", HANDOVER_DATA_KIND,
       encodeHandOver({"", "C:\\", {std::string(MAX_HANDOVER_BYTES, 'a')}})},
  };
  const auto send = [&](ULONG_PTR kind, std::string bytes) {
    COPYDATASTRUCT data{kind, static_cast<DWORD>(bytes.size()), bytes.data()};
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG, WAIT_MS, &answer);
    // Accepted means both that the window answered in time and that its answer was TRUE.
    return sent != 0 && answer == TRUE;
  };
  for (const auto& message : refused) EXPECT_FALSE(send(message.kind, message.bytes)) << message.what;

  // A good message after the refused ones shows that the window still works. Its hand-over being
  // the only one on disk shows that none of the others got through.
  EXPECT_TRUE(send(HANDOVER_DATA_KIND, good));
  ASSERT_TRUE(received_.waited());
  const auto handOvers = taken();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].arguments, std::vector<std::string>{"ok"});
  EXPECT_TRUE(first->running());
}

// Written out in full, so that a change to the form of a name is noticed: launches find each other
// only when both form the same names.
TEST(GuardNames, FormedFromTheIdentifier) {
  const GuardNames names = guardNames("com.lumrikmessenger.desktop");
  EXPECT_EQ(names.mutex, L"com.lumrikmessenger.desktop-sim");
  EXPECT_EQ(names.windowClass, L"com.lumrikmessenger.desktop-sic");
  EXPECT_EQ(names.windowTitle, L"com.lumrikmessenger.desktop-siw");
}

}  // namespace
}  // namespace lumrik::windows_shell
