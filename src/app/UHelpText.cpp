/*
 * Supplies the usage lines and the full help as two strings that are built when first asked for
 * and then shared. HelpText puts UsageText in front of its own text, so the list of call forms is
 * written once and a change there shows in both. TCommandLine::Parse also appends UsageText to its
 * error for an empty command line. The wording is kept by hand and is not produced from the option
 * table in UCommandLine.cpp, so option names, value ranges and defaults have to be changed in both
 * places.
 */
#include "UHelpText.h"

// Returns the same object on each call, so callers may keep the reference instead of copying the
// text. It has to work without a parsed command line, since Parse calls it before it has read one
// argument. It carries no hint to --help and no error wording; callers add their own text around
// it.
const std::string& UsageText() {
    // A static inside the function is built on the first call, which the language makes safe
    // between threads and independent of the initialization order of other files. The pieces below
    // are adjacent literals that the compiler joins into one, so each must end in its own \n:
    // without it two lines would run together, with no compile error. A call form too long for one
    // line goes on in a second literal, indented to stand under the first argument.
    static const std::string text =
        "Usage: billprint JOBFILE DELIMPARAM QUOTEPARAM [OPTION]...\n"
        "  or:  billprint --batch DIR DELIMPARAM QUOTEPARAM [BATCH OPTION]...\n"
        "  or:  billprint --batch DIR DELIMPARAM QUOTEPARAM --mail=BOOK --smtp=URL\n"
        "                 --mail-from=ADDRESS [MAIL OPTION]... [BATCH OPTION]...\n"
        "  or:  billprint --batch --config=FILE [BATCH OPTION]...\n"
        "  or:  billprint --status DIR [--json]\n"
        "  or:  billprint --requeue DIR [JOB]... [--ledger=URL]\n"
        "  or:  billprint --find [--account=ACC] [--id=ID] [--from=DATE] [--to=DATE]\n"
        "                 [--code=C] [--json] [--ledger=URL]\n"
        "  or:  billprint --verify-archive [--from=DATE] [--to=DATE] [--ledger=URL]\n"
        "                 [--archive=DIR]\n"
        "  or:  billprint --reprint=ID (--pdf=FILE | --printer=QUEUE) [--reason=TEXT]\n"
        "                 [--ledger=URL] [--archive=DIR]\n"
        "  or:  billprint -h | --help | --version\n";
    // The text ends in a line break. HelpText relies on that, because its own text begins at once
    // with a sentence that has to start on a new line.
    return text;
}

