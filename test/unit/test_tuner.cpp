// The tuner's own logic: settings from JSON, the saved file, thresholds
// picked from a click, the access token and loopback's names.
#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "detection/marker_detection.h"
#include "settings/settings_table.h"
#include "tuner/access_token.h"
#include "tuner/floor_spots.h"
#include "tuner/loopback_names.h"
#include "tuner/marker_pick.h"
#include "tuner/report_json.h"
#include "tuner/settings_file.h"
#include "tuner/settings_json.h"
#include "tuner/timed_calls.h"

namespace tandrik {

namespace {

// A token is 64 characters and differs from one call to the next. sameToken matches on the whole
// string, so a right beginning or a right ending counts for nothing.
TEST(TunerAccessToken, IsRandomAndComparedWhole)
{
  const std::string token = newAccessToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, newAccessToken());
  EXPECT_TRUE(sameToken(token, token));
  // Near misses of the token: one character short, one too many, only the first changed, only the
  // last changed. A comparison that stopped at the shorter length would take the 63-character
  // prefix, or the 65-character string, for a match.
  for (const std::string& other : {std::string(), token.substr(0, 63), token + "0", std::string(64, '0'),
                                   "X" + token.substr(1), token.substr(0, 63) + "X"})
    EXPECT_FALSE(sameToken(other, token)) << other;
  // Equal as strings, yet no match: cookieValue gives an empty string for a cookie that is absent,
  // so an empty token must not be matched by a request that brings none.
  EXPECT_FALSE(sameToken("", ""));
}

TEST(TunerAccessToken, CookieValueIsFoundByItsExactName)
{
  EXPECT_EQ(cookieValue("a=1; tandrik_token=abc; b=2", TOKEN_COOKIE), "abc");
  EXPECT_EQ(cookieValue("tandrik_token=abc", TOKEN_COOKIE), "abc");
  // One name ends with the cookie's name and the other begins with it. A plain search for the name
  // followed by "=" would hit inside the first and return abc.
  EXPECT_EQ(cookieValue("xtandrik_token=abc; tandrik_token_old=d", TOKEN_COOKIE), "");
  EXPECT_EQ(cookieValue("", TOKEN_COOKIE), "");
}

TEST(TunerAccessToken, FileIsWrittenForItsOwnerAloneAndKeptAcrossStarts)
{
  // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/tandrik-token-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/token";
  // The first call finds no file, so it makes the token and writes it; the second call, below,
  // must read the same one back, or every restart would turn away the pages already let in.
  const std::string token = accessTokenFromFile(path);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // st_mode also holds the kind of file, so the mask keeps the permission bits alone. 0600 is read
  // and write for the owner, with nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(accessTokenFromFile(path), token);

  // The temporary stream closes at the end of this statement, so the text is on file before the
  // next read. A file whose content is no token is an error, not a reason to write a new token
  // over it.
  std::ofstream(path) << "short\n";
  EXPECT_THROW(accessTokenFromFile(path), std::runtime_error);
  EXPECT_THROW(accessTokenFromFile(std::string(folder) + "/no/such/folder/token"), std::runtime_error);
  std::remove(path.c_str());
  rmdir(folder);
}

// Names a page may be served under. Those that only look like loopback's
// are names that DNS may point anywhere, at loopback among others.
TEST(TunerLoopbackNames, OnlyLoopbackAddressesAndLocalhostAreLoopback)
{
  struct Case
  {
    const char* host;  // as a Host header gives it
    bool loopback;
  };
  for (const Case& c : {Case{"127.0.0.1", true},
                        Case{"127.0.0.1:8080", true},
                        Case{"127.255.3.4:1", true},
                        Case{"localhost", true},
                        Case{"localhost:8080", true},
                        Case{"LocalHost:8080", true},
                        Case{"[::1]", true},
                        Case{"[::1]:8080", true},
                        Case{"[0:0:0:0:0:0:0:1]:8080", true},
                        Case{"[::ffff:127.0.0.1]:8080", true},
                        Case{"127.evil.example", false},
                        Case{"127.evil.example:8080", false},
                        Case{"127.0.0.1.nip.io:8080", false},
                        Case{"127.0.0.1.", false},
                        Case{"localhost.evil.example", false},
                        Case{"0x7f.1", false},
                        Case{"0x7f000001", false},
                        Case{"127.1", false},
                        Case{"0177.0.0.1", false},
                        Case{"2130706433", false},
                        Case{"128.0.0.1", false},
                        Case{"10.0.0.1:8080", false},
                        Case{"[::2]:8080", false},
                        Case{"[::ffff:10.0.0.1]", false},
                        Case{"::1", false},
                        Case{"[::1", false},
                        Case{"[127.0.0.1]:8080", false},
                        Case{"127.0.0.1:80x", false},
                        Case{"127.0.0.1:", false},
                        Case{"127.0.0.1:8080:1", false},
                        Case{"", false}})
  {
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
    EXPECT_EQ(isLoopbackOrigin(std::string("http://") + c.host), c.loopback) << c.host;
  }
  const char withNul[] = "127.0.0.1\0.evil.example";
  EXPECT_FALSE(isLoopbackHost(std::string(withNul, sizeof(withNul) - 1)));
  // The host is loopback in both of these, but one has another scheme and the other has none, so
  // neither is taken as an origin.
  EXPECT_FALSE(isLoopbackOrigin("https://127.0.0.1:8080"));
  EXPECT_FALSE(isLoopbackOrigin("127.0.0.1:8080"));
}

TEST(TunerLoopbackNames, AnAddressToListenOnIsLoopbacksOnlyWhenItParsesAsOne)
{
  // Here ::1 stands without brackets, unlike in a Host header: this is the address given to listen
  // on, not a name from a request.
  for (const char* address : {"127.0.0.1", "127.0.1.1", "::1", "localhost"})
    EXPECT_TRUE(isLoopbackAddress(address)) << address;
  for (const char* address : {"127.evil.example", "127.0.0.1.nip.io", "127.1", "0.0.0.0", "::", "[::1]", "192.168.1.2",
                              "::2", ""})
    EXPECT_FALSE(isLoopbackAddress(address)) << address;
}

// Spots of a camera looking down at the floor ahead: the pixels a known
// homography takes to each place.
std::vector<FloorSpot> spotsThrough(const cv::Matx33d& imageToFloor, const std::vector<cv::Point2d>& places)
{
  const cv::Matx33d floorToImage = imageToFloor.inv();
  std::vector<FloorSpot> spots;
  for (const cv::Point2d& place : places)
  {
    // The product is homogeneous, fixed only up to a scale, so the pixel is the first two
    // coordinates divided by the third.
    const cv::Vec3d pixel = floorToImage * cv::Vec3d(place.x, place.y, 1.0);
    spots.push_back({cv::Point2d(pixel[0] / pixel[2], pixel[1] / pixel[2]), place});
  }
  return spots;
}

const cv::Matx33d KNOWN_FLOOR(0.0, -0.002, 1.9, -0.002, 0.0, 1.2, 0.0, -0.0005, 1.0);
// One spot more than the four a homography needs: ten equations for eight unknowns. With only four
// the fit would pass through each spot whatever its error, and nothing would be left to measure.
const std::vector<cv::Point2d> FIVE_PLACES = {{1.0, 0.4}, {1.0, -0.4}, {2.0, 0.6}, {2.2, -0.5}, {1.5, 0.05}};

TEST(TunerFloorSpots, ExactSpotsGiveTheHomographyBack)
{
  const FloorFit fit = fitFloor(spotsThrough(KNOWN_FLOOR, FIVE_PLACES));
  ASSERT_TRUE(fit.found) << fit.why;
  // Comparing entry by entry works because both matrices have 1 as their last entry; otherwise
  // equal homographies could differ by a factor.
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(fit.imageToFloor.val[i], KNOWN_FLOOR.val[i], 1e-6) << i;
  EXPECT_LT(fit.largest, 1e-6);  // a micrometre: findHomography's refinement stops there
  EXPECT_EQ(std::count(fit.outliers.begin(), fit.outliers.end(), true), 0);
}

TEST(TunerFloorSpots, NoisySpotsFitWithinTheirNoiseAndABadSpotIsFlagged)
{
  std::vector<FloorSpot> spots = spotsThrough(KNOWN_FLOOR, FIVE_PLACES);
  // Fixed offsets of at most half a pixel on each axis, so each run fits the same spots. At the
  // first place half a pixel sideways moves y by 0.5 * 0.002 / 0.7, about 1.4 mm, which leaves
  // room under the centimetre allowed below.
  const std::vector<cv::Point2d> pixelNoise = {{0.4, -0.3}, {-0.5, 0.2}, {0.3, 0.5}, {-0.2, -0.4}, {0.5, 0.1}};
  for (size_t i = 0; i < spots.size(); ++i)
    spots[i].pixel += pixelNoise[i];
  FloorFit fit = fitFloor(spots);
  ASSERT_TRUE(fit.found);
  EXPECT_LT(fit.largest, 0.01);
  EXPECT_EQ(std::count(fit.outliers.begin(), fit.outliers.end(), true), 0);

  // A sixth spot typed 30 cm off: it, and it alone, does not fit the rest.
  std::vector<FloorSpot> withBad = spotsThrough(KNOWN_FLOOR, {{1.8, 0.2}});
  // Only the place moves, from 1.8 to 2.1; the pixel still belongs to the true place, so the two
  // disagree as they would after a typing error.
  withBad.front().place.x += 0.3;
  spots.push_back(withBad.front());
  fit = fitFloor(spots);
  ASSERT_TRUE(fit.found);
  for (size_t i = 0; i < spots.size(); ++i)
    EXPECT_EQ(fit.outliers[i], i == spots.size() - 1) << i;
  // The largest error covers flagged spots too: it is that of the bad spot, which was added last.
  EXPECT_DOUBLE_EQ(fit.largest, fit.errors.back());
}

TEST(TunerFloorSpots, RefusesSpotsThatAddNothing)
{
  // Two spots a metre apart on the line y = 0; each case below offers a third to go with them.
  const std::vector<FloorSpot> two = spotsThrough(KNOWN_FLOOR, {{1.0, 0.0}, {2.0, 0.0}});
  struct Case
  {
    cv::Point2d place;
    const char* problem;  // "" when accepted
  };
  // The first lies 5 mm off the line and beyond both spots, and still counts as on it. The third
  // is also 5 mm off the line but just as close to an existing spot, and must be reported as a
  // repeat, so nearness decides the message there. The last, 30 cm off the line, is accepted.
  for (const Case& c : {Case{{3.0, 0.005}, "on a line"}, Case{{1.5, 0.0}, "on a line"},
                        Case{{1.0, 0.005}, "already there"}, Case{{1.5, 0.3}, ""}})
  {
    const std::string problem = spotProblem(two, spotsThrough(KNOWN_FLOOR, {c.place}).front());
    // Acceptance is compared whole, because searching for an empty string succeeds in any text and
    // would let a refusal pass.
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // Three spots give six equations for the eight unknowns, so the fit must report failure with a
  // reason instead of returning some matrix.
  const FloorFit tooFew = fitFloor(spotsThrough(KNOWN_FLOOR, {{1.0, 0.4}, {1.0, -0.4}, {2.0, 0.6}}));
  EXPECT_FALSE(tooFew.found);
  EXPECT_NE(tooFew.why.find("four spots"), std::string::npos);
}

TEST(TunerSettingsJson, AcceptsGoodChangesAndRefusesBadOnesWholly)
{
  struct Case
  {
    const char* body;
    bool accepted;
    const char* named;  // what a refusal must name
  };
  // Refusals come from several rules. A number must have the setting's type: 40.5 is no whole
  // number, and 3000000000 is beyond a 32-bit int. A value may be within its own limits and still
  // clash with another: hue 160 is allowed by itself but lies above green_hue_max, which the
  // message names. rate is not tunable live, so it spoils the good hue beside it. Of the strings
  // only "inf" is read, and only where infinity is allowed.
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
                        Case{R"({"area_max": "inf"})", true, ""},
                        Case{R"({"area_max": null})", false, "area_max"},
                        Case{R"({"area_max": "nan"})", false, "area_max"},
                        Case{R"({"area_max": "Infinity"})", false, "area_max"},
                        Case{R"({"area_min": "-inf"})", false, "area_min"},
                        Case{R"({"green_hue_max": "inf"})", false, "green_hue_max"},
                        Case{R"([1, 2])", false, "object"}})
  {
    // Each case starts from the defaults, so the clashes with settings left out of the body are
    // clashes with default values.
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

// JSON has no infinity: nlohmann::json would write null, which a page cannot
// send back as a number.
TEST(TunerSettingsJson, AnInfiniteValueIsTheStringInfBothWays)
{
  NodeSettings settings;
  settings.detection.areaMax = std::numeric_limits<double>::infinity();
  const nlohmann::json json = tunableJson(settings);
  EXPECT_EQ(json["area_max"], "inf");
  EXPECT_EQ(json["area_min"], 50.0);
  // Looked for in the text, since an infinity held as a number becomes null only when the JSON is
  // dumped.
  EXPECT_EQ(json.dump().find("null"), std::string::npos) << json.dump();

  // Starting from defaults, whose area_max is another value, shows that the infinity came through
  // the JSON.
  NodeSettings back;
  std::string why;
  ASSERT_TRUE(applyTunableJson(json, back, why)) << why;
  EXPECT_EQ(back.detection.areaMax, std::numeric_limits<double>::infinity());
  EXPECT_EQ(tunableJson(back), json);
}

// The trailing comments line up in columns, and the last line is a comment without a key, so a
// change to the spacing or a dropped line shows up in the comparison.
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
  // Spaces make up for the change in a value's length so that the comments keep their column: 51
  // becoming 7 turns ten spaces into eleven, and 50.0 becoming 123.25 turns twelve into ten. The
  // rate keeps its decimal point, so YAML still reads it as a double. The heading changes as well,
  // as the values are no longer the defaults.
  EXPECT_EQ(settingsYaml(settings, LAYOUT),
            "# tandrik's parameters, as the tuner saved them. Copy this file.\n"
            "\n"
            "green_hue_min: 7           # lowest hue\n"
            "area_min: 123.25          # above this\n"
            "rate: 30.0                # loop rate\n"
            "show_windows: false       # windows\n"
            "                          # (a second line of comment)\n");
}

TEST(TunerSettingsFile, LeavesAloneWhatIsNotAKeyAndItsValue)
{
  NodeSettings settings;
  settings.rate = 30.0;
  // The first five lines must come back untouched: no value, a capital in the key, an indent, two
  // values, an unknown key. Only the last two are a setting's key with one value.
  const char layout[] =
      "rate:\n"
      "Rate: 10.0\n"
      "  rate: 10.0\n"
      "rate: 10.0 11.0\n"
      "no_such_setting: 1\n"
      "rate:10.0#tight\n"
      "rate: 10.0   \n";
  // In YAML a # opens a comment only after white space, so a space is put before #tight; without
  // it the value would read as 30.0#tight. Spaces at the end of a line are dropped.
  EXPECT_EQ(settingsYaml(settings, layout),
            "rate:\n"
            "Rate: 10.0\n"
            "  rate: 10.0\n"
            "rate: 10.0 11.0\n"
            "no_such_setting: 1\n"
            "rate:30.0 #tight\n"
            "rate: 30.0\n");
}

// What YAML reads as another type or value than the setting's is written as
// YAML's own form of the value (rosparam reads "inf" as a string, "on" as
// true); the integration tests load such files with rosparam itself.
TEST(TunerSettingsFile, WritesEachValueAsYamlReadsItBack)
{
  struct Case
  {
    const char* key;
    SettingValue value;
    const char* written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Text is quoted only when bare text could be read as something else: a boolean, null, a number,
  // or a mapping with a comment. Inside quotes, control characters and line separators become
  // escapes: the bytes C2 85 are UTF-8 for U+0085 and come out as \x85, while the printable letter
  // in C3 A9 stays as it is.
  for (const Case& c : {Case{"area_max", inf, ".inf"},
                        Case{"area_max", 20000.0, "20000.0"},
                        Case{"track_gate", inf, ".inf"},
                        Case{"floor_frame", std::string("base_footprint"), "base_footprint"},
                        Case{"floor_frame", std::string("robot1/base_link"), "robot1/base_link"},
                        Case{"floor_frame", std::string(""), "\"\""},
                        Case{"floor_frame", std::string("on"), "\"on\""},
                        Case{"floor_frame", std::string("No"), "\"No\""},
                        Case{"floor_frame", std::string("null"), "\"null\""},
                        Case{"floor_frame", std::string("~"), "\"~\""},
                        Case{"floor_frame", std::string("1e3"), "\"1e3\""},
                        Case{"floor_frame", std::string(".inf"), "\".inf\""},
                        Case{"floor_frame", std::string("a: b # c"), "\"a: b # c\""},
                        Case{"floor_frame", std::string("say \"x\" \\ y"), "\"say \\\"x\\\" \\\\ y\""},
                        Case{"floor_frame", std::string("two\nlines\tand\x01"), "\"two\\nlines\\tand\\x01\""},
                        Case{"floor_frame", std::string("\xC2\x85\xC2\x9F\xC3\xA9\xE2\x80\xA8"),
                             "\"\\x85\\x9F\xC3\xA9\\u2028\""},
                        Case{"image_transport", std::string("compressed"), "compressed"}})
  {
    NodeSettings settings;
    findSetting(c.key)->set(settings, c.value);
    // The layout's 0 is replaced whatever the setting's type, text included, so the form written
    // depends on the new value alone.
    const std::string layout = std::string(c.key) + ": 0\n";
    EXPECT_EQ(settingsYaml(settings, layout), std::string(c.key) + ": " + c.written + "\n") << c.written;
  }
}

// The colour classes in force go where the layout keeps ~colours (its key
// with a list below it, or the key as a comment), else at its end; with
// none, the layout stays as it is but for a value of its own.
TEST(TunerSettingsFile, WritesTheColourClassesInTheLayoutsPlaceForThem)
{
  NodeSettings settings;
  HsvClass red;
  red.name = "red";
  // The range runs through the top of the hue circle: from 172 to 179 and on from 0 to 8. The low
  // end is therefore the larger number, and the pair must be written in this order, not sorted.
  red.hueMin = 172;
  red.hueMax = 8;
  red.saturationMin = 120;
  red.valueMin = 60;
  settings.colours = {red};
  // The upper ends of 255 are the class's own defaults, as only the lower ends are set above; they
  // are written out all the same.
  const std::string written =
      "colours:\n"
      "  - {name: red, hue: [172, 8], saturation: [120, 255], value: [60, 255]}\n";
  struct Case
  {
    const char* layout;
    std::string saved;
  };
  // With the key as a comment, only that line gives way, and the commented example under it stays.
  // With a real list, the key and both of its entries go. Without a key, the list is added at the
  // end under a heading of its own.
  for (const Case& c : {Case{"rate: 10.0\n# colours:   # the classes\n#   - {name: x}\nshow_windows: true\n",
                             "rate: 10.0\n" + written + "#   - {name: x}\nshow_windows: true\n"},
                        Case{"colours:\n  - {name: x, hue: [1, 2]}\n  - {name: y, hue: [3, 4]}\nrate: 10.0\n",
                             written + "rate: 10.0\n"},
                        Case{"rate: 10.0\n", "rate: 10.0\n# The colour classes, as the tuner saved them:\n" + written}})
    EXPECT_EQ(settingsYaml(settings, c.layout), c.saved) << c.layout;
  settings.colours.clear();
  EXPECT_EQ(settingsYaml(settings, "rate: 10.0\n# colours:\n"), "rate: 10.0\n# colours:\n");
  // The layout's own classes are not those in force: left out.
  EXPECT_EQ(settingsYaml(settings, "colours:\n  - {name: x, hue: [1, 2]}\nrate: 10.0\n"), "rate: 10.0\n");
}

// A file that can't be opened reads as empty, which the callers notice because they compare with
// text that is not.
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
  // Failure comes back as false with a reason that holds the path, so the caller can show it;
  // nothing is thrown.
  EXPECT_FALSE(writeWhole(nowhere, "third\n", why));
  EXPECT_NE(why.find("no such folder"), std::string::npos) << why;
  EXPECT_EQ(readFile(path), "second\n");
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(path.c_str());
  rmdir(folder);
}

// A stamp a publisher may send (0, or 70 years ahead of now) is further from
// now than a ros::Duration can hold.
TEST(TunerReportJson, AgesOfAnyStampAreMillisecondsWithoutThrowing)
{
  struct Case
  {
    ros::Time stamp;
    double ageMs;
  };
  // The second stamp is 4000000000 - 1800000000 = 2200000000 seconds ahead, more than the
  // 2147483647 a ros::Duration holds, so the age can't be had by subtracting the two times. A
  // stamp ahead of now gives a negative age.
  const ros::Time now(1800000000, 500000000);
  for (const Case& c : {Case{ros::Time(1799999999, 500000000), 1000.0},
                        Case{ros::Time(4000000000u, 500000000), -2.2e12},
                        Case{ros::Time(0, 0), 1800000000500.0},
                        Case{ros::Time(4294967295u, 999999999), -2494967295499.999}})
  {
    tandrik::MarkerPair report;
    report.header.stamp = c.stamp;
    tandrik::FloorMarkerPair floor;
    floor.header.stamp = c.stamp;
    // Near 2.5e12 neighbouring doubles are about 0.0005 apart, so a thousandth of a millisecond is
    // close to the finest tolerance these ages allow.
    EXPECT_NEAR(reportJson(report, now)["age_ms"].get<double>(), c.ageMs, 1e-3) << c.stamp;
    EXPECT_NEAR(floorJson(floor, now)["age_ms"].get<double>(), c.ageMs, 1e-3) << c.stamp;
  }
}

// A call that runs until the test lets it go.
struct HeldCall
{
  // Must stay above the future, which is taken from it as the members are initialised in order of
  // declaration.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::function<void()> call()
  {
    // The future is captured by value, so the waiting thread holds its own share of the state and
    // does not reach into this object. It is a shared one because std::function needs a callable
    // that can be copied.
    return [waited = released] { waited.wait(); };
  }
};

TEST(TunerTimedCalls, ACallThatDoesNotEndIsGivenUpOnAndTooManyAreNotStarted)
{
  TimedCalls calls(2);
  // Declared after the calls object and so destroyed before it: a promise that goes away unset
  // also ends the wait, so on any way out the held threads are let go first.
  HeldCall first, second;
  EXPECT_EQ(calls.run(first.call(), std::chrono::milliseconds(20)), TimedCalls::Outcome::TimedOut);
  EXPECT_EQ(calls.run(second.call(), std::chrono::milliseconds(20)), TimedCalls::Outcome::TimedOut);
  bool ran = false;
  // Both places are still taken by the calls that timed out, since giving up on a call does not
  // stop it. The third is turned away without being started.
  EXPECT_EQ(calls.run([&ran] { ran = true; }, std::chrono::seconds(10)), TimedCalls::Outcome::Busy);
  EXPECT_FALSE(ran);
  // One of the calls given up on ends: its place is free again once its
  // thread has ended, which the next call finds.
  first.release.set_value();
  // The released thread ends in its own time, so Busy may come back a few more times. The deadline
  // keeps a place that is never freed from looping forever; the check after the loop then fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TimedCalls::Outcome outcome;
  while ((outcome = calls.run([&ran] { ran = true; }, std::chrono::seconds(10))) == TimedCalls::Outcome::Busy &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(outcome, TimedCalls::Outcome::Done);
  EXPECT_TRUE(ran);
  // An exception in the call reaches whoever called run. The second held call still has one of the
  // two places, so this also needs the place of the call just done to be free again.
  EXPECT_THROW(calls.run([] { throw std::runtime_error("refused"); }, std::chrono::seconds(10)), std::runtime_error);
  second.release.set_value();
}

// A grey frame with a green and a red marker, and a larger patch of the red
// marker's hue but pale, that a red threshold must leave out.
cv::Mat markerFrame()
{
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::rectangle(bgr, cv::Rect(30, 40, 40, 40), cv::Scalar(40, 200, 40), cv::FILLED);
  cv::rectangle(bgr, cv::Rect(200, 150, 30, 30), cv::Scalar(40, 40, 200), cv::FILLED);
  // The colours are in BGR order. This patch has the red marker's hue but a saturation of about
  // 255 * 50 / 160 = 80, against 255 * 160 / 200 = 204 for the marker. At 6400 pixels against 900
  // it would win on size if the threshold let it in.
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
  // New buffers on each call, so no detection can lean on what an earlier one left behind.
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
  // Neither marker may be found before the picks, or finding them afterwards would prove nothing
  // about the thresholds picked.
  ASSERT_FALSE(detect(bgr, nothing).green);
  ASSERT_FALSE(detect(bgr, nothing).red);

  const PickResult green = pickMarker(bgr, cv::Point(45, 50), PickedMarker::Green, nothing);
  ASSERT_TRUE(green.picked) << green.why;
  // The second pick builds on the settings the first returned. It must change only what belongs to
  // red, hence the checks that the green hue and the largest area come through as they were.
  const PickResult red = pickMarker(bgr, cv::Point(210, 170), PickedMarker::Red, green.settings);
  ASSERT_TRUE(red.picked) << red.why;
  EXPECT_EQ(red.settings.greenHueMin, green.settings.greenHueMin);
  EXPECT_EQ(red.settings.areaMax, nothing.areaMax);

  const Found found = detect(bgr, red.settings);
  ASSERT_TRUE(found.green);
  ASSERT_TRUE(found.red);
  // The middle of each square, with the half pixel cut off: the green one covers columns 30 to 69
  // and rows 40 to 79, so its middle is (49.5, 59.5); the red one's is (214.5, 164.5).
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
  // The grey corner is refused for either marker but with different reasons, each naming what that
  // marker's threshold would need. The last click does hit a marker, but the wrong one for the
  // colour asked.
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
