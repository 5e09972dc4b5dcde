// Whether a name stands for this machine's loopback. Only an address that
// parses as one, or "localhost", does: a name that merely begins like one
// ("127.evil.example") is another site's, whatever DNS answers for it today.
#ifndef TANDRIK_LOOPBACK_NAMES_H
#define TANDRIK_LOOPBACK_NAMES_H

#include <string>

namespace tandrik {

// An address to listen on: "localhost", an IPv4 literal in 127.0.0.0/8, or
// the IPv6 literal ::1 (also 127.0.0.0/8 mapped into IPv6), as inet_pton
// reads them strictly (no "127.1", no "0x7f.0.0.1").
bool isLoopbackAddress(const std::string& address);

// A Host header's value, "name" or "name:port", IPv6 in brackets
// ("[::1]:8080"): its name is loopback's, and its port, if any, a number.
bool isLoopbackHost(const std::string& hostHeader);

// An Origin header's value, "http://" and a host as above.
bool isLoopbackOrigin(const std::string& origin);

}  // namespace tandrik

#endif  // TANDRIK_LOOPBACK_NAMES_H
