// The controller's firmware side: the boot loader's firmware receiver, the boot-loader switch, and the personas of
// every version text the driver's firmware decision tells apart.
//
// Receiver (answers only while the controller runs its boot loader; the application answers "invalid cmd"):
//   FW_HASHSIGN (0x39)  payload: 32-byte hash + 512-byte signature (stored, not checked); starts a new transfer
//   FW_DOWNLOAD (0x33)  01 00 | name[64] | size (BE) | CRC-32 (BE) | 56 zero bytes      start, counter 0
//                       02 nn | 1024 image bytes                                            data, counters 1, 2, ...
//                       04 nn | the rest of the image, then zeros                           last, the next counter
// Every packet is checked (order, counters, sizes, zero padding); at the last packet the image's CRC-32 must match
// the start packet's. A rejected packet is answered "args error" and ends the transfer. A complete image becomes
// the application the controller runs after its next restart.
//
// Boot-loader switch: SETUP_BOOTLOADER {1} asks for a restart into the boot loader, {0} for a restart into the
// application (into the boot loader again when no valid application is left, after a transfer that did not end).
// The controller restarts when the device starts again: restart() applies the request (tests and tools call it
// between a stop and the next start).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace sim {

// The version-text cases of the driver's firmware decision.
enum class VersionCase : std::uint8_t {
  AppCurrent,        // application running the image the driver carries for this product ("..._4688")
  AppCurrentRts,     // the same for the RTS controller
  AppOlder,          // application with another (older) image name
  BootLoaderDe5401,  // boot loader "IAP" of each controller kind
  BootLoaderGx,
  BootLoaderRts,
  BootLoaderUnknownKind,  // boot loader of a kind the driver has no image for
  AppUnknownKind,         // application of a kind the driver has no image for
  UnknownText,            // answers "unknown"
  Silent,                 // the version texts get no reply
};

struct VersionCaseInfo {
  VersionCase which;
  const char* name;  // for test names and tool output
  Persona persona;
  const char* versionText;  // what GET_SC_FW_VERSION answers (empty for Silent)
};
const std::vector<VersionCaseInfo>& VersionCases();
const VersionCaseInfo& Describe(VersionCase which);
// Sets the persona and its version text.
void ApplyVersionCase(Controller& controller, VersionCase which);

// Standard reflected CRC-32 (0xEDB88320), the value the start packet carries.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

struct ReceivedImage {
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> hashSign;  // the block received before it
  std::uint8_t lastCounter = 0;        // counter of its last packet
  std::uint32_t lastPacketBytes = 0;   // image bytes in its last packet
};

struct ReceiverCounters {
  std::uint32_t hashSignPackets = 0;  // accepted packets of each kind
  std::uint32_t startPackets = 0;
  std::uint32_t dataPackets = 0;
  std::uint32_t lastPackets = 0;
  std::uint32_t rejected = 0;
  std::uint32_t silenced = 0;  // packets left without reply by silenceDataPacket
};

class FirmwareReceiver {
 public:
  // Installs the receiver and the boot-loader switch into the controller's handler tables. The handlers keep their
  // state alive on their own: the controller may outlive this object.
  explicit FirmwareReceiver(Controller& controller);

  // The restart the last SETUP_BOOTLOADER asked for, if any: the persona and (for the application) its version text
  // change. Returns true when the controller restarted.
  bool restart();
  std::optional<Persona> pendingRestart() const;

  ReceiverCounters counters() const;
  std::vector<ReceivedImage> images() const;    // complete images, oldest first
  std::vector<std::string> rejections() const;  // why packets were refused
  // False from the start of a transfer (the flash is erased) until an image completes.
  bool hasValidApplication() const;

  // Fault: the data packet with this counter gets no reply, in every transfer until cleared (nullopt).
  void silenceDataPacket(std::optional<std::uint8_t> counter);

  struct State;

 private:
  Controller& controller_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
