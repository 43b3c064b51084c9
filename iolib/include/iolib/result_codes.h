#pragma once
/* The library result codes, callable from C and C++. Every operation of the library returns 0
 * (or a value, for the queries) on success and one of these on error; a code means the same
 * wherever it is returned. Connection statuses reach applications only through the status map
 * (connection status -> code), and the servo-loop functions keep codes of their own
 * (iolib/servo_loop.h). -6 and -17 are not produced. */

enum TandrelResultCode {
  kTandrelOK = 0,
  kTandrelTooWarm = -1,       /* a motor is too warm; also: all 20 device slots are taken */
  kTandrelLimitExceeded = -2, /* a motor command beyond its maximum; over-current */
  kTandrelNoGimbal = -3,      /* also: the connection's channel is above 1 */
  kTandrelDeviceFault = -4,   /* watchdog not good, or a fault 3 s after amplifiers on */
  kTandrelNotFound = -5,      /* device not found, or its configuration cannot be used */
  kTandrelForceKick = -7,     /* force jump beyond the kick limit with the ramp off */
  kTandrelNoDevice = -8,      /* unknown model, or no memory for the device or adapters */
  kTandrelBadRampOrKick = -9, /* negative ramp rate or kick limit */
  kTandrelNoConnection = -10, /* no connection, no such operation, or a null array */
  kTandrelBadHandle = -11,
  kTandrelForcesOff = -12,           /* forces are not enabled */
  kTandrelVelocityExceeded = -13,    /* the arm's velocity check or the device's velocity error */
  kTandrelServoRateOutOfRange = -14, /* below 500 Hz, or refused by the connection */
  kTandrelBadVelocityLimit = -15,    /* negative velocity limit */
  kTandrelResetFirst = -16,          /* the arm must be reset since it was opened */
  kTandrelAdapterListFailed = -18,   /* the adapter list could not be read; connection status -2 */
  kTandrelConnectionStatus3 = -19,   /* connection status -3 */
  kTandrelConnectionStatus4 = -20,   /* connection status -4 */
  kTandrelConnectionStatus5 = -21,   /* connection status -5 */
  kTandrelNotConfigured = -22,       /* no such configuration, unknown model or card; -7 status */
  kTandrelTransferFailed = -23,      /* a data transfer with the device failed */
  kTandrel1394IndexTooLarge = -24,   /* the IEEE 1394 device index is 64 or more */
  kTandrelConnectionStatus9 = -25,   /* connection status -9 */
  kTandrelNotSupported = -26,        /* not supported by the connection, or its servo timer failed */
  kTandrelConnectionStatus14 = -27,  /* connection status -14 */
  kTandrelCannotCommunicate = -28,   /* with a parallel-port or network device */
  kTandrelParallelTalkTestFailed = -29,
  kTandrelNetworkTalkTestFailed = -30,
  kTandrelCannotCommunicate1394 = -31,
  kTandrel1394TalkTestFailed = -32,
};
