// The company profile's signing keys as the output side takes them.
#pragma once

#include "../output/sign/TDocumentSigner.h"
#include "../report/UCompanyProfile.h"

TSigningSettings SigningSettingsOf(const TCompanyProfile& profile);
