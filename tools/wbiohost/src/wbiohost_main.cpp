// wbiohost: the biometric service host's own command. It loads a unit's three adapter libraries and checks their
// interface tables as the host does before it attaches them. (fpctl runs whole sessions through the host.)
#include <cstdio>
#include <cstring>
#include <string>

#include "wbiohost/wbiohost.h"

namespace {

// Prints the help text to the given stream. The exit status follows from the stream: 0 for stdout,
// which only an explicit help request uses, and 2 for stderr, which every usage error uses.
int Usage(std::FILE* out) {
  std::fputs(
      "Usage: wbiohost check --sensor LIB --engine LIB --storage LIB\n"
      "\n"
      "Loads the three adapter libraries of a biometric unit and checks each interface table (version, adapter\n"
      "type, table size) the way the biometric service host does before it attaches them, and prints the\n"
      "adapter ids.\n"
      "\n"
      "Exit status: 0 when all three fit, 1 when one does not, 2 for a usage error.\n",
      out);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The help test comes before the subcommand test, so "wbiohost --help" succeeds even though it
  // names no subcommand.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
  if (argc < 2 || std::strcmp(argv[1], "check") != 0) return Usage(stderr);
  std::string paths[3];
  // Options are read as flag-value pairs in any order. A repeated flag keeps its last value.
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // A flag in the last position has no value after it, which is a usage error.
    if (i + 1 >= argc) return Usage(stderr);
    if (option == "--sensor") {
      paths[0] = argv[++i];
    } else if (option == "--engine") {
      paths[1] = argv[++i];
    } else if (option == "--storage") {
      paths[2] = argv[++i];
    } else {
      return Usage(stderr);
    }
  }
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    // Loop index 0, 1 and 2 selects the sensor, engine and storage paths, and the role is the
    // AdapterRole with that same index.
    const auto role = static_cast<wbiohost::AdapterRole>(i);
    // A missing option is detected only when its turn comes. With only --sensor and --engine
    // given, both are inspected and printed before the usage error is returned.
    if (paths[i].empty()) return Usage(stderr);
    wbiohost::TableInfo info;
    std::string why;
    // A refusal sets status 1 but the loop goes on, so all three adapters are reported.
    if (FAILED(wbiohost::InspectAdapter(role, paths[i], &info, &why))) {
      std::printf("%-8s refused: %s\n", wbiohost::RoleName(role), why.c_str());
      status = 1;
      continue;
    }
    // The role name is padded to 8 columns, followed by major.minor, the adapter type, the table
    // size in hex, the adapter id and the path.
    std::printf("%-8s %u.%u type %u size 0x%zx %s  %s\n", wbiohost::RoleName(role), info.major, info.minor,
                static_cast<unsigned>(info.type), static_cast<std::size_t>(info.size),
                wbiohost::GuidText(info.id).c_str(), paths[i].c_str());
  }
  return status;
}
