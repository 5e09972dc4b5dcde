// tandrik_camera: a camera on ROS from a V4L2 device, a video file or an
// image, on ~image_raw and ~camera_info. The entry point: reads its
// parameters, starts one camera, and serves camera_info_manager's
// ~set_camera_info until shutdown.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <ros/ros.h>

#include "camera/camera_driver.h"
#include "camera/camera_settings.h"
#include "settings/help_option.h"

namespace tandrik {

namespace {

const char* const USAGE = R"(Usage: rosrun tandrik tandrik_camera [__name:=NAME] [_PARAMETER:=VALUE ...]

A camera on ROS: frames from a V4L2 device, a video file or an image on
~image_raw (sensor_msgs/Image, at the frames' own size, stamped when
captured) and the calibration beside each on ~camera_info. Named gscam, it
feeds the tandrik node as it stands:

  rosrun tandrik tandrik_camera __name:=gscam _device:=/dev/video0

Parameters (private; unset ones leave the device as it is):
  ~device              /dev/videoN, its index N, a video file or an image (default /dev/video0)
  ~width, ~height      frame size asked of a device (default: the device's own)
  ~rate                frames a second (default: the device's or file's own; an image 10)
  ~loop                a video file starts again at its end (default true); false: the node ends there
  ~frame_id            the frames' frame id (default camera)
  ~camera_info_url     the calibration, read by camera_info_manager (file:///..., package://...)
  ~camera_name         the calibration's camera name (default: the node's name)
  ~auto_exposure       true or false: the device's automatic exposure
  ~exposure            a fixed exposure, in the device's units (turns automatic exposure off)
  ~gain                a fixed gain, in the device's units
  ~auto_white_balance  true or false: the device's automatic white balance
  ~white_balance       a fixed white balance, colour temperature in K (turns automatic off)

A device that is not there, or stops giving frames, is tried again every second.
)";

// How often the main thread looks whether ROS is shutting down (the master
// asked it, or a file played to its end) while it waits for Ctrl-C.
constexpr long SHUTDOWN_CHECK_NS = 100 * 1000 * 1000;

// SIGINT held back from every thread, so that the main thread alone takes
// it by sigtimedwait; called before ros::init starts roscpp's threads, which
// inherit the mask.
sigset_t holdBackSigint()
{
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  return interrupt;
}

// Until Ctrl-C (SIGINT) or a shutdown of ROS's own, serving the node's
// callbacks on a thread beside. roscpp's own SIGINT handler would shut ROS
// down while the camera's thread publishes, and roscpp's checks end the
// program on a publish during its shutdown (SIGTRAP): the camera is
// stopped first, ROS after it.
void spinUntilInterrupted(const sigset_t& interrupt)
{
  ros::AsyncSpinner spinner(1);
  spinner.start();
  const timespec wait{0, SHUTDOWN_CHECK_NS};
  while (ros::ok())
  {
    if (sigtimedwait(&interrupt, nullptr, &wait) == SIGINT)
      break;
  }
  spinner.stop();
}

// The node's name without its namespace: the calibration's camera name.
std::string baseName(const std::string& name)
{
  return name.substr(name.find_last_of('/') + 1);
}

}  // namespace

}  // namespace tandrik

int main(int argc, char** argv)
{
  using namespace tandrik;
  if (printedUsageIfAsked(argc, argv, USAGE))
    return 0;
  // Its lines as they are said, also where the console is a pipe or a file
  // (roslaunch's, a log's): the C library would keep them to a full buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const sigset_t interrupt = holdBackSigint();
  // Declared before the camera, so that the camera stops first.
  std::unique_ptr<ros::NodeHandle> privateNode;
  CameraDriver camera;
  try
  {
    ros::init(argc, argv, "tandrik_camera", ros::init_options::NoSigintHandler);
    privateNode = std::make_unique<ros::NodeHandle>("~");
    const CameraSettings settings = readCameraSettings(*privateNode, baseName(ros::this_node::getName()));
    camera.start(*privateNode, settings, [] { ros::shutdown(); });
  }
  catch (const std::exception& e)
  {
    std::cerr << "tandrik_camera: cannot start: " << e.what() << std::endl;
    return 1;
  }
  spinUntilInterrupted(interrupt);
  camera.stop();
  ros::shutdown();
  return 0;
}
