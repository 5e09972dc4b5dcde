// tandrik: finds a green and a red marker in the frames of "gscam/image_raw"
// and publishes their positions on "pos_points". The entry point: starts one
// marker finder and answers its frames on this thread.
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <malloc.h>

#include <ros/callback_queue.h>
#include <ros/ros.h>

#include "node/marker_finder.h"
#include "settings/help_option.h"

namespace tandrik {

namespace {

// Every frame needs the same few large buffers (the message, and a copy of
// it when it is drawn on or converted). By default the C library hands each
// of them back to the system when it is freed and maps it anew for the next
// frame, and the page faults of that cost more than detection on a virtual
// machine. Keep them in the heap instead, up to frames far larger than any
// camera's.
void keepFrameBuffers()
{
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// How long the loop waits at most before it looks again whether the node
// is shutting down; its health timer ticks every 0.1 s.
const ros::WallDuration WAIT_SLICE(0.05);
// How often a wait on a simulated clock reads it, as ros::Duration::sleep
// reads it.
const ros::WallDuration SIM_TIME_POLL(0.001);

// Waits `left` of ROS time, as ros::Duration::sleep does (on a simulated
// clock, from its first tick; ended when the clock goes back), but in short
// slices that serve `healthQueue` and notice a shutdown: one long sleep
// would hold both off until the cycle ends. False when the wait was cut
// short.
bool waitServing(const ros::Duration& left, ros::CallbackQueue& healthQueue)
{
  ros::Time start = ros::Time::now();
  while (ros::ok() && start.isZero())
  {
    healthQueue.callAvailable(SIM_TIME_POLL);
    start = ros::Time::now();
  }
  const ros::Time end = start + left;
  while (ros::ok())
  {
    const ros::Time now = ros::Time::now();
    if (now >= end)
      return true;
    if (now < start)
      return false;
    const ros::WallDuration slice =
        ros::Time::isSimTime() ? SIM_TIME_POLL : std::min(WAIT_SLICE, ros::WallDuration((end - now).toSec()));
    healthQueue.callAvailable(slice);
  }
  return false;
}

// ros::Rate's cycle, counted as ros::Rate::sleep counts it: a cycle ends a
// period after the last one ended, or a period after now when the clock
// went back; a cycle more than a period late starts the count again.
class LoopCycle
{
public:
  explicit LoopCycle(double rate) : period_(1.0 / rate), start_(ros::Time::now()) {}

  // Waits out the rest of the cycle; false when the cycle had already
  // overrun (or the wait was cut short).
  bool sleep(ros::CallbackQueue& healthQueue)
  {
    const ros::Time actualEnd = ros::Time::now();
    ros::Time expectedEnd = start_ + period_;
    if (actualEnd < start_)
      expectedEnd = actualEnd + period_;
    const ros::Duration left = expectedEnd - actualEnd;
    start_ = expectedEnd;
    if (left <= ros::Duration(0.0))
    {
      if (actualEnd > expectedEnd + period_)
        start_ = actualEnd;
      return false;
    }
    return waitServing(left, healthQueue);
  }

private:
  ros::Duration period_;
  ros::Time start_;
};

// Frames wait in the queue for the next cycle of the loop. Their delay is
// the loop's: sharing a frame's work among threads would take a millisecond
// or two off it and cost the processor about as much again (the threads
// wake, and read what another core wrote), so frames are answered on this
// thread alone, unless a cycle's frames took longer than the cycle. The
// health timer is served between cycles, on this thread too.
void answerEachCycle(MarkerFinder& finder, double rate, ros::CallbackQueue& healthQueue)
{
  LoopCycle cycle(rate);
  bool keepingUp = true;
  while (ros::ok())
  {
    finder.shareFrameWork(!keepingUp);
    ros::spinOnce();
    // Due statuses go out every cycle, also when the cycle has overrun and
    // there is no time left to wait in.
    healthQueue.callAvailable();
    keepingUp = cycle.sleep(healthQueue);
  }
}

// Each frame is answered as soon as it arrives, on this thread. The timeout
// bounds only how long a shutdown, or the health timer, waits to be
// noticed.
void answerOnArrival(ros::CallbackQueue& healthQueue)
{
  ros::CallbackQueue& queue = *ros::getGlobalCallbackQueue();
  while (ros::ok())
  {
    queue.callAvailable(WAIT_SLICE);
    healthQueue.callAvailable();
  }
}

// An exception's text on one line, as every line of the node is.
std::string oneLine(std::string text)
{
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

constexpr const char* USAGE =
    "usage: rosrun tandrik tandrik [gscam/image_raw:=CAMERA_TOPIC] [_PARAMETER:=VALUE ...]\n"
    "\n"
    "Finds a green and a red marker in the frames of gscam/image_raw and publishes\n"
    "their positions on pos_points (std_msgs/Float32MultiArray) and markers\n"
    "(tandrik/MarkerPair); with ~floor_frame set, their places on the floor.\n"
    "Private parameters: config/tandrik.yaml in the package's share folder holds\n"
    "every one at its default, with a comment. Examples:\n"
    "  rosrun tandrik tandrik gscam/image_raw:=/usb_cam/image_raw\n"
    "  rosrun tandrik tandrik _on_arrival:=true _show_windows:=false\n";

}  // namespace

}  // namespace tandrik

int main(int argc, char** argv)
{
  using namespace tandrik;
  if (printedUsageIfAsked(argc, argv, USAGE))
    return 0;
  keepFrameBuffers();
  // Declared in this order so that the finder, and with it the
  // subscription, goes before the node.
  // The health timer's queue outlives the finder, whose timer is on it.
  ros::CallbackQueue healthQueue;
  std::unique_ptr<ros::NodeHandle> n;
  MarkerFinder finder;
  try
  {
    ros::init(argc, argv, "tandrik");
    std::cout << "Starting tandrik routine ..." << std::endl;

    n = std::make_unique<ros::NodeHandle>();
    ros::NodeHandle privateNode("~");
    // A bad parameter ends the node here, before anything is advertised.
    finder.start(*n, privateNode, NodeSettings(), &healthQueue);
  }
  catch (const std::exception& e)
  {
    // The client library refuses to start on a bad node name, namespace or
    // remapping given on the command line; the finder on a bad parameter;
    // either may throw the standard library's exceptions as well.
    std::cerr << "tandrik: cannot start: " << e.what() << std::endl;
    return 1;
  }

  try
  {
    if (finder.currentSettings().onArrival)
      answerOnArrival(healthQueue);
    else
      answerEachCycle(finder, finder.currentSettings().rate, healthQueue);
  }
  catch (const std::exception& e)
  {
    // The client library throws when its time leaves what it can hold (a
    // simulated clock far out): say so on one line, and end as a node that
    // failed, instead of an abort.
    std::cerr << "tandrik: stopped: " << oneLine(e.what()) << std::endl;
    return 1;
  }
  return 0;
}