// Holds its own complete copy of the usage lines, so a caller that prints the help must not print
// UsageText before it. The reference stays valid like that of UsageText, and the joining is done
// once, however often the help is asked for.
const std::string& HelpText() {
    // The raw string goes out as typed: line breaks, leading blanks and columns in this source are
    // those the user sees, and a backslash sequence such as \n would appear as two characters. The
    // literal ends at the first closing parenthesis directly followed by a double quote, so that
    // pair must not occur in the wording. The limits quoted in it repeat checks in
    // UCommandLine.cpp: 1 to 99 for --copies is MinCopies and MaxCopies, 1 to 3600 for
    // --smtp-timeout is tested in ReadOptions, and so are the two names of --sides.
    static const std::string text = UsageText() + R"(Print one customer document of the fund company from a job file (GBK text) on a
CUPS printer, in a preview window or into a PDF file, then delete the job file.

Arguments:
  JOBFILE     path of the job file; blanks and control characters around it are
              ignored. It must be a regular file of at most 256 MB; its text ends
              at its first NUL byte, and each line is read up to 4,096 bytes.
  DELIMPARAM  its 16th character is the field delimiter; "," when it has none
  QUOTEPARAM  its 15th character is the quote character, "@" standing for the
              double quote; the double quote when it has none
  A missing DELIMPARAM or QUOTEPARAM reads as empty. Options follow the three
  arguments; "--" before JOBFILE lets a job path begin with "-".

Job line 0 (the first line) is the bill type code "0" to "8"; another code
prints nothing, deletes the job file and exits 0 with a warning. Job line 1 "1"
opens the preview window; anything else prints on the default CUPS destination.

Options:
      --pdf=FILE         write the document to FILE instead of printing or
                         previewing. FILE is replaced as a whole once it is
                         complete (written beside it, flushed, renamed over it);
                         a symbolic link is replaced, not followed; a directory,
                         FIFO or device is refused. The new file has mode 0600.
                         "-" writes the PDF to standard output.
      --printer=QUEUE[/INSTANCE]
                         print on this CUPS queue (and saved instance) instead
                         of the default destination
      --copies=N         print N copies (1 to 99); preset in the preview's
                         print dialog. Not with --pdf.
      --sides=one-sided|two-sided
                         print on one side of each sheet or on both (duplex,
                         turned on the long edge); the company profile's key
                         sides when not given, else one-sided. A mass run's
                         combined --pdf then starts every document on a front
                         side (a blank back after an odd page count)
      --no-gui           never open a window: errors go to standard error only,
                         and a job that asks for the preview fails (status 3)
      --json             at the end of the run, print one JSON object on
                         standard output: status, outcome, job file, code,
                         document, pages, document_id, destination (PDF path;
                         CUPS queue, instance and job id; or preview), copies,
                         job_deleted, warnings, error. A mass run prints its
                         summary line (see --results) instead
      --check            read the job and report what is wrong with it, one
                         warning a line on standard output, with line numbers
                         counted from 1 as an editor shows them: text that is
                         not GBK, records not quoted as QUOTEPARAM says, no
                         master record, a code not in the table, lines cut at
                         4,096 bytes, values cut at 300 bytes, detail records of
                         more than 40 fields, values that do not fit their boxes.
                         Prints, writes and deletes nothing; exit 0 when clean,
                         1 when it found anything. With --batch: a dry run of
                         the folder (see below)
      --dump             print the parsed job as JSON on standard output;
                         prints, writes and deletes nothing
  -h, --help             show this help and exit
      --version          show the version and exit

Mass runs and the hot folder:
  --batch DIR runs every job file of the folder DIR (its regular files, hidden
  ones skipped, in byte order of their names) in one process, each read and
  composed as a single job (job line 1, the preview, is not looked at), and
  deletes each job file once its document is out. A failed job moves to
  DIR/failed/ with <name>.err holding the message. A journal in DIR lets a run
  that was killed be started again without losing or repeating a document.
  SIGINT and SIGTERM finish the documents in hand, then stop. SIGHUP reloads a
  --watch run between jobs: the --config file and the company profile read
  again (one with a mistake is refused and the old kept), the results and
  metrics files opened anew; a run without --watch takes it as SIGTERM. A
  progress line is shown on a terminal. The output is one of: --printer=QUEUE (or no output
  option): one CUPS job per document, reaching the queue in job order;
  --pdf-dir=OUT: one PDF per job, OUT/<job file name>.pdf; both together: each
  document printed and its PDF kept in OUT, the PDF written before the document
  goes to CUPS, each exactly once; --pdf=FILE: one PDF of every document in job
  order, each on a new page; --mail=BOOK: each document encrypted and mailed to
  its customer (see E-statements below). A CUPS server that is not running or
  not reachable ends a run with status 3, its jobs kept.
  With --watch the run goes on as a hot folder: after the jobs there at start
  (oldest first) it takes each new job file as soon as it is complete, that is
  closed by its writer or renamed into DIR, in order of arrival; a file still
  open for writing is never read. A host hands a job over safely by writing it
  under a hidden name (".name.tmp") and renaming it; a job name must not be used
  again while a job of that name is still in DIR. A watching run whose CUPS
  server does not answer keeps its jobs, says once that it waits, tries again
  after a pause that grows to a minute, and goes on by itself when the server is
  back. Under systemd (Type=notify) it reports READY=1 once it watches, after
  each job a STATUS= line (jobs done, failed and waiting; the last job), and
  STOPPING=1.

Batch options:
      --batch            run the job folder DIR (with DELIMPARAM and QUOTEPARAM
                         as for one job) instead of one job file
      --pdf-dir=OUT      one PDF per job: OUT/<job file name>.pdf; with
                         --printer, each printed document's PDF is kept there
      --workers=N        processes composing the documents (default: one per
                         processor)
      --results=FILE     append one JSON line per job: job, status, document,
                         pages, sheets, document_id, output, cups_job, warnings
                         (in full), error, pdf when the PDF of a printed
                         document was kept, and message_id and mail_to for a
                         mailed document (made with mode 0600; a link, a FIFO
                         or a file others may read is refused); at the end
                         of the run one summary line ("summary": true): run,
                         documents, pages, sheets, by_channel, failed,
                         set_aside (in DIR/failed/), not_run, skipped, jobs,
                         first_id and last_id
      --metrics=FILE     after each job, write FILE whole (mode 0644, a link
                         there replaced, never followed) in the text format of
                         Prometheus, for node_exporter's textfile collector:
                         billprint_jobs_done_total and billprint_jobs_failed_total
                         by bill type code, billprint_pages_total,
                         billprint_jobs_waiting,
                         billprint_jobs_failed_dir (jobs in DIR/failed/),
                         billprint_mail_fate_unknown,
                         billprint_waiting_for_cups,
                         billprint_waiting_for_relay,
                         billprint_last_success_timestamp_seconds,
                         billprint_start_time_seconds; the counters go on
                         from the last run's (kept in $STATE_DIRECTORY or
                         beside FILE, owner-only), every code's series from 0
      --page-marks=none|text|code
                         what every page of every document carries, for an
                         inserter and whoever finds a lost sheet: none (as
                         composed); text: "第 i 页 共 n 页" and the document
                         ID at the foot of the sheet; code: that line and a
                         Data Matrix of the ID and the page numbers at the
                         bottom right. Without it, the company profile's
                         page_marks (none by default)
      --shard=K/N        take only share K of N (0 <= K < N) of the jobs, chosen
                         by the job file's name, to split a run over machines.
                         Every run, whole or shard, first finishes what the
                         journals of killed runs of DIR left unfinished
      --watch            keep running and take new job files as they arrive;
                         one line per job on standard error (job, status,
                         document, pages, output, CUPS job id, the number of
                         warnings; never a value of the job). Not with
                         --pdf=FILE.
      --config=FILE      in place of DIR DELIMPARAM QUOTEPARAM: key=value lines
                         naming the folder, delimiter, quote, printer, pdf-dir,
                         workers, results, shard, metrics, page-marks and the
                         mail options
                         below without their dashes (mail, smtp, mail-from,
                         smtp-credentials, smtp-ca-file, owner-password-file,
                         mail-template, mail-rate, smtp-timeout); a value is
                         everything after the first "=", as written. Options
                         after it add to it and have the last word.
      --status           with DIR: what the job folder holds, changing nothing
                         in it and taking no lock: jobs waiting, failed jobs
                         (the newest one's name and reason), whether a run
                         holds the folder, and the journals' unfinished records
                         (only journals a run would read: its user's own files,
                         at most 64 MiB), what a run waits for (the CUPS server
                         or the mail relay, and since when), and the failed
                         jobs whose mail may or may not have gone, each with
                         the Message-ID to look for in the relay's log; with
                         --json as one JSON object. Exit 0, or 3 when
                         something could not be read or a journal is refused.
      --requeue          with DIR [JOB]...: move the failed jobs named (by
                         their own names or their names in DIR/failed; none:
                         all) back into DIR under their own names, their .err
                         removed, for the next run. A name taken in DIR is
                         refused and that job stays in failed/. Takes the
                         folder's lock as a run does (refused while a run holds
                         DIR) and records the requeue in the ledger when there
                         is one (--ledger or the profile's ledger). One line
                         per job moved on standard output. Exit 0, 1 when some
                         job stayed or was not found, 2 the command line, 3 the
                         folder held or unreadable, or the ledger failed.

Dry run (--batch ... --check): each job of DIR is read and composed as --check
  does for one job and looked at with what the output would refuse (a PDF name
  too long for --pdf-dir; with --mail, a customer the address book cannot serve:
  the message is made and dropped); a mail run also connects to the relay and
  logs in (EHLO, STARTTLS, AUTH, NOOP) without sending. One line per job on
  standard output (--json: one object); nothing is printed, written, sent, moved
  or recorded, and no lock or journal is made. CUPS is not asked. Exit 0, 1 when
  some job would fail or has findings, 3 when the relay cannot be used, 4 the
  installation. Not with --watch.

E-statements (mass runs and the hot folder):
      --mail=BOOK        mail each document instead of printing it, to the row
                         of the address book BOOK whose fund_account is the
                         fund account the document prints. BOOK is CSV in
                         UTF-8 with a header row naming fund_account, email and
                         password (in any order, more columns allowed); it must
                         be a regular file only its owner can read (mode 0600
                         or 0400), or the run is refused. Each PDF is encrypted
                         (AES-256, revision 6) with its row's password; it may
                         be printed, not changed. A job whose account has no
                         usable row moves to DIR/failed/ with the reason. An
                         optional channel column says email or paper (another
                         value refuses the book); a paper row needs no address
                         or password. With --printer=QUEUE (or --pdf-dir=OUT)
                         the email rows are mailed and the others (no row, or
                         paper) printed (written), and so is a document the
                         relay refuses (5xx), its results line with the
                         relay's answer in mail_refused. Not with --pdf.
      --smtp=URL         the relay: smtps://HOST[:PORT] (TLS), or smtp://HOST
                         [:PORT] with STARTTLS required; plain SMTP only to the
                         loopback address. No user or password in the URL.
      --mail-from=ADDRESS
                         the sender's address; its name is the company's
      --smtp-credentials=FILE
                         the relay's login: lines user=NAME and password=SECRET
                         in a file only its owner can read
      --smtp-ca-file=FILE
                         the authorities the relay's certificate is checked
                         against (PEM; default: the system's)
      --owner-password-file=FILE
                         the PDFs' owner password (first line; a file only its
                         owner can read); default: a random one per document,
                         kept nowhere
      --mail-template=FILE
                         the message's text (UTF-8) with {name}, {document},
                         {period}, {company} and {hotline}; default: a built-in
                         Chinese text that says how to open the file, never the
                         password
      --mail-rate=N      send at most N messages a minute (0: no cap, default)
      --smtp-timeout=SECONDS
                         how long the relay may take to take the connection,
                         to answer a command or the end of a message, and how
                         long the data may stand still (1 to 3600; default 60)
  Messages are made by the workers and sent in job order. The journal records a
  message's Message-ID before it is sent and the relay's answer after: a job
  whose message the relay took is deleted (its Message-ID in the results line,
  with mail_to and message_id); a 4xx answer is tried again after 30 seconds,
  three times, then the job stays for the next run (status 3); a 5xx answer
  moves the job to DIR/failed/ with the relay's text; a relay that cannot be
  reached or refuses the login stops the run (status 3), its jobs kept. When the
  relay may or may not have the message (the connection broke after the data,
  the relay gave no answer within --smtp-timeout, or a run was killed while
  sending), the job moves to DIR/failed/ with the Message-ID to look for in the
  relay's log: no message is ever sent twice. A relay that lost an answer gets
  nothing more: the run stops (status 3), its other jobs kept; with --watch it
  waits (a second, doubling to a minute) and sends the next one then. The
  address book, the credentials and the owner password are read before the
  first job; one refused ends the run with status 2. No password appears on
  standard error, in the results file, the journal or the system log, nor in a
  core dump: a run that mails makes itself not dumpable before it reads them.

The record (a single run and a mass run; the company profile's keys ledger,
ledger_password_file and archive when these are not given):
      --ledger=URL       record every document that goes out: sqlite:PATH (a file
                         only its owner may read, made with mode 0600) or
                         postgresql://[USER@]HOST[:PORT]/DATABASE, never with a
                         password in it. Its entry is on disk before the document
                         goes out, and settled (issued, failed, unknown) after.
      --ledger-password-file=FILE
                         the PostgreSQL ledger's password (a file only its owner
                         may read); without it libpq's ~/.pgpass or PGPASSFILE
      --archive=DIR      keep a PDF/A-2b copy of every document that goes out at
                         DIR/YYYY/MM/DD/ID.pdf (mode 0600, never replaced), on
                         disk before the document goes out
  Every document that goes out carries an ID (20270104-K7Q2M9XW4P: the issue
  date and ten random characters) in its PDF's metadata, --json (document_id),
  the results line and the journal; a mass run's job run again after a kill
  keeps it. A combined --pdf FILE holds many customers' documents and is not
  recorded (refused with --ledger or --archive).
      --find             list the documents of the ledger, newest first, as a
                         table (or --json: an array of objects); all of them, or
                         those the following options name
      --account=ACC      --find: the documents of this fund account
      --id=ID            --find: the document of this ID
      --from=DATE        --find, --verify-archive: issued on or after this UTC
                         date (YYYY-MM-DD)
      --to=DATE          --find, --verify-archive: issued on or before it
      --code=C           --find: the documents of this bill type code
      --run=RUN          --find: the documents of this mass run (the summary's
                         run)
      --verify-archive   recompute the SHA-256 of every archived copy issued in
                         the range, name each one missing or altered (exit status
                         1 when any is), and record the check in the ledger
      --reprint=ID       write (--pdf) or print (--printer) the archived copy of
                         the document with "补打 YYYY-MM-DD" and its ID on every
                         page, and record the reprint (the user and --reason) in
                         the ledger; the archived file is never changed
      --reason=TEXT      --reprint: why the document is reprinted
  Their exit status: 0 done, 1 a copy missing or altered, 2 the command line
  (no ledger or archive given, a bad date or ID, an ID not in the ledger),
  3 the ledger, the archive or the output failed, 4 the installation.

