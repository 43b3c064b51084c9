#pragma once
// One device's configuration record and its .config file.
#include <cstddef>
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

// Extra6DOFOption values: the six-axis arm's pinch attachment, or none fitted.
inline constexpr int kAttachmentNone = 0;
inline constexpr int kAttachmentThumb = 1;
inline constexpr int kAttachmentScissors = 2;
inline constexpr int kNoPinch = 3;

// The interfaces' names, as the programs show and report a record's card type.
inline constexpr const char* kParallelPortName = "Parallel port";  // kCardEPP, kCardDoubleEPP
inline constexpr const char* k1394PortName = "1394 port";          // kCard1394
inline constexpr const char* kNullPortName = "NULL port";          // kCardNull
inline constexpr const char* kLanPortName = "LAN port";            // kCardLAN

inline constexpr int kMaxConfigs = 20;       // records a configuration list can hold
inline constexpr int kConfigPathSize = 260;  // path buffers, terminator included
inline constexpr int kConfigNameSize = 128;  // record names, terminator included

// A plain record: its field order and widths cross the I/O library's exported interface.
class CTandrelDevice {
 public:
  CTandrelDevice();

  // Reads the record's .config file into the record; keys the file lacks keep their values.
  // True when the file was read or does not exist. False when it exists but cannot be read,
  // when the configuration directory cannot be determined, when the name is no plain file
  // name, and when the file names the null model while KVX_ALLOW_NULL_TANDREL is not set.
  bool ReadConfig();
  // The same; `damaged` (when not null) tells whether the file exists but is empty or its last
  // line has no line end. Every line the writer writes ends with one, so such a file was cut
  // short (a full disk, a copy that stopped) and the keys it lacks are not the record's.
  bool ReadConfig(bool* damaged);
  // Writes the whole record to its .config file (mode 0600), replacing it whole. False, with
  // nothing written, when the file cannot be written, when HostName holds white space or a
  // control character, or when a line would pass the reader's 255-character token (a double
  // of more than 240 digits, for instance): the reader would split such a line.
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
  int32_t EPPDevice;         // port index + 1
  int32_t SerialNumber1394;  // .config key "1394SerialNumber"; -1 means any device
  uint8_t SafetyKey[16];
  char HostName[256];
  uint32_t ConfigOption;
  uint32_t FilterGimbalSize;
};

// The I/O library's exported interface takes the record by pointer: its layout is fixed.
static_assert(sizeof(CTandrelDevice) == 672);
static_assert(offsetof(CTandrelDevice, id) == 128);
static_assert(offsetof(CTandrelDevice, ModelType) == 132);
static_assert(offsetof(CTandrelDevice, Ulmar3Button) == 136);
static_assert(offsetof(CTandrelDevice, L1) == 144);
static_assert(offsetof(CTandrelDevice, L3) == 160);
static_assert(offsetof(CTandrelDevice, CardType) == 168);
static_assert(offsetof(CTandrelDevice, SoftwareInterrupt) == 180);
static_assert(offsetof(CTandrelDevice, Reduction) == 184);
static_assert(offsetof(CTandrelDevice, HighForce) == 232);
static_assert(offsetof(CTandrelDevice, ReverseHandle) == 240);
static_assert(offsetof(CTandrelDevice, NominalMaxStiffness) == 248);
static_assert(offsetof(CTandrelDevice, NominalMaxTorqueContinuousForce) == 304);
static_assert(offsetof(CTandrelDevice, ResetAngle) == 312);
static_assert(offsetof(CTandrelDevice, WorkspaceOffset) == 360);
static_assert(offsetof(CTandrelDevice, EPPDevice) == 384);
static_assert(offsetof(CTandrelDevice, SerialNumber1394) == 388);
static_assert(offsetof(CTandrelDevice, SafetyKey) == 392);
static_assert(offsetof(CTandrelDevice, HostName) == 408);
static_assert(offsetof(CTandrelDevice, ConfigOption) == 664);
static_assert(offsetof(CTandrelDevice, FilterGimbalSize) == 668);

// Fills the configuration directory into `path` (kConfigPathSize characters); 1, or 0 when it
// cannot be determined or created.
int GetConfigDirectory(char* path);
// The names of the "*.config" files of the configuration directory, one per slot, at most
// kMaxConfigs; their number, 0 without a configuration directory, -1 when none matches or the
// listing fails.
int FindConfigFiles(char (*names)[kConfigPathSize]);
// 32 hexadecimal digits into the record's SafetyKey bytes, first digit of each pair high; a
// character that is no digit counts as its code minus 48. A text shorter than 32 characters
// leaves the key unchanged.
void DecodeSafetyKey(CTandrelDevice* device, const char* text);
