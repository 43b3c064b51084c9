// Angle conversions, forward kinematics, Jacobian, velocity filter, motor limits and DAC words
// of the three-driven-joint arm, for the constant set of every arm model. The expected values
// were worked out from the arm's equations with an independent implementation; the Jacobian is
// also checked against finite differences of the pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connections/haptic_connection.h"
#include "devices/device_math.h"
#include "devices/tandrel_3dof_device.h"
#include "support/fake_connection.h"

namespace {

// Runs one arm class through its angle, pose, Jacobian, velocity, limit and DAC arithmetic for a
// table of models that differ in the constants loaded into a data record. SetUp builds the record,
// an arm that works on it and a fake connection; a test then writes inputs into the record or
// queues an image, calls the arm's steps and reads the results from the record or from the frames
// the fake kept. The steps hand values on through that record, so angles must be there before the
// Jacobian, and motor commands before the DAC words.
constexpr double kTwoPi = 6.283185307179586;

// One model's constants, indexed by axis: 0 to 2 are the arm joints, 3 to 5 the gimbal. The name
// is also the key by which the expected-value tables are searched, so a new model needs an entry
// of the same spelling in kPoseCases, kVelocityCases, kDacCases and kLimitCases.
struct ModelConstants {
  const char* name;
  int32_t model;
  double link[2];
  // Factor from scaled counts to joint angle. On models with ratioElbowCoupling set, slot 3 is not
  // a gimbal factor but the share of joint 1's angle that is taken off joint 2. Slots 4 and 5 can
  // be 0 on three-motor models because their gimbal angles do not use them.
  double reduction[6];
  // Added to the scaled gimbal counts. Tabla's joint 3 at 300 counts: 300 * 2 * pi / 4468 =
  // 0.4219, and 0.4219 - 2.8798 = -2.4579.
  double resetAngle[6];
  // Added to the endpoint position alone. The Jacobian is a derivative and must not pick it up:
  // for Corvo, joint 0 moves x by -(10.2885 + 35 + 133.35) = -178.6385, with the -35 offset taken
  // back out of z before the link length is added.
  double offset[3];
  double radiansPerCount[6];
  uint8_t hasGimbal;
  // When 1, axes 3 to 5 have motors too and their angles are multiplied by reduction[3..5]. When
  // 0, a gimbal angle is the scaled count plus the reset angle.
  uint8_t sixDof;
  // When 0, joint 2 loses the whole of joint 1's angle; when 1, it loses that angle times
  // reduction[3]. Tabla at the pose counts: 0.1702 - 0.878699 * (-0.0824) = 0.2427.
  uint8_t ratioElbowCoupling;
  // DAC steps for one unit of motor command, applied before the half step that rounds the value.
  double dacPerUnit[6];
  double maxMotorCommand[6];
  // Limit on the sum of the absolute DAC steps of the three arm motors, or -1 for a model without
  // a shared limit, whose motors are then clipped one by one.
  int32_t dacBudget;
  // Used in both directions: axis i is read from image slot axisMap[i], and frame word i carries
  // the command of axis axisMap[i]. The two maps in the table are their own inverse, so a mix-up
  // of the directions would not show in these tests; a map that is not would need care.
  int32_t axisMap[6];
  int32_t encoderSign[6];
  // A sign of -1 negates the 16-bit offset word before it is cut to 12 bits. Corvo's axis 2 at
  // 3596 steps: 3596 + 32768 = 36364, negated modulo 65536 it is 29172, and 4095 - (29172 >> 4) =
  // 2272.
  int32_t motorSign[6];
};

// Model constant sets, as the configuration and the model constructors leave them.
const ModelConstants kModels[] = {
    {"GrandisA10",
     1,
     {139.7, 139.7},
     {0.11507, 0.13456, 0.13456, 1.0, 1.0, 1.0},
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {0.0, 0.0, 0.0},
     {kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 2000, kTwoPi / 2000, kTwoPi / 2000},
     1,
     0,
     0,
     {114.2936867806069, 114.2936867806069, 114.2936867806069, 1.0, 1.0, 1.0},
     {241.0, 241.0, 241.0, 0.0, 0.0, 0.0},
     -1,
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1}},
    {"GrandisA15",
     1,
     {209.55, 209.55},
     {0.076912, 0.090066, 0.090066, 1.0, 1.0, 1.0},
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {0.0, 0.0, 0.0},
     {kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 2000, kTwoPi / 2000, kTwoPi / 2000},
     1,
     0,
     0,
     {114.2936867806069, 114.2936867806069, 114.2936867806069, 1.0, 1.0, 1.0},
     {241.0, 241.0, 241.0, 0.0, 0.0, 0.0},
     -1,
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1}},
    {"GrandisA30",
     1,
     {457.2, 457.2},
     {0.07555, 0.0869487, 0.0869487, 1.0, 1.0, 1.0},
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {0.0, 0.0, 0.0},
     {kTwoPi / 10000, kTwoPi / 10000, kTwoPi / 10000, kTwoPi / 2000, kTwoPi / 2000, kTwoPi / 2000},
     1,
     0,
     0,
     {41.61015873015873, 41.61015873015873, 41.61015873015873, 1.0, 1.0, 1.0},
     {1070.0, 1070.0, 1070.0, 0.0, 0.0, 0.0},
     -1,
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1}},
    {"Grandis6DOF15",
     4,
     {209.55, 209.55},
     {0.076912, 0.090066, 0.090066, 0.0131766, 0.0131766, 0.0453854},
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {0.0, 0.0, 0.0},
     {kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 4000, kTwoPi / 2048, kTwoPi / 2048, kTwoPi / 2048},
     1,
     1,
     0,
     {114.2936867806069, 114.2936867806069, 114.2936867806069, 3193.7621832358677, 3193.7621832358677,
      3193.7621832358677},
     {241.0, 241.0, 241.0, 6.75, 6.75, 6.75},
     -1,
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1}},
    {"Grandis6DOF30",
     4,
     {457.2, 457.2},
     {0.07555, 0.0869487, 0.0869487, 0.0131766, 0.0131766, 0.0453854},
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {0.0, 0.0, 0.0},
     {kTwoPi / 10000, kTwoPi / 10000, kTwoPi / 10000, kTwoPi / 2048, kTwoPi / 2048, kTwoPi / 2048},
     1,
     1,
     0,
     {41.61015873015873, 41.61015873015873, 41.61015873015873, 3193.7621832358677, 3193.7621832358677,
      3193.7621832358677},
     {1070.0, 1070.0, 1070.0, 6.75, 6.75, 6.75},
     -1,
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1}},
    {"Tabla",
     3,
     {133.35, 133.35},
     {0.052297, 0.0671641, 0.07399, 0.878699, 0.0, 0.0},
     {0.0, 0.0, 0.0, -2.879793345, 2.879793345, -2.879793345},
     {0.0, -100.0, 0.0},
     {kTwoPi / 4096, kTwoPi / 4096, kTwoPi / 4096, kTwoPi / 4468, kTwoPi / 4468, kTwoPi / 4468},
     1,
     0,
     1,
     {340.0, 340.0, 340.0, 1.0, 1.0, 1.0},
     {66.9, 66.9, 66.9, 0.0, 0.0, 0.0},
     30340,
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1}},
    {"Corvo",
     5,
     {133.35, 133.35},
     {0.13403, 0.132996, 0.13282, 1.0, 0.0, 0.0},
     {0.0, 0.0, 0.0, -2.61799395, 4.18879032, -2.61799395},
     {0.0, -110.0, -35.0},
     {kTwoPi / 2048, kTwoPi / 2048, kTwoPi / 2048, kTwoPi / 4915, kTwoPi / 4915, kTwoPi / 4915},
     1,
     0,
     1,
     {513.708, 513.708, 513.708, 1.0, 1.0, 1.0},
     {63.0, 63.0, 63.0, 0.0, 0.0, 0.0},
     45056,
     {0, 1, 2, 3, 4, 5},
     {-1, -1, 1, 1, -1, 1},
     {1, 1, -1, -1, 1, -1}},
    {"Ulmar",
     6,
     {133.35, 133.35},
     {0.052297, 0.0671641, 0.0834805, 0.885683, 0.0, 0.0},
     {0.0, 0.0, 0.0, 0.0, 0.0, 3.14159274},
     {0.0, -100.0, -5.0},
     {kTwoPi / 4096, kTwoPi / 4096, kTwoPi / 4096, kTwoPi / 2000, kTwoPi / 2000, kTwoPi / 5174},
     1,
     0,
     1,
     {340.0, 340.0, 340.0, 1.0, 1.0, 1.0},
     {66.9, 66.9, 66.9, 0.0, 0.0, 0.0},
     30340,
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1}},
};

