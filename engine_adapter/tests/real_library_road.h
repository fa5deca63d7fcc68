// hostmatcher's algorithm bridge over the real library, for the tests that run the library on real
// touches the way the engine does: the library configured by the bridge's algo_init, samples gated
// by getImageQuality, enrollment through enroll_image with the engine's sample count, records
// written by template_export and read by template_import, identification by identify_image and
// update_template.
//
//   hmtest::RealLibraryRoadTest  a vxtest::FrontTest (the library's settings and globals put back
//                                after each case) holding one bridge; Configure(cols, rows)
//                                destroys the library, as a detach does, and runs algo_init for
//                                the sensor. The library's log then goes to the case's log capture.
//   hmtest::Record               what template_export writes: the 8-byte header and the library's
//                                template data, cut to the size the header states.
//
// Usage:
//   class MyTest : public hmtest::RealLibraryRoadTest {};
//   TEST_F(MyTest, Something) { ASSERT_EQ(Configure(96, 96), 0); auto e = Enroll(touches); ... }
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine_adapter/engine_types.h"
#include "test_support/vx_front_fixture.h"

namespace hmtest {

// Where a touch lies on the print: its shift in pixels and its turn in degrees.
struct Placement {
  float dx, dy, degrees;
};
// Enrollment placements on impression 1, as a user's successive touches.
inline constexpr Placement kEnrollPlacements[] = {
    {0, 0, 0},
    {10, -8, 4},
    {-12, 10, -6},
    {6, 14, 8},
    {-8, -10, 3},
    {14, -4, -3},
    {-10, -14, -4},
    {-16, 4, 6},
    {4, 18, -8},
    {12, 8, 5},
    {20, -16, -3},
    {-6, -18, 7},
    {18, 12, 2},
    {-20, 0, -2},
    // More touches for a finger whose first ones the engine does not all count (it counts a sample
    // the normal call takes, and a fourth forced one).
    {-14, 16, 4},
    {16, -12, -5},
    {-4, 8, 6},
    {8, -20, -6},
    {-18, -6, 5},
    {2, -2, -7},
};

using Record = std::vector<uint8_t>;

// The library's template data of a record (after its header): what the library exported.
std::vector<uint8_t> TemplateData(const Record& record);
// FNV-1a over the bytes.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes);

// A window of the bundled FVC2002 DB3_B print <finger>_<impression>: cols x rows, centred (dx, dy)
// off the print's centre and turned by degrees (each print read once).
std::vector<uint8_t> PrintTouch(int finger, int impression, uint8_t cols, uint8_t rows, float dx, float dy,
                                float degrees);

// The placement of a walk's touch at `step`, drawn by a small linear congruential sequence started from
// seed x (step + 1), so that every machine walks the same touches: shifts within +-shift pixels, turns
// within +-turn degrees.
Placement DrawnPlacement(uint32_t seed, int step, int shift, int turn);

// Compares a walk's lines with those recorded in the file at `path`, stopping at the first line that
// differs. Every line walked must be recorded; with `whole` every recorded line must also be walked.
void ExpectAsRecorded(const std::string& got, const std::string& path, bool whole);

class RealLibraryRoadTest : public vxtest::FrontTest {
 protected:
  void TearDown() override;

  // Destroys the library, then the bridge's algo_init for the sensor size; its result.
  int Configure(uint8_t cols, uint8_t rows);

  // getImageQuality on the pixels (as the engine's sample step): its result and the record it fills.
  struct Gate {
    int rc = 0;
    algo_result result{};
    bool passed() const { return rc == 0 && result.acquired_info == 0; }
  };
  Gate Quality(std::vector<uint8_t>& pixels);

  // One enrollment as the engine runs it: enroll_begin, then for each touch the gate and, when it
  // passes, enroll_image with the count of samples taken so far; a sample counts when enroll_image
  // answers 0 with acquired info 0; the enrollment is complete at the engine's EnrollMaxTemplates.
  struct Offer {
    size_t touch = 0;
    Gate gate;
    int rc = 0;            // enroll_image's result (not made when the gate refused)
    algo_result result{};  // its record
    uint8_t position = 0;  // the library position the sample was offered at
    bool normal = false;   // taken by the normal entry
    bool stored = false;   // written into the finger (by the normal entry or the forced one)
    bool counted = false;  // the engine counted the sample
  };
  struct Enrollment {
    std::vector<Offer> offers;
    uint32_t counted = 0;
    std::set<uint8_t> positions;  // the library positions written
    bool complete() const;
    uint32_t wanted = 0;
  };
  // The touches offered in order until the enrollment is complete; after each offer `step` (when
  // given) sees it with the enrollment so far. The enrollment stays open; Export and EndEnrollment
  // close it.
  Enrollment Enroll(const std::vector<std::vector<uint8_t>>& touches,
                    const std::function<void(const Offer&, const Enrollment&)>& step = {});
  void EndEnrollment();

  // template_export of slot 0, cut to the size its header states; empty when the export fails.
  Record Export();
  // template_remove then template_import, as the engine loads a stored record.
  bool Import(const Record& record);

  // A window of the print at the configured size (PrintTouch).
  std::vector<uint8_t> Window(int finger, int impression, const Placement& p) const;
  // The engine's enrollment of the finger from windows of its impression 1 at kEnrollPlacements,
  // committed: its record (empty when the export fails).
  Record EnrollFromFirstImpression(int finger);

  // identify_image on the pixels (slot 0 as imported).
  struct Identified {
    int rc = 0;
    algo_result result{};
    bool matched() const { return rc == 0 && result.match_fid != 0; }
  };
  Identified Identify(std::vector<uint8_t>& pixels);

  // The library's configured sizes.
  uint8_t cols_ = 0, rows_ = 0;
  engine_config config_{};
  algo_interface* algo_ = nullptr;
};

}  // namespace hmtest
