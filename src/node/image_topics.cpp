// The image topics: published only while somebody listens (see
// image_topics.h).
#include "node/image_topics.h"

#include <string>

#include <cv_bridge/cv_bridge.h>
#include <image_transport/image_transport.h>
#include <sensor_msgs/image_encodings.h>

namespace tandrik {

namespace {

// Latest frame only: a viewer on a slow link wants the newest picture.
const uint32_t IMAGE_QUEUE = 1;

// A default-constructed Publisher tests false, so before advertise() and after close() the answer
// is no, and the subscriber count is never asked of an empty handle.
bool wanted(const image_transport::Publisher& publisher)
{
  return publisher && publisher.getNumSubscribers() > 0;
}

void publish(const image_transport::Publisher& publisher, const std_msgs::Header& header,
             const std::string& encoding, const cv::Mat& image)
{
  // A mask is empty when nobody listened as the frame's work began, since answerFrame then gives
  // detection no plane to fill. A subscriber who joins midway gets nothing until the next frame.
  if (image.empty() || !wanted(publisher))
    return;
  // The encoding only labels the pixels, and nothing is converted here, so it must match the Mat's
  // type. toImageMsg() copies the pixels into a new message, leaving the caller free to reuse the
  // Mat.
  publisher.publish(cv_bridge::CvImage(header, encoding, image).toImageMsg());
}

}  // namespace

void ImageTopics::advertise(ros::NodeHandle& privateNode)
{
  // This may be a local: the publishers hold what they need of the transport themselves.
  image_transport::ImageTransport transport(privateNode);
  annotated_pub = transport.advertise("annotated", IMAGE_QUEUE);
  green_mask_pub = transport.advertise("green_mask", IMAGE_QUEUE);
  red_mask_pub = transport.advertise("red_mask", IMAGE_QUEUE);
}

void ImageTopics::close()
{
  // Assigning an empty Publisher releases the handle. Later publish calls then do nothing.
  annotated_pub = image_transport::Publisher();
  green_mask_pub = image_transport::Publisher();
  red_mask_pub = image_transport::Publisher();
}

bool ImageTopics::annotatedWanted() const
{
  return wanted(annotated_pub);
}

bool ImageTopics::greenMaskWanted() const
{
  return wanted(green_mask_pub);
}

bool ImageTopics::redMaskWanted() const
{
  return wanted(red_mask_pub);
}

void ImageTopics::publishAnnotated(const std_msgs::Header& header, const cv::Mat& bgr) const
{
  publish(annotated_pub, header, sensor_msgs::image_encodings::BGR8, bgr);
}

void ImageTopics::publishGreenMask(const std_msgs::Header& header, const cv::Mat& mask) const
{
  publish(green_mask_pub, header, sensor_msgs::image_encodings::MONO8, mask);
}

void ImageTopics::publishRedMask(const std_msgs::Header& header, const cv::Mat& mask) const
{
  publish(red_mask_pub, header, sensor_msgs::image_encodings::MONO8, mask);
}
}  // namespace tandrik
