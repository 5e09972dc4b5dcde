// The check of a list of robots: one line naming the robot for each fault.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "floor/robot_config.h"

namespace tandrik {

namespace {

// Runs robotsError over a table of robot lists and compares its answer, character for character,
// with the line expected, then asks sameColourSet about four pairings of colours. The helper
// robot() builds the entries, and COLOURS and the floor frame "map" are the same for every list.
// The cases share no changing state, so their order does not matter. The order of COLOURS does:
// the refusals print the classes as "(green, red, blue)".
const std::vector<std::string> COLOURS = {"green", "red", "blue"};

// The defaults make a robot that passes, so a case spells out its arguments only as far as the one
// at fault: robot("sam", "green", "red", -0.1) is wrong in its spacing alone.
RobotConfig robot(const std::string& name, const std::string& front = "green", const std::string& back = "red",
                double spacing = 0.15, const std::string& frame = "")
{
  return RobotConfig{name, front, back, spacing, frame};
}

TEST(RobotConfigs, EachFaultIsRefusedWithOneLineNamingTheRobot)
{
  // A sound robot("ok") before the faulty one shows that the line names the right entry. With an
  // empty name the place in the list stands in, counted from one, so the second entry is "robot
  // #2". A name of 41 characters, forty a's and a dash, is cut to its first 32 and "...".
  const struct
  {
    std::vector<RobotConfig> robots;
    // Empty for a list that is accepted: the first row passes with a spacing of 0 and a frame of
    // two parts.
    std::string line;
  } cases[] = {
      {{robot("ok"), robot("sam", "green", "blue", 0.0, "sam/base_link")}, ""},
      {{robot("ok"), robot("sam", "purple")},
       "robot sam: front colour \"purple\" is not one of the colour classes (green, red, blue)"},
      {{robot("sam", "red", "Blue")},
       "robot sam: back colour \"Blue\" is not one of the colour classes (green, red, blue)"},
      {{robot("sam", "red", "red")}, "robot sam: front and back are both \"red\": they must be two different colours"},
      {{robot("sam"), robot("sam", "green", "blue")}, "robot sam: name given twice"},
      {{robot("sam", "green", "red", -0.1)},
       "robot sam: spacing -0.1 must be a finite distance in metres, 0 or more (0: unknown)"},
      {{robot("sam", "green", "red", std::numeric_limits<double>::quiet_NaN())},
       "robot sam: spacing nan must be a finite distance in metres, 0 or more (0: unknown)"},
      {{robot("sam", "green", "red", INFINITY)},
       "robot sam: spacing inf must be a finite distance in metres, 0 or more (0: unknown)"},
      {{robot("ok"), robot("")}, "robot #2: no name"},
      {{robot("2fast")}, "robot 2fast: name must be a letter, then letters, digits or _"},
      {{robot("sam-1")}, "robot sam-1: name must be a letter, then letters, digits or _"},
      {{robot("sam", "green", "red", 0.1, "/sam")},
       "robot sam: frame \"/sam\" is not a tf frame's name (letters, digits, _ and -, parts between single /, none "
       "leading)"},
      {{robot("sam", "green", "red", 0.1, "sam//base")},
       "robot sam: frame \"sam//base\" is not a tf frame's name (letters, digits, _ and -, parts between single /, "
       "none leading)"},
      {{robot("sam", "green", "red", 0.1, "sam base")},
       "robot sam: frame \"sam base\" is not a tf frame's name (letters, digits, _ and -, parts between single /, "
       "none leading)"},
      {{robot("sam", "green", "red", 0.1, "map")}, "robot sam: frame \"map\" is the floor frame itself"},
      {{robot("sam"), robot("tom", "green", "blue", 0.1, "sam")}, "robot tom: frame \"sam\" is another robot's"},
      // Text that would break the line, or run it long, is quoted and escaped.
      {{robot("sam\nx")}, "robot \"sam\\nx\": name must be a letter, then letters, digits or _"},
      {{robot("s\xc2\x85" "a\xe2\x80\xa9m\xe2\x81\xa6")},
       "robot \"s\\u0085a\\u2029m\\u2066\": name must be a letter, then letters, digits or _"},
      {{robot(std::string(40, 'a') + "-")},
       "robot \"" + std::string(32, 'a') + "...\": name must be a letter, then letters, digits or _"},
      {{robot("sam", "gr\"een")},
       "robot sam: front colour \"gr\\\"een\" is not one of the colour classes (green, red, blue)"},
      {{robot("sam", "red", "red\r")},
       "robot sam: back colour \"red\\r\" is not one of the colour classes (green, red, blue)"},
      {{robot("sam", "green", "red", 0.1, "sam\tb")},
       "robot sam: frame \"sam\\tb\" is not a tf frame's name (letters, digits, _ and -, parts between single /, "
       "none leading)"},
  };
  for (const auto& c : cases)
  {
    const std::string line = robotsError(c.robots, COLOURS, "map");
    EXPECT_EQ(line, c.line);
    // Looks for a real newline; the escaped one in the row for "sam\nx" is a backslash and an n,
    // which this does not find.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

TEST(RobotConfigs, TwinsWearOneColourSetEitherWayRound)
{
  EXPECT_TRUE(sameColourSet("green", "red", "green", "red"));
  EXPECT_TRUE(sameColourSet("green", "red", "red", "green"));
  // One shared colour is not enough: here it is green, in the next line red.
  EXPECT_FALSE(sameColourSet("green", "red", "green", "blue"));
  EXPECT_FALSE(sameColourSet("green", "red", "blue", "red"));
}

}  // namespace

}  // namespace tandrik
