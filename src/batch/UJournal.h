// The journal of a mass run: a small file in the job folder that says what has reached the
// outside world (a CUPS job about to be created, created or accepted, a message about to go to the
// mail relay or taken by it, a combined PDF about to be renamed into place)
// before the job files are deleted, so a run killed at any moment can be finished by the next
// one without losing or repeating a document. One line per record; a torn last line is ignored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../platform/TFileDescriptor.h"
#include "UJobFolder.h"

struct TJournalRecord {
    // MailSending: a message is about to go to the relay (written before its data is sent);
    // MailAccepted: the relay took it; MailNotSent: the relay answered and did not take it;
    // MailRefused: the relay refused it for good (5xx) in a run that then prints the document
    // instead, and so does the next run, without mailing it again.
    // CupsCreating: a CUPS job is about to be created (written before Create-Job), carrying the
    // mark the job gets (Mark), so that a run killed before it heard the job's id can still find
    // the job and cancel it.
    enum TKind { CupsCreated, CupsAccepted, InFile, FileCommit, MailSending, MailAccepted, MailNotSent, CupsCreating,
                 MailRefused } Kind;
    std::string Job;     // job file name (all but FileCommit)
    int CupsJob = 0;     // CupsCreated, CupsAccepted
    std::string Part;    // FileCommit: the prepared file
    std::string Target;  // FileCommit: where it goes
    // The job file the record is about, as it was listed (all but FileCommit; 0 when not
    // recorded), so that a file that took the name since is not taken for it.
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string MessageId = {};  // the mail records: the message's Message-ID, "<...@...>"
    std::string Mark = {};       // CupsCreating: the job's mark (see IsJournalMark)
    std::string DocumentId = {};  // the job records: the ID of the job's document, when it has one

    bool IsCups() const { return Kind == CupsCreated || Kind == CupsAccepted || Kind == CupsCreating; }
    bool IsMail() const {
        return Kind == MailSending || Kind == MailAccepted || Kind == MailNotSent || Kind == MailRefused;
    }
};

// Whether text can stand as a Message-ID on a journal line: "<" local "@" domain ">", printable
// ASCII without blanks or further angle brackets, at most 250 bytes.
bool IsJournalMessageId(const std::string& text);
// Whether text can stand as a CUPS job's mark on a journal line: 16 to 64 lower-case hex digits.
bool IsJournalMark(const std::string& text);
// A new mark, unique with overwhelming likelihood (random bytes from the kernel).
std::string NewJournalMark();
// The word that starts a record's line ("cups-created", "mail-sending", ...).
const char* JournalKindWord(TJournalRecord::TKind kind);

// The journal files of a folder: ".billprint-journal" (a run of the whole folder) and
// ".billprint-journal-K-of-N" (shard K of N). True for those names, with the shard in shard.
bool IsJournalName(const std::string& name, TShard* shard = nullptr);
// The journal names present in the folder the descriptor holds open, in byte order. Throws
// EBatchError when the folder cannot be read.
std::vector<std::string> ListJournalNames(int folderFd, const std::string& dir);

// The most a journal may hold. A run empties its journal every thousand records or so; a
// combined PDF keeps one short line per document in it until the file is in place. A journal
// larger than this is not one a run wrote, and is refused without being read.
constexpr off_t JournalSizeLimit = 64LL << 20;

class TJournal {
public:
    // Opens (creates) DIR/<name> and locks it: one run per journal at a time. The journal must be
    // the run's own file (see OpenOwnFile). Throws EBatchError when another run holds it, or it
    // cannot be opened or is refused (the message says how to recover).
    TJournal(const std::string& dir, const std::string& name);
    // The same, in the folder the descriptor holds open (dir names it in messages).
    TJournal(int folderFd, const std::string& dir, const std::string& name);
    // Takes over the journal another run left in the folder (which no live run can own): opens
    // it without creating it, with the same checks, and locks it, waiting while another run
    // that takes it over too holds it (until stop is set: nullptr then). nullptr when there is
    // no such journal (any more). Throws EBatchError as the constructor does.
    static std::unique_ptr<TJournal> TakeOver(int folderFd, const std::string& dir, const std::string& name,
                                              const volatile int& stop);
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    // The records left by the last run (complete lines; a torn last line is dropped). Every
    // record must be whole and name plain job names of the folder; otherwise the journal is
    // refused as a whole (EBatchError, see Refused) and none of its records is returned.
    std::vector<TJournalRecord> Read() const;
    // The error that refuses this journal: why, and what the operator does about it.
    EBatchError Refused(const std::string& why) const { return RefusedAt(FilePath, why); }
    static EBatchError RefusedAt(const std::string& path, const std::string& why);
    // The records of a journal's text, with Read's checks (path names it in messages).
    static std::vector<TJournalRecord> Parse(const std::string& text, const std::string& path);
    // The records of an open journal, read a piece at a time: at most JournalSizeLimit bytes and
    // lines of at most a few kilobytes, or the journal is refused. Memory grows with the records
    // kept, never with the file.
    static std::vector<TJournalRecord> ReadFd(int fd, const std::string& path);
    // The records of the journal DIR/<name> read without opening it for writing, locking or
    // creating it (for a look at a folder a run may hold), with the checks a run makes of its own
    // journal: a regular file, not a link, of this process's user, that group and others cannot
    // write, that has no other name and is no larger than JournalSizeLimit, or it is refused
    // (EBatchError). No file: no records, and present is false.
    static std::vector<TJournalRecord> Peek(int folderFd, const std::string& dir, const std::string& name,
                                            bool& present);
    // Appends a record; with sync it is on disk when this returns.
    void Append(const TJournalRecord& record, bool sync);
    void Sync();
    // Empties the journal (its records have been dealt with and what they did is durable).
    void Clear();
    // Removes the journal file (nothing left to finish); the lock is held until destruction.
    // Only the file this journal holds is removed, never one that has taken its name since.
    void Remove();
    // Whether the journal's name in the folder is still the file this journal holds.
    bool StillNamed() const;
    const std::string& Path() const { return FilePath; }
    int Fd() const { return JournalFd.Get(); }
    // Records appended since the journal was last emptied.
    size_t Appended() const { return AppendedCount; }

    // Encoding of a name on a journal line: bytes below "!", "%" and DEL as %XX. Unescape
    // returns false for a "%" not followed by two hex digits.
    static std::string Escape(const std::string& text);
    static bool Unescape(const std::string& text, std::string& out);

private:
    TJournal() = default;
    void Open(const std::string& dir, const std::string& name);
    std::string FilePath;
    TFileDescriptor DirFd;
    TFileDescriptor JournalFd;
    size_t AppendedCount = 0;
};
