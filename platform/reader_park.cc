/*
 * Stores a park listener and its context per thread; ReaderNotifyPark calls the calling thread's
 * listener, or does nothing when none is set.
 */
#include "platform/reader_park.h"

namespace platform {
namespace {

thread_local ParkListener t_listener = nullptr;
thread_local void* t_context = nullptr;

}  // namespace

void ReaderSetParkListener(ParkListener listener, void* context) {
  t_listener = listener;
  t_context = context;
}

void ReaderNotifyPark(bool parked) {
  if (t_listener) t_listener(t_context, parked);
}

}  // namespace platform
