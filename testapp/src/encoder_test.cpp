#include "encoder_test.h"

namespace testapp {

void runEncoderTest(const int32_t counts[6], int32_t dac[6]) {
  (void)counts;
  // The loop itself belongs to the Encoder Test page; until it is built no motor is driven.
  for (int i = 0; i < 6; ++i) dac[i] = 0;
}

}  // namespace testapp
