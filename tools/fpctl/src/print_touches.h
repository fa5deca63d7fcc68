// The host unit's touches: windows of the sensor's size cut from prints (sim/print_window.h), for fpctl, its demo
// and the host pipeline's end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/fpctl.h"

namespace fpctl {

class PrintTouches {
 public:
  // Shifted windows cut from each print besides the centred one (an enrollment of one print with a few refused
  // touches has enough), and the seed of their draws.
  static constexpr int kShiftedWindows = 24;
  static constexpr std::uint64_t kSeed = 1;

  // Reads the named prints (a bundled FINGER_IMPRESSION such as 101_1, or the path of an 8-bit BMP) and cuts their
  // windows. False with a message naming the print that cannot be used; the prints loaded before stay.
  bool load(const std::vector<std::string>& names, SensorSize sensor, std::string* error);

  bool empty() const { return prints_.empty(); }
  // The finger the first print shows.
  std::string finger() const { return prints_.empty() ? std::string() : prints_.front().finger; }
  // The n-th touch of an enrollment: the prints in turn, each giving its next window (the centred one first; a
  // print's windows start over once all were used). Touch 0 is the first print's centred window.
  Touch touch(unsigned n) const;

 private:
  struct Cut {
    std::string finger;  // the touch's label: a bundled print's finger number, a file's name up to its first '_'
    std::vector<std::vector<std::uint8_t>> windows;  // the centred window first
  };
  std::vector<Cut> prints_;
};

}  // namespace fpctl
