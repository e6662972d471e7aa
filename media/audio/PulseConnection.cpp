/*
 * Guards calls into a threaded mainloop and takes a connection apart in the order its thread
 * requires.
 */
#include "media/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace media {

PulseMainloopLock::PulseMainloopLock(pa_threaded_mainloop* mainloop)
    : mainloop_(pa_threaded_mainloop_in_thread(mainloop) ? nullptr : mainloop) {
  if (mainloop_) pa_threaded_mainloop_lock(mainloop_);
}

PulseMainloopLock::~PulseMainloopLock() {
  if (mainloop_) pa_threaded_mainloop_unlock(mainloop_);
}

void closePulseConnection(pa_threaded_mainloop* mainloop, pa_context* context, pa_stream* stream) {
  if (!mainloop) return;
  {
    const PulseMainloopLock lock(mainloop);
    if (stream) {
      // Cleared first, so disconnecting cannot call into an owner that is being destroyed.
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
  }
  // Called without the lock, because it waits for a thread that needs the lock to finish.
  pa_threaded_mainloop_stop(mainloop);
  if (context) pa_context_unref(context);
  pa_threaded_mainloop_free(mainloop);
}

}  // namespace media
