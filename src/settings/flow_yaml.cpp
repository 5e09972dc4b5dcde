// A reader of YAML flow collections (see flow_yaml.h): a recursive descent
// over the text, one character of look-ahead.
#include "settings/flow_yaml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <regex>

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
    if (!readScalar(scalar, quoted))
      return false;
    if (quoted)
    {
      value = XmlRpc::XmlRpcValue(scalar);
      return true;
    }
    return typedScalar(scalar, value);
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
      if (!readScalar(key, quoted) || key.empty())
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

  bool readScalar(std::string& scalar, bool& quoted)
  {
    skipSpace();
    quoted = next() == '"' || next() == '\'';
    if (quoted)
      return readQuoted(scalar);
    readPlain(scalar);
    return !scalar.empty();
  }

  // "..." with YAML's backslash escapes, or '...' with '' for '.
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
      else if (c == '\\' && quote == '"')
      {
        if (!readEscape(scalar))
          return false;
      }
      else
        scalar += c;
    }
    return false;
  }

  // One escape of a double-quoted scalar after its '\', as YAML 1.1 (and
  // so PyYAML) reads it; false for one YAML has not, which PyYAML refuses.
  bool readEscape(std::string& scalar)
  {
    if (atEnd())
      return false;
    const char c = text_[at_++];
    static const char* const SIMPLE = "0abtnvfre \"/\\\t";
    static const char* const MEANING = "\0\a\b\t\n\v\f\r\x1b \"/\\\t";
    if (const char* found = std::strchr(SIMPLE, c); found != nullptr && c != '\0')
    {
      scalar += MEANING[found - SIMPLE];
      return true;
    }
    static const char* const NAMED = "N_LP";
    static const unsigned long NAMED_CODES[] = {0x85, 0xA0, 0x2028, 0x2029};
    if (const char* found = std::strchr(NAMED, c); found != nullptr && c != '\0')
    {
      appendUtf8(scalar, NAMED_CODES[found - NAMED]);
      return true;
    }
    const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0 || text_.size() - at_ < digits)
      return false;
    unsigned long code = 0;
    const char* first = text_.data() + at_;
    const auto [end, error] = std::from_chars(first, first + digits, code, 16);
    if (error != std::errc() || end != first + digits || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    at_ += digits;
    appendUtf8(scalar, code);
    return true;
  }

  static void appendUtf8(std::string& text, unsigned long code)
  {
    if (code < 0x80)
      text += static_cast<char>(code);
    else if (code < 0x800)
      text += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    else if (code < 0x10000)
      text += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
               static_cast<char>(0x80 | (code & 0x3F))};
    else
      text += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
  }

  // Up to a flow indicator, or a ':' before a space or one (a key's end):
  // trailing spaces are not the scalar's.
  void readPlain(std::string& scalar)
  {
    const std::size_t start = at_;
    while (!atEnd() && std::strchr(",[]{}", text_[at_]) == nullptr)
    {
      // As in YAML, "a:b" is one scalar, key or not.
      if (text_[at_] == ':' && (at_ + 1 == text_.size() || std::strchr(" \t\r\n,[]{}", text_[at_ + 1])))
        break;
      ++at_;
    }
    scalar = text_.substr(start, at_ - start);
    scalar.erase(scalar.find_last_not_of(" \t\r\n") + 1);
  }

  // As YAML 1.1 (PyYAML's safe_load, and so rosparam) types a plain scalar.
  static bool typedScalar(const std::string& s, XmlRpc::XmlRpcValue& value);

  const std::string& text_;
  std::size_t at_ = 0;
};

