// The live change of the colour classes (see colour_tuning.h).
#include "node/colour_tuning.h"

#include <ros/console.h>
#include <ros/param.h>
#include <ros/time.h>

#include "settings/colour_change.h"
#include "settings/colour_messages.h"
#include "settings/robot_settings.h"
#include "settings/settings.h"
#include "tandrik/ColourClassArray.h"
#include "tandrik/SetColours.h"

namespace tandrik {

namespace {

const char SET_COLOURS_SERVICE[] = "set_colours";
const char COLOUR_CLASSES_TOPIC[] = "colour_classes";

// What a change that is taken answers.
std::string inForceText(const XmlRpc::XmlRpcValue& classes)
{
  const int count = classes.size();
  if (count == 0)
    return "the built-in green and red in force";
  return std::to_string(count) + (count == 1 ? " colour class" : " colour classes") + " in force";
}

}  // namespace

void ColourTuning::start(ros::NodeHandle& privateNode, NodeSettings& settings, boost::recursive_mutex& mutex)
{
  coloursParameter_ = privateNode.resolveName(COLOURS_PARAMETER);
  settings_ = &settings;
  mutex_ = &mutex;
  // The service is there once the classes are announced, for a tuner that
  // hears them to call; a call that comes first (on a nodelet manager's
  // thread) waits for the announcement to go out.
  boost::recursive_mutex::scoped_lock announcing(mutex);
  classes_pub = privateNode.advertise<tandrik::ColourClassArray>(COLOUR_CLASSES_TOPIC, 1, true);
  set_colours_srv = privateNode.advertiseService<tandrik::SetColours::Request, tandrik::SetColours::Response>(
      SET_COLOURS_SERVICE, [this](tandrik::SetColours::Request& request, tandrik::SetColours::Response& response) {
        response.success = change(coloursValue(request.colours), response.message);
        return true;
      });
  announce();
}

bool ColourTuning::change(const XmlRpc::XmlRpcValue& asked, std::string& message)
{
  boost::recursive_mutex::scoped_lock lock(*mutex_);
  const std::string why = changeKeepingRobots(asked);
  if (!why.empty())
  {
    if (refusedWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("Refused a change of the colour classes (%s); the classes in force stay", why.c_str());
    message = why;
    return false;
  }
  announce();
  message = inForceText(coloursInForce(*settings_));
  return true;
}

std::string ColourTuning::changeKeepingRobots(const XmlRpc::XmlRpcValue& asked)
{
  const std::vector<HsvClass> before = settings_->colours;
  const std::string why = changeColours(*settings_, asked);
  if (!why.empty() || settings_->robots.empty())
    return why;
  // The robots' tracks find their colours by name among the classes of each
  // frame: a change may reorder the classes, never leave a robot without
  // one of its colours.
  const std::string robotsWhy =
      robotsError(settings_->robots, colourNamesInForce(settings_->colours), settings_->floor.frame);
  if (!robotsWhy.empty())
    settings_->colours = before;
  return robotsWhy;
}

void ColourTuning::stop()
{
  set_colours_srv = ros::ServiceServer();
  classes_pub = ros::Publisher();
  settings_ = nullptr;
  mutex_ = nullptr;
}

void ColourTuning::announce()
{
  const XmlRpc::XmlRpcValue classes = coloursInForce(*settings_);
  tandrik::ColourClassArray message;
  message.colours = colourMessages(classes);
  classes_pub.publish(message);
  if (classes.size() == 0)
    ros::param::del(coloursParameter_);
  else
    ros::param::set(coloursParameter_, classes);
}

}  // namespace tandrik
