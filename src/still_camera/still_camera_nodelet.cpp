// A camera stand-in as the nodelet "tandrik/still_camera": publishes one
// image file on ~image_raw at ~publish_rate, each frame a new message handed
// over by shared pointer, as a camera driver's nodelet hands over its frames;
// with ~camera_info_url, the calibration it names on ~camera_info beside each
// frame, loaded by camera_info_manager as camera drivers load theirs.
// A nodelet beside it in the same manager takes each frame without a copy;
// image_publisher publishes by reference instead, and the client library then
// serializes every frame and deserializes it again for each nodelet that
// subscribes.
#include <memory>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>
#include <camera_info_manager/camera_info_manager.h>
#include <cv_bridge/cv_bridge.h>
#include <nodelet/nodelet.h>
#include <opencv2/imgcodecs.hpp>
#include <pluginlib/class_list_macros.hpp>
#include <ros/ros.h>
#include <sensor_msgs/CameraInfo.h>
#include <sensor_msgs/Image.h>
#include <sensor_msgs/image_encodings.h>

namespace tandrik {

class StillCameraNodelet : public nodelet::Nodelet
{
private:
  void onInit() override
  {
    ros::NodeHandle& node = getPrivateNodeHandle();
    std::string filename;
    double rate = 30.0;
    node.getParam("filename", filename);
    node.param("publish_rate", rate, rate);
    node.param<std::string>("frame_id", frameId, "camera");
    if (!(rate > 0.0))
    {
      std::ostringstream why;
      why << "~publish_rate is " << rate << ": must be above 0";
      refuse(why.str());
    }
    still = cv::imread(filename, cv::IMREAD_COLOR);
    if (still.empty())
      refuse("cannot read an image from ~filename \"" + filename + "\"");

    // Empty, as launch files pass an unset argument (and as image_publisher's
    // live tuning leaves it on the master): no calibration.
    std::string calibrationUrl;
    node.param<std::string>("camera_info_url", calibrationUrl, "");
    if (!calibrationUrl.empty())
      loadCalibration(node, calibrationUrl);

    publisher = node.advertise<sensor_msgs::Image>("image_raw", 1);
    timer = node.createTimer(ros::Duration(1.0 / rate), &StillCameraNodelet::publishFrame, this);
  }

  // A calibration that cannot be read, or that is for frames of another
  // size, is refused: the finder would otherwise place markers with it.
  void loadCalibration(ros::NodeHandle& node, const std::string& url)
  {
    calibration = std::make_unique<camera_info_manager::CameraInfoManager>(node, "still_camera");
    if (!calibration->validateURL(url) || !calibration->loadCameraInfo(url) || !calibration->isCalibrated())
      refuse("cannot read a camera calibration from ~camera_info_url \"" + url + "\"");
    const sensor_msgs::CameraInfo info = calibration->getCameraInfo();
    if (info.width != static_cast<unsigned>(still.cols) || info.height != static_cast<unsigned>(still.rows))
    {
      std::ostringstream why;
      why << "the calibration of ~camera_info_url \"" << url << "\" is for " << info.width << "x" << info.height
          << " frames, the image is " << still.cols << "x" << still.rows;
      refuse(why.str());
    }
    infoPublisher = node.advertise<sensor_msgs::CameraInfo>("camera_info", 1);
  }

  // The manager refuses the load without saying why: said here first.
  [[noreturn]] void refuse(const std::string& why)
  {
    NODELET_ERROR("still_camera: cannot start: %s", why.c_str());
    throw ros::Exception(why);
  }

  // A driver fills a new message for each frame from its device's buffer;
  // the still image stands in for that buffer.
  void publishFrame(const ros::TimerEvent&)
  {
    std_msgs::Header header;
    header.stamp = ros::Time::now();
    header.frame_id = frameId;
    const auto frame = boost::make_shared<sensor_msgs::Image>();
    cv_bridge::CvImage(header, sensor_msgs::image_encodings::BGR8, still).toImageMsg(*frame);
    if (calibration)
    {
      const auto info = boost::make_shared<sensor_msgs::CameraInfo>(calibration->getCameraInfo());
      info->header = header;
      infoPublisher.publish(sensor_msgs::CameraInfoConstPtr(info));
    }
    publisher.publish(sensor_msgs::ImageConstPtr(frame));
  }

  cv::Mat still;
  std::string frameId;
  std::unique_ptr<camera_info_manager::CameraInfoManager> calibration;
  ros::Publisher publisher;
  ros::Publisher infoPublisher;
  ros::Timer timer;
};

}  // namespace tandrik

PLUGINLIB_EXPORT_CLASS(tandrik::StillCameraNodelet, nodelet::Nodelet)
