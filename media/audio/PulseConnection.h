#pragma once
// What the sound server's streams share: the lock of a threaded mainloop,
// and the teardown of a connection and its stream.

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace media {

// Takes the mainloop lock unless the caller runs on the mainloop's thread,
// where callbacks already hold it.
class PulseMainloopLock {
 public:
  explicit PulseMainloopLock(pa_threaded_mainloop* mainloop);
  ~PulseMainloopLock();
  PulseMainloopLock(const PulseMainloopLock&) = delete;
  PulseMainloopLock& operator=(const PulseMainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// Disconnects the stream (callbacks first) and the connection, stops the
// mainloop's thread and frees all three; any of them may be null.
void closePulseConnection(pa_threaded_mainloop* mainloop, pa_context* context, pa_stream* stream);

}  // namespace media
