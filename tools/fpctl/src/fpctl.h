// fpctl: the command people use: enroll a finger, identify it, verify it, list and delete enrollments, or run a
// scripted demo session, through the biometric service host.
//
// The command logic (options, sessions, output, exit codes) is here; where the unit's adapters and reader come
// from, and how a finger is put on the reader, is the environment's business: the program uses the reader
// driver under the framework host against the simulated reader, the tests use small fake adapters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wbiohost/wbiohost.h"

namespace fpctl {

// Exit codes.
enum ExitCode : int {
  kExitOk = 0,             // done: enrolled, identified, verified as a match, listed, deleted
  kExitNotRecognised = 1,  // identify found no one, verify found no match
  kExitUsage = 2,          // bad command line
  kExitDuplicate = 3,      // the finger is enrolled already
  kExitNoTouch = 4,        // no usable touch: timed out, cancelled, too many refused touches, reader busy
  kExitNotFound = 5,       // delete or verify of a user/finger that is not enrolled
  kExitFailure = 6,        // anything else (reader, adapters, database)
};

// The biometric unit a command runs on. The secure unit's controller enrolls and matches; the host unit's
// hostmatcher enrolls and matches the images its sensor adapter scans, with the algorithm library.
enum class Unit { Secure, Host };

// The simulated sensor's size in pixels.
struct SensorSize {
  int width = 80;
  int height = 128;
};

// A finger put on the simulated reader: a label names the physical finger ("A", "left-index", ...), or for the host
// unit the print the image was cut from.
struct Touch {
  std::string finger;
  std::uint8_t state = 0;           // the controller's verdict on the image (0 good)
  std::uint8_t moreData = 0;        // set while an enrollment wants more touches
  std::vector<std::uint8_t> image;  // the sensor's image of the touch (sensor width x height), or empty
};

class Environment {
 public:
  virtual ~Environment() = default;
  // Chooses the unit and the simulated sensor for the next prepare. False with a message when this environment
  // cannot give them.
  virtual bool choose(Unit unit, SensorSize sensor, std::string* error) {
    (void)unit;
    (void)sensor;
    (void)error;
    return true;
  }
  // Prepares the unit's configuration (adapters and reader) for a session whose data live in dataDir; fresh: a
  // reader without the state of earlier runs. False with a message when the reader or adapters cannot be set up.
  virtual bool prepare(const std::string& dataDir, bool fresh, wbiohost::UnitConfig* config, std::string* error) = 0;
  // Puts a finger on the reader for the capture that is pending now.
  virtual void touch(const Touch& touch) = 0;
  // The finger is now enrolled as identity (the controller bound its template to the identity), or its
  // enrollment is gone.
  virtual void enrolled(const std::string& finger, const WINBIO_IDENTITY& identity) = 0;
  virtual void removed(const WINBIO_IDENTITY& identity) = 0;
  // Saves what the reader keeps between runs (its controller's templates) into dataDir.
  virtual void save() {}
};

// Runs one command line (argv[0] is the program name). Output goes to out, errors to err.
int Run(int argc, char** argv, Environment& env, std::FILE* out, std::FILE* err);

// The identity fpctl gives a user name: a GUID identity made from SHA-256 of the name.
WINBIO_IDENTITY UserIdentity(const std::string& name);

}  // namespace fpctl
