// HTTP status codes as people read them. HTTP/2 and HTTP/3 replies carry no reason phrase at all, and an
// HTTP/1 server may send any text there, so error messages never print the received phrase: they print the
// code with the canonical phrase of the IANA status registry ("401 Unauthorized"). Constant data, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The canonical reason phrase ("Unauthorized" for 401); empty for a code the registry does not name.
std::string_view reason_phrase(int status);

// The code and its canonical phrase joined by a blank ("401 Unauthorized"); the code alone when it has no
// phrase ("499").
std::string status_text(int status);

}  // namespace http
