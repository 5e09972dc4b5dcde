#include "reference_outcomes.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "reference_detection.h"

namespace tandrik {

namespace reference {

namespace {

// The file named by the environment variable, else the one this build was
// configured with, else none.
const char* outcomeFile(const char* variable, const char* configured)
{
  const char* path = std::getenv(variable);
  if (path != nullptr)
    return path;
  return configured;
}

#ifdef TANDRIK_RECORD_REFERENCE
const char* const CONFIGURED_RECORD = TANDRIK_RECORD_REFERENCE;
#else
const char* const CONFIGURED_RECORD = "";
#endif
#ifdef TANDRIK_RECORDED_REFERENCE
const char* const CONFIGURED_RECORDING = TANDRIK_RECORDED_REFERENCE;
#else
const char* const CONFIGURED_RECORDING = "";
#endif
#ifdef TANDRIK_REFERENCE_MEMO
const char* const CONFIGURED_MEMO = TANDRIK_REFERENCE_MEMO;
#else
const char* const CONFIGURED_MEMO = "";
#endif

// Each line of the memo ends in this, so that a line cut short by a test
// process that was killed while writing it is never taken.
const std::string MEMO_LINE_END = " ;";

std::string key(char kind, const cv::Mat& input)
{
  std::ostringstream text;
  text << kind << std::hex << imageHash(input);
  return text.str();
}

// Known outcomes by key, as the rest of their line: the memo's, then the
// recording's (later lines win).
struct Recording
{
  bool read = false;
  std::unordered_map<std::string, std::string> lines;
  int computedHere = 0;
};

void readMemo(Recording& into)
{
  std::ifstream in(outcomeFile("TANDRIK_REFERENCE_MEMO", CONFIGURED_MEMO));
  std::string k, rest;
  while (in >> k && std::getline(in, rest))
    if (rest.size() >= MEMO_LINE_END.size() &&
        rest.compare(rest.size() - MEMO_LINE_END.size(), MEMO_LINE_END.size(), MEMO_LINE_END) == 0)
      into.lines[k] = rest.substr(0, rest.size() - MEMO_LINE_END.size());
}

Recording& recording()
{
  static Recording r = [] {
    Recording loaded;
    readMemo(loaded);
    const char* path = outcomeFile("TANDRIK_RECORDED_REFERENCE", CONFIGURED_RECORDING);
    if (*path == '\0')
      return loaded;
    std::ifstream in(path);
    loaded.read = static_cast<bool>(in);
    std::string k, rest;
    while (in >> k && std::getline(in, rest))
      loaded.lines[k] = rest;
    return loaded;
  }();
  return r;
}

// One write of a whole line in append mode: test processes may share a file.
void appendLine(const char* path, const std::string& line)
{
  if (*path != '\0')
    std::ofstream(path, std::ios::app) << line << std::flush;
}

// The build's own recording holds every outcome its tests met, known or
// computed, for the builds that compare with it.
void writeRecord(const std::string& k, const std::string& rest)
{
  appendLine(outcomeFile("TANDRIK_RECORD_REFERENCE", CONFIGURED_RECORD), k + rest + "\n");
}

bool recorded(const std::string& k, std::istringstream& rest)
{
  Recording& r = recording();
  const auto line = r.lines.find(k);
  if (line == r.lines.end())
  {
    if (r.read)
      ++r.computedHere;
    return false;
  }
  writeRecord(k, line->second);
  rest.str(line->second);
  return true;
}

void record(const std::string& k, const std::string& rest)
{
  writeRecord(k, rest);
  appendLine(outcomeFile("TANDRIK_REFERENCE_MEMO", CONFIGURED_MEMO), k + rest + MEMO_LINE_END + "\n");
}

}  // namespace

std::uint64_t imageHash(const cv::Mat& image)
{
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](std::uint64_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (const int v : {image.rows, image.cols, image.type()})
    for (int shift = 0; shift < 32; shift += 8)
      mix((static_cast<std::uint32_t>(v) >> shift) & 0xffu);
  const size_t rowBytes = image.cols * image.elemSize();
  for (int y = 0; y < image.rows; ++y)
  {
    const uchar* row = image.ptr(y);
    for (size_t i = 0; i < rowBytes; ++i)
      mix(row[i]);
  }
  return h;
}

SelectionOutcome selectionOutcome(const cv::Mat& plane)
{
  const std::string k = key('S', plane);
  SelectionOutcome outcome;
  std::istringstream rest;
  if (recorded(k, rest))
  {
    rest >> outcome.found >> outcome.centre.x >> outcome.centre.y >> std::hex >> outcome.planeHash;
    return outcome;
  }
  outcome.plane = plane.clone();
  selectBlob(outcome.plane, outcome.centre, outcome.found);
  outcome.planeHash = imageHash(outcome.plane);
  std::ostringstream line;
  line << ' ' << outcome.found << ' ' << outcome.centre.x << ' ' << outcome.centre.y << ' '
       << std::hex << outcome.planeHash;
  record(k, line.str());
  return outcome;
}

MarkerOutcome markerOutcome(const cv::Mat& hsv)
{
  const std::string k = key('M', hsv);
  MarkerOutcome o;
  std::istringstream rest;
  if (recorded(k, rest))
  {
    rest >> o.redFound >> o.red.x >> o.red.y >> o.greenFound >> o.green.x >> o.green.y;
    return o;
  }
  cv::Mat copy = hsv.clone();
  filterColor(o.red, o.green, o.redFound, o.greenFound, copy);
  std::ostringstream line;
  line << ' ' << o.redFound << ' ' << o.red.x << ' ' << o.red.y << ' ' << o.greenFound << ' '
       << o.green.x << ' ' << o.green.y;
  record(k, line.str());
  return o;
}

bool outcomesRecorded()
{
  return recording().read;
}

int outcomesComputedHere()
{
  return recording().computedHere;
}

}  // namespace reference
}  // namespace tandrik
