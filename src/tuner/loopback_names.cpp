// Loopback names and addresses (see loopback_names.h).
#include "tuner/loopback_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace tandrik {

namespace {

bool isLocalhost(const std::string& name)
{
  // Host names compare without regard to case.
  static const std::string LOCALHOST = "localhost";
  // The sizes are compared first, so std::equal cannot read past the end of LOCALHOST.
  return name.size() == LOCALHOST.size() &&
         std::equal(name.begin(), name.end(), LOCALHOST.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// inet_pton reads a C string: a name with a NUL inside is no literal.
bool hasNul(const std::string& text)
{
  return text.find('\0') != std::string::npos;
}

bool isLoopbackIpv4(const std::string& literal)
{
  in_addr address{};
  return !hasNul(literal) && inet_pton(AF_INET, literal.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

bool isLoopbackIpv6(const std::string& literal)
{
  in6_addr address{};
  if (hasNul(literal) || inet_pton(AF_INET6, literal.c_str(), &address) != 1)
    return false;
  return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
}

// ":8080" after a name, or nothing.
bool isPortOrNothing(const std::string& rest)
{
  if (rest.empty())
    return true;
  // A colon and one to five digits; a colon alone is refused.
  return rest.front() == ':' && rest.size() >= 2 && rest.size() <= 6 &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool isLoopbackAddress(const std::string& address)
{
  return isLocalhost(address) || isLoopbackIpv4(address) || isLoopbackIpv6(address);
}

bool isLoopbackHost(const std::string& hostHeader)
{
  // Brackets are handled before the search for a colon, as an IPv6 literal has colons of its own.
  // In "[::1]:8080" the bracket closes at 4, which leaves "::1" and ":8080".
  if (!hostHeader.empty() && hostHeader.front() == '[')
  {
    const std::size_t close = hostHeader.find(']');
    return close != std::string::npos && isLoopbackIpv6(hostHeader.substr(1, close - 1)) &&
           isPortOrNothing(hostHeader.substr(close + 1));
  }
  // Without a colon, substr up to npos takes the whole header as the name.
  const std::size_t colon = hostHeader.find(':');
  const std::string name = hostHeader.substr(0, colon);
  return (isLocalhost(name) || isLoopbackIpv4(name)) &&
         isPortOrNothing(colon == std::string::npos ? "" : hostHeader.substr(colon));
}

bool isLoopbackOrigin(const std::string& origin)
{
  static const std::string SCHEME = "http://";
  // The host is cut out only after the scheme has matched, so the position lies within the string.
  return origin.compare(0, SCHEME.size(), SCHEME) == 0 && isLoopbackHost(origin.substr(SCHEME.size()));
}

}  // namespace tandrik
