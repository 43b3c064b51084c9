#pragma once
// The per-device record that the API object owns and that the device-model, calibration,
// thermal and connection code reach through pointers. Its layout crosses the library's
// exported interface (get_member_data), so every field offset is pinned below.
#include <cstddef>
#include <cstdint>

// An IPv4 socket address as the network device announces it: family, port and address in
// network byte order, eight zero bytes (the layout of the system's IPv4 socket address).
struct Ipv4SocketAddress {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};
static_assert(sizeof(Ipv4SocketAddress) == 16);

// The fields of the device record that the connection constructors receive.
struct ConnectionDescriptor {
  int32_t cardType;           // 1..5 (TandrelCardType)
  int32_t portIndex;          // parallel-port index 0..3, or IEEE 1394 device index
  int32_t channel;            // 0..3; the connections refuse a channel above 1
  uint8_t softwareInterrupt;  // 0/1
  uint8_t safetyKey[16];      // pairing key of a network device
  char hostName[256];         // NUL-terminated, "N/A" by default
  Ipv4SocketAddress deviceAddress;
};

// Motor thermal model state; i indexes motor (= axis) 0..5.
struct ThermalState {
  double copperHeat;               // J/(kg K)
  double ironHeat;                 // J/(kg K)
  double copperAlpha;              // 1/K
  double ambient;                  // degrees C
  double copperMass[6];            // kg
  double ironMass[6];              // kg
  double resistance[6];            // ohm at ambient
  double copperIronResistance[6];  // K/W
  double ironAirResistance[6];     // K/W
  double ampsPerCount[6];          // A per DAC count
  double maxTemperature[6];        // degrees C
  double restartMargin[6];         // degrees C below the maximum before forces may run again
  double copperTemp[6];            // estimated winding temperature
  double ironTemp[6];              // estimated core temperature
  double coolA[6];
  double coolB[6];
  double coolC[6];
  double coolD[6];
  double coolE[6];
  double fastDecay[6];    // 1/s
  double slowDecay[6];    // 1/s
  double idleCurrent[6];  // A
  double dacOffset[6];    // DAC counts
  double copperIronFactor[6];
  double ironAirFactor[6];
  double conductionLength[6];  // m
  double copperIronDivisor[6];
  double ironAirDivisor[6];
  double ironConductivity;  // W/(m K)
  double airConductivity;   // W/(m K)
  int32_t updateType;       // 0 model estimate, 1 temperatures reported by the device
  double measuredCopper[6];
  double measuredIron[6];
  double spareValue[6];
};

// Joint velocity filter: state per axis and the coefficients set by the API object.
struct VelocityFilterState {
  double raw[6];
  double filtered[6];
  double previousRaw[6];
  double previousFiltered[6];
  double K;
  double b0;
  double b1;
  double a1;
  double cutoff;  // Hz
  int32_t flags;  // bit 0: device reports velocities 0..2; bit 1: filter those
  double deviceVelocity[3];
};

struct _TANDREL_DEVICE_DATA {
  int32_t modelType;
  uint8_t watchdogEnabled;
  uint8_t sixDof;
  uint8_t hasGimbal;
  uint32_t gimbalFilterSize;  // 1..200
  uint8_t ratioElbowCoupling;
  int32_t pinchType;
  uint8_t threeButton;
  ConnectionDescriptor descriptor;
  double linkLength[3];  // L1, L2, L3 in mm
  double updateRate;     // Hz, averaged
  double instantRate;    // Hz
  double nominalRate;    // Hz
  double rateUpperBound;
  double rateLowerBound;
  int32_t updateCount;
  double endpointTransform[16];  // column-major 4 x 4, position (mm) at 12..14
  double jacobian[36];           // 6 x 6 row-major
  double cartesianVelocity[6];
  double workspaceOffset[3];
  double lastForce[6];
  double previousPosition[3];
  double nominalMaxStiffness;
  double nominalMaxDamping;
  double nominalMaxForce;
  double nominalMaxContinuousForce;
  double nominalMaxTorqueStiffness;
  double nominalMaxTorqueDamping;
  double nominalMaxTorqueForce;
  double nominalMaxTorqueContinuousForce;
  double reduction[6];
  int32_t motorSign[6];
  int32_t encoderSign[6];
  int32_t axisMap[6];
  int32_t encoderCount[6];
  int32_t lastRawEncoder[6];
  double pinchValue;
  int32_t pinchMin;
  int32_t pinchMax;
  int32_t pinchCalibrated;
  double radiansPerCount[6];
  double scaledCount[6];
  double previousScaledCount[6];
  double powerAssistWork[3][6];
  double motorCommand[6];
  int32_t motorCode[6];
  double dacPerUnit[6];
  double maxMotorCommand[6];
  double saturation[6];  // clip level; 0 = no clipping
  double motorVoltageScale;
  int32_t dacBudget;  // -1 = no budget
  ThermalState thermal;
  double jointAngle[6];     // rad
  double jointVelocity[6];  // rad/s
  double resetAngle[6];     // rad
  VelocityFilterState velocityFilter;
  double jointTrig[14];  // cos q0..q5, cos(q1+q2), sin q0..q5, sin(q1+q2)
  int32_t dacValue[6];
  double jointTorque[6];
  uint8_t resetDone;
  uint8_t forcesEnabled;
  uint8_t forceCheckEnabled;
  int32_t statusErrorCount;
  uint8_t rampEnabled;
  uint8_t rampActive;
  double rampRate;
  uint8_t kickCheckEnabled;
  double kickLimit;
  uint8_t tempCheckEnabled;
  uint8_t overTempLatched;
  uint8_t velocityCheckEnabled;
  double maxVelocitySquared;
  uint8_t inkwellOverride;
  uint8_t switchState[3];
  int32_t switchCounter[3];
  uint8_t presenceState;
  int32_t presenceCounter;
  uint8_t inkwellState;
  int32_t inkwellCounter;
};

