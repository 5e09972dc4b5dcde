// The reference's outcomes: computed here, or taken from the recording a
// release build made or from the memo kept across runs, and written to both.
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

// FNV-1a, a byte at a time: the images' keys and the memo's line checks.
struct Fnv1a
{
  std::uint64_t value = 14695981039346656037ull;
  void add(std::uint64_t byte)
  {
    value ^= byte;
    value *= 1099511628211ull;
  }
};

// Each line of the memo ends in " #" and the FNV-1a hash of what comes
// before, so that a line cut short (a test process killed while writing it,
// a full disk), or joined to the next, is never taken.
std::uint64_t textHash(const std::string& text)
{
  Fnv1a hash;
  for (const unsigned char c : text)
    hash.add(c);
  return hash.value;
}

std::string memoLine(const std::string& k, const std::string& rest)
{
  std::ostringstream line;
  line << k << rest << " #" << std::hex << textHash(k + rest) << '\n';
  return line.str();
}

std::string key(char kind, const cv::Mat& input)
{
  std::ostringstream text;
  text << kind << std::hex << imageHash(input);
  return text.str();
}

// Known outcomes by key, as the rest of their line (later lines win): the
// recording's, and the memo's.
struct Recording
{
  bool read = false;
  std::unordered_map<std::string, std::string> lines;
  std::unordered_map<std::string, std::string> memo;
  int notRecorded = 0;
  int computedHere = 0;
};

void readMemo(Recording& into)
{
  std::ifstream in(outcomeFile("TANDRIK_REFERENCE_MEMO", CONFIGURED_MEMO));
  std::string line;
  while (std::getline(in, line))
  {
    const size_t mark = line.rfind(" #");
    const size_t space = line.find(' ');
    if (mark == std::string::npos || space == std::string::npos || space >= mark)
      continue;
    const std::string text = line.substr(0, mark);
    std::istringstream hash(line.substr(mark + 2));
    std::uint64_t written = 0;
    if (hash >> std::hex >> written && written == textHash(text))
      into.memo[text.substr(0, space)] = text.substr(space);
  }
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

// The known outcome of `k`, if any, as the rest of its line.
const std::string* known(const std::string& k)
{
  Recording& r = recording();
  const auto line = r.lines.find(k);
  if (line != r.lines.end())
    return &line->second;
  if (r.read)
    ++r.notRecorded;
  const auto kept = r.memo.find(k);
  return kept == r.memo.end() ? nullptr : &kept->second;
}

void record(const std::string& k, const std::string& rest)
{
  ++recording().computedHere;
  writeRecord(k, rest);
  appendLine(outcomeFile("TANDRIK_REFERENCE_MEMO", CONFIGURED_MEMO), memoLine(k, rest));
}

}  // namespace

std::uint64_t imageHash(const cv::Mat& image)
{
  Fnv1a hash;
  for (const int v : {image.rows, image.cols, image.type()})
    for (int shift = 0; shift < 32; shift += 8)
      hash.add((static_cast<std::uint32_t>(v) >> shift) & 0xffu);
  const size_t rowBytes = image.cols * image.elemSize();
  for (int y = 0; y < image.rows; ++y)
  {
    const uchar* row = image.ptr(y);
    for (size_t i = 0; i < rowBytes; ++i)
      hash.add(row[i]);
  }
  return hash.value;
}

SelectionOutcome selectionOutcome(const cv::Mat& plane)
{
  const std::string k = key('S', plane);
  SelectionOutcome outcome;
  if (const std::string* line = known(k))
  {
    std::istringstream rest(*line);
    if (rest >> outcome.found >> outcome.centre.x >> outcome.centre.y >> std::hex >> outcome.planeHash)
    {
      writeRecord(k, *line);
      return outcome;
    }
    outcome = SelectionOutcome();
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
  if (const std::string* line = known(k))
  {
    std::istringstream rest(*line);
    if (rest >> o.redFound >> o.red.x >> o.red.y >> o.greenFound >> o.green.x >> o.green.y)
    {
      writeRecord(k, *line);
      return o;
    }
    o = MarkerOutcome();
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

int outcomesNotRecorded()
{
  return recording().notRecorded;
}

int outcomesComputedHere()
{
  return recording().computedHere;
}

}  // namespace reference
}  // namespace tandrik
