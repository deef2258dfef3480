#pragma once

#include <stdexcept>
#include <string>

// An error of the report engine or an output device; its message is shown to the user.
class EEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
