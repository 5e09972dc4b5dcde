// A reader of YAML flow collections (see flow_yaml.h): a recursive descent
// over the text, one character of look-ahead.
#include "settings/flow_yaml.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace tandrik {

namespace {

constexpr int MAX_DEPTH = 32;

class FlowReader
{
public:
  explicit FlowReader(const std::string& text) : text_(text) {}

  bool readAll(XmlRpc::XmlRpcValue& value)
  {
    if (!readValue(value, 0))
      return false;
    skipSpace();
    return at_ == text_.size();
  }

private:
  bool atEnd() const { return at_ >= text_.size(); }
  char next() const { return atEnd() ? '\0' : text_[at_]; }

  void skipSpace()
  {
    while (!atEnd() && std::strchr(" \t\r\n", text_[at_]) != nullptr)
      ++at_;
  }

  bool readValue(XmlRpc::XmlRpcValue& value, int depth)
  {
    skipSpace();
    if (next() == '[' || next() == '{')
      return depth < MAX_DEPTH && (next() == '[' ? readList(value, depth + 1) : readMapping(value, depth + 1));
    std::string scalar;
    bool quoted = false;
    if (!readScalar(scalar, quoted, false))
      return false;
    value = quoted ? XmlRpc::XmlRpcValue(scalar) : typedScalar(scalar);
    return true;
  }

  // "[a, b, ...]", a trailing comma allowed as YAML allows it.
  bool readList(XmlRpc::XmlRpcValue& value, int depth)
  {
    ++at_;
    XmlRpc::XmlRpcValue list;
    list.setSize(0);
    for (;;)
    {
      skipSpace();
      if (next() == ']')
        break;
      XmlRpc::XmlRpcValue entry;
      if (!readValue(entry, depth))
        return false;
      list[list.size()] = entry;
      skipSpace();
      if (next() == ',')
        ++at_;
      else if (next() != ']')
        return false;
    }
    ++at_;
    value = list;
    return true;
  }

  // "{key: value, ...}".
  bool readMapping(XmlRpc::XmlRpcValue& value, int depth)
  {
    ++at_;
    XmlRpc::XmlRpcValue mapping;
    // An empty struct, as XmlRpcValue makes one: by asking it for one.
    static_cast<void>(mapping.begin());
    for (;;)
    {
      skipSpace();
      if (next() == '}')
        break;
      std::string key;
      bool quoted = false;
      if (!readScalar(key, quoted, true) || key.empty())
        return false;
      skipSpace();
      if (next() != ':')
        return false;
      ++at_;
      if (!readValue(mapping[key], depth))
        return false;
      skipSpace();
      if (next() == ',')
        ++at_;
      else if (next() != '}')
        return false;
    }
    ++at_;
    value = mapping;
    return true;
  }

  bool readScalar(std::string& scalar, bool& quoted, bool key)
  {
    skipSpace();
    quoted = next() == '"' || next() == '\'';
    if (quoted)
      return readQuoted(scalar);
    readPlain(scalar, key);
    return !scalar.empty();
  }

  // "..." with backslash escapes of '"' and '\', or '...' with '' for '.
  bool readQuoted(std::string& scalar)
  {
    const char quote = text_[at_++];
    while (!atEnd())
    {
      const char c = text_[at_++];
      if (c == quote && quote == '\'' && next() == '\'')
        scalar += text_[at_++];
      else if (c == quote)
        return true;
      else if (c == '\\' && quote == '"' && !atEnd())
        scalar += text_[at_++];
      else
        scalar += c;
    }
    return false;
  }

  // Up to a flow indicator, or a ": " (a key's end): trailing spaces are
  // not the scalar's.
  void readPlain(std::string& scalar, bool key)
  {
    const std::size_t start = at_;
    while (!atEnd() && std::strchr(",[]{}", text_[at_]) == nullptr)
    {
      if (text_[at_] == ':' && (key || at_ + 1 == text_.size() || std::strchr(" \t,[]{}", text_[at_ + 1])))
        break;
      ++at_;
    }
    scalar = text_.substr(start, at_ - start);
    scalar.erase(scalar.find_last_not_of(" \t\r\n") + 1);
  }

  // YAML 1.1's form of a finite float, as PyYAML (and so rosparam) reads
  // one: [-+]digits.digits, the digits after the point may be none, or
  // .digits without a sign; then an exponent with its sign, [eE][-+]digits.
  // (PyYAML's '_' between digits is left out.)
  static bool floatForm(const std::string& s)
  {
    const bool sign = !s.empty() && (s[0] == '-' || s[0] == '+');
    std::size_t i = sign ? 1 : 0;
    const auto digitsFrom = [&s](std::size_t& at) {
      const std::size_t start = at;
      while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
        ++at;
      return at - start;
    };
    const std::size_t whole = digitsFrom(i);
    if (i == s.size() || s[i] != '.')
      return false;
    ++i;
    const std::size_t fraction = digitsFrom(i);
    if (whole == 0 && (sign || fraction == 0))
      return false;
    if (i == s.size())
      return true;
    if ((s[i] != 'e' && s[i] != 'E') || i + 1 == s.size() || (s[i + 1] != '-' && s[i + 1] != '+'))
      return false;
    i += 2;
    return digitsFrom(i) > 0 && i == s.size();
  }

  // As YAML types a plain scalar: a whole number (a double when an int
  // cannot hold it), a float, true or false, else a string.
  static XmlRpc::XmlRpcValue typedScalar(const std::string& s)
  {
    // std::from_chars takes no '+', which YAML allows before a number.
    const char* const begin = s.data() + ((s.size() > 1 && s[0] == '+' && s[1] != '-') ? 1 : 0);
    const char* const end = s.data() + s.size();
    long long whole = 0;
    const auto asWhole = std::from_chars(begin, end, whole);
    if (asWhole.ec == std::errc() && asWhole.ptr == end)
    {
      if (whole >= INT_MIN && whole <= INT_MAX)
        return XmlRpc::XmlRpcValue(static_cast<int>(whole));
      return XmlRpc::XmlRpcValue(static_cast<double>(whole));
    }
    double number = 0.0;
    if (floatForm(s) && std::from_chars(begin, end, number).ptr == end)
      return XmlRpc::XmlRpcValue(number);
    // YAML 1.1's infinities and not-a-number.
    const std::string unsigned_ = s.substr(s.size() > 1 && (s[0] == '-' || s[0] == '+') ? 1 : 0);
    if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF")
      return XmlRpc::XmlRpcValue(s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
      return XmlRpc::XmlRpcValue(std::nan(""));
    if (s == "true" || s == "True" || s == "TRUE")
      return XmlRpc::XmlRpcValue(true);
    if (s == "false" || s == "False" || s == "FALSE")
      return XmlRpc::XmlRpcValue(false);
    return XmlRpc::XmlRpcValue(s);
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

bool parseFlowYaml(const std::string& text, XmlRpc::XmlRpcValue& value)
{
  XmlRpc::XmlRpcValue read;
  if (!FlowReader(text).readAll(read))
    return false;
  value = read;
  return true;
}

}  // namespace tandrik
