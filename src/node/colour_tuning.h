// The live change of the colour classes: dynamic_reconfigure holds no list,
// so the classes change through a service of their own, ~set_colours, and
// the classes in force go out on the latched ~colour_classes.
#ifndef TANDRIK_COLOUR_TUNING_H
#define TANDRIK_COLOUR_TUNING_H

#include <string>

#include <XmlRpcValue.h>
#include <boost/thread/recursive_mutex.hpp>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/service_server.h>

#include "node/warning_throttle.h"

namespace tandrik {

// Only named here: the service's unit reaches the settings through
// settings/colour_change.h.
struct NodeSettings;

class ColourTuning
{
public:
  // Publishes settings.colours on ~colour_classes and serves ~set_colours,
  // both on `privateNode` (a handle on "~"). A change is checked as
  // ~colours is at start-up, and a refused one answered with its line (and
  // a warning) while the classes in force stay. One taken is written into
  // `settings` under `mutex`, on the callback queue of `privateNode`, which
  // also answers the frames (the node's one spinner; the nodelet's
  // single-threaded queue), and so between frames; then it goes out on
  // ~colour_classes (the warning at most once every few seconds: a client
  // that retries would fill the log). With robots, a change that takes away a class one
  // wears is refused with that robot's line. The ~colours parameter is kept
  // at the classes in force, as dynamic_reconfigure keeps its parameters at
  // its values: what a tuner or `rosparam dump` finds there starts a finder
  // with them (unset for the built-in pair). `settings` and `mutex` must
  // outlive the service, until stop.
  void start(ros::NodeHandle& privateNode, NodeSettings& settings, boost::recursive_mutex& mutex);

  // Ends the service and the topic.
  void stop();

private:
  // Makes the change that `asked` (a list, as ~colours holds them) stands
  // for: true, with what is in force in `message`; or false with why not.
  bool change(const XmlRpc::XmlRpcValue& asked, std::string& message);
  // changeColours, refused (with `settings` left alone) when it would take
  // away a colour class a robot wears: the robot's line ("robot NAME: ...").
  std::string changeKeepingRobots(const XmlRpc::XmlRpcValue& asked);
  // The classes in force, on the topic and as the parameter.
  void announce();

  std::string coloursParameter_;  // ~colours, resolved
  NodeSettings* settings_ = nullptr;
  boost::recursive_mutex* mutex_ = nullptr;
  ros::Publisher classes_pub;
  ros::ServiceServer set_colours_srv;
  static constexpr double REFUSED_WARNING_PERIOD = 5.0;
  // Under `mutex_`, as every call is answered.
  WarningThrottle refusedWarning_{REFUSED_WARNING_PERIOD};
};

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_TUNING_H