// Encoder counts (axis order) of the pose cases.
const int32_t kPoseCounts[6] = {1200, -800, 1500, 300, -250, 400};

struct PoseCase {
  const char* name;
  double angles[6];
  // Column-major 4 x 4 matrix: elements 0 to 2, 4 to 6 and 8 to 10 are the rotation's columns, and
  // 12 to 14 the position.
  double transform[16];
  // Row-major 6 x 6 matrix, element 6 * row + joint. Rows 0 to 2 are linear and rows 3 to 5
  // angular velocity. The linear entries of joints 3 to 5 are 0, because the gimbal turns the
  // endpoint without moving it.
  double jacobian[36];
};
// GrandisA10 as an example: joint 0 is 1200 * 2 * pi / 4000 * 0.11507 = 0.2169 and joint 1 is -800
// * 2 * pi / 4000 * 0.13456 = -0.1691; joint 2 is its own 0.3170 minus joint 1, which gives
// 0.4861. A quick check on an edited entry is that the angular part of the Jacobian's last column
// is the negated third column of the rotation, here -0.4262, 0.5423 and -0.7241.
const PoseCase kPoseCases[] = {
    {"GrandisA10",
     {0.21690183998914653, -0.16909308298681705, 0.486142613587099, 0.942477796076938, -0.7853981633974483,
      1.2566370614359172},
     {-0.2671079046659476, -0.8401576530727679, -0.47200475129835867, 0.0, 0.8642817254205059,
      0.007781040862084726, -0.5029478646015466, 0.0, 0.4262281857985464, -0.5422864311287541,
      0.7240545285021832, 0.0, -39.00830595172042, -16.54716326132008, 37.313920660667634, 1.0},
     {-177.01392066066762,
      -33.62518547523406,
      -28.565736414078206,
      0.0,
      0.0,
      0.0,
      0.0,
      181.26107149877538,
      43.55350140899259,
      0.0,
      0.0,
      0.0,
      -39.00830595172042,
      152.58611643582034,
      129.62708520266233,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9765688749217372,
      -0.9765688749217372,
      0.06709330973418706,
      -0.7394398850023297,
      -0.4262281857985464,
      -1.0,
      0.0,
      0.0,
      0.9501594040749719,
      0.25222278313821206,
      0.5422864311287541,
      0.0,
      -0.21520509411743144,
      -0.21520509411743144,
      -0.304459512311254,
      0.6241893335629469,
      -0.7240545285021832}},
    {"GrandisA15",
     {0.1449757045037389, -0.11318027357528732, 0.32539328652895105, 0.942477796076938, -0.7853981633974483,
      1.2566370614359172},
     {-0.28795614414254334, -0.7933247904898509, -0.5363926135255712, 0.0, 0.825248410621288,
      0.07859955892423715, -0.5592737881431178, 0.0, 0.4858459836384329, -0.6037034753346625,
      0.6320567965390879, 0.0, -36.45594812961682, -18.965529867477585, 40.14825000455821, 1.0},
     {-249.69825000455822,
      -33.01327049133655,
      -29.594234785955326,
      0.0,
      0.0,
      0.0,
      0.0,
      252.34550166263747,
      44.13621366573093,
      0.0,
      0.0,
      0.0,
      -36.45594812961682,
      226.11826852795394,
      202.7002180824843,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9895094160956418,
      -0.9895094160956418,
      0.030428478599966797,
      -0.6958745363088668,
      -0.4858459836384329,
      -1.0,
      0.0,
      0.0,
      0.977567195725819,
      0.17039821962748802,
      0.6037034753346625,
      0.0,
      -0.14446838913084745,
      -0.14446838913084745,
      -0.20841421623979908,
      0.6976554138431822,
      -0.6320567965390879}},
    {"GrandisA30",
     {0.05696335799489013, -0.04370518354546926, 0.1256524026932241, 0.942477796076938, -0.7853981633974483,
      1.2566370614359172},
     {-0.32835882926530396, -0.7230618683794384, -0.6077516052954153, 0.0, 0.7719890105022184,
      0.16530656765131557, -0.6137643736444359, 0.0, 0.544254946608044, -0.6707125115777819,
      0.5039159452782763, 0.0, -28.13537282196192, -18.44137973092478, 36.18620089245263, 1.0},
     {-493.3862008924526,
      -27.07947995319103,
      -25.942215172140365,
      0.0,
      0.0,
      0.0,
      0.0,
      494.1877603046421,
      37.42434950786557,
      0.0,
      0.0,
      0.0,
      -28.13537282196192,
      474.8699020550813,
      454.9266529187705,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9983780265790165,
      -0.9983780265790165,
      0.0046602447742030775,
      -0.6327367204503418,
      -0.544254946608044,
      -1.0,
      0.0,
      0.0,
      0.9966442052114907,
      0.06622251696257864,
      0.6707125115777819,
      0.0,
      -0.056932556979189176,
      -0.056932556979189176,
      -0.08172276510863127,
      0.7715301814192929,
      -0.5039159452782763}},
    {"Grandis6DOF15",
     {0.1449757045037389, -0.11318027357528732, 0.32539328652895105, 0.012127590749792364,
      -0.010106325624826969, 0.05569626532040398},
     {0.9879913507596904, -0.05708473800452814, 0.14357723883330903, 0.0, 0.08425066186734072,
      0.9779844474122324, -0.19091423884746148, 0.0, -0.1295180172754266, 0.20071809411895314,
      0.971049602180186, 0.0, -36.45594812961682, -18.965529867477585, 40.14825000455821, 1.0},
     {-249.69825000455822,
      -33.01327049133655,
      -29.594234785955326,
      0.0,
      0.0,
      0.0,
      0.0,
      252.34550166263747,
      44.13621366573093,
      0.0,
      0.0,
      0.0,
      -36.45594812961682,
      226.11826852795394,
      202.7002180824843,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9895094160956418,
      -0.9895094160956418,
      0.030428478599966797,
      -0.9911493572702317,
      0.1295180172754266,
      -1.0,
      0.0,
      0.0,
      0.977567195725819,
      0.0025542964240761645,
      -0.20071809411895314,
      0.0,
      -0.14446838913084745,
      -0.14446838913084745,
      -0.20841421623979908,
      -0.13272688933514823,
      -0.971049602180186}},
    {"Grandis6DOF30",
     {0.05696335799489013, -0.04370518354546926, 0.1256524026932241, 0.012127590749792364,
      -0.010106325624826969, 0.05569626532040398},
     {0.9972093513790844, -0.056515026199106685, 0.04878074759390624, 0.0, 0.0598138473892606,
      0.9958185953411961, -0.0690480183146586, 0.0, -0.04467452498460781, 0.0717730937496878,
      0.9964199967036984, 0.0, -28.13537282196192, -18.44137973092478, 36.18620089245263, 1.0},
     {-493.3862008924526,
      -27.07947995319103,
      -25.942215172140365,
      0.0,
      0.0,
      0.0,
      0.0,
      494.1877603046421,
      37.42434950786557,
      0.0,
      0.0,
      0.0,
      -28.13537282196192,
      474.8699020550813,
      454.9266529187705,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9983780265790165,
      -0.9983780265790165,
      0.0046602447742030775,
      -0.9989927283875417,
      0.04467452498460781,
      -1.0,
      0.0,
      0.0,
      0.9966442052114907,
      0.0009926860658557653,
      -0.0717730937496878,
      0.0,
      -0.056932556979189176,
      -0.056932556979189176,
      -0.08172276510863127,
      -0.04486137763366458,
      -0.9964199967036984}},
    {"Tabla",
     {0.09626711191686646, -0.082422751228504, 0.24267364682522313, -2.4579142957265274, 2.5282274706054393,
      -2.317287945968703},
     {0.7900906797934528, -0.6087458892373169, 0.07200805538401994, 0.0, 0.40196849796533113,
      0.42582786744556766, -0.8106120859882708, 0.0, 0.4627937384483667, 0.6694020239313805,
      0.5811393000043589, 0.0, -14.819107768539464, -109.27005723818212, 20.111563145446297, 1.0},
     {-153.4615631454463,
      -13.70842461965704,
      -12.653174945311404,
      0.0,
      0.0,
      0.0,
      0.0,
      154.17541087378163,
      21.278111774953352,
      0.0,
      0.0,
      0.0,
      -14.819107768539464,
      141.95971196459058,
      131.03191070535428,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9953698989722832,
      -0.9953698989722832,
      0.015337232732893608,
      0.8316002744997738,
      -0.4627937384483667,
      -1.0,
      0.0,
      0.0,
      0.9871872800672419,
      -0.10078962920539382,
      -0.6694020239313805,
      0.0,
      -0.09611849052032936,
      -0.09611849052032936,
      -0.15882708637237547,
      -0.5461523909098449,
      -0.5811393000043589}},
    {"Corvo",
     {0.49343866800075, -0.32642129418502197, 0.9376512789259345, -2.2344831479341045, 3.869197984945087,
      -2.106646213912139},
     {-0.0016052578755795799, -0.9588147502363853, -0.284027635761542, 0.0, 0.9873014460302607,
      0.04359826232283598, -0.15275812969850577, 0.0, 0.1588498593443167, -0.28066611169068395,
      0.9465692029295709, 0.0, -96.07416914638276, -128.61541105390586, 10.288528260195704, 1.0},
     {-178.6385282601957,
      -71.97950342516461,
      -51.72621199368625,
      0.0,
      0.0,
      0.0,
      0.0,
      202.8348336852832,
      76.52625539520002,
      0.0,
      0.0,
      0.0,
      -96.07416914638276,
      133.83735369264178,
      96.17875923494152,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.8807093190776576,
      -0.8807093190776576,
      0.271820082443174,
      0.8480967503077633,
      -0.1588498593443167,
      -1.0,
      0.0,
      0.0,
      0.8189427797813744,
      -0.4520566392740065,
      0.28066611169068395,
      0.0,
      -0.47365714951826576,
      -0.47365714951826576,
      -0.5054172199525274,
      -0.27636334236960997,
      -0.9465692029295709}},
    {"Ulmar",
     {0.09626711191686646, -0.082422751228504, 0.26508665432094597, 0.942477796076938, -0.7853981633974483,
      3.627343440207158},
     {-0.3317425554623974, 0.48984298289651984, 0.8062262269377731, 0.0, -0.7885739054926615,
      -0.6130635359502441, 0.04800308806977571, 0.0, 0.5177818773106385, -0.6198442973805788,
      0.5896566581778309, 0.0, -15.102166050944586, -108.76012750340163, 18.042816980537083, 1.0},
     {-156.39281698053708,
      -13.659410943278507,
      -12.604161268932872,
      0.0,
      0.0,
      0.0,
      0.0,
      157.12029984231214,
      24.223000743483862,
      0.0,
      0.0,
      0.0,
      -15.102166050944586,
      141.45214325599918,
      130.52434199676284,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.9953698989722832,
      -0.9953698989722832,
      0.017459904516959016,
      -0.6615315437152605,
      -0.5177818773106385,
      -1.0,
      0.0,
      0.0,
      0.9833632850557646,
      0.14695777469992824,
      0.6198442973805788,
      0.0,
      -0.09611849052032936,
      -0.09611849052032936,
      -0.18080874242854947,
      0.7353770659498088,
      -0.5896566581778309}},
};

