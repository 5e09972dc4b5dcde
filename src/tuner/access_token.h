// The tuner's access token: what a request must carry when the tuner listens
// on more than loopback. Made from the system's random source, or kept in a
// file readable by its owner alone so that it survives restarts; compared in
// constant time; taken from a first visit's query into a cookie.
#ifndef TANDRIK_ACCESS_TOKEN_H
#define TANDRIK_ACCESS_TOKEN_H

#include <string>

namespace tandrik {

// The cookie that carries the token after the first visit.
constexpr const char* TOKEN_COOKIE = "tandrik_token";

// 32 random bytes from std::random_device (the kernel's getrandom), in hex.
std::string newAccessToken();

// The token kept in `path`; a new one written there (mode 0600, the file
// created, never replaced) when there is none. Throws std::runtime_error
// saying why when the file can be neither read nor written, or holds
// something other than a token.
std::string accessTokenFromFile(const std::string& path);

// `given` equals `token`, in a time that does not depend on where they differ.
bool sameToken(const std::string& given, const std::string& token);

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "".
std::string cookieValue(const std::string& cookieHeader, const std::string& name);

}  // namespace tandrik

#endif  // TANDRIK_ACCESS_TOKEN_H
