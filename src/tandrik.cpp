// tandrik: finds a green and a red marker in the frames of "gscam/image_raw"
// and publishes their positions on "pos_points".
#include <iostream>
#include <memory>

#include <malloc.h>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <std_msgs/Float32MultiArray.h>

#include "display.h"
#include "frame_conversion.h"
#include "image_topics.h"
#include "live_tuning.h"
#include "marker_detection.h"
#include "position_report.h"
#include "settings.h"

ros::Publisher pos_points_pub;

static const char WINDOW[] = "Image window";

namespace {

// Read at start-up; live tuning changes the detection settings and the
// origin between frames.
NodeSettings settings;

// Annotations of the shown frame.
const int lineThickness = 10;
const int lineRadius = 20;
const cv::Scalar redColor(0, 0, 255, 0);
const cv::Scalar greenColor(0, 255, 0, 0);
const cv::Scalar blackColor(0, 0, 0, 0);

void annotate(cv::Mat& frame, const cv::Point& redPt, const cv::Point& greenPt,
              bool redPointFound, bool greenPointFound)
{
  if (redPointFound)
    cv::circle(frame, redPt, lineRadius, redColor, lineThickness, cv::LINE_8, 0);
  else
    std::cerr << "Oopsy! No red point found" << std::endl;

  if (greenPointFound)
    cv::circle(frame, greenPt, lineRadius, greenColor, lineThickness, cv::LINE_8, 0);
  else
    std::cerr << "Oopsy! No green point found" << std::endl;

  if (redPointFound && greenPointFound)
    cv::line(frame, redPt, greenPt, blackColor, lineThickness, cv::LINE_8, 0);
}

void show(const cv::Mat& frame)
{
  if (!windowsAvailable())
    return;
  cv::namedWindow(WINDOW, cv::WINDOW_AUTOSIZE);
  cv::imshow(WINDOW, frame);
  cv::waitKey(3);
}

// Every frame needs the same few large buffers (the message, its copy, the
// HSV frame, the planes). By default the C library hands each of them back
// to the system when it is freed and maps it anew for the next frame, and
// the page faults of that cost more than detection on a virtual machine.
// Keep them in the heap instead, up to frames far larger than any camera's.
void keepFrameBuffers()
{
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

void imageCallback(const sensor_msgs::Image::ConstPtr& camImageMsg)
{
  std::cout << "Image received ..." << std::endl;

  cv::Point redPt(0, 0);
  cv::Point greenPt(0, 0);
  bool redPointFound = false;
  bool greenPointFound = false;

  cv_bridge::CvImagePtr camImage;
  try
  {
    camImage = toBgrFrame(camImageMsg);
  }
  catch (const cv_bridge::Exception& e)
  {
    ROS_ERROR("cv_bridge exception: %s", e.what());
    return;
  }

  // A frame without pixels converts, but has no HSV form: it is a frame in
  // which no marker is found, and there is nothing to show.
  const bool hasPixels = !camImage->image.empty();
  cv::Mat camImageHSV;
  if (hasPixels)
    cv::cvtColor(camImage->image, camImageHSV, cv::COLOR_BGR2HSV);

  cv::Mat greenMask, redMask;
  MarkerMasks masks;
  masks.green = greenMaskWanted() ? &greenMask : nullptr;
  masks.red = redMaskWanted() ? &redMask : nullptr;
  filterColor(redPt, greenPt, redPointFound, greenPointFound, camImageHSV, settings.detection,
              masks);
  transformPoints(redPt, greenPt, redPointFound, greenPointFound, settings.origin);

  annotate(camImage->image, redPt, greenPt, redPointFound, greenPointFound);
  if (hasPixels)
  {
    show(camImage->image);
    publishAnnotated(camImageMsg->header, camImage->image);
    publishGreenMask(camImageMsg->header, greenMask);
    publishRedMask(camImageMsg->header, redMask);
  }

  std::cout << std::endl;
}

int main(int argc, char** argv)
{
  keepFrameBuffers();
  // Declared in this order so that the subscription goes before the node.
  std::unique_ptr<ros::NodeHandle> n;
  std::unique_ptr<LiveTuningServer> tuning;
  ros::Subscriber camera_sub;
  try
  {
    ros::init(argc, argv, "tandrik");
    std::cout << "Starting tandrik routine ..." << std::endl;

    n = std::make_unique<ros::NodeHandle>();
    ros::NodeHandle privateNode("~");
    // A bad parameter ends the node here, before anything is advertised.
    settings = readSettings(privateNode);
    if (!settings.showWindows)
      turnOffWindows();

    pos_points_pub = n->advertise<std_msgs::Float32MultiArray>("pos_points", 1000);
    advertiseImageTopics(privateNode);
    tuning = startLiveTuning(privateNode, settings);
    camera_sub = n->subscribe<sensor_msgs::Image>("gscam/image_raw", 10, imageCallback,
                                                  ros::TransportHints());
  }
  catch (const ros::Exception& e)
  {
    // The client library refuses to start on a bad node name, namespace or
    // remapping given on the command line; readSettings on a bad parameter.
    std::cerr << "tandrik: cannot start: " << e.what() << std::endl;
    return 1;
  }

  ros::Rate loop_rate(settings.rate);
  while (ros::ok())
  {
    ros::spinOnce();
    loop_rate.sleep();
  }
  camera_sub = ros::Subscriber();
  tuning.reset();
  closeImageTopics();
  return 0;
}
