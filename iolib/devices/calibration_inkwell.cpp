// Inkwell calibration (Corvo, Ulmar): with the stylus seated in the inkwell the encoders read
// known constants of the model, so the offsets follow from one reading.
#include <climits>

#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/tandrel_3dof_device.h"

CTandrelInkwellCalibration::CTandrelInkwellCalibration(const int16_t position[6], CTandrel3DOFDevice* owner)
    : CTandrelCalibration(owner), inkwellPosition{}, inkwellState(0), tickCount(0), changeCount(0) {
  for (int i = 0; i < 6; ++i) inkwellPosition[i] = position[i];
  LoadCalibration(device ? device->name : nullptr);
  ClearCalibrationTables();
  for (int i = 0; i < 6; ++i) StoreRelaxed(indexEncoder[i], static_cast<int32_t>(inkwellPosition[i]));
}

CTandrelInkwellCalibration::~CTandrelInkwellCalibration() {
  WriteOffsets(device ? device->name : nullptr, WriteWhen::kIfChanged);
}

void CTandrelInkwellCalibration::SetIndexEncoders(const int16_t words[6]) {
  ClearCalibrationTables();
  CTandrelCalibration::SetIndexEncoders(words);
}

void CTandrelInkwellCalibration::ClearCalibrationTables() {
  StoreRelaxed(tickCount, 0);
  StoreRelaxed(changeCount, 0);
}

[[gnu::hot]] void CTandrelInkwellCalibration::CalibrationStep() {
  CIOConnection* connection = device ? device->connection : nullptr;
  if (connection == nullptr) return;
  const uint8_t input = connection->GetInkwellSwitch() != 0 ? 1 : 0;
  // Saturating, so weeks of running never bring the first tick back.
  StoreRelaxed(tickCount, tickCount < INT32_MAX ? tickCount + 1 : tickCount);
  const bool firstTick = tickCount == 1;
  if (firstTick) StoreRelaxed(inkwellState, input);

  bool accepted = false;
  if (input == inkwellState) {
    StoreRelaxed(changeCount, 0);
  } else {
    StoreRelaxed(changeCount, changeCount + 1);
    if (changeCount >= kDebounceTicks) {
      StoreRelaxed(inkwellState, input);
      accepted = true;
    }
  }
  // The Ulmar waits for the stylus to be put into the inkwell, also when it starts there.
  const bool ulmar = device->data != nullptr && device->data->modelType == kModelUlmar;
  const bool triggered = accepted || (firstTick && !ulmar);
  if (inkwellState != 0 || !triggered) return;

  int32_t words[6];
  if (!ReadImageWords(words)) return;
  for (int i = 0; i < 5; ++i) {
    const int32_t offset = static_cast<int32_t>(static_cast<uint16_t>(words[i])) - indexEncoder[i];
    StoreRelaxed(newOffset[i], offset);
    StoreRelaxed(newVelocity[i], 0);
    StoreRelaxed(offsetFound[i], uint8_t{1});
    StoreRelaxed(offsetIncorrect[i], static_cast<uint8_t>(currentOffset[i] != offset));
  }
  if (firstTick) UpdateOffsets();
}
