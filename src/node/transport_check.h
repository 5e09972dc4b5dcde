// Whether an image transport can be loaded, asked at start-up before
// anything is advertised.
#ifndef TANDRIK_TRANSPORT_CHECK_H
#define TANDRIK_TRANSPORT_CHECK_H

#include <string>

namespace tandrik {

// Loads the transport's subscriber plugin as image_transport will, so that
// a transport that is not installed is refused before anything is
// advertised, in image_transport's words (on one line).
void checkTransport(const std::string& transport);

}  // namespace tandrik

#endif  // TANDRIK_TRANSPORT_CHECK_H
