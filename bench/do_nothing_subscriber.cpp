// The yardstick of a frame's whole cost: a node that receives each frame of
// "gscam/image_raw" as the finder does, looks at none of its pixels, and
// answers at once with an empty stamped report on "markers". What the finder
// costs beyond this is what it does with a frame.
#include <ros/ros.h>
#include <sensor_msgs/Image.h>

#include "tandrik/MarkerPair.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "do_nothing_subscriber");
  ros::NodeHandle node;
  ros::Publisher markers = node.advertise<tandrik::MarkerPair>("markers", 1000);
  ros::Subscriber frames = node.subscribe<sensor_msgs::Image>(
      "gscam/image_raw", 10, [&markers](const sensor_msgs::Image::ConstPtr& frame) {
        tandrik::MarkerPair report;
        report.header = frame->header;
        markers.publish(report);
      });
  ros::spin();
  return 0;
}
