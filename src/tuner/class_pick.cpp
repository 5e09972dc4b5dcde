// A colour class's ranges from a click (see class_pick.h): boxes of HSV
// growing around the clicked colour, each tried with the detection core's
// own listing of a class's blobs on the clicked frame, and kept only where
// the clicked blob stands out from what lies around it.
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
// Around the clicked blob: its box grown by a quarter of its larger side,
// by RING_LEAST pixels at least. A box stands the blob out while it takes
// at most this share of the pixels there that lie outside the blob's box:
// ranges that take more take the floor or a texture the blob is part of.
constexpr int RING_LEAST = 4;
constexpr double RING_SHARE = 0.1;
// A pixel this grey has a hue the camera's noise sets. It is taken only for
// a grey class, one whose saturation reaches no higher than GREY_CLASS_TOP.
constexpr int GREY_PIXEL = 40;
constexpr int GREY_CLASS_TOP = 100;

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

// The share of the pixels around `blob` (its box grown, within the frame,
// outside the box) that `plane` takes too; 1 where there are none, as for a
// blob that fills the frame: it stands out from nothing.
double shareTakenAround(const cv::Mat& plane, const cv::Rect& blob)
{
  const int margin = std::max(RING_LEAST, std::max(blob.width, blob.height) / 4);
  const cv::Rect grown = cv::Rect(blob.x - margin, blob.y - margin, blob.width + 2 * margin, blob.height + 2 * margin) &
                         cv::Rect(0, 0, plane.cols, plane.rows);
  const double around = static_cast<double>(grown.area()) - static_cast<double>(blob.area());
  if (around <= 0.0)
    return 1.0;
  // cv::countNonZero over the grown box less that over the blob's own.
  return (cv::countNonZero(plane(grown)) - cv::countNonZero(plane(blob))) / around;
}

// What one box makes of the click: whether findClassBlobs lists the blob
// under it, its contour area, and whether the box stands it out.
struct BoxTrial
{
  bool listed = false;
  bool standsOut = false;
  double area = 0.0;
};

// The box `box` tried at `click`. The other classes are left out: each
// class has a plane and a list of its own, so they change nothing of this
// one's.
BoxTrial tryBox(const cv::Mat& bgr, cv::Point click, const HsvClass& box, const BlobListBounds& bounds,
                ClassBlobBuffers& buffers)
{
  BoxTrial trial;
  std::string error;
  const ColourClasses one = ColourClasses::checked({box}, error);
  if (!error.empty())
    return trial;
  std::vector<std::vector<ContourBlob>> blobs;
  findClassBlobs(bgr, one, bounds, buffers, blobs);
  const cv::Mat& plane = buffers.planes[0];
  if (plane.at<unsigned char>(click) == 0)
    return trial;
  // The click's 8-connected region (what an outer contour of the library's
  // contour search encloses), and its bounding box, by cv::floodFill; the
  // listed blob of the same box is that region's outer contour.
  cv::Mat region = plane != 0;
  cv::Rect regionBox;
  cv::floodFill(region, click, cv::Scalar(128), &regionBox, cv::Scalar(), cv::Scalar(), 8);
  for (const ContourBlob& blob : blobs[0])
    if (blob.box == regionBox)
    {
      trial.listed = true;
      trial.area = blob.area;
      trial.standsOut = shareTakenAround(plane, regionBox) <= RING_SHARE;
      return trial;
    }
  return trial;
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

bool tooGreyFor(const PixelHsv& hsv, const HsvClass& colour)
{
  return hsv.saturation < GREY_PIXEL && colour.saturationMax > GREY_CLASS_TOP;
}

std::string pixelText(const PixelHsv& hsv)
{
  return "this pixel's hue " + std::to_string(hsv.hue) + ", saturation " + std::to_string(hsv.saturation) +
         " and value " + std::to_string(hsv.value);
}

// Why nothing is taken, when no box is chosen or the pixel is too grey.
std::string whyRefused(const std::vector<BoxTrial>& trials, const PixelHsv& hsv, const HsvClass& colour,
                       const BlobListBounds& bounds)
{
  if (std::none_of(trials.begin(), trials.end(), [](const BoxTrial& trial) { return trial.listed; }))
    return "no ranges around " + pixelText(hsv) + " make its region a blob of colour " + colour.name +
           ": the region is not " + boundsText(bounds) + ", or " + std::to_string(bounds.maxBlobs) +
           " larger blobs of that colour come first";
  if (tooGreyFor(hsv, colour))
    return "this pixel's saturation " + std::to_string(hsv.saturation) + " is below " + std::to_string(GREY_PIXEL) +
           ": too grey to carry a hue. It is taken only for a grey class (saturation at most " +
           std::to_string(GREY_CLASS_TOP) + "), and colour " + colour.name + "'s reaches " +
           std::to_string(colour.saturationMax);
  return "the region under the click does not stand out from what lies around it: every range around " +
         pixelText(hsv) + " that makes it a blob of colour " + colour.name +
         " also takes more than a tenth of the pixels around it (the background, or a texture)";
}

}  // namespace

ClassPickResult pickClass(const cv::Mat& bgr, cv::Point click, const HsvClass& colour,
                          const BlobListBounds& bounds)
{
  ClassPickResult result;
  const PixelHsv hsv = pixelHsv(bgr, click);
  ClassBlobBuffers buffers;
  std::vector<BoxTrial> trials;
  std::vector<double> areas;
  for (int i = 0; i < BOXES; ++i)
  {
    trials.push_back(tryBox(bgr, click, boxAround(colour, hsv, i), bounds, buffers));
    areas.push_back(trials.back().listed && trials.back().standsOut ? trials.back().area : 0.0);
  }
  const int chosen = tooGreyFor(hsv, colour) ? -1 : middleOfFirstSteadyStretch(areas);
  if (chosen < 0)
  {
    result.why = whyRefused(trials, hsv, colour, bounds);
    return result;
  }
  result.colour = boxAround(colour, hsv, chosen);
  result.picked = true;
  return result;
}

}  // namespace tandrik
