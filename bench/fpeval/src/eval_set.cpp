/*
 * Turns the command line into Options, finds and loads the folder of prints, cuts each finger's
 * windows, orders the enrollment windows and starts empty probe results. ParseOptions runs first.
 * LoadNamedFolder resolves the path through FolderPlaces and ResolveFolder, then LoadFingers reads
 * each print together with its foreground. CutFingerWindows works on one Finger with the Options.
 * OfferOrder returns pointers into the window vector it is given, and NewProbe starts a result for
 * the caller to fill.
 */
#include "src/eval_set.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <regex>

namespace fpeval {

// FPEVAL_SOURCE_ROOT must be defined as a string literal at build time; kUsage splices it into its
// text as well.
const char* const kSourceRoot = FPEVAL_SOURCE_ROOT;

const char* const kUsage =
    "usage: fpeval <folder of <finger>_<impression>.bmp prints> [options]\n"
    "  --sizes WxH[,WxH...]     window sizes (default 96x96,80x128,40x196; each side 8-255)\n"
    "  --enroll A-B             enrollment impressions (default 1-4; A alone for one)\n"
    "  --probe A-B              probe impressions (default 5-8)\n"
    "  --shifted N              shifted windows per impression besides the centred one (default 4)\n"
    "  --max-shift N            largest shift in pixels (default 24)\n"
    "  --least-foreground X     least foreground share of a shifted window (default 0.75)\n"
    "  --seed N                 seed of the window draws (default 1)\n"
    "  --out DIR                output folder (default fpeval-out)\n"
    "  --timing-folder DIR      prints completing the 10-finger timing gallery, '-' for none\n"
    "                           (default ../shared/data/fingerprints/fvc2000-db4b)\n"
    "  --protocol fair|impression  enrollment order: round-robin over the impressions, the peers enrolled from\n"
    "                           the windows the host road took (fair, default); or impression by impression,\n"
    "                           the peers keeping every window (impression)\n"
    "  --pattern-strength X     the sensor's fixed pattern in the guard's runs, 0-1 (default 1: black marks; 0: no "
    "such runs)\n"
    "  --help, -h               this text\n"
    "  A relative folder that does not exist from the working directory is taken from the source tree's root\n"
    "  (" FPEVAL_SOURCE_ROOT "), where ../shared/data/fingerprints holds the shared prints.\n";

namespace {

template <typename T>
bool Number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // The whole text must parse. Empty text, trailing characters, a leading '+', a minus sign for an
  // unsigned type or a value out of the type's range all give false.
  return ec == std::errc() && p == end;
}

// "A-B", or "A" for one impression.
bool Range(const std::string& text, int& from, int& to) {
  const auto dash = text.find('-');
  // Without a dash both ends take the one number, so "3" gives 3-3. A leading dash leaves the
  // first part empty, and that fails.
  const bool ok = dash == std::string::npos ? Number(text, from) && Number(text, to)
                                            : Number(text.substr(0, dash), from) && Number(text.substr(dash + 1), to);
  return ok && from >= 1 && from <= to;
}

bool Sizes(const std::string& text, std::vector<std::pair<int, int>>& sizes) {
  sizes.clear();
  std::size_t at = 0;
  // The loop runs once more after the last comma, so "96x96," fails on its empty last item and an
  // empty text fails at once. E.g. "96x96,80x128" yields the items 96x96 and 80x128, after which
  // at passes the end.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const auto x = item.find('x');
    int w = 0, h = 0;
    if (x == std::string::npos || !Number(item.substr(0, x), w) || !Number(item.substr(x + 1), h) || w < 8 || h < 8 ||
        w > 255 || h > 255)
      return false;
    sizes.emplace_back(w, h);
    at = comma + 1;
  }
  return !sizes.empty();
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  // A separate first pass, so help wins even when other arguments would fail.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
  }
  // Each option and how it takes its value (false: the value is bad).
  using Setter = std::function<bool(const std::string&)>;
  // Each setter writes into the options through the captured reference and returns whether the
  // value is within its range.
  const std::pair<const char*, Setter> kOptions[] = {
      {"--sizes", [&](const std::string& v) { return Sizes(v, o.sizes); }},
      {"--enroll", [&](const std::string& v) { return Range(v, o.enrollFrom, o.enrollTo); }},
      {"--probe", [&](const std::string& v) { return Range(v, o.probeFrom, o.probeTo); }},
      {"--shifted", [&](const std::string& v) { return Number(v, o.shifted) && o.shifted >= 0 && o.shifted <= 100; }},
      {"--max-shift", [&](const std::string& v) { return Number(v, o.maxShift) && o.maxShift >= 0; }},
      {"--least-foreground",
       [&](const std::string& v) {
         return Number(v, o.leastForeground) && o.leastForeground >= 0 && o.leastForeground <= 1;
       }},
      {"--seed", [&](const std::string& v) { return Number(v, o.seed); }},
      {"--out",
       [&](const std::string& v) {
         o.out = v;
         return !v.empty();
       }},
      {"--timing-folder",
       [&](const std::string& v) {
         o.timingFolder = v;
         return true;
       }},
      {"--protocol",
       [&](const std::string& v) {
         if (v != "fair" && v != "impression") return false;
         o.protocol = v == "fair" ? Protocol::Fair : Protocol::Impression;
         return true;
       }},
      {"--pattern-strength",
       [&](const std::string& v) {
         return Number(v, o.patternStrength) && o.patternStrength >= 0 && o.patternStrength <= 1;
       }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Any argument not starting with "--" is taken as the folder, including a single-dash word
    // other than -h.
    if (arg.rfind("--", 0) != 0) {
      if (!o.folder.empty()) {
        error = "more than one folder given: " + arg;
        return false;
      }
      o.folder = arg;
      continue;
    }
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const std::pair<const char*, Setter>& k) { return arg == k.first; });
    if (option == std::end(kOptions)) {
      error = "unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return false;
    }
    // The next argument is always consumed as the value, even when it begins with "--".
    const std::string v = argv[++i];
    const bool ok = option->second(v);
    if (!ok) {
      error = "bad value for " + arg + ": " + v;
      return false;
    }
  }
  if (o.folder.empty()) {
    error = "no folder of prints given";
    return false;
  }
  // Two ranges overlap when each starts at or before the other's end. Enroll 1-4 with probe 4-8
  // fails (4 >= 4 and 8 >= 1); the defaults 1-4 and 5-8 pass.
  if (o.enrollTo >= o.probeFrom && o.probeTo >= o.enrollFrom) {
    error = "enrollment and probe impressions overlap";
    return false;
  }
  return true;
}


