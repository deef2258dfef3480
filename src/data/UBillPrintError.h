// The error that ends a job.
#pragma once

#include <string>

#include "../platform/ERunError.h"

// An error that ends the job, of the job's data; its message (UTF-8) is shown to the user.
class EBillPrintError : public ERunError {
public:
    explicit EBillPrintError(const std::string& message) : ERunError(message, TErrorKind::JobData) {}
};
