// The tuner's own logic: settings from JSON, the saved file, and thresholds
// picked from a click.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "detection/marker_detection.h"
#include "marker_pick.h"
#include "settings_file.h"
#include "settings_json.h"

namespace tandrik {

namespace {

TEST(TunerSettingsJson, AcceptsGoodChangesAndRefusesBadOnesWholly)
{
  struct Case
  {
    const char* body;
    bool accepted;
    const char* named;  // what a refusal must name
  };
  for (const Case& c : {Case{R"({"green_hue_min": 40, "area_max": 5000})", true, ""},
                        Case{R"({"area_min": 60})", true, ""},
                        Case{R"({})", true, ""},
                        Case{R"({"green_hue_min": "40"})", false, "green_hue_min"},
                        Case{R"({"green_hue_min": 40.5})", false, "green_hue_min"},
                        Case{R"({"area_min": true})", false, "area_min"},
                        Case{R"({"origin_row": 3000000000})", false, "origin_row"},
                        Case{R"({"red_saturation_min": 300})", false, "red_saturation_min"},
                        Case{R"({"green_hue_min": 160})", false, "green_hue_max"},
                        Case{R"({"area_min": 30000})", false, "area_max"},
                        Case{R"({"green_hue_min": 40, "rate": 30})", false, "rate"},
                        Case{R"([1, 2])", false, "object"}})
  {
    NodeSettings settings;
    std::string why;
    const bool accepted = applyTunableJson(nlohmann::json::parse(c.body), settings, why);
    EXPECT_EQ(accepted, c.accepted) << c.body << ": " << why;
    if (!c.accepted)
    {
      EXPECT_NE(why.find(c.named), std::string::npos) << c.body << ": " << why;
      // Nothing of a refused change is taken, not even its good part.
      EXPECT_EQ(tunableJson(settings), tunableJson(NodeSettings())) << c.body;
    }
  }
}

const char LAYOUT[] =
    "# tandrik's parameters, each at its default. Copy this file.\n"
    "\n"
    "green_hue_min: 51          # lowest hue\n"
    "area_min: 50.0            # above this\n"
    "rate: 10.0                # loop rate\n"
    "show_windows: true        # windows\n"
    "                          # (a second line of comment)\n";

TEST(TunerSettingsFile, ReplacesEachValueAndKeepsTheLayout)
{
  NodeSettings settings;
  settings.detection.greenHueMin = 7;
  settings.detection.areaMin = 123.25;
  settings.rate = 30.0;
  settings.showWindows = false;
  EXPECT_EQ(settingsYaml(settings, LAYOUT),
            "# tandrik's parameters, as the tuner saved them. Copy this file.\n"
            "\n"
            "green_hue_min: 7           # lowest hue\n"
            "area_min: 123.25          # above this\n"
            "rate: 30.0                # loop rate\n"
            "show_windows: false       # windows\n"
            "                          # (a second line of comment)\n");
}

std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TunerSettingsFile, ReplacesAFileWholeOrLeavesItAlone)
{
  char folder[] = "/tmp/tandrik-tuner-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/saved.yaml";
  std::string why;
  ASSERT_TRUE(writeWhole(path, "first\n", why)) << why;
  ASSERT_TRUE(writeWhole(path, "second\n", why)) << why;
  EXPECT_EQ(readFile(path), "second\n");

  const std::string nowhere = std::string(folder) + "/no such folder/saved.yaml";
  EXPECT_FALSE(writeWhole(nowhere, "third\n", why));
  EXPECT_NE(why.find("no such folder"), std::string::npos) << why;
  EXPECT_EQ(readFile(path), "second\n");
  std::remove(path.c_str());
  rmdir(folder);
}

// A grey frame with a green and a red marker, and a larger patch of the red
// marker's hue but pale, that a red threshold must leave out.
cv::Mat markerFrame()
{
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::rectangle(bgr, cv::Rect(30, 40, 40, 40), cv::Scalar(40, 200, 40), cv::FILLED);
  cv::rectangle(bgr, cv::Rect(200, 150, 30, 30), cv::Scalar(40, 40, 200), cv::FILLED);
  cv::rectangle(bgr, cv::Rect(100, 150, 80, 80), cv::Scalar(110, 110, 160), cv::FILLED);
  return bgr;
}

struct Found
{
  bool red, green;
  cv::Point redPt, greenPt;
};

Found detect(const cv::Mat& bgr, const DetectionSettings& settings)
{
  Found f{false, false, {}, {}};
  DetectionBuffers buffers;
  filterColorBgr(f.redPt, f.greenPt, f.red, f.green, bgr, settings, MarkerMasks(), nullptr, buffers);
  return f;
}

TEST(TunerPick, TakesEachClickedMarkerSoThatTheFinderFindsItThere)
{
  const cv::Mat bgr = markerFrame();
  DetectionSettings nothing;  // thresholds that find neither marker
  nothing.greenHueMin = 170;
  nothing.greenHueMax = 179;
  nothing.redSaturationMin = 255;
  ASSERT_FALSE(detect(bgr, nothing).green);
  ASSERT_FALSE(detect(bgr, nothing).red);

  const PickResult green = pickMarker(bgr, cv::Point(45, 50), PickedMarker::Green, nothing);
  ASSERT_TRUE(green.picked) << green.why;
  const PickResult red = pickMarker(bgr, cv::Point(210, 170), PickedMarker::Red, green.settings);
  ASSERT_TRUE(red.picked) << red.why;
  EXPECT_EQ(red.settings.greenHueMin, green.settings.greenHueMin);
  EXPECT_EQ(red.settings.areaMax, nothing.areaMax);

  const Found found = detect(bgr, red.settings);
  ASSERT_TRUE(found.green);
  ASSERT_TRUE(found.red);
  EXPECT_EQ(found.greenPt, cv::Point(49, 59));
  EXPECT_EQ(found.redPt, cv::Point(214, 164));
}

TEST(TunerPick, SaysWhyWhereNothingCanBeTaken)
{
  const cv::Mat bgr = markerFrame();
  struct Case
  {
    cv::Point at;
    PickedMarker marker;
    const char* why;
  };
  for (const Case& c : {Case{{5, 5}, PickedMarker::Red, "no colour"},
                        Case{{5, 5}, PickedMarker::Green, "hue"},
                        Case{{45, 50}, PickedMarker::Red, "green marker"}})
  {
    const PickResult pick = pickMarker(bgr, c.at, c.marker, DetectionSettings());
    EXPECT_FALSE(pick.picked) << c.at;
    EXPECT_NE(pick.why.find(c.why), std::string::npos) << c.at << ": " << pick.why;
  }
}

}  // namespace
}  // namespace tandrik