// Velocity filter: b0 0.2, b1 0.1, a1 0.7, rate window (900, 1100) Hz.
struct VelocityTick {
  // Absolute counts, not steps; the filter works on the difference between one tick and the next.
  int32_t counts[6];
  // The expected velocities stay 0 through count 2 and start at count 3, without any share of the
  // earlier differences.
  int32_t updateCount;
  double rate;
};
// Tick 5 has a rate of 1500, outside the window, so its velocities repeat those of tick 4. Tick 6
// is back inside at 1050, which also shows that the filter uses the rate of the tick and not a
// fixed 1000.
const VelocityTick kVelocityTicks[7] = {
    {{0, 0, 0, 0, 0, 0}, 0, 1000.0},         {{5, -3, 8, 2, -1, 4}, 1, 1000.0},
    {{12, -7, 15, 5, -3, 9}, 2, 1000.0},     {{20, -12, 25, 9, -6, 15}, 3, 1000.0},
    {{30, -18, 37, 14, -10, 22}, 4, 1000.0}, {{33, -20, 40, 16, -11, 25}, 5, 1500.0},
    {{41, -25, 49, 20, -14, 31}, 6, 1050.0},
};
struct VelocityCase {
  const char* name;
  double jointVelocity[7][6];  // after each tick
};
const VelocityCase kVelocityCases[] = {
    {"GrandisA10",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.2892024533188621, -0.2113663537335213, 0.6340990612005639, 2.5132741228718345, -1.8849555921538759,
       3.7699111843077526},
      {0.708546010631212, -0.5072792489604511, 1.5218377468813533, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.708546010631212, -0.5072792489604511, 1.5218377468813533, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.9803963167509423, -0.703849957932626, 2.067162939513838, 8.519999276535522, -6.578495016617028,
       12.403007796372506}}},
    {"GrandisA15",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.19330093933831854, -0.14147534196910913, 0.42442602590732736, 2.5132741228718345,
       -1.8849555921538759, 3.7699111843077526},
      {0.47358730137888044, -0.33954082072586195, 1.018622462177586, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.47358730137888044, -0.33954082072586195, 1.018622462177586, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.6552901843568999, -0.4711128887571334, 1.3836288444578873, 8.519999276535522, -6.578495016617028,
       12.403007796372506}}},
    {"GrandisA30",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.07595114399318684, -0.05463147943183657, 0.16389443829550973, 2.5132741228718345,
       -1.8849555921538759, 3.7699111843077526},
      {0.18608030278330778, -0.13111555063640776, 0.39334665190922324, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.18608030278330778, -0.13111555063640776, 0.39334665190922324, 6.157521601035996, -4.775220833456486,
       8.922123136195014},
      {0.25747437813690344, -0.1819228265080158, 0.5342958688433617, 8.519999276535522, -6.578495016617028,
       12.403007796372506}}},
    {"Grandis6DOF15",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.19330093933831854, -0.14147534196910913, 0.42442602590732736, 0.0323402419994463,
       -0.02425518149958473, 0.16708879596121193},
      {0.47358730137888044, -0.33954082072586195, 1.018622462177586, 0.07923359289864344,
       -0.06144645979894798, 0.39544348377486827},
      {0.47358730137888044, -0.33954082072586195, 1.018622462177586, 0.07923359289864344,
       -0.06144645979894798, 0.39544348377486827},
      {0.6552901843568999, -0.4711128887571334, 1.3836288444578873, 0.10963342037812299, -0.08465058343355071,
       0.5497221387123873}}},
    {"Grandis6DOF30",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.07595114399318684, -0.05463147943183657, 0.16389443829550973, 0.0323402419994463,
       -0.02425518149958473, 0.16708879596121193},
      {0.18608030278330778, -0.13111555063640776, 0.39334665190922324, 0.07923359289864344,
       -0.06144645979894798, 0.39544348377486827},
      {0.18608030278330778, -0.13111555063640776, 0.39334665190922324, 0.07923359289864344,
       -0.06144645979894798, 0.39544348377486827},
      {0.25747437813690344, -0.1819228265080158, 0.5342958688433617, 0.10963342037812299,
       -0.08465058343355071, 0.5497221387123873}}},
    {"Tabla",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.1283561492224886, -0.10302843903563001, 0.3175294633434863, 1.125010798062594, -0.8437580985469455,
       1.6875161970938906},
      {0.3144725655950971, -0.247268253685512, 0.762070712024367, 2.7562764552533556, -2.1375205163189284,
       3.9937883331222075},
      {0.3144725655950971, -0.247268253685512, 0.762070712024367, 2.7562764552533556, -2.1375205163189284,
       3.9937883331222075},
      {0.43512734586423624, -0.34308470198864793, 1.033538272849721, 3.8137866054321936, -2.9447157639288397,
       5.5519282884389005}}},
    {"Corvo",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.6579182240010001, -0.4080266177312775, 1.2229999307191612, 1.022695472175721, -0.7670216041317909,
       1.5340432082635818},
      {1.61189964880245, -0.9792638825550659, 2.935199833725987, 2.505603906830517, -1.9431213971338703,
       3.63056892622381},
      {1.61189964880245, -0.9792638825550659, 2.935199833725987, 2.505603906830517, -1.9431213971338703,
       3.63056892622381},
      {2.230342779363389, -1.3587286370451541, 3.9870175714310783, 3.4669376506756953, -2.676905398419951,
       5.047002155187183}}},
    {"Ulmar",
     {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.1283561492224886, -0.10302843903563001, 0.34736550329656857, 2.5132741228718345, -1.8849555921538759,
       1.4572521006214736},
      {0.3144725655950971, -0.247268253685512, 0.8336772079117644, 6.157521601035996, -4.775220833456486,
       3.4488299714708206},
      {0.3144725655950971, -0.247268253685512, 0.8336772079117644, 6.157521601035996, -4.775220833456486,
       3.4488299714708206},
      {0.43512734586423624, -0.34308470198864793, 1.1298350545133247, 8.519999276535522, -6.578495016617028,
       4.794359411044647}}},
};