With --batch the exit status is 0 when every job is done, 1 when some jobs
failed, 3 when an output failed (the relay among them: unreachable, a message
still deferred, an answer lost), another run holds DIR, or the journal, the
lock or the results file is not the run's own, 4 when the installation is broken
(a job that finds it so stays in DIR and the run stops), and 2 and 5 as below.
Where standard error is the journal ($JOURNAL_STREAM names it), each line begins
with its priority: <3> for a failed job and an output or installation failure,
<4> for a warning, <6> for a job done.

A normal run writes the same warnings as --check to standard error; they do not
change its exit status. Every error goes to standard error, after "billprint: ",
and, when a display is available and neither --no-gui, --check nor --dump is given, to a message box
captioned "单封打印". Each run leaves one line in the system log (identity
billprint, facility lpr): document, pages, destination, CUPS job id, outcome and
the job file's name, never a value of the job.

Exit status:
  0  done: the document was printed, previewed or written, or the code is not
     in the table (nothing to print); the job file is deleted. --check: the job
     is clean.
  1  the job file is bad or unreadable, a record is broken across lines by a
     line break inside a value, the job has no master record or its master
     names no customer, or a figure (an amount, a date, a code, an account
     number) is too wide to print whole even condensed (--check: it found
     something); the job file is kept
  2  the command line is wrong; nothing was read
  3  the output failed (printer, CUPS, PDF file, preview refused); the job file
     is kept
  4  the installation is broken (fonts, assets, modules, company profile; a
     preview without the package billprint-preview); the job file is kept
  5  done, but the job file could not be deleted: do not run it again

