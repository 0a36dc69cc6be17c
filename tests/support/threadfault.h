// Thread creation that fails on cue, for the paths a run takes where the system gives it no thread.
#pragma once

// The next count thread creations of this process fail (EAGAIN), whoever asks: Qt's threads and
// std::async's alike; 0 ends it.
void failThreadCreations(int count);
