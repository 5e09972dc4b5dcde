// The `blobs` topic and the blobs' marks on the annotated frame (see
// blob_output.h).
#include "node/blob_output.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "tandrik/BlobArray.h"

namespace tandrik {

namespace {

// A listener that falls behind keeps this many frames' lists.
const uint32_t BLOBS_QUEUE = 100;

const int markThickness = 2;
const double labelScale = 0.6;
const int labelGap = 4;  // pixels between a box and its name

int middleHue(const HsvClass& colour)
{
  if (colour.hueMin <= colour.hueMax)
    return (colour.hueMin + colour.hueMax) / 2;
  // A wrapped range has its upper end one turn of 180 on: 170 to 20 gives (170 + 20 + 180) / 2 =
  // 185, which the remainder brings back to 5.
  return ((colour.hueMin + colour.hueMax + 180) / 2) % 180;
}

tandrik::Blob blobMessage(const std::string& name, const ContourBlob& blob)
{
  tandrik::Blob message;
  message.colour = name;
  message.column = blob.centroid.x;
  message.row = blob.centroid.y;
  message.area = blob.area;
  // The message's box fields are unsigned, so the box must not start left of or above the frame: a
  // negative value would wrap to a huge one.
  message.x = static_cast<uint32_t>(blob.box.x);
  message.y = static_cast<uint32_t>(blob.box.y);
  message.width = static_cast<uint32_t>(blob.box.width);
  message.height = static_cast<uint32_t>(blob.box.height);
  return message;
}

// The name above the box, or inside it at the frame's top edge.
void label(cv::Mat& frame, const std::string& name, const cv::Rect& box, const cv::Scalar& colour)
{
  int baseline = 0;
  const cv::Size text =
      cv::getTextSize(name, cv::FONT_HERSHEY_SIMPLEX, labelScale, markThickness, &baseline);
  // cv::putText takes the text's baseline, not its top. With text 13 pixels high, a box at row 100
  // gives 96; one at row 2 gives 13 rather than -2, which keeps the name in view.
  const int bottom = std::max(box.y - labelGap, text.height);
  cv::putText(frame, name, cv::Point(box.x, bottom), cv::FONT_HERSHEY_SIMPLEX, labelScale, colour,
              markThickness, cv::LINE_8);
}

tandrik::BlobArray makeBlobArray(const std_msgs::Header& header, const std::vector<std::string>& names,
                                 const ClassBlobLists& blobs)
{
  tandrik::BlobArray array;
  array.header = header;
  std::size_t count = 0;
  for (const std::vector<ContourBlob>& list : blobs)
    count += list.size();
  array.blobs.reserve(count);
  // Stops at the shorter of the two, so a list without a name is left out.
  for (std::size_t i = 0; i < blobs.size() && i < names.size(); ++i)
    for (const ContourBlob& blob : blobs[i])
      array.blobs.push_back(blobMessage(names[i], blob));
  return array;
}

}  // namespace

cv::Scalar markColour(const HsvClass& colour)
{
  // cv::cvtColor of one HSV pixel: the library's own inverse conversion.
  const cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(middleHue(colour), 255, 255));
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  // Hues 50 to 70, for instance, have the middle 60, which comes out as (0, 255, 0).
  const cv::Vec3b pixel = bgr.at<cv::Vec3b>(0, 0);
  return cv::Scalar(pixel[0], pixel[1], pixel[2]);
}

void markBlobs(cv::Mat& frame, const ColourClasses& classes, const ClassBlobLists& blobs)
{
  for (std::size_t i = 0; i < blobs.size() && i < classes.size(); ++i)
  {
    const cv::Scalar colour = markColour(classes[i]);
    for (const ContourBlob& blob : blobs[i])
    {
      // Drawn into the caller's own pixels, so any search of this frame has to come first.
      cv::rectangle(frame, blob.box, colour, markThickness, cv::LINE_8);
      label(frame, classes[i].name, blob.box, colour);
    }
  }
}

void BlobOutput::advertise(ros::NodeHandle& node)
{
  blobs_pub = node.advertise<tandrik::BlobArray>("blobs", BLOBS_QUEUE);
}

void BlobOutput::close()
{
  // Dropping the handle makes wanted() false until advertise is called again.
  blobs_pub = ros::Publisher();
}

bool BlobOutput::wanted() const
{
  // An empty publisher tests false, so the subscribers are counted only while advertised.
  return blobs_pub && blobs_pub.getNumSubscribers() > 0;
}

void BlobOutput::publish(const std_msgs::Header& header, const std::vector<std::string>& names,
                         const ClassBlobLists& blobs) const
{
  // The message is built whether or not anybody listens; asking wanted() first saves that work.
  blobs_pub.publish(makeBlobArray(header, names, blobs));
}

}  // namespace tandrik
