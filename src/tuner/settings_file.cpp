// Saving a parameters file (see settings_file.h).
#include "tuner/settings_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_table.h"

namespace tandrik {

namespace {

// Every setting's value as the file writes it.
std::map<std::string, std::string> valueTexts(const NodeSettings& s)
{
  std::map<std::string, std::string> texts;
  for (const Setting& setting : settingsTable())
    texts[setting.name] = settingText(setting.get(s));
  return texts;
}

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
  static const std::regex line(R"(^([a-z_]+):( *)([^ #]+)( *)(#.*)?$)");
  std::istringstream in(layout);
  std::ostringstream out;
  std::string text;
  while (std::getline(in, text))
  {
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
    std::smatch m;
    if (std::regex_match(text, m, line) && values.count(m[1]) != 0)
    {
      const std::string& value = values.at(m[1]);
      const std::string comment = m[5];
      std::string replaced = m[1].str() + ":" + m[2].str() + value;
      if (!comment.empty())
      {
        const auto column = static_cast<std::size_t>(m.position(5));
        replaced += std::string(replaced.size() + 1 < column ? column - replaced.size() : 1, ' ') + comment;
      }
      text = replaced;
    }
    out << text << '\n';
  }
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
