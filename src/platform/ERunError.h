#pragma once

#include <stdexcept>
#include <string>

// An error that stops the work at hand (a job, a file, the run); its message is shown to the
// user. The engine's errors, the installation's and the output files' are all of this kind.
class ERunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
