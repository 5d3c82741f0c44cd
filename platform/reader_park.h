// A reader thread can be told when it parks (a stop from ReaderSuspend) and
// when it runs again. Whoever feeds the reader's consumer by another way than
// the reader itself uses this to hand its bytes to the device while the
// device belongs to whoever stopped the reader.
//
// The listener runs on the reader's thread: on parking before the stop
// request returns, on resuming before the reader waits on its device again.
#pragma once

namespace platform {

using ParkListener = void (*)(void* context, bool parked);

// For the calling reader thread; nullptr removes it.
void ReaderSetParkListener(ParkListener listener, void* context);

// Called by the reader's waits as it parks and as it runs again.
void ReaderNotifyPark(bool parked);

}  // namespace platform
