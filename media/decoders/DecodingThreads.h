#pragma once
// How many threads a codec decodes one stream with.
//
// Every frame thread keeps its own copy of the codec's state (about 0.8 MB
// for H.264, zero-filled but resident from the codec's opening on) and,
// while decoding, a picture in flight. Three decode an HD stream several
// times faster than it plays; more, up to the library's own choice of one
// more than the processors, would only add memory to every session, read
// ahead and waiting or playing (about 6 MB a session on eight processors).
// Larger pictures get three for each HD picture's area, as far as the
// processors go.

namespace media {

// `width` x `height` the coded picture (taken as HD when unknown),
// `processors` the machine's. At least 1.
int frameThreadCount(int width, int height, int processors);

}  // namespace media