// Motor commands 12.5, -30.25, 7.0, 0.5, -1.25, 2.0 through ComputeMotorDACValues.
const double kMotorCommand[6] = {12.5, -30.25, 7.0, 0.5, -1.25, 2.0};
struct DacCase {
  const char* name;
  // Signed steps before the offset is added. Entries 3 to 5 are compared for the six-motor models
  // alone.
  int32_t dacValue[6];
  // 12-bit words in wire order, that is after the axis map and the motor signs. A motor without a
  // command gets 4095 - (32768 >> 4) = 2047.
  uint16_t frameWords[6];  // frame words 0..2, then frame2 words 0..2
};
// GrandisA10: 12.5 * 114.2937 + 0.5 is cut to 1429, and -30.25 * 114.2937 + 0.5 = -3456.9 is cut
// towards zero to -3456. Word 0 is 4095 - ((1429 + 32768) >> 4) = 1958. Its map swaps axes 1 and
// 2, so word 1 is made from the 800 steps of axis 2, 1997, and word 2 from the -3456 of axis 1,
// 2263.
const DacCase kDacCases[] = {
    {"GrandisA10", {1429, -3456, 800, 0, 0, 0}, {1958, 1997, 2263, 2047, 2047, 2047}},
    {"GrandisA15", {1429, -3456, 800, 0, 0, 0}, {1958, 1997, 2263, 2047, 2047, 2047}},
    {"GrandisA30", {520, -1258, 291, 0, 0, 0}, {2015, 2029, 2126, 2047, 2047, 2047}},
    {"Grandis6DOF15", {1429, -3456, 800, 1597, -3991, 6388}, {1958, 1997, 2263, 2147, 2297, 2447}},
    {"Grandis6DOF30", {520, -1258, 291, 1597, -3991, 6388}, {2015, 2029, 2126, 2147, 2297, 2447}},
    {"Tabla", {4250, -10284, 2380, 0, 0, 0}, {1782, 2690, 1899, 2047, 2047, 2047}},
    {"Corvo", {6421, -15539, 3596, 0, 0, 0}, {1646, 3019, 2272, 2047, 2047, 2047}},
    {"Ulmar", {4250, -10284, 2380, 0, 0, 0}, {1782, 2690, 1899, 2047, 2047, 2047}},
};

