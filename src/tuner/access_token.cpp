// The tuner's access token (see access_token.h).
#include "tuner/access_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tandrik {

namespace {

// Written as two hex digits a byte, a new token has 64 characters, well over the shortest length
// accepted from a file.
constexpr size_t TOKEN_BYTES = 32;
constexpr size_t SHORTEST_TOKEN = 32;  // characters a kept token must have at least

bool looksLikeToken(const std::string& text)
{
  if (text.size() < SHORTEST_TOKEN)
    return false;
  // The cast matters: isalnum is undefined for a negative char. The characters let through include
  // no blank and no semicolon, so trimming and cookieValue leave a token whole.
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return false;
  return true;
}

std::string trimmed(const std::string& text)
{
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return "";
  // For " ab\n" the first kept index is 1 and the last is 2, so two characters are taken.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Writes `token` to a new file `path` that only its owner may read.
void writeNewTokenFile(const std::string& path, const std::string& token)
{
  // O_EXCL makes the open fail if anything already stands at the path, and the mode applies from
  // the moment of creation, so the file is at no time open to others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    throw std::runtime_error("cannot create the token file " + path + ": " + std::strerror(errno));
  const std::string line = token + "\n";
  // A short write counts as a failure too. errno is saved at once because close and unlink may
  // change it before the message is built.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int savedErrno = errno;
  ::close(fd);
  if (!written)
  {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write the token file " + path + ": " + std::strerror(savedErrno));
  }
}

}  // namespace

std::string newAccessToken()
{
  std::random_device source;
  static const char* const HEX = "0123456789abcdef";
  std::string token;
  for (size_t i = 0; i < TOKEN_BYTES; i += 4)
  {
    // Each draw supplies four bytes, lowest first, so eight draws make the token: 0x1234abcd adds
    // "cdab3412".
    const unsigned int bits = source();
    for (int byte = 0; byte < 4; ++byte)
    {
      const unsigned int value = (bits >> (8 * byte)) & 0xFFu;
      token += HEX[value >> 4];
      token += HEX[value & 0xFu];
    }
  }
  return token;
}

std::string accessTokenFromFile(const std::string& path)
{
  struct stat status;
  if (::stat(path.c_str(), &status) != 0)
  {
    // Only a file that does not exist leads to a new token. With any other error there may be a
    // token that cannot be reached, so the caller is told instead.
    if (errno != ENOENT)
      throw std::runtime_error("cannot read the token file " + path + ": " + std::strerror(errno));
    const std::string token = newAccessToken();
    writeNewTokenFile(path, token);
    return token;
  }
  std::ifstream file(path);
  if (!file)
    throw std::runtime_error("cannot read the token file " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  const std::string token = trimmed(text.str());
  if (!looksLikeToken(token))
    throw std::runtime_error("the token file " + path + " does not hold a token (at least " +
                             std::to_string(SHORTEST_TOKEN) + " letters, digits, - or _)");
  return token;
}

bool sameToken(const std::string& given, const std::string& token)
{
  // Every character of the token is compared, whatever the first difference.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  // The loop runs over the whole token even when `given` is shorter, with zero for the characters
  // it lacks; the difference in size has already settled the result.
  for (size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  // An empty token matches nothing, not even an empty `given`, so an unset token lets no request
  // through.
  return difference == 0 && !token.empty();
}

std::string cookieValue(const std::string& cookieHeader, const std::string& name)
{
  std::istringstream cookies(cookieHeader);
  std::string cookie;
  while (std::getline(cookies, cookie, ';'))
  {
    cookie = trimmed(cookie);
    // The equals sign must follow the name directly, so a longer name with the same beginning does
    // not match. In "a=1; b=2" the second piece is trimmed to "b=2" and yields "2". The first
    // match wins.
    if (cookie.size() > name.size() && cookie.compare(0, name.size(), name) == 0 && cookie[name.size()] == '=')
      return cookie.substr(name.size() + 1);
  }
  return "";
}

}  // namespace tandrik
