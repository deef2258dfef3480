#pragma once

#include <stdexcept>
#include <string>

// An error of the report engine or an output device; its message is shown to the user.
class EEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A figure that does not fit its room even at the narrowest condensing: the document cannot be
// printed without altering it. The job is at fault, not the installation or the output.
class EValueDoesNotFit : public EEngineError {
public:
    using EEngineError::EEngineError;
};