// Commands of 1.2, -0.9 and 0.6 times the maximum with the clip level at the maximum.
struct LimitCase {
  const char* name;
  double motorCommand[6];
};
// Without a budget just the axis at 1.2 is cut, to its maximum. With one, the three commands are
// first scaled together until the worst axis fits, then shared out in whole steps. Tabla: 66.9,
// -50.175 and 33.45 are 22746, -17059 and 11373 steps, 51178 in total; axis 0 gets 30340 * 22746 /
// 51178 = 13484 steps, and 13484 / 340 = 39.6588. The ratios between the axes survive apart from
// the cut to whole steps, so the force keeps its direction.
const LimitCase kLimitCases[] = {
    {"GrandisA10", {241.0, -216.9, 144.6, 0.0, -0.0, 0.0}},
    {"GrandisA15", {241.0, -216.9, 144.6, 0.0, -0.0, 0.0}},
    {"GrandisA30", {1070.0, -963.0, 642.0, 0.0, -0.0, 0.0}},
    {"Grandis6DOF15", {241.0, -216.9, 144.6, 6.75, -6.075, 4.05}},
    {"Grandis6DOF30", {1070.0, -963.0, 642.0, 6.75, -6.075, 4.05}},
    {"Tabla", {39.65882352941176, -29.74411764705882, 19.82941176470588, 0.0, -0.0, 0.0}},
    {"Corvo", {38.981288981288984, -29.234506762596652, 19.489671175064434, 0.0, -0.0, 0.0}},
    {"Ulmar", {39.65882352941176, -29.74411764705882, 19.82941176470588, 0.0, -0.0, 0.0}},
};

