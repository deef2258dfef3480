#pragma once

#include <stdexcept>
#include <string>

#include "TErrorKind.h"

// An error that stops the work at hand (a job, a file, the run); its message is shown to the
// user, and its kind says what it is about. The engine's errors, the installation's and the
// output files' are all of this type; one thrown while a job is composed is the job's, whatever
// its kind, unless it is the installation's.
class ERunError : public std::runtime_error {
public:
    explicit ERunError(const std::string& message, TErrorKind kind = TErrorKind::Output)
        : std::runtime_error(message), Kind(kind) {}
    TErrorKind Kind;
};

// The kind of an error thrown at a stage of the work: the installation's when it says so, else
// the stage's (what goes wrong while a job is composed is the job's, while it is output the
// output's).
inline TErrorKind KindAt(const std::exception& e, TErrorKind stage) {
    const auto* run = dynamic_cast<const ERunError*>(&e);
    return run && run->Kind == TErrorKind::Installation ? TErrorKind::Installation : stage;
}
