// What billprint says of its own use.
#pragma once

#include <string>

// The help text (standard output for --help): usage, arguments, options, exit statuses,
// environment. The manual page is made from it.
const std::string& HelpText();
// The short usage lines (standard error when the command line is wrong).
const std::string& UsageText();
