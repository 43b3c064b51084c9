#pragma once
// One device's configuration record and its .config file.
#include <cstdint>

// Model type codes.
enum TandrelModelType : int32_t {
  kModelNone = 0,
  kModelGrandisA = 1,
  kModelTabla = 3,
  kModelGrandis6DOF = 4,
  kModelCorvo = 5,
  kModelUlmar = 6,
  kModelNull = 7,
  kModel2DOF = 8,
};

// Card type codes.
enum TandrelCardType : int32_t {
  kCardNone = 0,
  kCardEPP = 1,
  kCardDoubleEPP = 2,
  kCard1394 = 3,
  kCardNull = 4,
  kCardLAN = 5,
};

inline constexpr int kMaxConfigs = 20;          // records a configuration list can hold
inline constexpr int kConfigPathSize = 260;     // path buffers, terminator included
inline constexpr int kConfigNameSize = 128;     // record names, terminator included

// A plain record: its field order and widths cross the I/O library's exported interface.
class CTandrelDevice {
 public:
  CTandrelDevice();

  // Reads the record's .config file into the record; true also when there is no such file.
  bool ReadConfig();
  // Writes the whole record to its .config file, replacing it.
  bool WriteConfig();

  char name[kConfigNameSize];
  int32_t id;
  int32_t ModelType;
  int32_t Ulmar3Button;
  double L1;
  double L2;
  double L3;
  int32_t CardType;
  int32_t Channel;
  int32_t Extra6DOFOption;
  int32_t SoftwareInterrupt;
  double Reduction[6];
  int32_t HighForce;
  int32_t Gimbal;
  int32_t ReverseHandle;
  double NominalMaxStiffness;
  double NominalMaxDamping;
  double NominalMaxForce;
  double NominalMaxContinuousForce;
  double NominalMaxTorqueStiffness;
  double NominalMaxTorqueDamping;
  double NominalMaxTorqueForce;
  double NominalMaxTorqueContinuousForce;
  double ResetAngle[6];
  double WorkspaceOffset[3];
  int32_t EPPDevice;            // port index + 1
  int32_t SerialNumber1394;     // .config key "1394SerialNumber"; -1 means any device
  uint8_t SafetyKey[16];
  char HostName[256];
  uint32_t ConfigOption;
  uint32_t FilterGimbalSize;
};

// Fills the configuration directory into `path` (kConfigPathSize characters); 1, or 0 when it
// cannot be determined or created.
int GetConfigDirectory(char* path);
// The names of the "*.config" files of the configuration directory, one per slot, at most
// kMaxConfigs; their number, 0 without a configuration directory, -1 when none matches or the
// listing fails.
int FindConfigFiles(char (*names)[kConfigPathSize]);
// 32 hexadecimal digits into the record's SafetyKey bytes.
void DecodeSafetyKey(CTandrelDevice* device, const char* text);