// Finds a model's entry by name, so the tables need not be in the order of kModels. The array size
// is deduced from the argument, which keeps the loop in bounds when a table grows.
template <class Case, size_t N>
const Case& CaseFor(const Case (&cases)[N], const char* name) {
  for (const Case& c : cases) {
    if (std::strcmp(c.name, name) == 0) return c;
  }
  // A fatal assertion cannot be used in a function that returns a value, so a missing name is
  // recorded as a failure and the first entry is returned to keep the reference valid. The
  // mismatches that follow in that test are then a consequence of the missing name.
  ADD_FAILURE() << "no case for " << name;
  return cases[0];
}

// The six-axis arm drives all six motors; the other models three.
class ModelArm : public CTandrel3DOFDevice {
 public:
  ModelArm(_TANDREL_DEVICE_DATA* data, int axes) : CTandrel3DOFDevice(data, ""), axes_(axes) {}
  int GetNumAxes() override { return axes_; }

 private:
  int axes_;
};

// Builds a fresh record, arm and connection for each test of each model, so filter state and
// stored counts do not carry over from one test to the next.
class ModelKinematicsTest : public testing::TestWithParam<ModelConstants> {
 protected:
  void SetUp() override {
    const ModelConstants& m = GetParam();
    // make_unique value-initialises the record. The tests lean on this, for example where
    // scaledCount is expected to be 0 before anything has been stored.
    data_ = std::make_unique<_TANDREL_DEVICE_DATA>();
    _TANDREL_DEVICE_DATA& d = *data_;
    d.modelType = m.model;
    d.descriptor.cardType = 3;
    d.gimbalFilterSize = 1;
    d.hasGimbal = m.hasGimbal;
    d.sixDof = m.sixDof;
    d.ratioElbowCoupling = m.ratioElbowCoupling;
    d.linkLength[0] = m.link[0];
    d.linkLength[1] = m.link[1];
    for (int i = 0; i < 3; ++i) d.workspaceOffset[i] = m.offset[i];
    for (int i = 0; i < 6; ++i) {
      d.reduction[i] = m.reduction[i];
      d.resetAngle[i] = m.resetAngle[i];
      d.radiansPerCount[i] = m.radiansPerCount[i];
      d.dacPerUnit[i] = m.dacPerUnit[i];
      d.maxMotorCommand[i] = m.maxMotorCommand[i];
    }
    d.dacBudget = m.dacBudget;
    d.tempCheckEnabled = 0;
    // The arm works on the record through this raw pointer, so values that tests write into data_
    // later are seen by its next call.
    arm_ = std::make_unique<ModelArm>(data_.get(), m.sixDof ? 6 : 3);
    // What the model's own constructor writes after the base constructor.
    for (int i = 0; i < 6; ++i) {
      d.axisMap[i] = m.axisMap[i];
      d.encoderSign[i] = m.encoderSign[i];
      d.motorSign[i] = m.motorSign[i];
    }
    // The test keeps a plain pointer so that it can queue images and look at the frames sent after
    // the arm has taken the connection over. It must not be deleted here.
    fake_ = new FakeConnection(&d.descriptor);
    fake_->secondArm = m.sixDof;
    ASSERT_EQ(arm_->AttachConnection(fake_), 0);
  }

  const char* Name() const { return GetParam().name; }

  // The image words that the model's axis map and encoder signs turn into `counts`.
  InputImage ImageFor(const int32_t counts[6]) const {
    int16_t raw[6] = {};
    for (int i = 0; i < 6; ++i) {
      // Inverse of the arm's own reading step. For GrandisA10, axis 1 at -800 with sign -1 goes to
      // slot 2 as 800, and axis 2 at 1500 goes to slot 1 as -1500. The map has to be a permutation
      // or a slot would stay 0, and counts have to fit in 16 bits.
      raw[data_->axisMap[i]] = static_cast<int16_t>(counts[i] * data_->encoderSign[i]);
    }
    return FakeConnection::Image({raw[0], raw[1], raw[2]}, {raw[3], raw[4], raw[5]});
  }

  void Position(const double q[6], double p[3]) {
    double t[16];
    // The null third argument makes the arm work out sines and cosines from q itself. Passing the
    // record's table would give the pose of the stored angles and not of the shifted ones.
    arm_->CalculateEndpointTransform(q, t, nullptr);
    for (int i = 0; i < 3; ++i) p[i] = t[12 + i];
  }

  Mat3 Rotation(const double q[6]) {
    double t[16];
    arm_->CalculateEndpointTransform(q, t, nullptr);
    Mat3 r;
    for (int row = 0; row < 3; ++row) {
      // Turns the column-major transform into row and column indexing, so t[9] becomes r.m[1][2].
      for (int col = 0; col < 3; ++col) r.m[row][col] = t[4 * col + row];
    }
    return r;
  }

  // Declared before arm_, so that it is destroyed after it: the arm holds a pointer into this
  // record for its whole life.
  std::unique_ptr<_TANDREL_DEVICE_DATA> data_;
  std::unique_ptr<ModelArm> arm_;
  FakeConnection* fake_ = nullptr;  // owned by arm_
};

void ExpectClose(double actual, double expected, const std::string& what) {
  // Relative tolerance for large values and an absolute floor of 1e-9 for small ones. An expected
  // 252.3 may be off by about 2.5e-7, while an expected 0 still has a usable margin.
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

TEST_P(ModelKinematicsTest, CountsToAnglesAndBack) {
  const PoseCase& expected = CaseFor(kPoseCases, Name());
  double angles[6] = {};
  ASSERT_EQ(arm_->CalculateJointAngles(kPoseCounts, angles, false), 0);
  for (int i = 0; i < 6; ++i) ExpectClose(angles[i], expected.angles[i], "angle " + std::to_string(i));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data_->scaledCount[i], 0.0) << "keep = false stores nothing";

  // The second call uses the same counts but keeps them, and what it stores is the count times
  // radiansPerCount, before reduction, elbow coupling and reset angle.
  ASSERT_EQ(arm_->CalculateJointAngles(kPoseCounts, angles, true), 0);
  for (int i = 0; i < 6; ++i) {
    ExpectClose(data_->scaledCount[i], kPoseCounts[i] * GetParam().radiansPerCount[i],
                "scaled " + std::to_string(i));
  }

  int32_t counts[6] = {};
  ASSERT_EQ(arm_->CalculateEncoders(expected.angles, counts), 0);
  // Compared exactly, so the way back must undo the coupling and the reset angle and also absorb
  // floating-point error; cutting 1199.9999 down to 1199 would fail here.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(counts[i], kPoseCounts[i]) << "axis " << i;
}

