// Whether the node can open OpenCV windows on this machine.
#ifndef TANDRIK_DISPLAY_H
#define TANDRIK_DISPLAY_H

// True when an X display can be opened. OpenCV's windows abort the whole
// process without one, so every window call asks first. The first call
// probes the display and, when there is none, logs one warning; the answer
// then holds for the life of the process.
bool windowsAvailable();

// From now on windowsAvailable() is false, without a probe or a warning:
// for a node told to run without windows. Call it before the first frame.
void turnOffWindows();

#endif  // TANDRIK_DISPLAY_H
