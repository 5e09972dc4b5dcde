// Saving a parameters file (see settings_file.h).
#include "tuner/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_table.h"

namespace tandrik {

namespace {

// Whether YAML (1.1, as rosparam's PyYAML reads it) takes `text` unquoted
// as that same string: a name of letters, digits, '_', '/', '.' and '-'
// that starts as no number does, and is none of the words YAML reads as a
// bool or as null. Any other string is quoted.
bool plainYamlString(const std::string& text)
{
  const auto nameCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
           c == '.' || c == '-';
  };
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') ||
                        text[0] == '_' || text[0] == '/'))
    return false;
  if (!std::all_of(text.begin(), text.end(), nameCharacter))
    return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const WORDS[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  return std::none_of(std::begin(WORDS), std::end(WORDS), [&](const char* word) { return lower == word; });
}

// The escape of the three-byte UTF-8 character at `text[i]` if it is one
// that a quoted YAML scalar cannot hold as it is, else nullptr.
const char* escapedThreeBytes(const std::string& text, std::size_t i)
{
  if (i + 2 >= text.size())
    return nullptr;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9))
    return at(2) == 0xA8 ? "\\u2028" : "\\u2029";
  if (at(0) == 0xEF && at(1) == 0xBF && (at(2) == 0xBE || at(2) == 0xBF))
    return at(2) == 0xBE ? "\\uFFFE" : "\\uFFFF";
  return nullptr;
}

// `text` as a YAML double-quoted scalar. The characters YAML does not take
// as they are in a quoted scalar are escaped: the controls of ASCII and of
// Unicode's C1 block (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8),
// U+2028 and U+2029 (which, like U+0085, YAML reads as line breaks and folds
// into a space), and U+FFFE and U+FFFF. A parameter's string is UTF-8: the
// master takes it over XML-RPC.
std::string quotedYamlString(const std::string& text)
{
  std::string quoted = "\"";
  char hex[12];
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == '"' || byte == '\\')
      quoted += std::string("\\") + text[i];
    else if (byte == '\n')
      quoted += "\\n";
    else if (byte == '\t')
      quoted += "\\t";
    else if (byte < 0x20 || byte == 0x7F)
    {
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      quoted += hex;
    }
    else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F)
    {
      std::snprintf(hex, sizeof(hex), "\\x%02X", next);
      quoted += hex;
      ++i;
    }
    else if (const char* escape = escapedThreeBytes(text, i))
    {
      quoted += escape;
      i += 2;
    }
    else
      quoted += text[i];
  }
  return quoted + "\"";
}

// A value as YAML reads it back, and so as `rosparam load` and roslaunch
// give it to the finder: infinities and NaN in YAML's own words (".inf",
// which "inf" is not: YAML reads that as a string), and a string quoted
// wherever it would read as something else ("on" as true, "1e3" as a
// number, "~" as null) or not at all.
std::string yamlText(const SettingValue& value)
{
  if (const auto* d = std::get_if<double>(&value))
  {
    if (std::isnan(*d))
      return ".nan";
    if (std::isinf(*d))
      return *d > 0 ? ".inf" : "-.inf";
  }
  if (const auto* s = std::get_if<std::string>(&value))
    return plainYamlString(*s) ? *s : quotedYamlString(*s);
  return settingText(value);
}

// Every setting's value as the file writes it.
std::map<std::string, std::string> valueTexts(const NodeSettings& s)
{
  std::map<std::string, std::string> texts;
  for (const Setting& setting : settingsTable())
    texts[setting.name] = yamlText(setting.get(s));
  return texts;
}

// A layout's line "key:   value   # comment": the key of a-z and '_', the
// value without a space or '#', the comment optional. Split by hand rather
// than by std::regex, whose compiler GCC 12 warns about under the sanitizers.
struct KeyLine
{
  std::string key, gap, comment;
  std::size_t commentColumn = 0;
};

bool splitKeyLine(const std::string& text, KeyLine& line)
{
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_'))
    ++i;
  if (i == 0 || i == text.size() || text[i] != ':')
    return false;
  line.key = text.substr(0, i++);
  const std::size_t gapStart = i;
  while (i < text.size() && text[i] == ' ')
    ++i;
  line.gap = text.substr(gapStart, i - gapStart);
  const std::size_t valueStart = i;
  while (i < text.size() && text[i] != ' ' && text[i] != '#')
    ++i;
  if (i == valueStart)
    return false;
  while (i < text.size() && text[i] == ' ')
    ++i;
  if (i < text.size() && text[i] != '#')
    return false;
  line.commentColumn = i;
  line.comment = text.substr(i);
  return true;
}

