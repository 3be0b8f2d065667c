#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <system_error>
#include <utility>

#include "port/port.h"

namespace test {

namespace {

#if defined(_WIN32)
// The variable that names the body a second process of the test binary runs.
constexpr const char* CHILD_BODY_VARIABLE = "TARQUEL_TEST_CHILD";

std::map<std::string, ChildBody>& child_bodies() {
  static std::map<std::string, ChildBody> bodies;
  return bodies;
}
#endif

// Tells TempDir where each test begins (see tests/temp_dir.h); in a second process of the
// test binary, runs its body before any test.
class TempDirPlaces : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
#if defined(_WIN32)
    const char* name = std::getenv(CHILD_BODY_VARIABLE);
    if (name == nullptr || *name == '\0') return;
    const auto body = child_bodies().find(name);
    const int status = body != child_bodies().end() ? body->second() : 127;
    std::fflush(nullptr);
    std::_Exit(status);
#endif
  }
  void OnTestStart(const ::testing::TestInfo&) override { TempDir::new_test(); }
};
const bool temp_dir_places = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempDirPlaces);
  return true;
}();

}  // namespace

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // With nothing to copy this sets the fail bit on `out`, but str() still returns an empty string.
  out << in.rdbuf();
  return out.str();
}

std::string read_text_file(const std::string& path) { return from_text_mode(read_file(path)); }

std::vector<std::string> list_names(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a directory that cannot be opened yields no entries instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool make_dir(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(path, error);
}

bool remove_file(const std::string& path) {
  std::error_code error;
  return !std::filesystem::is_directory(std::filesystem::symlink_status(path, error)) &&
         std::filesystem::remove(path, error);
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void set_env(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value.c_str());  // the C runtime's copy and the process's alike
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
  unsetenv(name.c_str());
#endif
}

std::time_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Days since 1 March of year 0 in the proleptic Gregorian calendar, less those up to 1970.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  return static_cast<std::time_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}

bool under_wine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

int open_handles() {
#if defined(_WIN32)
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
#else
  int n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
#endif
}

namespace {

class ContainsMatch : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit ContainsMatch(const std::string& pattern) : pattern_(pattern), regex_(pattern) {}
  bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
    return std::regex_search(text, regex_);
  }
  void DescribeTo(std::ostream* out) const override {
    *out << "contains regular expression " << ::testing::PrintToString(pattern_);
  }
  void DescribeNegationTo(std::ostream* out) const override {
    *out << "does not contain regular expression " << ::testing::PrintToString(pattern_);
  }

 private:
  const std::string pattern_;
  const std::regex regex_;
};

}  // namespace

::testing::Matcher<const std::string&> contains_match(const std::string& pattern) {
  return ::testing::MakeMatcher(new ContainsMatch(pattern));
}

void screen_to_stderr() {
#if defined(_WIN32)
  _dup2(2, 1);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
  dup2(2, 1);
#endif
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `stamp` is a "%d %b %H:%M:%S" time stamp ("05 Mar 14:07:09").
bool is_time_stamp(std::string_view stamp) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Must come first: the substr and the fixed indexes below rely on all 15 characters being there.
  if (stamp.size() != 15) return false;
  const bool month_known =
      std::find(std::begin(months), std::end(months), stamp.substr(3, 3)) != std::end(months);
  // Checks are made column by column, and a leading 6 in the seconds admits 60, a leap second.
  return stamp[0] >= '0' && stamp[0] <= '3' && is_digit(stamp[1]) && stamp[2] == ' ' && month_known &&
         stamp[6] == ' ' && stamp[7] >= '0' && stamp[7] <= '2' && is_digit(stamp[8]) && stamp[9] == ':' &&
         stamp[10] >= '0' && stamp[10] <= '5' && is_digit(stamp[11]) && stamp[12] == ':' &&
         stamp[13] >= '0' && stamp[13] <= '6' && is_digit(stamp[14]);
}

LogLine parse_log_line(std::string_view line, bool ended) {
  constexpr std::string_view program = " TRQL ";
  LogLine out;
  out.line = std::string(line);
  // The size test guards the fixed offsets: severity at 0, stamp at 2 to 16, program at 17 to 22,
  // text from 23. "+ 05 Mar 14:07:09 TRQL Begin" gives '+' and "Begin"; a line of exactly 23
  // characters can pass with empty text.
  if (!ended || line.size() < 2 + 15 + program.size() || line[1] != ' ' ||
      !is_time_stamp(line.substr(2, 15)) || line.substr(17, program.size()) != program) {
    return out;
  }
  out.well_formed = true;
  out.severity = line[0];
  out.text = std::string(line.substr(17 + program.size()));
  return out;
}

}  // namespace

