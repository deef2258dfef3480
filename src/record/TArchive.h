// The archive: one copy of every issued document, at ROOT/YYYY/MM/DD/ID.pdf (the ID's issue
// date). A copy is written once, durably and owner-only, and never replaced or changed; its
// SHA-256 goes into the ledger, and Verify tells later whether the file is still the one written.
#pragma once

#include <string>
#include <string_view>

#include "platform/ERunError.h"

class EArchiveError : public ERunError {
public:
    using ERunError::ERunError;
};

enum class TArchiveState {
    Ok,          // there, with the expected SHA-256
    Missing,     // no file
    Altered,     // a file whose bytes are not the ones archived (or not a regular file)
    Unreadable,  // there, but it cannot be read (permissions, an I/O error)
};
const char* ArchiveStateText(TArchiveState state);  // "完好", "缺失", "已被改动", "无法读取"

struct TArchiveCheck {
    TArchiveState State = TArchiveState::Ok;
    std::string Sha256;  // what the file holds now (when it could be read)
    std::string Detail;  // why it could not be read
};

class TArchive {
public:
    explicit TArchive(std::string root);

    const std::string& Root() const { return RootPath; }
    // "YYYY/MM/DD/ID.pdf", what the ledger keeps; PathFor is the root joined with it. Throws
    // EArchiveError when id is not a document ID.
    static std::string RelativePathFor(std::string_view id);
    std::string PathFor(std::string_view id) const;

    // Writes the copy and returns its SHA-256 (hex, lower case). The root is made when missing;
    // folders are made 0700, the file 0600; the file and every folder made are synced to the disk
    // before it returns. A copy already there with the same bytes is kept and its SHA-256
    // returned (a rerun); one with other bytes is never replaced: EArchiveError.
    std::string Store(std::string_view id, std::string_view bytes);

    // Whether the copy is there and is the one whose SHA-256 the ledger holds.
    TArchiveCheck Verify(std::string_view id, std::string_view expectedSha256) const;

    // Tests try the way taken on file systems without unnamed files with this set to false.
    static void UseUnnamedFiles(bool use);

private:
    std::string RootPath;
};

// SHA-256 of bytes, hex, lower case.
std::string Sha256Hex(std::string_view bytes);
