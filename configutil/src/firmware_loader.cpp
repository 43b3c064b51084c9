// The firmware load of the configuration utility.
#include "src/firmware_loader.h"

#include <algorithm>

#include "devaccess/firmware_image.h"

namespace configutil {

// Folds the exchange's results into the record codes used in the status lines; a result not listed
// here counts as a missing acknowledgement.
int RecordResultOf(int32_t exchangeResult) {
  switch (exchangeResult) {
    case 0:
      return kRecordAcknowledged;
    case kExchangeDataTooLong:
      return kRecordTooLong;
    case kExchangeWaitError:
      return kRecordWaitFailed;
    case kExchangeWriteRefused:
      return kRecordStatus99;
    case kExchangeDeviceError:
      return kRecordRefused;
    default:
      return kRecordNoAcknowledgement;
  }
}

// The caller keeps state and address between calls; together they tell whether the socket already
// has the right peer.
bool ConnectLoadSocket(platform::HostLookup& lookup, const QString& host, platform::SocketHandle socket,
                       int* state, platform::SocketAddressV4* address, StatusLines* lines) {
  uint32_t resolved = 0;
  if (lookup.LookupIpv4(host.toStdString(), &resolved) != 0) {
    lines->push_back({"Cannot find eTandrel host by name"});
    return false;
  }
  const platform::SocketAddressV4 peer = platform::MakeSocketAddressV4(resolved, kDeviceServicePort);
  // The name is looked up on each call, so a host whose address has changed fails this test and
  // the socket is connected anew.
  if (*state == config_load_socket::kConnected && address->address == peer.address &&
      address->port == peer.port)
    return true;
  if (*state != config_load_socket::kConnected && *state != config_load_socket::kCreated) {
    lines->push_back(
        {QString::asprintf("The eTandrel firmware loading socket init failed with error %d", *state)});
    return false;
  }
  // A failure puts the state back to created, which lets the next call try again. The old address
  // may stay, as it is compared only in the connected state.
  if (platform::Connect(socket, peer) != 0) {
    *state = config_load_socket::kCreated;
    lines->push_back({"Cannot connect eTandrel firmware loading socket"});
    return false;
  }
  *address = peer;
  *state = config_load_socket::kConnected;
  return true;
}

void FirmwareLoader::Forget() {
  // Clearing alone would keep the image's memory allocated, hence the shrink request after it.
  image_.clear();
  image_.shrink_to_fit();
  checksum_ = 0;
  state_ = FirmwareLoadState::kIdle;
}

bool FirmwareLoader::ReadImage(const std::string& path, StatusLines* lines) {
  // Dropping the earlier image first, and again on each failure below, means a failed read never
  // leaves an old or partial image to be sent. The path is kept either way.
  Forget();
  path_ = path;
  const FirmwareFileRead read = ReadFirmwareFile(path, &image_, kLargestLoadableFirmwareImage);
  switch (read.status) {
    case FirmwareFileRead::Status::kRead:
      break;
    case FirmwareFileRead::Status::kCannotOpen:
      lines->push_back({QString::asprintf("Can't open firmware: err = %d.", read.error)});
      Forget();
      return false;
    case FirmwareFileRead::Status::kNotRegularFile:
    case FirmwareFileRead::Status::kTooLarge:
      lines->push_back({QString::fromStdString(FirmwareReadRefusal(read))});
      Forget();
      return false;
    case FirmwareFileRead::Status::kOutOfMemory:
      lines->push_back({"out of memory."});
      Forget();
      return false;
    case FirmwareFileRead::Status::kShortRead:
      lines->push_back({QString::asprintf("Read firmware error, return size = %lld, expect size = %lld",
                                          static_cast<long long>(read.bytesRead),
                                          static_cast<long long>(read.expectedBytes))});
      Forget();
      return false;
  }
  // The sum covers the whole image and is kept for the trailer that closes the load.
  checksum_ = FirmwareChecksum(image_.data(), image_.size());
  const int64_t signature = FindFirmwareSignature(image_.data(), image_.size());
  // Offset 0 is a valid find; only a negative one means there is no signature.
  if (signature < 0) {
    lines->push_back({"Cannot find the firmware signature"});
    Forget();
    return false;
  }
  lines->push_back({QString::asprintf("Start the firmware installation: 0ffset = %d", int(signature)), 1});
  lines->push_back(
      {QString::fromLatin1(FirmwareVersionText(image_.data(), image_.size(), size_t(signature)).c_str()), 3});
  lines->push_back({"Verification of firmware signature done"});
  return true;
}

// Needs an image from ReadImage. The number is raised before each send, so the first packet
// carries sequence + 1.
void FirmwareLoader::Start(uint32_t sequence) {
  sequence_ = sequence;
  sentOffset_ = 0;
  reportedOffset_ = 0;
  state_ = FirmwareLoadState::kStart;
}

int FirmwareLoader::SendFirmwarePacket(platform::Clock& clock, DatagramChannel& channel, uint8_t operation,
                                       uint8_t mode, uint32_t offset, const uint8_t* data, uint16_t length) {
  // An overlong record is refused before it uses up a sequence number; a failed exchange does use
  // one.
  if (length > kFirmwareDataLength) return kRecordTooLong;
  ++sequence_;
  return RecordResultOf(ExchangeFirmwareWrite(clock, channel, sequence_, operation, mode, offset, data,
                                              length, kRecordDeadlineMs));
}

// Sends at most one packet per call, so the caller repeats it while it returns kRunning.
FirmwareLoader::Step FirmwareLoader::RunStep(platform::Clock& clock, DatagramChannel& channel,
                                             StatusLines* lines) {
  const int size = imageSize();
  switch (state_) {
    case FirmwareLoadState::kStart:
      lines->push_back({"The erasing takes about 15 seconds..."});
      sentOffset_ = 0;
      reportedOffset_ = 0;
      state_ = FirmwareLoadState::kData;
      return Step::kRunning;
    case FirmwareLoadState::kData: {
      // The step that reaches the end also sends the record of length 0 at the image's end.
      if (sentOffset_ >= size) {
        lines->push_back({"Start trailer ..."});
        state_ = FirmwareLoadState::kTrailer;
      }
      // Progress is written once at least 4096 bytes have passed since the last report: after 0,
      // offset 4095 writes nothing and 4096 writes "0x1000 ".
      if (sentOffset_ - reportedOffset_ > 4095) {
        reportedOffset_ = sentOffset_;
        lines->push_back({QString::asprintf("0x%x ", unsigned(sentOffset_))});
      }
      // With 10 bytes left the length is 10, and the step after that sends 0.
      const int length = std::min(int(kFirmwareDataLength), std::max(size - sentOffset_, 0));
      const int result =
          SendFirmwarePacket(clock, channel, kFirmwareOperationData, kFirmwareWriteMode,
                             uint32_t(sentOffset_), image_.data() + sentOffset_, uint16_t(length));
      // The image and checksum survive a failure, so Start can begin again without another read.
      if (result != 0) {
        lines->push_back({QString::asprintf("Error in firmware send function - %d", result)});
        state_ = FirmwareLoadState::kIdle;
        return Step::kFailed;
      }
      // The offset moves only after an acknowledgement, so it counts the bytes the device has
      // accepted.
      sentOffset_ += length;
      return Step::kRunning;
    }
    case FirmwareLoadState::kTrailer: {
      const auto trailer = FirmwareTrailer(uint32_t(size), checksum_);
      const int result = SendFirmwarePacket(clock, channel, kFirmwareOperationFinish, kFirmwareWriteMode, 0,
                                            trailer.data(), uint16_t(trailer.size()));
      // Set before the result is looked at, so the load ends here whether or not the trailer was
      // accepted.
      state_ = FirmwareLoadState::kIdle;
      if (result != 0) {
        lines->push_back({QString::asprintf("Error in finishing load firmware - %d", result)});
        return Step::kFailed;
      }
      lines->push_back({"Load firmware done - OK"});
      return Step::kDone;
    }
    // An idle loader reports kDone, also after a failed load, so the caller must act on kFailed
    // when it is returned.
    default:
      return Step::kDone;
  }
}

}  // namespace configutil
