// The evaluated set: full prints named <finger>_<impression>.bmp, the windows cut from them, and
// what each method scores on those windows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/print_window.h"

namespace fpeval {

// How enrollment offers its windows. Fair: round-robin over the enrollment impressions (each impression's centred
// window first, then each one's first shifted window, ...), and the peers enroll from exactly the windows the host
// road took. Impression: impression by impression, centred first, and the peers keep every enrollment window.
enum class Protocol { Fair, Impression };

struct Options {
  std::string folder;
  std::vector<std::pair<int, int>> sizes{{96, 96}, {80, 128}, {40, 196}};  // width x height
  int enrollFrom = 1, enrollTo = 4;
  int probeFrom = 5, probeTo = 8;
  int shifted = 4;
  int maxShift = sim::kMaxShift;
  double leastForeground = sim::kLeastForeground;
  std::uint64_t seed = 1;
  std::string out = "fpeval-out";
  std::string timingFolder = "../shared/data/fingerprints/fvc2000-db4b";  // "-": none
  Protocol protocol = Protocol::Fair;
  double patternStrength = 1.0;  // the simulated sensor's fixed pattern in the guard's runs (0: those runs skipped)
  bool help = false;             // --help or -h: print the usage and run nothing
};

// Parses the command line; false with a message for a bad or missing argument. --help (or -h) anywhere sets
// `help` and succeeds whatever else the line holds.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
extern const char* const kUsage;

// The source tree's root this program was built from.
extern const char* const kSourceRoot;

// The folder a path names: the path itself when it is absolute or exists from the working directory, else the same
// relative path taken from sourceRoot when it exists there (the commands of bench/README.md name the shared prints
// as ../shared/data/fingerprints/<set> from the source tree's root), else the path unchanged.
std::string ResolveFolder(const std::string& path, const std::string& sourceRoot = kSourceRoot);

// Where ResolveFolder looks for a path, in its order up to the first place that exists, each made absolute and
// normal: the path from the working directory, then, for a relative path not there, the same path from sourceRoot
// (unless that is the same place).
struct FolderPlace {
  std::string path;
  const char* how;  // "as given" (an absolute path), "from the working directory" or "from the source tree's root"
};
std::vector<FolderPlace> FolderPlaces(const std::string& path, const std::string& sourceRoot = kSourceRoot);

// One finger's prints by impression number, with each print's foreground.
struct Finger {
  std::string name;
  std::map<int, sim::Print> prints;
  std::map<int, sim::Foreground> foregrounds;
};

// Reads every <finger>_<impression>.bmp of the folder whose impression lies in [from, to]; fingers in
// numeric order when every name is a number, else by name. False with a message when the folder
// cannot be read or a print cannot be loaded.
bool LoadFingers(const std::string& folder, int from, int to, std::vector<Finger>& fingers, std::string& error);

// LoadFingers on the folder a path named on the command line resolves to (ResolveFolder). When that is no folder the
// error names the path as given, why, and every place it was looked for (FolderPlaces), e.g. from /tmp: "cannot read
// folder ../shared/x (No such file or directory): looked for it at /shared/x (from the working directory) and at
// /home/u/shared/x (from the source tree's root)".
bool LoadNamedFolder(const std::string& path, int from, int to, std::vector<Finger>& fingers, std::string& error,
                     const std::string& sourceRoot = kSourceRoot);

// A window of one impression: index 0 is the centred one.
struct Window {
  std::size_t finger = 0;
  int impression = 0;
  int index = 0;
  sim::WindowPos pos;
  std::vector<std::uint8_t> pixels;
};

// The windows of impressions [from, to] of one finger, impression by impression, centred first.
std::vector<Window> CutFingerWindows(const Finger& finger, std::size_t fingerIndex, int from, int to, int width,
                                     int height, const Options& options);

// The enrollment touches in the order the protocol offers them.
std::vector<const Window*> OfferOrder(const std::vector<Window>& windows, Protocol protocol);

// A probe's outcome against the gallery: a score per gallery finger, and for a method that decides,
// whether each finger was accepted.
struct ProbeResult {
  std::size_t finger = 0;
  int impression = 0;
  int window = 0;
  sim::WindowPos pos;
  bool refused = false;               // refused before any comparison (scores 0)
  std::vector<std::int64_t> scores;   // by gallery finger
  std::vector<std::int8_t> accepted;  // by gallery finger: 1, 0; empty for a method without decisions
};

// A probe of the window with every score 0 (and, with `decides`, every finger refused).
ProbeResult NewProbe(const Window& window, std::size_t gallerySize, bool decides);

// What one method gives at one window size.
struct MethodRun {
  std::string method;
  std::vector<bool> enrolled;                        // by finger
  std::vector<int> touchesOffered, touchesAccepted;  // by finger (enrollment)
  std::vector<ProbeResult> probes;                   // every window of the probe impressions
  std::vector<double> extractMs, compareMs;
  std::vector<std::string> notes;  // printed under the table
  // The library's identification result code of every genuine and impostor comparison made.
  std::map<int, std::size_t> genuineCodes, impostorCodes;
};

}  // namespace fpeval
