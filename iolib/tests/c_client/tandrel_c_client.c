/* A C application of the I/O library: opens a device by its configuration name, runs the servo
 * loop with a callback that reads the position and sends a spring force towards the origin,
 * stops the loop and closes the device.
 *
 *   tandrel_c_client NAME [LEFT_OPEN]
 *
 * With LEFT_OPEN it then opens that configuration too and exits without closing it, so that
 * the library's unload step has a device to close. Exit status 0 when every step did what the
 * library documents. */
#define _POSIX_C_SOURCE 200809L

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iolib/tandrel.h>

#define CLIENT_NAME "tandrel_c_client"
#include "client_expect.h"

enum { kTicksWanted = 5, kWaitLimitMs = 30000 };

typedef struct {
  int handle;
  atomic_int ticks;
  atomic_int failures;
  atomic_int lastError;
} Application;

/* One servo tick: update, read the position, push it back towards the origin. */
static int ServoTick(void* data) {
  Application* app = data;
  float position[3] = {0.0f, 0.0f, 0.0f};
  int result = update_tandrel(app->handle);
  if (result == 0) result = get_tandrel_pos(app->handle, position);
  if (result == 0) {
    const float stiffness = 0.2f; /* N per mm */
    float force[3];
    for (int i = 0; i < 3; ++i) force[i] = -stiffness * position[i];
    result = send_tandrel_force(app->handle, force);
  }
  if (result != 0) {
    atomic_fetch_add(&app->failures, 1);
    atomic_store(&app->lastError, result);
  }
  atomic_fetch_add(&app->ticks, 1);
  return 0;
}

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "";
  const char* leftOpen = argc > 2 ? argv[2] : NULL;

  EXPECT(strcmp(get_library_version(0), "5.1.9") == 0, "library version %s", get_library_version(0));
  EXPECT(strcmp(get_vendor_string(), "Korvel Inc.") == 0, "vendor %s", get_vendor_string());

  const int handle = init_tandrel(name);
  EXPECT(handle >= 0, "init_tandrel(\"%s\") returned %d", name, handle);
  EXPECT(init_tandrel(name) == handle, "a second open of \"%s\" is not the same device", name);
  const char* model = get_tandrel_model_type(handle);
  EXPECT(model != NULL, "no model text");
  printf("tandrel_c_client: \"%s\" is open as handle %d, a %s\n", name, handle, model);

  int result = enable_tandrel_forces(handle);
  EXPECT(result == 0, "enable_tandrel_forces returned %d", result);

  Application app = {.handle = handle};
  atomic_init(&app.ticks, 0);
  atomic_init(&app.failures, 0);
  atomic_init(&app.lastError, 0);
  result = createServoLoop();
  EXPECT(result == 0, "createServoLoop returned %d", result);
  result = startServoLoop(ServoTick, &app);
  EXPECT(result == 0, "startServoLoop returned %d", result);
  EXPECT(isServoLoopRunning(), "the servo loop does not run");
  for (int waited = 0; atomic_load(&app.ticks) < kTicksWanted && waited < kWaitLimitMs; waited += 10)
    SleepMs(10);
  stopServoLoop();
  EXPECT(!isServoLoopRunning(), "the servo loop still runs after stopServoLoop");
  result = destroyServoLoop();
  EXPECT(result == 0, "destroyServoLoop returned %d", result);

  const int ticks = atomic_load(&app.ticks);
  EXPECT(ticks >= kTicksWanted, "only %d servo ticks", ticks);
  EXPECT(atomic_load(&app.failures) == 0, "%d ticks failed, the last with %d", atomic_load(&app.failures),
         atomic_load(&app.lastError));

  result = disable_tandrel_forces(handle);
  EXPECT(result == 0, "disable_tandrel_forces returned %d", result);
  EXPECT(is_tandrel_forces_enabled(handle) == 0, "forces still on");
  result = disable_tandrel(handle);
  EXPECT(result == 0, "disable_tandrel returned %d", result);
  EXPECT(update_tandrel(handle) == -11, "the closed handle is still accepted");
  printf("tandrel_c_client: %d servo ticks, device closed\n", ticks);

  if (leftOpen != NULL) {
    const int other = init_tandrel(leftOpen);
    EXPECT(other >= 0, "init_tandrel(\"%s\") returned %d", leftOpen, other);
    printf("tandrel_c_client: \"%s\" left open for the library to close\n", leftOpen);
  }
  return 0;
}
