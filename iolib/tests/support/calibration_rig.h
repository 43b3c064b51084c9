#pragma once
// A 3-DOF arm on a scriptable connection, with a configuration directory and debug log of the
// test's own, for the calibration classes: a Tabla-like record (4096 counts per turn on the
// arm, gimbals, elbow coupling, the Tabla's encoder signs) named "Arm".
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/tandrel_3dof_device.h"
#include "iolib/device_data.h"
#include "support/fake_connection.h"
#include "support/log_sandbox.h"

class CalibrationRig : public LogSandbox {
 protected:
  static constexpr char kDevice[] = "Arm";

  explicit CalibrationRig(int32_t model = kModelTabla) : data_{} {
    data_.modelType = model;
    data_.descriptor.cardType = kCard1394;
    data_.hasGimbal = 1;
    data_.ratioElbowCoupling = 1;
    for (int i = 0; i < 6; ++i) {
      data_.reduction[i] = 1.0;
      data_.radiansPerCount[i] = 2.0 * M_PI / (i < 3 ? 4096.0 : 4468.0);
    }
    data_.reduction[0] = 2.0;
    data_.reduction[3] = 0.5;  // the elbow coupling ratio
    data_.resetAngle[1] = 0.25;
    device_ = std::make_unique<CTandrel3DOFDevice>(&data_, kDevice);
    static constexpr int32_t kTablaEncoderSign[6] = {-1, -1, -1, 1, -1, 1};
    for (int i = 0; i < 6; ++i) data_.encoderSign[i] = kTablaEncoderSign[i];
    fake_ = new FakeConnection(&data_.descriptor);
    device_->AttachConnection(fake_);
    OpenLogFile(kDevice);
  }

  // The connection's image as the next tick's read leaves it (raw, before any offsets).
  void SetImage(const InputImage& image) { StoreImage(fake_->image, image); }

  std::filesystem::path CalibrationFile(const std::string& name = kDevice) const {
    return configDir() / ("TANDReL Calibration (" + name + ")");
  }
  std::string ReadCalibrationFile(const std::string& name = kDevice) const {
    return ReadText(CalibrationFile(name));
  }
  void WriteCalibrationFile(const std::string& text, const std::string& name = kDevice) const {
    std::ofstream out(CalibrationFile(name), std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The debug log so far (closing it writes out what it buffered).
  std::string Log() const {
    CloseLogFile();
    return ReadText(LogPath(kDevice));
  }

  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<CTandrel3DOFDevice> device_;
  FakeConnection* fake_ = nullptr;  // owned by the device
};
