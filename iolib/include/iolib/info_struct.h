#pragma once
/* The device information record that get_tandrel_info and CIOLibAPI::GetTandrelInfo copy out:
 * 28 int32 values, the flags 0 or 1. C and C++ see this one definition, so its layout cannot
 * drift between them. */
#include <assert.h>
#include <stddef.h>
#include <stdint.h>

typedef struct _TANDREL_INFO_STRUCT {
  int32_t hasGimbal;
  int32_t isSixDof;       /* model 4 */
  int32_t isTablaStyle;   /* model 3 or 6 */
  int32_t isIeee1394;     /* card 3 */
  int32_t workspace[19];  /* millimetres, per model */
  int32_t pinchType;      /* 0 none, 1 thumb-pad, 2 scissors */
  int32_t isGrandisA;     /* model 1 */
  int32_t isCorvo;        /* model 5 */
  int32_t isNetwork;      /* card 5 */
  int32_t isParallelPort; /* card 1 */
} _TANDREL_INFO_STRUCT;

/* static_assert is the C11 macro from <assert.h> and the C++ keyword. */
static_assert(sizeof(_TANDREL_INFO_STRUCT) == 112, "28 int32 values");
static_assert(offsetof(_TANDREL_INFO_STRUCT, isIeee1394) == 12, "isIeee1394 at byte 12");
static_assert(offsetof(_TANDREL_INFO_STRUCT, workspace) == 16, "workspace at byte 16");
static_assert(offsetof(_TANDREL_INFO_STRUCT, pinchType) == 92, "pinchType at byte 92");
static_assert(offsetof(_TANDREL_INFO_STRUCT, isParallelPort) == 108, "isParallelPort at byte 108");
