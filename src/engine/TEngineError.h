#pragma once

#include "../platform/ERunError.h"

// An error of the report engine or an output device; its message is shown to the user. It is
// the same type as the floor's ERunError, so that what catches one catches the other.
using EEngineError = ERunError;

// A figure that does not fit its room even at the narrowest condensing: the document cannot be
// printed without altering it. The job is at fault, not the installation or the output.
class EValueDoesNotFit : public EEngineError {
public:
    explicit EValueDoesNotFit(const std::string& message) : EEngineError(message, TErrorKind::JobData) {}
};