std::vector<FolderPlace> FolderPlaces(const std::string& path, const std::string& sourceRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path given(path);
  fs::path here = fs::absolute(given, ec);
  // If the absolute form cannot be built, the path as given is listed instead.
  if (ec) here = given;
  std::vector<FolderPlace> places{
      {here.lexically_normal().string(), given.is_absolute() ? "as given" : "from the working directory"}};
  // There is no second place for an empty or absolute path, for one that exists from the working
  // directory, or when there is no source root.
  if (given.empty() || given.is_absolute() || fs::exists(given, ec) || sourceRoot.empty()) return places;
  const std::string fromSource = (fs::path(sourceRoot) / given).lexically_normal().string();
  if (fromSource != places.front().path) places.push_back({fromSource, "from the source tree's root"});
  return places;
}

std::string ResolveFolder(const std::string& path, const std::string& sourceRoot) {
  // A second place is only named for a relative path that is not there from the working directory.
  const std::vector<FolderPlace> places = FolderPlaces(path, sourceRoot);
  std::error_code ec;
  // Falls back to the path as given, not its absolute form, so later loads and messages keep the
  // user's spelling.
  return places.size() > 1 && std::filesystem::exists(places[1].path, ec) ? places[1].path : path;
}

bool LoadNamedFolder(const std::string& path, int from, int to, std::vector<Finger>& fingers, std::string& error,
                     const std::string& sourceRoot) {
  namespace fs = std::filesystem;
  const std::string folder = ResolveFolder(path, sourceRoot);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error =
        "cannot read folder " + path + " (" + (ec ? ec.message() : std::string("not a folder")) + "): looked for it";
    const std::vector<FolderPlace> places = FolderPlaces(path, sourceRoot);
    for (std::size_t i = 0; i < places.size(); ++i)
      error += std::string(i == 0 ? " at " : " and at ") + places[i].path + " (" + places[i].how + ")";
    return false;
  }
  return LoadFingers(folder, from, to, fingers, error);
}

