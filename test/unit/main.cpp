#include <gtest/gtest.h>
#include <ros/publisher.h>

// The node defines the publisher next to its entry point; the tests link the
// position report without the node, and never publish through it.
ros::Publisher pos_points_pub;

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
