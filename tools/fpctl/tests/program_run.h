// The fpctl program run beside a test: its output (standard output and error together) and exit code, each line
// handed to the caller as it comes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

namespace fpctl {

struct Outcome {
  int code = -1;
  std::string output;
};

// Runs the shell command line; onLine sees each line of output as it comes.
inline Outcome RunProgram(const std::string& command, const std::function<void(const std::string&)>& onLine = {}) {
  Outcome o;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return o;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    o.output += line;
    if (onLine) onLine(line);
  }
  const int status = ::pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

}  // namespace fpctl