std::string LogLine::form() const {
  return well_formed ? std::string(1, severity) + " " + text : "malformed: " + line;
}

bool program_writes_crlf() {
  const char* other = std::getenv("TARQUEL_UNDER_TEST");
  if (other != nullptr && *other != '\0') {
    const char* crlf = std::getenv("TARQUEL_UNDER_TEST_CRLF");
    return crlf != nullptr && std::string_view(crlf) == "1";
  }
  return port::TEXT_LINE_END == "\r\n";
}

std::string from_text_mode(std::string_view bytes) {
  std::string text(bytes);
  if (!program_writes_crlf()) return text;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

std::vector<LogLine> read_log(const std::string& path) {
  std::vector<LogLine> lines;
  const std::string bytes = read_text_file(path);
  const std::string_view rest(bytes);
  size_t start = 0;
  for (size_t lf; (lf = rest.find('\n', start)) != std::string_view::npos; start = lf + 1) {
    lines.push_back(parse_log_line(rest.substr(start, lf - start), true));
  }
  if (start < rest.size()) lines.push_back(parse_log_line(rest.substr(start), false));
  return lines;
}

std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> out;
  for (const LogLine& line : read_log(path)) out.push_back(line.form());
  return out;
}

#if defined(_WIN32)

namespace {

// The text in UTF-16 as Windows takes it, from the bytes in the ANSI code page, as the program
// takes its own command line and names.
std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// `path` with `\` for every `/`.
std::wstring native(const std::string& path) {
  std::wstring out = wide(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// One argument of a command line, quoted so that the C runtime's parser gives it back as it
// is: in quotes when it holds a blank or a quote (or is empty), a quote as \", and the
// backslashes in front of a quote or of the closing quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++backslashes, ++i;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

// Whether the entry "NAME=value" of an environment block sets one of `names`, compared
// without regard to case. An entry whose name starts with `=` (a drive's folder) is none.
bool sets_one_of(const std::wstring& entry, const std::vector<std::wstring>& names) {
  const size_t eq = entry.find(L'=', 1);
  if (eq == std::wstring::npos) return false;
  for (const std::wstring& name : names) {
    if (CompareStringOrdinal(entry.data(), static_cast<int>(eq), name.data(), static_cast<int>(name.size()),
                             TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

// The environment block of the child: this process's less the variables in `unset` and those
// that `set` names, then the entries of `set`.
std::wstring child_environment(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
  std::vector<std::wstring> names;
  for (const std::string& name : unset) names.push_back(wide(name));
  for (const std::string& entry : set) names.push_back(wide(entry.substr(0, entry.find('='))));
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* p = own; *p; p += std::wcslen(p) + 1) {
      const std::wstring entry(p);
      if (!sets_one_of(entry, names)) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  for (const std::string& entry : set) block += wide(entry) + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& unset,
                             const std::vector<std::string>& set) {
  StartedProgram started;
  // The program's standard output and error go to files of their own, read when it ends;
  // its standard input is the null device. Only these three handles are inherited.
  started.capture_ = std::make_unique<TempDir>("tqrun");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open_capture = [&inherit](const std::string& path) {
    return CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = open_capture(started.capture_->file("out"));
  const HANDLE err = open_capture(started.capture_->file("err"));
  const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
    // A program named with a folder starts from that file; one without is looked for as
    // Windows looks for a command.
    const bool has_folder = program.find_first_of("/\\:") != std::string::npos;
    const std::wstring application = native(program);
    std::wstring command_line = quoted(has_folder ? application : wide(program));
    for (const std::string& arg : args) command_line += L' ' + quoted(wide(arg));
    std::wstring environment = child_environment(unset, set);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(has_folder ? application.c_str() : nullptr, command_line.data(), nullptr, nullptr,
                       TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(), native(cwd).c_str(), &startup,
                       &process)) {
      CloseHandle(process.hThread);
      started.process_ = process.hProcess;
    }
  }
  for (HANDLE handle : {out, err, in}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  return started;
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : capture_(std::move(other.capture_)), process_(std::exchange(other.process_, nullptr)) {}

bool register_child_body(const char* name, ChildBody body) {
  child_bodies()[name] = body;
  return true;
}

StartedProgram start_child_body(const std::string& name, const std::vector<std::string>& set) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return StartedProgram();
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::string program;
  const int n = WideCharToMultiByte(CP_ACP, 0, self.data(), static_cast<int>(self.size()), nullptr, 0,
                                    nullptr, nullptr);
  program.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, self.data(), static_cast<int>(self.size()), program.data(), n, nullptr,
                      nullptr);
  std::vector<std::string> environment = set;
  environment.push_back(std::string(CHILD_BODY_VARIABLE) + "=" + name);
  return start_program(program, {"--gtest_filter=-*"}, std::filesystem::current_path().string(), {},
                       environment);
}

bool StartedProgram::running() {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void StartedProgram::kill() {
  if (process_ != nullptr) TerminateProcess(process_, 255 + 1);  // a code that is no exit status
}

RunResult StartedProgram::wait() {
  RunResult result;
  if (process_ != nullptr) {
    DWORD code = 0;
    if (WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code) &&
        code <= 255) {
      // A larger code is the status of an exception that ended the process, or the kill's.
      result.exit_status = static_cast<int>(code);
    }
    CloseHandle(process_);
    process_ = nullptr;
  }
  if (capture_) {
    result.out = from_text_mode(read_file(capture_->file("out")));
    result.err = from_text_mode(read_file(capture_->file("err")));
    capture_.reset();
  }
  return result;
}

#else

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  // The emulator's words (empty in a native build), then the program and its arguments. The
  // environment may name another build of the program to run in place of this one, with what
  // starts it (TARQUEL_UNDER_TEST=build-windows/tarquel.exe TARQUEL_UNDER_TEST_EMULATOR=wine):
  // the same tests then check that build.
  std::vector<std::string> command;
  std::string started = program;
  if (program == TARQUEL_BINARY) {
    const char* other = std::getenv("TARQUEL_UNDER_TEST");
    if (other != nullptr && *other != '\0') {
      started = other;
      const char* emulator = std::getenv("TARQUEL_UNDER_TEST_EMULATOR");
      command = words(emulator != nullptr ? emulator : "");
    } else {
      command = words(TARQUEL_EMULATOR);
    }
  }
  command.push_back(started);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The emulator is found on PATH when the build names it without a folder.
  execvp(argv[0], argv.data());
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& unset,
                             const std::vector<std::string>& set) {
  StartedProgram started;
  // The program's standard output and error go to files of their own, read when it ends.
  started.capture_ = std::make_unique<TempDir>("tqrun");
  const std::string out_name = started.capture_->file("out");
  const std::string err_name = started.capture_->file("err");
  const int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return started;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = ::open("/dev/null", O_RDONLY);
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    for (const auto& name : unset) unsetenv(name.c_str());
    for (const auto& entry : set) {
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) {
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
      }
    }
    exec_program(program, args);
    _exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  started.pid_ = pid > 0 ? pid : -1;
  return started;
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : capture_(std::move(other.capture_)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      reaped_(other.reaped_) {}

bool StartedProgram::running() {
  if (pid_ <= 0 || reaped_) return false;
  const pid_t waited = waitpid(pid_, &status_, WNOHANG);
  reaped_ = waited == pid_;
  return waited == 0;
}

void StartedProgram::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);  // never a number that may be another's now
}

RunResult StartedProgram::wait() {
  RunResult result;
  if (pid_ > 0) {
    // running() may have seen the end and taken the status already.
    if (!reaped_) reaped_ = waitpid(pid_, &status_, 0) == pid_;
    if (reaped_ && WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
    pid_ = -1;
  }
  if (capture_) {
    result.out = from_text_mode(read_file(capture_->file("out")));
    result.err = from_text_mode(read_file(capture_->file("err")));
    capture_.reset();
  }
  return result;
}

#endif

StartedProgram::~StartedProgram() {
  // A program still running when its test ends is ended, so that none outlives the test.
  if (running()) kill();
  wait();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set) {
  return start_program(program, args, cwd, unset, set).wait();
}

std::vector<std::string> split(const std::string& text, char end) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(end, start);
    if (at == std::string::npos) at = text.size();
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (size_t p = 0; (p = line.find_first_not_of(" \t\r\n", p)) != std::string::npos;) {
    const size_t end = line.find_first_of(" \t\r\n", p);
    out.push_back(line.substr(p, end == std::string::npos ? std::string::npos : end - p));
    if (end == std::string::npos) break;
    p = end;
  }
  return out;
}

}  // namespace test
