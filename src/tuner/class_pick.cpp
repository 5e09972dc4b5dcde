// A colour class's ranges from a click (see class_pick.h): boxes of HSV
// growing around the clicked colour, each tried with the detection core's
// own listing of a class's blobs on the clicked frame.
#include "tuner/class_pick.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/class_blobs.h"
#include "tuner/marker_pick.h"

namespace tandrik {

namespace {

// The boxes tried: the i-th reaches i * HUE_STEP either side of the clicked
// hue and i * LEVEL_STEP either side of its saturation and value, up to the
// last one's +-40 and +-160.
constexpr int BOXES = 21;
constexpr int HUE_STEP = 2;
constexpr int LEVEL_STEP = 8;
constexpr int HUES = 180;  // cv::cvtColor's 8-bit hue: 0..179
constexpr int LEVEL_TOP = 255;
// The click's blob counts as the same blob while its area stays within
// this factor of its area at the start of a stretch: a ring of blended
// border pixels added, not the background or a neighbour taken in.
constexpr double SAME_BLOB = 1.25;

HsvClass boxAround(const HsvClass& named, const PixelHsv& hsv, int i)
{
  HsvClass box = named;
  const int half = i * HUE_STEP;
  // A range whose MIN lies above its MAX wraps through 0.
  box.hueMin = (hsv.hue - half + HUES) % HUES;
  box.hueMax = (hsv.hue + half) % HUES;
  const int reach = i * LEVEL_STEP;
  box.saturationMin = std::max(0, hsv.saturation - reach);
  box.saturationMax = std::min(LEVEL_TOP, hsv.saturation + reach);
  box.valueMin = std::max(0, hsv.value - reach);
  box.valueMax = std::min(LEVEL_TOP, hsv.value + reach);
  return box;
}

// The contour area of the blob under `click` as findClassBlobs lists it
// with the class `box`, or 0 when it lists none there. The other classes
// are left out: each class has a plane and a list of its own, so they
// change nothing of this one's.
double clickedBlobArea(const cv::Mat& bgr, cv::Point click, const HsvClass& box, const BlobListBounds& bounds,
                       ClassBlobBuffers& buffers)
{
  std::string error;
  const ColourClasses one = ColourClasses::checked({box}, error);
  if (!error.empty())
    return 0.0;
  std::vector<std::vector<ContourBlob>> blobs;
  findClassBlobs(bgr, one, bounds, buffers, blobs);
  const cv::Mat& plane = buffers.planes[0];
  if (plane.at<unsigned char>(click) == 0)
    return 0.0;
  // The click's 8-connected region (what an outer contour of the library's
  // contour search encloses), and its bounding box, by cv::floodFill; the
  // listed blob of the same box is that region's outer contour.
  cv::Mat region = plane != 0;
  cv::Rect regionBox;
  cv::floodFill(region, click, cv::Scalar(128), &regionBox, cv::Scalar(), cv::Scalar(), 8);
  for (const ContourBlob& blob : blobs[0])
    if (blob.box == regionBox)
      return blob.area;
  return 0.0;
}

// The middle box of the first stretch of at least STEADY boxes that list
// the click's blob at much the same area, or of the longest stretch when
// none is that long; -1 when no box lists it. The first, not the longest:
// the marker alone comes before the marker grown into a neighbour of a
// colour close to its own, which may then stay one blob for longer.
constexpr int STEADY = 3;

int middleOfFirstSteadyStretch(const std::vector<double>& areas)
{
  const int count = static_cast<int>(areas.size());
  int bestStart = -1, bestLength = 0;
  for (int start = 0; start < count && bestLength < STEADY; ++start)
  {
    int end = start;
    while (end < count && areas[end] > 0.0 && areas[end] <= areas[start] * SAME_BLOB)
      ++end;
    if (end - start > bestLength)
    {
      bestStart = start;
      bestLength = end - start;
    }
  }
  return bestStart < 0 ? -1 : bestStart + (bestLength - 1) / 2;
}

std::string boundsText(const BlobListBounds& bounds)
{
  return "between " + std::to_string(static_cast<long long>(bounds.areaMin)) + " and " +
         std::to_string(static_cast<long long>(bounds.areaMax)) + " square pixels";
}

}  // namespace

ClassPickResult pickClass(const cv::Mat& bgr, cv::Point click, const HsvClass& colour,
                          const BlobListBounds& bounds)
{
  ClassPickResult result;
  const PixelHsv hsv = pixelHsv(bgr, click);
  ClassBlobBuffers buffers;
  std::vector<double> areas;
  for (int i = 0; i < BOXES; ++i)
    areas.push_back(clickedBlobArea(bgr, click, boxAround(colour, hsv, i), bounds, buffers));
  const int chosen = middleOfFirstSteadyStretch(areas);
  if (chosen < 0)
  {
    result.why = "no ranges around this pixel's hue " + std::to_string(hsv.hue) + ", saturation " +
                 std::to_string(hsv.saturation) + " and value " + std::to_string(hsv.value) +
                 " make its region a blob of colour " + colour.name + ": the region is not " + boundsText(bounds) +
                 ", or " + std::to_string(bounds.maxBlobs) + " larger blobs of that colour come first";
    return result;
  }
  result.colour = boxAround(colour, hsv, chosen);
  result.picked = true;
  return result;
}

}  // namespace tandrik
