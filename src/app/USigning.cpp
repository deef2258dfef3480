#include "USigning.h"

TSigningSettings SigningSettingsOf(const TCompanyProfile& profile) {
    TSigningSettings settings;
    settings.Key = profile.SigningKey;
    settings.PasswordFile = profile.SigningKeyPasswordFile;
    settings.Token = profile.SigningToken;
    settings.TimestampUrl = profile.TimestampUrl;
    settings.Codes = profile.SignCodes;
    return settings;
}
