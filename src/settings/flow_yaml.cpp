// YAML's flow form read into XmlRpc values (see flow_yaml.h): a recursive
// descent over lists, dictionaries and scalars.
#include "settings/flow_yaml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace tandrik {

namespace {

class FlowReader
{
public:
  explicit FlowReader(const std::string& text) : text_(text) {}

  XmlRpc::XmlRpcValue document()
  {
    XmlRpc::XmlRpcValue value = node();
    skipSpaces();
    if (!atEnd())
      fail("nothing more");
    return value;
  }

private:
  XmlRpc::XmlRpcValue node()
  {
    skipSpaces();
    if (atEnd())
      fail("a value");
    if (peek() == '[')
      return list();
    if (peek() == '{')
      return dictionary();
    if (peek() == '"' || peek() == '\'')
      return XmlRpc::XmlRpcValue(quoted());
    return typedScalar(plain());
  }

  XmlRpc::XmlRpcValue list()
  {
    XmlRpc::XmlRpcValue value;
    value.setSize(0);  // an empty list is still a list
    ++at_;
    if (closes(']'))
      return value;
    for (int i = 0;; ++i)
    {
      value.setSize(i + 1);
      value[i] = node();
      if (closes(']'))
        return value;
      expect(',', "',' or ']'");
    }
  }

  XmlRpc::XmlRpcValue dictionary()
  {
    XmlRpc::XmlRpcValue value;
    value.begin();  // makes it a dictionary, so that `{}` is an empty one
    ++at_;
    if (closes('}'))
      return value;
    for (;;)
    {
      skipSpaces();
      const std::string key = !atEnd() && (peek() == '"' || peek() == '\'') ? quoted() : plain();
      if (key.empty())
        fail("a key");
      expect(':', "':' after the key");
      value[key] = node();
      if (closes('}'))
        return value;
      expect(',', "',' or '}'");
    }
  }

  // A plain scalar ends where the flow goes on: at ',', ']', '}', or a ':'
  // before a space or the end (so that "a:b" stays one word).
  std::string plain()
  {
    const std::size_t start = at_;
    while (!atEnd() && peek() != ',' && peek() != ']' && peek() != '}' && peek() != '[' && peek() != '{' &&
           !(peek() == ':' && (at_ + 1 == text_.size() || isSpace(text_[at_ + 1]))))
      ++at_;
    std::string word = text_.substr(start, at_ - start);
    while (!word.empty() && isSpace(word.back()))
      word.pop_back();
    return word;
  }

  // '...' doubles a quote inside; "..." escapes one with a backslash.
  std::string quoted()
  {
    const char quote = text_[at_++];
    std::string word;
    for (;;)
    {
      if (atEnd())
        fail(std::string("the closing ") + quote);
      const char c = text_[at_++];
      if (c == quote && quote == '\'' && !atEnd() && peek() == '\'')
        word += text_[at_++];
      else if (c == quote)
        return word;
      else if (c == '\\' && quote == '"' && !atEnd())
        word += text_[at_++];
      else
        word += c;
    }
  }

  static XmlRpc::XmlRpcValue typedScalar(const std::string& word)
  {
    if (word == "true" || word == "True" || word == "TRUE")
      return XmlRpc::XmlRpcValue(true);
    if (word == "false" || word == "False" || word == "FALSE")
      return XmlRpc::XmlRpcValue(false);
    if (word == ".inf" || word == "+.inf" || word == ".Inf")
      return XmlRpc::XmlRpcValue(std::numeric_limits<double>::infinity());
    if (word == "-.inf" || word == "-.Inf")
      return XmlRpc::XmlRpcValue(-std::numeric_limits<double>::infinity());
    if (word == ".nan" || word == ".NaN")
      return XmlRpc::XmlRpcValue(std::numeric_limits<double>::quiet_NaN());
    if (word.empty())
      return XmlRpc::XmlRpcValue(word);
    // std::strtol and std::strtod, each taken only when it reads the whole word.
    char* end = nullptr;
    errno = 0;
    const long whole = std::strtol(word.c_str(), &end, 10);
    if (*end == '\0' && errno == 0 && whole >= std::numeric_limits<int>::min() &&
        whole <= std::numeric_limits<int>::max())
      return XmlRpc::XmlRpcValue(static_cast<int>(whole));
    const double number = std::strtod(word.c_str(), &end);
    // strtod reads "nan" and "inf" too, which YAML leaves as words.
    if (*end == '\0' && std::isfinite(number))
      return XmlRpc::XmlRpcValue(number);
    return XmlRpc::XmlRpcValue(word);
  }

  bool closes(char bracket)
  {
    skipSpaces();
    if (atEnd() || peek() != bracket)
      return false;
    ++at_;
    return true;
  }

  void expect(char c, const std::string& what)
  {
    skipSpaces();
    if (atEnd() || peek() != c)
      fail(what);
    ++at_;
  }

  [[noreturn]] void fail(const std::string& expected) const
  {
    throw std::invalid_argument("expected " + expected + " at character " + std::to_string(at_ + 1));
  }

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpaces()
  {
    while (!atEnd() && isSpace(peek()))
      ++at_;
  }
  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

XmlRpc::XmlRpcValue flowYamlValue(const std::string& text)
{
  return FlowReader(text).document();
}

}  // namespace tandrik
