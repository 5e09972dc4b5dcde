// The blobs of a frame's colour classes, for the finder: the classes in
// force (~colours, checked again only when they change), every blob of each
// listed, and the marker of a class named "green" or "red" selected from its
// plane as the built-in markers are; or, without classes, every blob of the
// built-in pair's planes. Knows nothing of ROS.
#ifndef TANDRIK_COLOUR_BLOBS_H
#define TANDRIK_COLOUR_BLOBS_H

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_list.h"
#include "detection/blob_search.h"
#include "detection/class_blobs.h"
#include "detection/colour_classes.h"
#include "detection/detection_settings.h"

namespace tandrik {

class TaskThreads;

// The names the built-in pair's blobs are listed under, and the names of
// the classes that take the place of a built-in marker.
constexpr char GREEN_CLASS[] = "green";
constexpr char RED_CLASS[] = "red";

// A marker selected from a plane: what the position report and the stamped
// markers carry of it.
struct SelectedMarker
{
  bool found = false;
  cv::Point centre;       // blobCentre of its contour's moments
  double area = 0.0;      // its contour area
  cv::Point2d centroid;   // blobCentroid of the same moments
  std::vector<cv::Point> contour;  // its outer border, as the library lists it
};

// The marker of `plane` (8-bit, one channel, not 0 is foreground) by the
// rules of selectBlob: the first outermost blob of the largest contour area,
// selected only when that area lies strictly within the band of `settings`
// (a larger blob above the band hides every other). `framed` is the plane's
// copy in a one-pixel frame, kept from call to call; the plane is only read.
SelectedMarker selectMarker(const cv::Mat& plane, const DetectionSettings& settings, cv::Mat& framed,
                            BlobSearchScratch* scratch = nullptr, TaskThreads* threads = nullptr);

// The same, outside `greenContour` (empty for none) grown by two pixels, as
// the built-in red lies outside the built-in green: a red class that takes
// in the saturated green marker never reports it. `mask`, when given,
// receives the plane searched as 0 and 255.
SelectedMarker selectMarkerOutside(const cv::Mat& plane, const DetectionSettings& settings,
                                   const std::vector<cv::Point>& greenContour, cv::Mat& framed,
                                   cv::Mat* mask, BlobSearchScratch* scratch = nullptr,
                                   TaskThreads* threads = nullptr);

// What the built-in red marker's search beside a class "green" keeps from
// frame to frame: both marker planes, and the red one in its frame.
struct RedMarkerBuffers
{
  cv::Mat green, red, framed;
};

// The built-in red marker beside a class "green": the pixels of `bgr` whose
// saturation reaches the red threshold, outside the class's green marker
// (`greenContour`, empty when none was found) grown by two pixels, as the
// built-in red lies outside the built-in green. So the red marker is never
// the green marker that is reported. `redMask`, when given, receives that
// plane as 0 and 255.
SelectedMarker selectRedOutside(const cv::Mat& bgr, const DetectionSettings& settings,
                                const std::vector<cv::Point>& greenContour, RedMarkerBuffers& buffers,
                                cv::Mat* redMask, BlobSearchScratch* scratch = nullptr,
                                TaskThreads* threads = nullptr);

// The bounds of the blobs listed for a frame: the markers' area band, at
// most `maxBlobs` a class.
BlobListBounds blobBounds(const DetectionSettings& settings, std::size_t maxBlobs);

class ColourBlobs
{
public:
  // Takes `colours` as the classes in force. They are checked, and the
  // checked classes rebuilt, only when they differ from the last ones taken.
  // Returns what is wrong with them ("" when nothing is); classes that fail
  // the check are none, as an empty list is.
  std::string useColours(const std::vector<HsvClass>& colours);

  // Whether classes are in force, and which.
  bool configured() const { return classes_.size() > 0; }
  const ColourClasses& classes() const { return classes_; }

  // The index of the class in force named `name`, or -1.
  int classNamed(const std::string& name) const;

  // Lists every blob of every class in force in `bgr` (8-bit, three
  // channels) within `bounds`.
  void listClassBlobs(const cv::Mat& bgr, const BlobListBounds& bounds, TaskThreads* threads);

  // After listClassBlobs, class `index`'s plane: not 0 where the class is.
  const cv::Mat& classPlane(int index) const;

  // Lists every blob within `bounds` of the built-in pair's planes, given as
  // the marker masks are (0 and 255, or empty for a frame without pixels),
  // under GREEN_CLASS and RED_CLASS. The masks are only read.
  void listBuiltIn(const cv::Mat& greenMask, const cv::Mat& redMask, const BlobListBounds& bounds);

  // What was listed last: one name and one list a class, in order.
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::vector<ContourBlob>>& blobs() const { return blobs_; }

private:
  void listMask(const cv::Mat& mask, const BlobListBounds& bounds, std::size_t index);

  std::vector<HsvClass> colours_;  // as last taken, to see a change
  ColourClasses classes_;
  ClassBlobBuffers buffers_;
  std::vector<cv::Mat> builtInFramed_;
  BlobListScratch builtInScratch_;  // the masks are listed one after the other
  std::vector<std::string> names_;
  std::vector<std::vector<ContourBlob>> blobs_;
};

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_BLOBS_H