TEST_P(ModelKinematicsTest, TickGivesAnglesPoseAndJacobian) {
  const PoseCase& expected = CaseFor(kPoseCases, Name());
  // The image holds raw slot values and signs, so this test covers the axis map and encoder signs
  // as well, which the direct call with counts in the test above does not.
  fake_->PushImage(ImageFor(kPoseCounts));
  ASSERT_EQ(arm_->ReadWriteTandrelData(0, 0), 0);
  // Turns the image just read into counts and angles in the record. The endpoint and Jacobian
  // steps below work from these, so they have to come after it.
  ASSERT_EQ(arm_->UpdateState(), 0);
  ASSERT_EQ(arm_->UpdateEndpoint(), 0);
  ASSERT_EQ(arm_->UpdateJacobian(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data_->encoderCount[i], kPoseCounts[i]) << "axis " << i;
  for (int i = 0; i < 6; ++i)
    ExpectClose(data_->jointAngle[i], expected.angles[i], "angle " + std::to_string(i));
  for (int i = 0; i < 16; ++i) {
    ExpectClose(data_->endpointTransform[i], expected.transform[i], "transform " + std::to_string(i));
  }
  for (int i = 0; i < 36; ++i) {
    ExpectClose(data_->jacobian[i], expected.jacobian[i], "jacobian " + std::to_string(i));
  }

  // Without the tick's sine table the transform is the same.
  double transform[16];
  ASSERT_EQ(arm_->CalculateEndpointTransform(expected.angles, transform, nullptr), 0);
  for (int i = 0; i < 16; ++i)
    ExpectClose(transform[i], expected.transform[i], "untabled " + std::to_string(i));
}

TEST_P(ModelKinematicsTest, JacobianMatchesFiniteDifferencesOfThePose) {
  const double poses[][6] = {
      {0.2, -0.3, 0.5, 0.4, -0.7, 1.1},
      {-1.0, 0.8, -0.2, -2.0, 0.3, -0.4},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
  };
  // Small enough for the error of a central difference, which goes with h squared, to vanish, and
  // large enough that the subtraction of two close positions keeps its digits.
  constexpr double h = 1e-6;
  for (const auto& pose : poses) {
    for (int i = 0; i < 6; ++i) data_->jointAngle[i] = pose[i];
    // Angles written by hand bypass UpdateState, so the sine table has to be refilled to match
    // them before UpdateJacobian runs.
    FillJointTrig(data_->jointAngle, data_->jointTrig);
    ASSERT_EQ(arm_->UpdateJacobian(), 0);
    const Mat3 r = Rotation(pose);
    for (int j = 0; j < 6; ++j) {
      double plus[6], minus[6];
      for (int i = 0; i < 6; ++i) plus[i] = minus[i] = pose[i];
      plus[j] += h;
      minus[j] -= h;
      double pp[3], pm[3];
      Position(plus, pp);
      Position(minus, pm);
      for (int row = 0; row < 3; ++row) {
        // The linear tolerance grows with the link length, since these entries are lengths per
        // radian: about 1.4e-3 for a link of 139.7. The angular rows have no such scale and use a
        // fixed 1e-6.
        EXPECT_NEAR(data_->jacobian[6 * row + j], (pp[row] - pm[row]) / (2 * h), 1e-5 * GetParam().link[0])
            << "linear row " << row << " joint " << j;
      }
      // Angular velocity: the skew matrix dR/dq * R^T.
      const Mat3 rp = Rotation(plus);
      const Mat3 rm = Rotation(minus);
      Mat3 w{};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          // Indexing r.m[b][k] and not r.m[k][b] is what transposes R. The sum accumulates, so w
          // has to start at zero for every joint.
          for (int k = 0; k < 3; ++k) w.m[a][b] += (rp.m[a][k] - rm.m[a][k]) / (2 * h) * r.m[b][k];
        }
      }
      // Reads the axis out of the skew matrix, where x is at [2][1], y at [0][2] and z at [1][0].
      // Joint 0 turns about -y, so its w has -1 at [0][2] and omega is (0, -1, 0).
      const double omega[3] = {w.m[2][1], w.m[0][2], w.m[1][0]};
      for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(data_->jacobian[6 * (3 + row) + j], omega[row], 1e-6)
            << "angular row " << row << " joint " << j;
      }
    }
  }
}

// The Jacobian is that of the record's pose however the transforms before it went: after the
// tick's own transform, after a pose set without one, and after a transform of other angles.
TEST_P(ModelKinematicsTest, TheJacobianIsOfTheRecordsPoseWhateverTransformCameBefore) {
  const double a[6] = {0.2, -0.3, 0.5, 0.4, -0.7, 1.1};
  const double b[6] = {-1.0, 0.8, -0.2, -2.0, 0.3, -0.4};
  auto setPose = [&](const double q[6]) {
    for (int i = 0; i < 6; ++i) data_->jointAngle[i] = q[i];
    FillJointTrig(data_->jointAngle, data_->jointTrig);
  };
  auto jacobian = [&] {
    EXPECT_EQ(arm_->UpdateJacobian(), 0);
    // Returns a copy because the next UpdateJacobian overwrites the record. The results are later
    // compared with ==, so equal poses must give the same bits and not just close values.
    return std::vector<double>(data_->jacobian, data_->jacobian + 36);
  };
  setPose(b);
  ASSERT_EQ(arm_->UpdateEndpoint(), 0);
  const std::vector<double> ofB = jacobian();
  setPose(a);
  ASSERT_EQ(arm_->UpdateEndpoint(), 0);
  const std::vector<double> ofA = jacobian();
  // Without this the checks below would prove nothing, as a Jacobian left over from the other pose
  // would pass too.
  ASSERT_NE(ofA, ofB);

  setPose(b);  // no transform of this pose
  // The last transform was of pose a. A Jacobian that reused values left behind by that transform
  // would give ofA here.
  EXPECT_EQ(jacobian(), ofB);
  double transform[16];
  setPose(a);
  // The record holds a while the transform is asked for b. The query must not change what
  // UpdateJacobian reads, so the next result still has to be that of a.
  ASSERT_EQ(arm_->CalculateEndpointTransform(b, transform, nullptr), 0);
  EXPECT_EQ(jacobian(), ofA);
  ASSERT_EQ(arm_->UpdateEndpoint(), 0);
  EXPECT_EQ(jacobian(), ofA);
}

