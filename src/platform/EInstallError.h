// The installation is incomplete or broken: a font, an asset, a module or the company profile is
// missing or unreadable. Nothing about the job is wrong; the run can be repeated once it is fixed.
#pragma once

#include "ERunError.h"

class EInstallError : public ERunError {
public:
    explicit EInstallError(const std::string& message) : ERunError(message, TErrorKind::Installation) {}
};
