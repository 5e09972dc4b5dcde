// The table of the finder's settings (see settings_table.h).
#include "settings/settings_table.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "settings/parameters.h"

namespace tandrik {

namespace {

// Holds the finder's scalar settings as one table, with name, type, limits, refusal text,
// description and the pair of functions that reach the member of NodeSettings. Reading, checking
// and printing can then share one loop or one lookup: settingsTable gives the rows, findSetting
// picks one by name, limitProblem tests a value against its row, and settingText prints it. Values
// travel between these as a SettingValue variant, whose alternative has to agree with the row's
// type. Rules between two settings are not expressed here.
constexpr double INF = std::numeric_limits<double>::infinity();
// Above 0: the smallest positive double (a subnormal one: numeric_limits'
// min() is the smallest normal one, far above it) is allowed, 0 is not.
constexpr double ABOVE_ZERO = std::numeric_limits<double>::denorm_min();
// As an upper limit this lets through every finite double but not infinity, while INF admits
// infinity as well. That is the difference between rate, which must be finite, and area_max, which
// may be inf.
constexpr double FINITE = std::numeric_limits<double>::max();
// Exact as a double. Used with both signs for the origin, it makes the range symmetric, so the
// lowest int, -2147483648, is refused there.
constexpr double INT_LIMIT = 2147483647.0;  // live tuning's limit of a whole number
// The longest ros::Duration in whole seconds: its seconds are an int32_t,
// and ros::Duration(double) throws std::runtime_error beyond them. Its
// nanoseconds are rounded, and would carry into a second beyond this one
// from just below the next whole second, so the limit is this whole second.
constexpr double LONGEST_DURATION = 2147483647.0;
// ros::Rate(rate) makes a ros::Duration of 1 / rate seconds: the lowest rate
// whose cycle is that longest duration.
constexpr double SLOWEST_RATE = 1.0 / LONGEST_DURATION;
// The largest standard deviation of noise taken: squared and carried through
// the floor's Jacobians and the filter, far larger ones would overflow.
constexpr double LARGEST_SIGMA = 1000.0;

// These texts complete the line "parameter ~name is value: allowed ...". They are not derived from
// the numbers in the table, so a changed limit needs its text changed by hand. This one also
// serves the rule between the two hues.
const char HUE_ALLOWED[] = "a whole number from 0 to 179, green_hue_min not above green_hue_max";
const char SATURATION_ALLOWED[] = "a whole number from 0 to 255";
// Covers both area settings and the rule between them. Their rows check only for 0 or more; the
// strict order is tested in settingsProblem.
const char AREA_ALLOWED[] = "numbers with 0 <= area_min < area_max";
const char ORIGIN_ALLOWED[] = "a whole number (pixels)";
// States SLOWEST_RATE as a fraction, where the printed double would be a long decimal that tells a
// reader little.
const char RATE_ALLOWED[] = "a finite number from 1/2147483647 (Hz), so that a cycle lasts at most 2147483647 s";
const char BOOL_ALLOWED[] = "true or false";
const char TRANSPORT_ALLOWED[] = "the name of an installed image transport, as \"raw\"";
const char SECONDS_ALLOWED[] = "a finite number above 0 (seconds)";
// The upper bound is LONGEST_DURATION, for seconds that have to fit a ros::Duration;
// SECONDS_ALLOWED goes with a limit that is merely finite.
const char PERIOD_ALLOWED[] = "a number above 0, up to 2147483647 (seconds)";
const char TOLERANCE_ALLOWED[] = "a number from 0 to 1 (a share of the camera's rate)";
const char FRAME_ALLOWED[] = "a tf frame's name, or empty for none";
const char METRES_ALLOWED[] = "a finite number (metres)";
const char TIMEOUT_ALLOWED[] = "a number from 0 to 2147483647 (seconds)";
const char PIXEL_SIGMA_ALLOWED[] = "a number from 0 to 1000 (pixels)";
const char FLOOR_SIGMA_ALLOWED[] = "a number from 0 to 1000 (metres)";
const char ACCEL_ALLOWED[] = "a number from 0 to 1000 (m/s^2)";
const char YAW_ACCEL_ALLOWED[] = "a number from 0 to 1000 (rad/s^2)";
// Infinity is a meaningful value here, hence INF as the row's upper limit: no finite measurement
// then lies above the gate.
const char GATE_ALLOWED[] = "a number above 0 (a normalised innovation squared; inf: none refused)";
const char COAST_ALLOWED[] = "a finite number from 0 (seconds)";
const char SPACING_ALLOWED[] = "a finite number from 0 (metres; 0: unknown)";
const char MAX_BLOBS_ALLOWED[] = "a whole number from 1 (blobs of each colour class)";

// ~max_blobs, a count, through the table's int. A negative int read from
// the parameter wraps into the count, and back, so that its refusal names
// it as given.
SettingValue maxBlobsValue(const NodeSettings& s)
{
  // Held as a std::size_t so that std::min compares like with like and the + 1 further down cannot
  // overflow an int.
  const std::size_t intMax = std::numeric_limits<int>::max();
  // The lower half of the count's range is taken as a real count and capped at the largest int: 32
  // stays 32, and 3000000000 becomes 2147483647.
  if (s.maxBlobs <= std::numeric_limits<std::size_t>::max() / 2)
    return static_cast<int>(std::min(s.maxBlobs, intMax));
  // The upper half is taken as a wrapped negative, and unsigned negation recovers its size: -5 was
  // stored as 5 below the wrap-around, so this gives 5. The cap at intMax + 1 is the size of the
  // lowest int.
  const std::size_t belowZero = std::min(-s.maxBlobs, intMax + 1);
  // The sign is put back in a long long, because 2147483648 does not fit an int while its negative
  // does.
  return static_cast<int>(-static_cast<long long>(belowZero));
}

void setMaxBlobs(NodeSettings& s, const SettingValue& v)
{
  // A negative int is let through and wraps, since readSetting stores before anything is checked.
  // limitProblem later gets it back through maxBlobsValue and refuses it as below 1.
  s.maxBlobs = static_cast<std::size_t>(std::get<int>(v));
}

}  // namespace

// The value of a member of NodeSettings, read and written.
#define TANDRIK_FIELD(member, T)                                                     \
  [](const NodeSettings& s) -> SettingValue { return s.member; },                    \
      [](NodeSettings& s, const SettingValue& v) { s.member = std::get<T>(v); }

// A row gives the name, the type, a flag, the lowest and highest value, the refusal text, the
// description, and the reader and writer of the member. The 0, 0 of bool and string rows is a
// filler that limitProblem does not look at. The type named in TANDRIK_FIELD must match both the
// member and the row's SettingType, or std::get throws when the setting is read. The order matters
// for messages: settingsProblem reports the first row that fails.
const std::vector<Setting>& settingsTable()
{
  // Built on the first call and constant afterwards, so the pointers findSetting hands out stay
  // valid until static objects are destroyed at exit.
  static const std::vector<Setting> table = {
      {"green_hue_min", SettingType::Int, true, 0, 179, HUE_ALLOWED,
       "lowest hue of the green marker (0..179, OpenCV's half degrees)", TANDRIK_FIELD(detection.greenHueMin, int)},
      {"green_hue_max", SettingType::Int, true, 0, 179, HUE_ALLOWED,
       "highest hue of the green marker (0..179)", TANDRIK_FIELD(detection.greenHueMax, int)},
      {"red_saturation_min", SettingType::Int, true, 0, 255, SATURATION_ALLOWED,
       "lowest saturation of a red marker candidate (0..255)", TANDRIK_FIELD(detection.redSaturationMin, int)},
      {"area_min", SettingType::Double, true, 0, INF, AREA_ALLOWED,
       "a blob counts when its contour area is above this (square pixels)", TANDRIK_FIELD(detection.areaMin, double)},
      {"area_max", SettingType::Double, true, 0, INF, AREA_ALLOWED,
       "... and below this (square pixels)", TANDRIK_FIELD(detection.areaMax, double)},
      {"origin_column", SettingType::Int, true, -INT_LIMIT, INT_LIMIT, ORIGIN_ALLOWED,
       "column of the output frame's origin in the image", TANDRIK_FIELD(origin.x, int)},
      {"origin_row", SettingType::Int, true, -INT_LIMIT, INT_LIMIT, ORIGIN_ALLOWED,
       "row of the output frame's origin in the image", TANDRIK_FIELD(origin.y, int)},
      {"rate", SettingType::Double, false, SLOWEST_RATE, FINITE, RATE_ALLOWED,
       "main loop rate in Hz: how long a frame may wait in the queue", TANDRIK_FIELD(rate, double)},
      {"show_windows", SettingType::Bool, false, 0, 0, BOOL_ALLOWED,
       "false: never open a window, even with a display", TANDRIK_FIELD(showWindows, bool)},
      {"on_arrival", SettingType::Bool, false, 0, 0, BOOL_ALLOWED,
       "true: answer each frame as it arrives, not at the next cycle of the loop", TANDRIK_FIELD(onArrival, bool)},
      {"console_lines", SettingType::Bool, false, 0, 0, BOOL_ALLOWED,
       "false: no console lines for each frame", TANDRIK_FIELD(consoleLines, bool)},
      {"image_transport", SettingType::String, false, 0, 0, TRANSPORT_ALLOWED,
       "the camera's image_transport", TANDRIK_FIELD(imageTransport, std::string)},
      {"max_blobs", SettingType::Int, false, 1, INT_LIMIT, MAX_BLOBS_ALLOWED,
       "the most blobs of each colour class on blobs, the largest", maxBlobsValue, setMaxBlobs},
      {"diagnostic_period", SettingType::Double, false, ABOVE_ZERO, LONGEST_DURATION, PERIOD_ALLOWED,
       "seconds between the finder's statuses on /diagnostics", TANDRIK_FIELD(health.period, double)},
      {"diagnostic_rate_tolerance", SettingType::Double, false, 0, 1, TOLERANCE_ALLOWED,
       "WARN when frames are answered at a rate more than this share below the camera's",
       TANDRIK_FIELD(health.rateTolerance, double)},
      {"diagnostic_stall_timeout", SettingType::Double, false, ABOVE_ZERO, FINITE, SECONDS_ALLOWED,
       "ERROR when no frame has been answered for this many seconds", TANDRIK_FIELD(health.stallSeconds, double)},
      {"floor_frame", SettingType::String, false, 0, 0, FRAME_ALLOWED,
       "the frame the markers are placed in on the floor; empty: no floor output", TANDRIK_FIELD(floor.frame, std::string)},
      {"marker_height", SettingType::Double, false, -FINITE, FINITE, METRES_ALLOWED,
       "height of the markers' centres in the floor frame (metres)", TANDRIK_FIELD(floor.markerHeight, double)},
      {"tf_timeout", SettingType::Double, false, 0, LONGEST_DURATION, TIMEOUT_ALLOWED,
       "seconds to wait for the camera's transform at a frame's stamp", TANDRIK_FIELD(floor.tfTimeout, double)},
      {"pair_frame", SettingType::String, false, 0, 0, FRAME_ALLOWED,
       "the pair's frame on tf, from the floor frame; empty: none", TANDRIK_FIELD(floor.pairFrame, std::string)},
      {"pair_tf", SettingType::Bool, false, 0, 0, BOOL_ALLOWED,
       "false: the pair's pose is not broadcast on tf", TANDRIK_FIELD(floor.pairTf, bool)},
      {"pixel_sigma", SettingType::Double, false, 0, LARGEST_SIGMA, PIXEL_SIGMA_ALLOWED,
       "standard deviation of a marker's centre in the image, each axis (pixels)",
       TANDRIK_FIELD(floor.pixelSigma, double)},
      {"floor_sigma", SettingType::Double, false, 0, LARGEST_SIGMA, FLOOR_SIGMA_ALLOWED,
       "standard deviation that calibration and height errors add to a place on the floor (metres)",
       TANDRIK_FIELD(floor.floorSigma, double)},
      {"track", SettingType::Bool, false, 0, 0, BOOL_ALLOWED,
       "true: follow the pair through time (needs floor_frame and pair_frame)", TANDRIK_FIELD(floor.track, bool)},
      {"track_accel_sigma", SettingType::Double, false, 0, LARGEST_SIGMA, ACCEL_ALLOWED,
       "the tracker's white-noise acceleration, each of x and y (m/s^2)",
       TANDRIK_FIELD(floor.tracker.accelSigma, double)},
      {"track_yaw_accel_sigma", SettingType::Double, false, 0, LARGEST_SIGMA, YAW_ACCEL_ALLOWED,
       "the tracker's white-noise angular acceleration (rad/s^2)", TANDRIK_FIELD(floor.tracker.yawAccelSigma, double)},
      {"track_gate", SettingType::Double, false, ABOVE_ZERO, INF, GATE_ALLOWED,
       "a measurement whose normalised innovation squared is above this is refused",
       TANDRIK_FIELD(floor.tracker.gate, double)},
      {"track_coast", SettingType::Double, false, 0, FINITE, COAST_ALLOWED,
       "seconds without a measurement used after which the track is lost", TANDRIK_FIELD(floor.tracker.coast, double)},
      {"marker_spacing", SettingType::Double, false, 0, FINITE, SPACING_ALLOWED,
       "the markers' distance apart (metres); a pair measured 3 sigma from it is refused; 0: unknown",
       TANDRIK_FIELD(floor.tracker.markerSpacing, double)},
  };
  return table;
}

#undef TANDRIK_FIELD

const Setting* findSetting(const std::string& name)
{
  // A linear search over the table; std::string's comparison goes by the characters, so case
  // counts.
  for (const Setting& setting : settingsTable())
    if (name == setting.name)
      return &setting;
  // An unknown name is not an error here; the caller has to test for null unless the name is known
  // to be in the table.
  return nullptr;
}

std::string settingText(const SettingValue& value)
{
  // The alternatives are tried one by one and double is what remains. A further type in the
  // variant would need its own branch ahead of it, since std::get<double> throws for anything
  // else.
  if (const auto* b = std::get_if<bool>(&value))
    return *b ? "true" : "false";
  if (const auto* i = std::get_if<int>(&value))
    return std::to_string(*i);
  // An empty string as YAML writes it.
  if (const auto* s = std::get_if<std::string>(&value))
    return s->empty() ? "\"\"" : *s;
  // The shortest text that reads back as the value.
  const double d = std::get<double>(value);
  std::string text;
  // Starts at the stream's usual six digits and adds one at a time. Seventeen significant digits
  // are enough to identify any double, so the loop needs to go no further.
  for (int precision = 6; precision <= 17; ++precision)
  {
    std::ostringstream out;
    out.precision(precision);
    out << d;
    text = out.str();
    // 0.1 passes at once as "0.1". For 2147483647.0 six digits give 2.14748e+09, which reads back
    // as another number, and the loop goes on until ten digits give it whole. NaN equals nothing,
    // so it runs through every precision and still ends as "nan".
    if (std::strtod(text.c_str(), nullptr) == d)
      break;
  }
  // Keeps a double recognisable as one: 10.0 prints as "10" and becomes "10.0", which YAML reads
  // as a double again. The n in the set spares "inf" and "nan", the e a number with an exponent.
  if (text.find_first_of(".eEn") == std::string::npos)
    text += ".0";
  return text;
}

std::string limitProblem(const Setting& setting, const SettingValue& value)
{
  // Ints are widened to double, which is exact, so one comparison serves both kinds of number.
  // Strings and bools have no limits and pass.
  double number = 0.0;
  if (const auto* i = std::get_if<int>(&value))
    number = *i;
  else if (const auto* d = std::get_if<double>(&value))
    number = *d;
  else
    return std::string();
  // Written so that NaN fails too.
  if (number >= setting.min && number <= setting.max)
    return std::string();
  // An int is printed as an int, because the stream's six digits would turn 2147483647 into
  // 2.14748e+09 and the refusal would no longer show what was given.
  return parameterProblem(setting.name, std::holds_alternative<int>(value) ? parameterText(std::get<int>(value))
                                                                            : parameterText(number),
                          setting.allowed);
}

}  // namespace tandrik
