// The host unit's touches (see print_touches.h).
#include "src/print_touches.h"

#include <filesystem>

#include "sim/print_window.h"

namespace fpctl {

namespace {

// A bundled name is used whole, a file path by its stem; either is cut at its first '_' ("101_1"
// gives "101", "dir/left_2.bmp" gives "left"), and a stem without '_' is kept whole.
std::string FingerOf(const std::string& name, bool bundled) {
  const std::string stem = bundled ? name : std::filesystem::path(name).stem().string();
  return stem.substr(0, stem.find('_'));
}

}  // namespace

bool PrintTouches::load(const std::vector<std::string>& names, SensorSize sensor, std::string* error) {
  // Cuts gather here and join prints_ only after every name loaded, so a failing name adds none of
  // this call's prints.
  std::vector<Cut> cuts;
  for (const auto& name : names) {
    std::string path = sim::BundledPrintPath(name);
    // An empty bundled path means the name is taken as a file path instead.
    const bool bundled = !path.empty();
    if (!bundled) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(name, ec)) {
        *error = "'" + name + "' is neither a bundled print (FINGER_IMPRESSION, e.g. 101_1) nor a BMP file";
        return false;
      }
      path = name;
    }
    sim::Print print;
    std::string why;
    if (!sim::LoadPrint(path, print, why)) {
      *error = why;
      return false;
    }
    const auto positions =
        sim::CutWindows(print, sim::FindForeground(print), sensor.width, sensor.height, kShiftedWindows, kSeed);
    if (positions.empty()) {
      *error = "print '" + name + "' is smaller than the " + std::to_string(sensor.width) + "x" +
               std::to_string(sensor.height) + " sensor or shows no finger";
      return false;
    }
    Cut cut;
    cut.finger = FingerOf(name, bundled);
    for (const auto& pos : positions)
      cut.windows.push_back(
          vxprint::CutWindow(print.view(), vxprint::WindowSpec::At(pos.x, pos.y, sensor.width, sensor.height)));
    cuts.push_back(std::move(cut));
  }
  prints_.insert(prints_.end(), cuts.begin(), cuts.end());
  return true;
}

Touch PrintTouches::touch(unsigned n) const {
  // Needs at least one loaded print, since it divides by the count; with 2 prints, n=3 picks print
  // 1 and its window 3/2=1.
  const Cut& cut = prints_[n % prints_.size()];
  Touch t;
  t.finger = cut.finger;
  t.image = cut.windows[(n / prints_.size()) % cut.windows.size()];
  return t;
}

}  // namespace fpctl
