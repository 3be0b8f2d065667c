#include "tests/test_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "port/port.h"

namespace test {

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> list_names(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `stamp` is a "%d %b %H:%M:%S" time stamp ("05 Mar 14:07:09").
bool is_time_stamp(std::string_view stamp) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (stamp.size() != 15) return false;
  const bool month_known =
      std::find(std::begin(months), std::end(months), stamp.substr(3, 3)) != std::end(months);
  return stamp[0] >= '0' && stamp[0] <= '3' && is_digit(stamp[1]) && stamp[2] == ' ' && month_known &&
         stamp[6] == ' ' && stamp[7] >= '0' && stamp[7] <= '2' && is_digit(stamp[8]) && stamp[9] == ':' &&
         stamp[10] >= '0' && stamp[10] <= '5' && is_digit(stamp[11]) && stamp[12] == ':' &&
         stamp[13] >= '0' && stamp[13] <= '6' && is_digit(stamp[14]);
}

LogLine parse_log_line(std::string_view line, bool ended) {
  constexpr std::string_view program = " TRQL ";
  LogLine out;
  out.line = std::string(line);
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
  const std::string bytes = from_text_mode(read_file(path));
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

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set) {
  RunResult result;
  // The program's standard output and error go to files of their own, read when it ends.
  const TempDir capture("tqrun");
  const std::string out_name = capture.file("out");
  const std::string err_name = capture.file("err");
  const int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return result;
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
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  ::close(out_fd);
  ::close(err_fd);
  result.out = from_text_mode(read_file(out_name));
  result.err = from_text_mode(read_file(err_name));
  return result;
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
