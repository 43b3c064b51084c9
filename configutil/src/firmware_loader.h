// The configuration utility's firmware load: the image read whole and checked, the load socket's
// connection to the paired host, and the load itself, one record per dialog-timer step, each
// record one firmware write exchange with a deadline of 30 s.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "devaccess/firmware_image.h"
#include "devaccess/request_exchange.h"
#include "platform/clock.h"
#include "platform/host_lookup.h"
#include "platform/socket.h"

namespace configutil {

// Result codes of one firmware record.
inline constexpr int kRecordAcknowledged = 0;
inline constexpr int kRecordTooLong = 101;
inline constexpr int kRecordNoAcknowledgement = 102;
inline constexpr int kRecordWaitFailed = 103;
inline constexpr int kRecordRefused = 104;
inline constexpr int kRecordStatus99 = 105;

inline constexpr uint32_t kRecordDeadlineMs = 30'000;

// A status line and its mode (see StatusLog::append).
struct StatusLine {
  QString text;
  int mode = 0;
};
using StatusLines = std::vector<StatusLine>;

// The firmware write exchange's result as a record's result code.
int RecordResultOf(int32_t exchangeResult);

// Resolves `host` and connects the load socket to its first IPv4 address, port kDeviceServicePort,
// unless it is connected to that address already (the paired host's address may change between
// loads).
// `state` is the window's loadSocketState (config_load_socket). True when connected; otherwise
// `lines` says why and `state` is config_load_socket::kCreated again.
bool ConnectLoadSocket(platform::HostLookup& lookup, const QString& host, platform::SocketHandle socket,
                       int* state, platform::SocketAddressV4* address, StatusLines* lines);

class FirmwareLoader {
 public:
  enum class Step { kRunning, kDone, kFailed };

  // Forgets the image held, then reads `path` whole and finds its signature. True when an image
  // is held; `lines` gets the status lines either way.
  bool ReadImage(const std::string& path, StatusLines* lines);
  void Forget();

  // Begins a load of the image held; records count their sequence on from `sequence`.
  void Start(uint32_t sequence);
  // One step of the load (see the states); kDone or kFailed end it (idle again).
  Step RunStep(platform::Clock& clock, DatagramChannel& channel, StatusLines* lines);
  // One record; its result code.
  int SendFirmwarePacket(platform::Clock& clock, DatagramChannel& channel, uint8_t operation, uint8_t mode,
                         uint32_t offset, const uint8_t* data, uint16_t length);

  FirmwareLoadState state() const { return state_; }
  void Stop() { state_ = FirmwareLoadState::kIdle; }
  int imageSize() const { return int(image_.size()); }
  uint32_t imageChecksum() const { return checksum_; }
  const std::string& imagePath() const { return path_; }
  uint32_t sequence() const { return sequence_; }

 private:
  std::string path_;
  std::vector<uint8_t> image_;
  uint32_t checksum_ = 0;
  uint32_t sequence_ = 0;
  int sentOffset_ = 0;
  int reportedOffset_ = 0;
  FirmwareLoadState state_ = FirmwareLoadState::kIdle;
};

}  // namespace configutil