// Indexes into jointTrig.
inline constexpr int kTrigCos = 0;  // cos q0..q5 at 0..5, cos(q1+q2) at 6
inline constexpr int kTrigSin = 7;  // sin q0..q5 at 7..12, sin(q1+q2) at 13
inline constexpr int kTrigCos12 = 6;
inline constexpr int kTrigSin12 = 13;

// Layout pins (natural alignment, as the record has on the 64-bit original).
static_assert(offsetof(ConnectionDescriptor, portIndex) == 4);
static_assert(offsetof(ConnectionDescriptor, channel) == 8);
static_assert(offsetof(ConnectionDescriptor, softwareInterrupt) == 12);
static_assert(offsetof(ConnectionDescriptor, safetyKey) == 13);
static_assert(offsetof(ConnectionDescriptor, hostName) == 29);
static_assert(offsetof(ConnectionDescriptor, deviceAddress) == 288);
static_assert(sizeof(ConnectionDescriptor) == 304);

static_assert(offsetof(ThermalState, copperMass) == 32);
static_assert(offsetof(ThermalState, maxTemperature) == 320);
static_assert(offsetof(ThermalState, copperTemp) == 416);
static_assert(offsetof(ThermalState, ironTemp) == 464);
static_assert(offsetof(ThermalState, coolA) == 512);
static_assert(offsetof(ThermalState, fastDecay) == 752);
static_assert(offsetof(ThermalState, idleCurrent) == 848);
static_assert(offsetof(ThermalState, ironAirDivisor) == 1136);
static_assert(offsetof(ThermalState, ironConductivity) == 1184);
static_assert(offsetof(ThermalState, updateType) == 1200);
static_assert(offsetof(ThermalState, measuredCopper) == 1208);
static_assert(offsetof(ThermalState, spareValue) == 1304);
static_assert(sizeof(ThermalState) == 1352);

static_assert(offsetof(VelocityFilterState, K) == 192);
static_assert(offsetof(VelocityFilterState, flags) == 232);
static_assert(offsetof(VelocityFilterState, deviceVelocity) == 240);
static_assert(sizeof(VelocityFilterState) == 264);

