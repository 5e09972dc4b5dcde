// Thresholds from a click (see marker_pick.h): each candidate threshold is
// tried with the finder's own detection on the clicked frame.
#include "tuner/marker_pick.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/marker_detection.h"
#include "settings/settings_table.h"

namespace tandrik {

namespace {

// The highest hue and saturation the finder takes.
const int HUE_LIMIT = static_cast<int>(findSetting("green_hue_max")->max);
const int SATURATION_LIMIT = static_cast<int>(findSetting("red_saturation_min")->max);
// The green band's half widths tried around the clicked hue, and the red
// thresholds tried below the clicked saturation, in steps of these.
constexpr int HUE_STEP = 2;
constexpr int MAX_HALF_WIDTH = 40;
constexpr int SATURATION_STEP = 4;
constexpr int MAX_SATURATION_DROP = 160;

// Whether `settings` make the blob under `click` the selected `marker`: the
// marker plane as the finder thresholds it, reduced to its selected blob as
// the finder reduces it, holds the clicked pixel.
bool selectsClicked(const cv::Mat& bgr, cv::Point click, PickedMarker marker,
                    const DetectionSettings& settings, DetectionBuffers& buffers)
{
  const bool green = marker == PickedMarker::Green;
  cv::Mat plane;
  MarkerMasks masks;
  (green ? masks.green : masks.red) = &plane;
  cv::Point redPt, greenPt;
  bool redFound = false, greenFound = false;
  filterColorBgr(redPt, greenPt, redFound, greenFound, bgr, settings, masks, nullptr, buffers);
  if (!(green ? greenFound : redFound) || plane.at<unsigned char>(click) == 0)
    return false;
  cv::Point centre;
  bool found = false;
  selectBlob(plane, centre, found, settings);
  return found && plane.at<unsigned char>(click) != 0;
}

// The candidate in the middle of the first unbroken run of candidates that
// work, or -1 when none does.
template <typename Works>
int middleOfFirstRun(int count, const Works& works)
{
  int first = -1, last = -1;
  for (int i = 0; i < count; ++i)
  {
    if (works(i))
    {
      if (first < 0)
        first = i;
      last = i;
    }
    else if (first >= 0)
      break;
  }
  return first < 0 ? -1 : (first + last) / 2;
}

DetectionSettings greenBand(const DetectionSettings& current, int hue, int halfWidth)
{
  DetectionSettings s = current;
  s.greenHueMin = std::max(0, hue - halfWidth);
  s.greenHueMax = std::min(HUE_LIMIT, hue + halfWidth);
  return s;
}

DetectionSettings redThreshold(const DetectionSettings& current, int saturation, int drop)
{
  DetectionSettings s = current;
  s.redSaturationMin = std::max(1, saturation - drop);
  return s;
}

std::string areaBand(const DetectionSettings& s)
{
  return "between " + std::to_string(static_cast<long long>(s.areaMin)) + " and " +
         std::to_string(static_cast<long long>(s.areaMax)) + " square pixels";
}

}  // namespace

PixelHsv pixelHsv(const cv::Mat& bgr, cv::Point at)
{
  cv::Mat hsv;
  cv::cvtColor(bgr(cv::Rect(at, cv::Size(1, 1))), hsv, cv::COLOR_BGR2HSV);
  const cv::Vec3b p = hsv.at<cv::Vec3b>(0, 0);
  return PixelHsv{p[0], p[1], p[2]};
}

PickResult pickMarker(const cv::Mat& bgr, cv::Point click, PickedMarker marker,
                      const DetectionSettings& current)
{
  PickResult result;
  const PixelHsv hsv = pixelHsv(bgr, click);
  DetectionBuffers buffers;
  if (marker == PickedMarker::Green)
  {
    const int steps = MAX_HALF_WIDTH / HUE_STEP + 1;
    const int chosen = middleOfFirstRun(steps, [&](int i) {
      return selectsClicked(bgr, click, marker, greenBand(current, hsv.hue, i * HUE_STEP), buffers);
    });
    if (chosen < 0)
    {
      result.why = "no hue band around this pixel's hue " + std::to_string(hsv.hue) +
                   " makes its blob the green marker: a larger blob of that hue wins, or the blob is not " +
                   areaBand(current);
      return result;
    }
    result.settings = greenBand(current, hsv.hue, chosen * HUE_STEP);
  }
  else
  {
    if (hsv.saturation == 0)
    {
      result.why = "this pixel has no colour (saturation 0): it cannot be told from the background";
      return result;
    }
    const int steps = std::min(MAX_SATURATION_DROP, hsv.saturation - 1) / SATURATION_STEP + 1;
    const int chosen = middleOfFirstRun(steps, [&](int i) {
      return selectsClicked(bgr, click, marker, redThreshold(current, hsv.saturation, i * SATURATION_STEP),
                            buffers);
    });
    if (chosen < 0)
    {
      result.why = "no saturation threshold at or below this pixel's saturation " +
                   std::to_string(hsv.saturation) +
                   " makes its blob the red marker: it lies on or beside the green marker, a larger blob "
                   "as saturated wins, or the blob is not " +
                   areaBand(current);
      return result;
    }
    result.settings = redThreshold(current, hsv.saturation, chosen * SATURATION_STEP);
  }
  result.picked = true;
  return result;
}
}  // namespace tandrik
