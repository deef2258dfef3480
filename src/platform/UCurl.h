// libcurl for the modules that speak HTTP or SMTP with it (the e-statements' relay, the time stamp
// authority): started once with the allocators that keep what it holds (a relay's login, the
// lines made from it) out of core dumps and wipe it when freed, whichever module starts it
// first; and the parts of a parsed URL.
#pragma once

#include <curl/curl.h>

#include <string>

// Starts libcurl in this process (once); false when it cannot be started.
bool StartCurl();

// One part of a parsed URL, "" when it has none.
std::string CurlUrlPart(CURLU* url, CURLUPart part);
