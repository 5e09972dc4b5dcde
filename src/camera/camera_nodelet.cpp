// The camera as the nodelet "tandrik/camera": in the finder's manager, each
// frame reaches the finder as the message it was published in, without a
// copy or a serialization.
#include <exception>
#include <string>

#include <nodelet/nodelet.h>
#include <pluginlib/class_list_macros.hpp>

#include "camera/camera_driver.h"
#include "camera/camera_settings.h"

namespace tandrik {

class CameraNodelet : public nodelet::Nodelet
{
private:
  void onInit() override
  {
    const std::string& name = getName();
    try
    {
      const CameraSettings settings =
          readCameraSettings(getPrivateNodeHandle(), name.substr(name.find_last_of('/') + 1));
      // A file that does not loop ends its frames; the manager goes on.
      camera.start(getPrivateNodeHandle(), settings, nullptr);
    }
    catch (const std::exception& e)
    {
      // The manager refuses the load without saying why: said here first.
      NODELET_ERROR("tandrik_camera: cannot start: %s", e.what());
      camera.stop();
      throw;
    }
  }

  CameraDriver camera;
};

}  // namespace tandrik

PLUGINLIB_EXPORT_CLASS(tandrik::CameraNodelet, nodelet::Nodelet)