// The colour classes as ~colours, one flow mapping a class: "colours:" and
// a line "  - {name: NAME, hue: [MIN, MAX], ...}" for each. A name is
// quoted where YAML would read it as something else (a class may be named
// "on" or "null").
std::string coloursYaml(const std::vector<HsvClass>& colours)
{
  std::ostringstream out;
  out << "colours:";
  for (const HsvClass& c : colours)
    out << "\n  - {name: " << yamlText(c.name) << ", hue: [" << c.hueMin << ", " << c.hueMax
        << "], saturation: [" << c.saturationMin << ", " << c.saturationMax << "], value: [" << c.valueMin
        << ", " << c.valueMax << "]}";
  return out.str();
}

// Whether `text` is the layout's place for ~colours: its key, or the key
// shown as a comment.
bool coloursPlace(const std::string& text)
{
  return text.rfind("colours:", 0) == 0 || text.rfind("# colours:", 0) == 0;
}

// Whether `text` continues a block value begun on a line before it.
bool continuesBlock(const std::string& text) { return !text.empty() && (text[0] == ' ' || text[0] == '-'); }

std::string errnoText(const std::string& what, const std::string& path)
{
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string settingsYaml(const NodeSettings& settings, const std::string& layout)
{
  const std::map<std::string, std::string> values = valueTexts(settings);
  // "key: value   # comment": the value replaced, the comment kept in its
  // column where the new value leaves room.
  std::istringstream in(layout);
  std::ostringstream out;
  std::string text;
  bool coloursWritten = settings.colours.empty();
  bool inColoursBlock = false;
  while (std::getline(in, text))
  {
    // The classes in force where the layout keeps ~colours, its own value
    // (a list of lines below it) left out; with the built-in pair in force,
    // a value of the layout's left out too, lest the saved file start a
    // finder with classes that were not in force.
    if (inColoursBlock && continuesBlock(text))
      continue;
    inColoursBlock = false;
    if (coloursPlace(text) && (!coloursWritten || text[0] != '#'))
    {
      if (!coloursWritten)
        out << coloursYaml(settings.colours) << '\n';
      coloursWritten = true;
      inColoursBlock = text[0] != '#';
      continue;
    }
    // The layout speaks of its values as the defaults; these are not.
    const std::string defaults = "each at its default";
    const std::size_t at = text.rfind('#', 0) == 0 ? text.find(defaults) : std::string::npos;
    if (at != std::string::npos)
      text.replace(at, defaults.size(), "as the tuner saved them");
    // The layout shows the homography as a comment: written in its place.
    const std::string homographyComment = "# floor_homography:";
    if (settings.floor.hasHomography && text.rfind(homographyComment, 0) == 0)
    {
      std::ostringstream numbers;
      numbers.precision(17);
      for (int i = 0; i < 9; ++i)
        numbers << (i > 0 ? ", " : "") << settings.floor.homography.val[i];
      text = "floor_homography: [" + numbers.str() + "]";
    }
    KeyLine line;
    if (splitKeyLine(text, line) && values.count(line.key) != 0)
    {
      std::string replaced = line.key + ":" + line.gap + values.at(line.key);
      if (!line.comment.empty())
      {
        const std::size_t column = line.commentColumn;
        replaced += std::string(replaced.size() + 1 < column ? column - replaced.size() : 1, ' ') + line.comment;
      }
      text = replaced;
    }
    out << text << '\n';
  }
  if (!coloursWritten)
    out << "# The colour classes, as the tuner saved them:\n" << coloursYaml(settings.colours) << '\n';
  return out.str();
}

bool writeWhole(const std::string& path, const std::string& text, std::string& why)
{
  std::vector<char> temporary(path.begin(), path.end());
  const std::string suffix = ".XXXXXX";
  temporary.insert(temporary.end(), suffix.begin(), suffix.end());
  temporary.push_back('\0');
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
  {
    why = errnoText("write beside", path);
    return false;
  }
  const std::string temporaryPath = temporary.data();
  std::size_t written = 0;
  while (written < text.size())
  {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    written += static_cast<std::size_t>(n);
  }
  // A file the others may read, as an editor would leave it.
  const bool complete = written == text.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  if (!complete)
    why = errnoText("write", temporaryPath);
  if (::close(fd) != 0 && complete)
  {
    why = errnoText("close", temporaryPath);
    unlink(temporaryPath.c_str());
    return false;
  }
  if (!complete)
  {
    unlink(temporaryPath.c_str());
    return false;
  }
  if (std::rename(temporaryPath.c_str(), path.c_str()) != 0)
  {
    why = errnoText("replace", path);
    unlink(temporaryPath.c_str());
    return false;
  }
  return true;
}
}  // namespace tandrik
