// The company's contact details printed in the notes: built-in defaults, overridable by a
// key=value UTF-8 file named by $BILLPRINT_PROFILE.
#pragma once

#include <string>

struct TCompanyProfile {
    std::string Hotline;        // customer-service hotline, e.g. 400-xxx-xxxx
    std::string Hotline2;       // second hotline number
    std::string Telephone;      // telephone number with area code, e.g. (021)xxxxxxxx
    std::string Address;        // postal address of the customer-service centre
    std::string Postcode;
    std::string WebSite;        // e.g. www.example.com
    std::string Email;          // service e-mail
    std::string SpecialEmail;   // e-mail for segregated-account products

    // The profile of this run (loaded once). Throws EBillPrintError for a bad profile file.
    static const TCompanyProfile& Current();
    // Parses a profile file's text over the defaults; throws EBillPrintError naming the line.
    static TCompanyProfile Parse(const std::string& text, const std::string& fileName);
    static TCompanyProfile Defaults();
};
