// The marker finder as the nodelet "tandrik/tandrik", to run in the camera
// driver's process and take its frames without a copy.
#include <exception>

#include <nodelet/nodelet.h>
#include <pluginlib/class_list_macros.hpp>

#include "node/marker_finder.h"

namespace tandrik {

class TandrikNodelet : public nodelet::Nodelet
{
private:
  void onInit() override
  {
    // A manager is a robot's process, and its console the robot's: windows
    // and console lines for each frame only when asked for. Frames arrive
    // on the nodelet's own queue, and are answered as they come.
    NodeSettings defaults;
    defaults.showWindows = false;
    defaults.consoleLines = false;
    try
    {
      finder.start(getNodeHandle(), getPrivateNodeHandle(), defaults);
    }
    catch (const std::exception& e)
    {
      // The manager refuses the load without saying why: say it here, in
      // the node's words, and let the manager and its other nodelets go on.
      // (The manager catches what onInit throws; frames and timers that
      // could throw into the manager's threads the finder catches itself.)
      NODELET_ERROR("tandrik: cannot start: %s", e.what());
      finder.stop();
      throw;
    }
  }

  MarkerFinder finder;
};

}  // namespace tandrik

PLUGINLIB_EXPORT_CLASS(tandrik::TandrikNodelet, nodelet::Nodelet)
