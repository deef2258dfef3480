// The company's contact details printed in the notes: built-in defaults, overridable by a
// key=value UTF-8 file: the one $BILLPRINT_PROFILE names, else the system's profile
// (/etc/billprint/company.conf, a conffile of the package) when it is there.
#pragma once

#include <cstddef>
#include <string>

#include "../engine/TPageMarks.h"

// The most bytes a profile file may hold: it is a handful of short lines.
inline constexpr size_t MaxProfileBytes = size_t{1} << 20;

struct TCompanyProfile {
    std::string Company;        // the company's name (the author of every PDF)
    std::string Hotline;        // customer-service hotline, e.g. 400-xxx-xxxx
    std::string Hotline2;       // second hotline number
    std::string Telephone;      // telephone number with area code, e.g. (021)xxxxxxxx
    std::string Address;        // postal address of the customer-service centre
    std::string Postcode;
    std::string WebSite;        // e.g. www.example.com
    std::string Email;          // service e-mail
    std::string SpecialEmail;   // e-mail for segregated-account products
    std::string PrivateUseFont; // absolute path of a font of the company's own characters, or none
    // The record of what was issued: the ledger's URL ("sqlite:PATH" or "postgresql://..."),
    // the owner-only file holding its password, and the archive folder; empty for none. A
    // run's options have the last word over them.
    std::string Ledger;
    std::string LedgerPasswordFile;
    std::string Archive;
    // How documents are printed: "one-sided" (or empty) or "two-sided" (duplex, every document
    // starting on a front side). A run's --sides has the last word.
    std::string Sides;
    // A table that runs over pages opens each page it continues on with the document's title
    // marked "（续）" and its heading row again (continuation_headings=on); off, the default,
    // prints the layouts exactly as designed.
    bool ContinuationHeadings = false;
    // What every page of a document that goes out carries to tell its sheets apart (none by
    // default); a mass run's --page-marks has the last word.
    TPageMarks PageMarks = TPageMarks::None;
    // The company's signature on the documents it vouches for: a PKCS#12 file (signing_key, an
    // absolute path) opened with the password in signing_key_password_file (owner-only), or a
    // key on a PKCS#11 token (signing_token=pkcs11:...) with the token's PIN in that file; none
    // by default. sign_codes: the bill codes that are signed when a key is given (bit n for code
    // n; by default the confirmations and the certificates, 0, 2, 4, 5, 6, 7 and 8). seal_image:
    // a PNG of the seal drawn at the company's name on a signed document, seal_size its width in
    // millimetres. timestamp_url: a time-stamp authority's address (RFC 3161).
    std::string SigningKey;
    std::string SigningKeyPasswordFile;
    std::string SigningToken;
    unsigned SignCodes = DefaultSignCodes;
    std::string SealImage;
    int SealSize = 40;
    std::string TimestampUrl;
    bool Signs() const { return !SigningKey.empty() || !SigningToken.empty(); }
    static constexpr unsigned DefaultSignCodes = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8;

    // The profile of this run (loaded once). Throws EInstallError for a bad or
    // unreadable profile file (a regular file of at most 1 MB).
    static const TCompanyProfile& Current();
    // Reads the profile file again (a reload): the profile Current() gives becomes the new one,
    // in place, so what holds it sees the new values. Throws EInstallError for a bad or unreadable
    // file, and Current() stays what it was.
    static void Reload();
    // Parses a profile file's text over the defaults; throws EInstallError naming the line.
    static TCompanyProfile Parse(const std::string& text, const std::string& fileName);
    static TCompanyProfile Defaults();
    // The file a run reads its profile from: the one $BILLPRINT_PROFILE (variable) names when
    // it is set and not empty, else systemPath when there is anything at that path (a file there
    // that cannot be read is an error, not a silent fall back to the defaults), else "" for the
    // built-in values.
    static std::string FileToRead(const char* variable, const std::string& systemPath);
    // The system's profile (BILLPRINT_SYSTEM_PROFILE when built, /etc/billprint/company.conf).
    static const char* SystemPath();
};