static_assert(offsetof(_TANDREL_DEVICE_DATA, watchdogEnabled) == 4);
static_assert(offsetof(_TANDREL_DEVICE_DATA, hasGimbal) == 6);
static_assert(offsetof(_TANDREL_DEVICE_DATA, gimbalFilterSize) == 8);
static_assert(offsetof(_TANDREL_DEVICE_DATA, ratioElbowCoupling) == 12);
static_assert(offsetof(_TANDREL_DEVICE_DATA, pinchType) == 16);
static_assert(offsetof(_TANDREL_DEVICE_DATA, threeButton) == 20);
static_assert(offsetof(_TANDREL_DEVICE_DATA, descriptor) == 24);
static_assert(offsetof(_TANDREL_DEVICE_DATA, linkLength) == 328);
static_assert(offsetof(_TANDREL_DEVICE_DATA, updateRate) == 352);
static_assert(offsetof(_TANDREL_DEVICE_DATA, updateCount) == 392);
static_assert(offsetof(_TANDREL_DEVICE_DATA, endpointTransform) == 400);
static_assert(offsetof(_TANDREL_DEVICE_DATA, jacobian) == 528);
static_assert(offsetof(_TANDREL_DEVICE_DATA, cartesianVelocity) == 816);
static_assert(offsetof(_TANDREL_DEVICE_DATA, workspaceOffset) == 864);
static_assert(offsetof(_TANDREL_DEVICE_DATA, lastForce) == 888);
static_assert(offsetof(_TANDREL_DEVICE_DATA, previousPosition) == 936);
static_assert(offsetof(_TANDREL_DEVICE_DATA, nominalMaxStiffness) == 960);
static_assert(offsetof(_TANDREL_DEVICE_DATA, reduction) == 1024);
static_assert(offsetof(_TANDREL_DEVICE_DATA, motorSign) == 1072);
static_assert(offsetof(_TANDREL_DEVICE_DATA, axisMap) == 1120);
static_assert(offsetof(_TANDREL_DEVICE_DATA, encoderCount) == 1144);
static_assert(offsetof(_TANDREL_DEVICE_DATA, lastRawEncoder) == 1168);
static_assert(offsetof(_TANDREL_DEVICE_DATA, pinchValue) == 1192);
static_assert(offsetof(_TANDREL_DEVICE_DATA, pinchCalibrated) == 1208);
static_assert(offsetof(_TANDREL_DEVICE_DATA, radiansPerCount) == 1216);
static_assert(offsetof(_TANDREL_DEVICE_DATA, powerAssistWork) == 1360);
static_assert(offsetof(_TANDREL_DEVICE_DATA, motorCommand) == 1504);
static_assert(offsetof(_TANDREL_DEVICE_DATA, motorCode) == 1552);
static_assert(offsetof(_TANDREL_DEVICE_DATA, dacPerUnit) == 1576);
static_assert(offsetof(_TANDREL_DEVICE_DATA, saturation) == 1672);
static_assert(offsetof(_TANDREL_DEVICE_DATA, motorVoltageScale) == 1720);
static_assert(offsetof(_TANDREL_DEVICE_DATA, dacBudget) == 1728);
static_assert(offsetof(_TANDREL_DEVICE_DATA, thermal) == 1736);
static_assert(offsetof(_TANDREL_DEVICE_DATA, jointAngle) == 3088);
static_assert(offsetof(_TANDREL_DEVICE_DATA, resetAngle) == 3184);
static_assert(offsetof(_TANDREL_DEVICE_DATA, velocityFilter) == 3232);
static_assert(offsetof(_TANDREL_DEVICE_DATA, jointTrig) == 3496);
static_assert(offsetof(_TANDREL_DEVICE_DATA, dacValue) == 3608);
static_assert(offsetof(_TANDREL_DEVICE_DATA, jointTorque) == 3632);
static_assert(offsetof(_TANDREL_DEVICE_DATA, resetDone) == 3680);
static_assert(offsetof(_TANDREL_DEVICE_DATA, statusErrorCount) == 3684);
static_assert(offsetof(_TANDREL_DEVICE_DATA, rampEnabled) == 3688);
static_assert(offsetof(_TANDREL_DEVICE_DATA, rampRate) == 3696);
static_assert(offsetof(_TANDREL_DEVICE_DATA, kickCheckEnabled) == 3704);
static_assert(offsetof(_TANDREL_DEVICE_DATA, kickLimit) == 3712);
static_assert(offsetof(_TANDREL_DEVICE_DATA, tempCheckEnabled) == 3720);
static_assert(offsetof(_TANDREL_DEVICE_DATA, maxVelocitySquared) == 3728);
static_assert(offsetof(_TANDREL_DEVICE_DATA, inkwellOverride) == 3736);
static_assert(offsetof(_TANDREL_DEVICE_DATA, switchState) == 3737);
static_assert(offsetof(_TANDREL_DEVICE_DATA, switchCounter) == 3740);
static_assert(offsetof(_TANDREL_DEVICE_DATA, presenceState) == 3752);
static_assert(offsetof(_TANDREL_DEVICE_DATA, presenceCounter) == 3756);
static_assert(offsetof(_TANDREL_DEVICE_DATA, inkwellState) == 3760);
static_assert(offsetof(_TANDREL_DEVICE_DATA, inkwellCounter) == 3764);
static_assert(sizeof(_TANDREL_DEVICE_DATA) == 3768);