Environment:
  BILLPRINT_PROFILE  a key=value UTF-8 file (at most 1 MB) with the company's
                     name, hotlines, address, web site and e-mail; when unset,
                     /etc/billprint/company.conf if it is there, else the
                     built-in values. Its key private_use_font names a font of
                     the company's own characters (GBK's user-defined areas,
                     U+E000 on): it serves them before every other face;
                     ledger, ledger_password_file and archive name the record;
                     sides (one-sided, two-sided) as --sides;
                     continuation_headings=on opens each page a table continues
                     on with the title and "（续）" and the table's heading row;
                     page_marks (none, text, code) marks every page as
                     --page-marks does, for a single run too
  BILLPRINT_ASSETS   the folder holding fonts.conf and the notes' heading picture
  CUPS_SERVER        the CUPS server to print on (libcups's own variable)
  DISPLAY, WAYLAND_DISPLAY
                     the display for the preview window and the message box
  JOURNAL_STREAM     set by systemd: when it names standard error, each line
                     there begins with its priority (<3>, <4>, <6>)
  NOTIFY_SOCKET      set by systemd for a service of Type=notify: a watching
                     run sends READY=1, STATUS= and STOPPING=1 there
)";
    // Ends with a line break that belongs to the text, so a caller that writes it out needs to add
    // none.
    return text;
}