bool LoadFingers(const std::string& folder, int from, int to, std::vector<Finger>& fingers, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    error = "cannot read folder " + folder + ": " + ec.message();
    return false;
  }
  // A name is the finger, an underscore and the impression digits, matched against the whole file
  // name. A finger containing an underscore, as in a_b_3.bmp, does not match and is skipped.
  static const std::regex kName(R"(([^_/]+)_([0-9]+)\.bmp)");
  std::map<std::string, Finger> byName;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    int impression = 0;
    // Files that do not match, or whose impression does not fit in an int, are skipped without a
    // message, as are impressions outside [from, to].
    if (!std::regex_match(name, m, kName) || !Number(m[2].str(), impression)) continue;
    if (impression < from || impression > to) continue;
    sim::Print print;
    // One unreadable print aborts the whole load, with the loader's message prefixed by the file's
    // path.
    if (!sim::LoadPrint(entry.path().string(), print, error)) {
      error = entry.path().string() + ": " + error;
      return false;
    }
    // The map groups impressions by finger and gives a fixed order whatever order the directory
    // lists its files in.
    Finger& f = byName[m[1].str()];
    f.name = m[1].str();
    f.foregrounds[impression] = sim::FindForeground(print);
    f.prints[impression] = std::move(print);
  }
  std::vector<Finger> out;
  for (auto& [name, f] : byName) out.push_back(std::move(f));
  const bool numeric = std::all_of(out.begin(), out.end(), [](const Finger& f) { return AllDigits(f.name); });
  std::stable_sort(out.begin(), out.end(), [numeric](const Finger& a, const Finger& b) {
    // Putting shorter digit strings first places 9 before 10, which name order alone would
    // reverse. This matches numeric order for names without leading zeros.
    if (numeric && a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  fingers = std::move(out);
  return true;
}

std::vector<Window> CutFingerWindows(const Finger& finger, std::size_t fingerIndex, int from, int to, int width,
                                     int height, const Options& o) {
  std::vector<Window> out;
  for (int imp = from; imp <= to; ++imp) {
    const auto p = finger.prints.find(imp);
    // An impression absent for this finger is skipped. LoadFingers fills prints and foregrounds
    // together, so at() finds the foreground.
    if (p == finger.prints.end()) continue;
    const sim::Foreground& fg = finger.foregrounds.at(imp);
    const auto positions =
        sim::CutWindows(p->second, fg, width, height, o.shifted, o.seed, o.maxShift, o.leastForeground);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Window w;
      w.finger = fingerIndex;
      w.impression = imp;
      // The index follows the order sim::CutWindows returns, and OfferOrder's round-robin relies
      // on it.
      w.index = static_cast<int>(i);
      w.pos = positions[i];
      w.pixels =
          vxprint::CutWindow(p->second.view(), vxprint::WindowSpec::At(positions[i].x, positions[i].y, width, height));
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::vector<const Window*> OfferOrder(const std::vector<Window>& windows, Protocol protocol) {
  std::vector<const Window*> out;
  // The pointers stay valid only while the caller's vector is neither destroyed nor resized.
  for (const Window& w : windows) out.push_back(&w);
  if (protocol == Protocol::Fair)
    std::stable_sort(out.begin(), out.end(), [](const Window* a, const Window* b) {
      // Sorting by window index, then by impression, gives the round-robin: with impressions 1 and
      // 2 the order is (1,0), (2,0), (1,1), (2,1) and so on. Impression keeps CutFingerWindows'
      // order unchanged.
      return a->index != b->index ? a->index < b->index : a->impression < b->impression;
    });
  return out;
}

ProbeResult NewProbe(const Window& window, std::size_t gallerySize, bool decides) {
  ProbeResult p;
  p.finger = window.finger;
  p.impression = window.impression;
  p.window = window.index;
  p.pos = window.pos;
  p.scores.assign(gallerySize, 0);
  // An empty accepted list is how later code recognises a method without decisions.
  if (decides) p.accepted.assign(gallerySize, 0);
  return p;
}

}  // namespace fpeval
