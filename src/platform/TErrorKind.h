// What an error is about, and the exit status each kind ends the program with: one table for the
// single run and the mass run alike.
#pragma once

enum class TErrorKind {
    JobData,       // the job file: unreadable, broken, naming no customer, a value that does not fit
    CommandLine,   // the command line or a mass run's configuration file is wrong
    Output,        // the printer, CUPS, a PDF file or folder, the preview, the mail relay
    Installation,  // fonts, assets, modules, the company profile
    NotDeleted,    // the document is out, but its job file could not be deleted
};

// The exit status of a run that an error of this kind ended.
constexpr int ExitStatusOf(TErrorKind kind) {
    switch (kind) {
        case TErrorKind::JobData: return 1;
        case TErrorKind::CommandLine: return 2;
        case TErrorKind::Output: return 3;
        case TErrorKind::Installation: return 4;
        case TErrorKind::NotDeleted: return 5;
    }
    return 1;
}
