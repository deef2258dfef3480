// The error that ends a job.
#pragma once

#include <stdexcept>

// An error that ends the job; its message (UTF-8) is shown to the user.
class EBillPrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
