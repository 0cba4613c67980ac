/*
 * Describes the running process from the files under /proc/self. The command line is one file read
 * whole, while the snapshot combines the thread list, two values from the status file and a count
 * of descriptor entries. Files are read anew on each call, and entries that cannot be read shorten
 * the output or leave a value "unknown".
 */
#include "runtime/servers/process_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace agent::runtime {
namespace fs = std::filesystem;
namespace {

// Reads to the end of the stream because files in /proc usually report a size of 0. A file that
// cannot be opened gives an empty string.
std::string ReadProcFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/// The value of a "Key:   value" line of /proc/self/status.
std::string StatusValue(const std::string& status, std::string_view key) {
  // The key is matched only at the start of a line, so "Pid" does not match inside "PPid:" or
  // "TracerPid:".
  const std::string prefix = std::string(key) + ":";
  std::size_t at = status.starts_with(prefix) ? 0 : status.find("\n" + prefix);
  if (at == std::string::npos) return "unknown";
  // A match after the first line begins at its newline; stepping over it puts `at` on the key, so
  // the search for the line's end finds the next newline.
  if (at != 0) ++at;
  const std::size_t begin = status.find_first_not_of(" \t", at + prefix.size());
  const std::size_t end = status.find('\n', at);
  return status.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::size_t CountEntries(const fs::path& dir) {
  std::error_code ec;
  std::size_t count = 0;
  // The error_code overloads keep a failing directory read from throwing; the count reached so far
  // is returned, 0 if the directory could not be opened.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace

std::string ProcessCommandLine() {
  std::string cmdline = ReadProcFile("/proc/self/cmdline");
  // The kernel ends every argument with NUL; joined arguments have none after the last.
  if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
  return cmdline;
}

std::string ProcessSnapshot() {
  struct Thread {
    long id = 0;
    std::string name;
  };
  std::vector<Thread> threads;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    // A thread may end between the listing and this read; it then stays in the list with an empty
    // name.
    threads.push_back(
        {std::strtol(id.c_str(), nullptr, 10), Trimmed(ReadProcFile(it->path() / "comm"))});
  }
  // Compares ids as numbers, so 9 comes before 10, whatever order the directory yields.
  std::sort(threads.begin(), threads.end(),
            [](const Thread& a, const Thread& b) { return a.id < b.id; });

  const std::string status = ReadProcFile("/proc/self/status");
  std::string out = fmt::format("pid: {}\nresident memory: {}\nopen file descriptors: {}\n",
                                StatusValue(status, "Pid"), StatusValue(status, "VmRSS"),
                                CountEntries("/proc/self/fd"));
  fmt::format_to(std::back_inserter(out), "threads: {}\n", threads.size());
  for (const auto& t : threads) fmt::format_to(std::back_inserter(out), "  {} {}\n", t.id, t.name);
  return out;
}

}  // namespace agent::runtime