// PyYAML's implicit resolvers for YAML 1.1's plain scalars, one for one.
const std::regex BOOL_FORM("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
const std::regex INT_FORM("[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
                          "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
const std::regex FLOAT_FORM("[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
                            "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
const std::regex NULL_FORM("~|null|Null|NULL");

// `s` without its '_' (YAML's digit separators) and its sign, which goes
// into `negative`.
std::string unsignedDigits(const std::string& s, bool& negative)
{
  std::string digits;
  for (const char c : s)
    if (c != '_')
      digits += c;
  negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    digits.erase(0, 1);
  return digits;
}

// Digits of `base` (the form is checked) as a double, which holds any int
// exactly, and beyond an int what XML-RPC can carry.
double digitsValue(const std::string& digits, int base)
{
  double number = 0.0;
  for (const char c : digits)
  {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    number = number * base + digit;
  }
  return number;
}

// YAML 1.1's "1:20" (base 60, 80): each part a number of its own.
template <typename Part>
double sexagesimal(const std::string& digits, Part part)
{
  double number = 0.0;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t colon = digits.find(':', start);
    number = number * 60 + part(digits.substr(start, colon - start));
    if (colon == std::string::npos)
      return number;
    start = colon + 1;
  }
}

// As PyYAML's construct_yaml_int: 0b binary, 0x hexadecimal, a leading 0
// octal, a colon sexagesimal, else decimal.
double wholeValue(const std::string& s)
{
  bool negative = false;
  const std::string digits = unsignedDigits(s, negative);
  double number = 0.0;
  if (digits.rfind("0b", 0) == 0)
    number = digitsValue(digits.substr(2), 2);
  else if (digits.rfind("0x", 0) == 0)
    number = digitsValue(digits.substr(2), 16);
  else if (digits.find(':') != std::string::npos)
    number = sexagesimal(digits, [](const std::string& part) { return digitsValue(part, 10); });
  else if (digits.size() > 1 && digits[0] == '0')
    number = digitsValue(digits.substr(1), 8);
  else
    number = digitsValue(digits, 10);
  return negative ? -number : number;
}

double decimalValue(const std::string& digits)
{
  double number = 0.0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

// As PyYAML's construct_yaml_float.
double floatValue(const std::string& s)
{
  bool negative = false;
  std::string digits = unsignedDigits(s, negative);
  std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) { return std::tolower(c); });
  double number = 0.0;
  if (digits == ".inf")
    number = HUGE_VAL;
  else if (digits == ".nan")
    number = std::nan("");
  else if (digits.find(':') != std::string::npos)
    number = sexagesimal(digits, decimalValue);
  else
    number = decimalValue(digits);
  return negative ? -number : number;
}

}  // namespace

bool FlowReader::typedScalar(const std::string& s, XmlRpc::XmlRpcValue& value)
{
  // No number, bool or null is this long; and std::regex_match recurses
  // once a character, so that a long enough run of digits would end the
  // program on its stack rather than be read.
  constexpr std::size_t LONGEST_TYPED = 64;
  if (s.size() > LONGEST_TYPED)
  {
    value = XmlRpc::XmlRpcValue(s);
    return true;
  }
  // XML-RPC has no null, and rosparam cannot set one: the text is refused.
  if (std::regex_match(s, NULL_FORM))
    return false;
  if (std::regex_match(s, BOOL_FORM))
    value = XmlRpc::XmlRpcValue(s[0] == 'y' || s[0] == 'Y' || s[0] == 't' || s[0] == 'T' || s == "on" ||
                                s == "On" || s == "ON");
  else if (std::regex_match(s, INT_FORM))
  {
    // A whole number beyond an int, which XML-RPC cannot carry, as a double.
    const double whole = wholeValue(s);
    value = whole >= INT_MIN && whole <= INT_MAX ? XmlRpc::XmlRpcValue(static_cast<int>(whole))
                                                 : XmlRpc::XmlRpcValue(whole);
  }
  else if (std::regex_match(s, FLOAT_FORM))
    value = XmlRpc::XmlRpcValue(floatValue(s));
  else
    value = XmlRpc::XmlRpcValue(s);
  return true;
}

bool parseFlowYaml(const std::string& text, XmlRpc::XmlRpcValue& value)
{
  XmlRpc::XmlRpcValue read;
  if (!FlowReader(text).readAll(read))
    return false;
  value = read;
  return true;
}

}  // namespace tandrik
