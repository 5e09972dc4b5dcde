// The `blobs` topic: every blob of every colour class of a frame, published
// only while somebody listens; and the marks of those blobs on the annotated
// frame.
#ifndef TANDRIK_BLOB_OUTPUT_H
#define TANDRIK_BLOB_OUTPUT_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <std_msgs/Header.h>

#include "detection/blob_list.h"
#include "detection/colour_classes.h"

namespace tandrik {

// Each class's blobs, classes in order.
using ClassBlobLists = std::vector<std::vector<ContourBlob>>;

// The colour a class's blobs are marked in: the middle of its hue range
// (through 0 where it wraps), at full saturation and value, as BGR.
cv::Scalar markColour(const HsvClass& colour);

// Marks each blob of `blobs[i]` on `frame` (8-bit BGR) with its box and
// `classes[i]`'s name above it, in the class's colour.
void markBlobs(cv::Mat& frame, const ColourClasses& classes, const ClassBlobLists& blobs);

class BlobOutput
{
public:
  // Advertises "blobs" on `node`.
  void advertise(ros::NodeHandle& node);
  void close();

  // Whether anybody listens: nothing is listed for the topic without.
  bool wanted() const;

  // One frame's blobs: `blobs[i]` under `names[i]`, classes in order, each
  // class's list as it is. Centroids and boxes are in the frame's pixels, as
  // the markers' centres are: a pixel's centre lies on whole numbers, the
  // top-left pixel's at (0, 0).
  void publish(const std_msgs::Header& header, const std::vector<std::string>& names,
               const ClassBlobLists& blobs) const;

private:
  ros::Publisher blobs_pub;
};

}  // namespace tandrik

#endif  // TANDRIK_BLOB_OUTPUT_H
