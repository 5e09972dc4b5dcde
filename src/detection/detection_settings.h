// What decides which blob is a marker: the hue band of the green marker, the
// saturation threshold of the red one and the area band of both. Plain
// values, so that detection can be used without the node around it.
#ifndef TANDRIK_DETECTION_SETTINGS_H
#define TANDRIK_DETECTION_SETTINGS_H

namespace tandrik {

// The defaults are the node's long-standing fixed values.
struct DetectionSettings
{
  int greenHueMin = 51;   // hue band of the green marker, both ends included
  int greenHueMax = 150;  // (OpenCV's 8-bit hue, 0..179)
  int redSaturationMin = 151;  // lowest saturation of a red candidate
  double areaMin = 50.0;     // a blob counts when its contour area lies
  double areaMax = 20000.0;  // strictly between these
};

}  // namespace tandrik

#endif  // TANDRIK_DETECTION_SETTINGS_H