TEST_P(ModelKinematicsTest, VelocityFilterFollowsTheRecurrence) {
  const VelocityCase& expected = CaseFor(kVelocityCases, Name());
  VelocityFilterState& f = data_->velocityFilter;
  // The three coefficients add up to 1, so a steady speed passes with a gain of 1: 0.3 / (1 -
  // 0.7).
  f.b0 = 0.2;
  f.b1 = 0.1;
  f.a1 = 0.7;
  data_->rateLowerBound = 900.0;
  data_->rateUpperBound = 1100.0;
  for (int t = 0; t < 7; ++t) {
    const VelocityTick& tick = kVelocityTicks[t];
    // No frame is read in this test, so the tick number and the measured rate are set by hand.
    // Both must be in the record before the velocity step, which uses them to decide whether and
    // how to filter.
    data_->updateCount = tick.updateCount;
    data_->instantRate = tick.rate;
    double angles[6];
    // The angles returned are not used. The call is made for its keep argument: storing the scaled
    // counts is how this tick's reading gets to UpdateJointVelocity.
    ASSERT_EQ(arm_->CalculateJointAngles(tick.counts, angles, true), 0);
    ASSERT_EQ(arm_->UpdateJointVelocity(), 0);
    for (int i = 0; i < 6; ++i) {
      ExpectClose(data_->jointVelocity[i], expected.jointVelocity[t][i],
                  "tick " + std::to_string(t) + " joint " + std::to_string(i));
    }
  }
}

TEST_P(ModelKinematicsTest, MotorCommandsBecomeFrameWords) {
  const DacCase& expected = CaseFor(kDacCases, Name());
  for (int i = 0; i < 6; ++i) data_->motorCommand[i] = kMotorCommand[i];
  // Leaves the steps in dacValue without sending anything; the ReadWriteTandrelData call after it
  // turns them into frame words and hands these to the connection.
  ASSERT_EQ(arm_->ComputeMotorDACValues(true), 0);
  ASSERT_EQ(arm_->ReadWriteTandrelData(1, 2), 0);
  const int axes = arm_->GetNumAxes();
  for (int i = 0; i < axes; ++i) EXPECT_EQ(data_->dacValue[i], expected.dacValue[i]) << "axis " << i;
  // back() on an empty container is undefined, so the test stops here if nothing was sent.
  ASSERT_FALSE(fake_->frames.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_->frames.back().dac[i], expected.frameWords[i]) << "word " << i;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fake_->frames2.back().dac[i], expected.frameWords[3 + i]) << "second word " << i;
}

TEST_P(ModelKinematicsTest, LimitsAtTheMaximum) {
  const ModelConstants& m = GetParam();
  const int axes = m.sixDof ? 6 : 3;
  const bool budgeted = m.dacBudget != -1;
  // Exactly the maximum on every axis: within the motor limit; the budget models' current
  // budget is smaller than three motors at their maximum.
  for (int i = 0; i < 6; ++i) data_->motorCommand[i] = i < axes ? m.maxMotorCommand[i] : 0.0;
  // No clip levels are set in this test, so the limiter reports -2 and leaves the commands as they
  // are. For Tabla, three motors at 66.9 need 3 * 66.9 * 340 = 68238 steps against a budget of
  // 30340; a model without a budget accepts the exact maximum because the limit itself is still
  // allowed.
  EXPECT_EQ(arm_->LimitMotorTorques(), budgeted ? -2 : 0);
  for (int i = 0; i < axes; ++i) EXPECT_EQ(data_->motorCommand[i], m.maxMotorCommand[i]) << "unchanged " << i;

  // Just above the maximum on one axis, without clipping.
  for (int i = 0; i < 6; ++i) data_->motorCommand[i] = 0.0;
  // One motor alone stays below the budget (22746 of 30340 steps for Tabla), so the -2 comes from
  // the motor limit on every model. The negative sign checks that the size of the command is
  // compared, and the factor 1 + 1e-9 that the comparison has no slack.
  data_->motorCommand[1] = -m.maxMotorCommand[1] * (1 + 1e-9);
  EXPECT_EQ(arm_->LimitMotorTorques(), -2);
}

TEST_P(ModelKinematicsTest, LimitsClipOrShareTheBudget) {
  const ModelConstants& m = GetParam();
  const LimitCase& expected = CaseFor(kLimitCases, Name());
  const double fraction[6] = {1.2, -0.9, 0.6, 1.2, -0.9, 0.6};
  for (int i = 0; i < 6; ++i) {
    // Setting the clip levels is what changes the limiter's answer: it now brings the commands
    // into range and returns 0, where the test above got -2 for commands over the limit.
    data_->saturation[i] = m.maxMotorCommand[i];
    data_->motorCommand[i] = fraction[i] * m.maxMotorCommand[i];
  }
  ASSERT_EQ(arm_->LimitMotorTorques(), 0);
  for (int i = 0; i < 6; ++i)
    ExpectClose(data_->motorCommand[i], expected.motorCommand[i], "axis " + std::to_string(i));
}

// The name becomes the suffix of the generated test name, so it must be unique and hold just
// letters, digits or underscores.
std::string ModelName(const testing::TestParamInfo<ModelConstants>& info) { return info.param.name; }

// Runs each TEST_P above once for every entry of kModels.
INSTANTIATE_TEST_SUITE_P(Models, ModelKinematicsTest, testing::ValuesIn(kModels), ModelName);

}  // namespace
