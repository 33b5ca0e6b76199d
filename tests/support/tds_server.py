#!/usr/bin/env python3
"""A small SQL Server stand-in that speaks TDS 7.4, for the database tests.

    tds_server.py --port 0 --port-file F --login sa --password P [--log FILE]
                  [--cert FILE --key FILE [--force-encryption]]
                  [--database NAME[=KB|=NULL]]... [--turkish]
                  [--backup-bytes N | --set-file FILE] [--strict-append]
                  [--step-delay S] [--fail-after-percent N] [--damage-backup]
                  [--drop-at-percent N] [--silent-at-percent N] [--mute]
                  [--no-backup-rights] [--simple NAME]...
                  [--presize] [--rewrite-first] [--rewrite-middle]

Listens on 127.0.0.1. Port 0 picks a free port; the chosen port is written to
--port-file once the socket listens (write-then-rename, so a reader never sees
half a number). Runs until killed. --log gets one line per login, batch and
statement outcome, each starting with the connection's spid.

Logging in, as the real server does on the wire:
  * PRELOGIN and LOGIN7 for the one configured login; a wrong login or
    password gets 18456, a database it cannot open 4060 + 18456, and the
    connection is closed. With --no-backup-rights the login works but holds no
    backup rights: BACKUP gets 262 "BACKUP DATABASE permission denied in
    database 'x'." + 3013; RESTORE (any form, as reading a backup set takes it)
    and CREATE DATABASE get 262 "CREATE DATABASE permission denied in
    database 'master'." (+ 3013 for RESTORE); DROP DATABASE gets 3701.
  * Encryption. Without --cert it supports none (ENCRYPTION NOT_SUP, and a
    client that requires it is refused). With --cert/--key (PEM) it behaves as a
    default installation: a client that offers encryption (OFF) gets TLS for the
    LOGIN7 packet only and the session goes on in clear; one that asks for it
    (ON) gets the whole session encrypted; one that does not support it
    (NOT_SUP) gets no TLS at all. --force-encryption answers REQ: the whole
    session is encrypted, and a client without encryption is refused after the
    PRELOGIN reply. The TLS handshake travels inside PRELOGIN packets, then TLS
    records go on the raw socket; TLS 1.2 only, as a server speaking TDS 7.x.
    The log says per connection what was agreed ("PRELOGIN encryption
    client=OFF reply=OFF", "TLS TLSv1.2 ... for the login only", "LOGIN7
    encrypted"), or why it ended ("PRELOGIN refused: ...", "TLS handshake
    failed: ..." when a client rejects the certificate).
  * What FreeTDS 1.3.17 does with it (tried by hand; tst_standin keeps the
    main cases):
    freetds.conf `encryption = off` sends NOT_SUP, `request` (the default)
    OFF, `require` ON. Its ODBC driver reads the same from a connection
    string's `Encryption=off|request|require` (any case); `required`, `strict`,
    `yes` or `no` fail before connecting ("Local configuration error"), and
    `Encrypt=`, `TrustServerCertificate=`, `CAFile=`, `ca file=` are ignored.
    It checks the certificate only with `ca file` in a freetds.conf section
    (reached from ODBC through `Servername=<section>`), and then the name too
    unless `check certificate hostname = no`. A refused certificate, like any
    failed connect, reads "Adaptive Server connection failed" (20002; over
    ODBC SQLSTATE 08001 "Unable to connect to data source" first, native 0);
    only TDSDUMP tells "handshake failed: Error in the certificate.".

Statements, parsed with the server's quoting rules ([name] with ]] for ],
'text' and N'text' with '' for '); a statement it does not know, or one
written in a way it does not accept, gets the server's error (102 syntax, 105
unclosed quote, 155 unknown option, 1038 empty name, 103 name too long) and
nothing runs:
  * `sp_databases` (DATABASE_NAME, DATABASE_SIZE in kilobytes, NULL above
    2 TB, REMARKS), and the harmless SET/USE/SELECT @@spid that client
    libraries send after logging in.
  * SELECT col [, col]... FROM [master.]sys.databases [WHERE col = value]:
    one row per database, ONLINE or in the middle of a restore, with the
    columns name, state_desc (ONLINE, RESTORING) and recovery_model_desc
    (FULL, SIMPLE, BULK_LOGGED); names compare without regard to case, as in
    the server's collation. Another column gets 207, another table 208.
  * ALTER DATABASE name SET RECOVERY FULL | SIMPLE | BULK_LOGGED: 5011 +
    5069 for a database it does not have (or a login without rights), 5058 +
    5069 for tempdb, 226 inside a transaction. ALTER DATABASE name SET OFFLINE |
    ONLINE [WITH ROLLBACK IMMEDIATE] takes a database offline and back (5058 +
    5069 for a system database): an offline one stays in sys.databases
    (state_desc OFFLINE), leaves sp_databases, and a BACKUP of it gets 942
    "Database '...' cannot be opened because it is offline." + 3013.
  * BACKUP DATABASE name TO DISK = 'path' [WITH ...] writes one backup set in
    steps, sending one INFO 3211 ("N percent processed.") with a DONE carrying
    the more bit per STATS step, then 4035 per database file ("... on file N",
    N the set's place in the file) and 3014. WITH INIT or FORMAT overwrites the
    file, NOINIT (the default) appends; CHECKSUM, COPY_ONLY, SKIP, COMPRESSION,
    NAME = ... and the like are accepted and logged ("options=CHECKSUM,INIT");
    options that contradict each other get 3031. Errors: unknown database 911,
    tempdb 3147, inside a transaction 3021, a file it cannot open 3201, and
    with --fail-after-percent N a write failure 3202 after N percent, each
    followed by 3013 "BACKUP DATABASE is terminating abnormally.". With
    --strict-append, appending to a file that does not end in a complete set
    (an interrupted backup) fails as on the real server, 3266 + 3013: only
    INIT or FORMAT can reuse such a file. With --damage-backup a backup
    reports success but one byte of its set differs from what its checksum
    says, so that RESTORE VERIFYONLY finds it damaged.
    How a set reaches the file: by default it is appended in steps. With INIT
    or FORMAT it may go as a real server may write it: with --presize the file
    first takes the set's whole length, zeros, which the steps then fill; with
    --rewrite-first the header goes out first with "state": "partial " and is
    written again, with "state": "complete", after the end marker; with
    --rewrite-middle 4 KiB in the middle of the body go out inverted and are
    written right after the end marker. Either way only the final bytes make
    the set whole.
  * RESTORE VERIFYONLY FROM DISK = 'path' [WITH CHECKSUM, FILE = n, STATS]
    reads set n (1 by default) whole: 3262 "The backup set on file n is
    valid."; a damaged or cut-off set, or a file that is no backup, 3241 "The
    media family on device '...' is incorrectly formed. ..."; no set n 4038;
    each failure followed by 3013 "VERIFY DATABASE is terminating abnormally.".
  * RESTORE FILELISTONLY FROM DISK = 'path' [WITH FILE = n] returns one row
    per database file of the set: LogicalName, PhysicalName, Type (D/L),
    FileGroupName, Size, MaxSize, FileId, as a real server's result begins.
  * RESTORE DATABASE name FROM DISK = 'path' [WITH FILE = n, REPLACE,
    MOVE 'logical' TO 'physical', ..., STATS = n, RECOVERY | NORECOVERY]
    plans as the real server does: the set must be whole (3241); an existing
    database needs REPLACE, else 3159 (the set is a backup of that very
    database, in the FULL or BULK_LOGGED recovery model: its log's tail would
    be lost) or 3154 (of another one, even of the same name); a database in
    the SIMPLE recovery model has no log tail to lose, and the set of that
    very database is restored over it without REPLACE; a file in use by
    another database gives 1834 + 3156 per file, two files restored to one
    place 3176, then 3119; a logical name MOVE does not know 3234; a database
    someone is connected to 3101; all followed by 3013 "RESTORE DATABASE is
    terminating abnormally.". Success: 3211 per STATS step, 4035 per file,
    3014, and the database is in every connection's sp_databases. A restore
    cut short, or WITH NORECOVERY, leaves the database in the middle of its
    restore: not listed, USE gets 927, and a new restore needs no REPLACE.
  * CREATE DATABASE name (8 MB of data and 8 MB of log) and DROP DATABASE
    [IF EXISTS] name, so tests can change the list while the server runs:
    1801 when it exists, 5170 + 1802 when its files are taken, 3701 when there
    is nothing to drop, 3708 for a system database, 3702 when someone is
    connected to it, 226 / 574 inside a transaction.

The databases are shared by all connections. Each has files with physical
names (/var/opt/mssql/data/<name>.mdf and <name>_log.ldf, the system databases'
own names); they are only names, in use while their database exists. --database
NAME[=KB|=NULL] replaces the default list (master is always there). Each has a
recovery model: FULL for the listed ones and model, SIMPLE for master, msdb and
tempdb, as a new installation has them; --simple NAME starts a listed database
in the SIMPLE model (ALTER DATABASE changes it while the server runs). A created
database takes model's, a restored one the model its backup set was made in.

The body of a backup set is --backup-bytes bytes of filler, or with --set-file
the bytes of that file (for benchmarks with real data). A complete set is
    b"STANDIN BACKUP SET\\n" + utf-8 db name + b"\\n" + a line of JSON + b"\\n"
    + body + b"STANDIN BACKUP END " + hex SHA-256 of the set up to here + b"\\n"
The JSON gives the body's length ("bytes"), the database's identity ("guid"),
size and files, the options and the set's place in the file; the checksum makes
a damaged or cut-off set recognisable (StandIn::setsVerify).

Operating system errors carry the Windows numbers and texts the real server on
Linux reports: a missing folder "Operating system error 3(The system cannot
find the path specified.)", a missing file 2(The system cannot find the file
specified.), a file or folder the account may not use 5(Access is denied.), a
full disk 112(There is not enough space on the disk.).

It writes as whatever account runs it. The real server runs as its own (on
Linux `mssql`, umask 027), so tests run it that way, e.g.
    runuser -u mssql -- sh -c 'umask 027; exec python3 tds_server.py ...'
The port file, the log and every backup file are then that account's, and all
it reads (the script itself, --cert, --key, --set-file, backups to restore)
must be readable by it.

Long statements (BACKUP, RESTORE DATABASE, RESTORE VERIFYONLY) advance in 20
steps of --step-delay seconds. An attention (cancel) or a disconnect stops them:
a backup file is left cut off, as the end marker is written only at 100
percent. --drop-at-percent N closes the connection without a word after N
percent, --silent-at-percent N stops answering there with the connection kept
open; both apply to every long statement, --fail-after-percent to BACKUP only.
--mute accepts connections and never answers (login time-out tests). --turkish
sends progress and completion messages in Turkish, as a Turkish server does.
"""

import argparse
import errno
import hashlib
import json
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time
import uuid

# Packet types
PT_BATCH = 0x01
PT_RPC = 0x03
PT_REPLY = 0x04
PT_ATTENTION = 0x06
PT_TRANS_MGR = 0x0E
PT_LOGIN7 = 0x10
PT_PRELOGIN = 0x12

# PRELOGIN ENCRYPTION values
ENCRYPT_OFF = 0      # the login packet only
ENCRYPT_ON = 1       # the whole session
ENCRYPT_NOT_SUP = 2
ENCRYPT_REQ = 3      # server only: the whole session, and nothing less
ENCRYPT_NAMES = {0: "OFF", 1: "ON", 2: "NOT_SUP", 3: "REQ"}

# DONE status bits
DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# Collation for the server default (Turkish_CI_AS, as on a Turkish server).
COLLATION = bytes([0x1F, 0x04, 0xD0, 0x00, 0x00])
SERVER_NAME = "STANDIN"
SET_HEADER = b"STANDIN BACKUP SET\n"
SET_END = b"STANDIN BACKUP END "
STEPS = 20  # a long statement advances in 5 percent steps

DATA_DIR = "/var/opt/mssql/data/"
# The system databases' files have names of their own.
SYSTEM_FILES = {
    "master": ("master", "master.mdf", "mastlog", "mastlog.ldf"),
    "model": ("modeldev", "model.mdf", "modellog", "modellog.ldf"),
    "msdb": ("MSDBData", "MSDBData.mdf", "MSDBLog", "MSDBLog.ldf"),
    "tempdb": ("tempdev", "tempdb.mdf", "templog", "templog.ldf"),
}
DATA_MAXSIZE = 35184372080640  # what a data file with unlimited growth reports
LOG_MAXSIZE = 2199023255552

DEFAULT_DATABASES = [
    ("master", 6464),
    ("model", 16384),
    ("msdb", 21760),
    ("tempdb", 8192),
    ("Muhasebe", 1234567),
    ("Şirket_Arşiv", 2048),
    ("Stok[2024]", 10240),
    ("Ahmet'in Dükkânı", 5120),
    ("Büyük Arşiv", None),  # larger than 2 TB: the procedure reports NULL
]


class Disconnected(Exception):
    pass


class StatementFailed(Exception):
    """A long statement that stops with these (number, text arguments) errors."""

    def __init__(self, errors):
        super().__init__(errors)
        self.errors = errors


class Wire:
    """The session's byte stream: the socket itself, or TLS records on it once
    the PRELOGIN handshake has finished. TLS runs over memory buffers because
    its handshake has to travel inside PRELOGIN packets first."""

    def __init__(self, sock):
        self.sock = sock
        self.tls = None
        self.incoming = self.outgoing = None

    def start_tls(self, tls, incoming, outgoing):
        self.tls, self.incoming, self.outgoing = tls, incoming, outgoing

    def stop_tls(self):
        # A real server drops TLS without a close_notify after a login-only
        # exchange, and so does the client: anything more would be read as a packet.
        self.tls = self.incoming = self.outgoing = None

    def recv(self, n):
        if self.tls is None:
            try:
                chunk = self.sock.recv(n)
            except OSError:
                raise Disconnected()
            if not chunk:
                raise Disconnected()
            return chunk
        while True:
            try:
                chunk = self.tls.read(n)
                if not chunk:
                    raise Disconnected()
                return chunk
            except ssl.SSLWantReadError:
                self.pull()
            except (ssl.SSLZeroReturnError, ssl.SSLError):
                raise Disconnected()

    def pull(self):
        try:
            raw = self.sock.recv(65536)
        except OSError:
            raise Disconnected()
        if not raw:
            raise Disconnected()
        self.incoming.write(raw)

    def sendall(self, data):
        try:
            if self.tls is not None:
                self.tls.write(data)
                data = self.outgoing.read()
            self.sock.sendall(data)
        except (OSError, ssl.SSLError):
            raise Disconnected()

    def pending(self):
        """True when bytes wait in our buffers, where select() cannot see them."""
        return self.tls is not None and (self.tls.pending() > 0 or self.incoming.pending > 0)


# Operating system errors as the real server reports them: Windows numbers and texts.
OS_TEXTS = {
    2: "The system cannot find the file specified.",
    3: "The system cannot find the path specified.",
    5: "Access is denied.",
    112: "There is not enough space on the disk.",
    1117: "The request could not be performed because of an I/O device error.",
}


def os_error(e, path):
    """The Windows error number the real server reports for an OSError on `path`."""
    if e.errno in (errno.ENOENT, errno.ENOTDIR):
        # A missing file in a folder that is there, or a missing folder.
        return 2 if os.path.isdir(os.path.dirname(path) or ".") else 3
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return 112
    if e.errno == errno.EIO:
        return 1117
    return 5  # EACCES, EPERM, EROFS, EISDIR and the rest: the account may not


def os_text(number):
    return "%d(%s)" % (number, OS_TEXTS[number])


def ucs2(s):
    return s.encode("utf-16-le")


def b_varchar(s):
    return bytes([len(s)]) + ucs2(s)


def us_varchar(s):
    return struct.pack("<H", len(s)) + ucs2(s)


def done_token(status, rowcount=0, token=0xFD, curcmd=0):
    return struct.pack("<BHHQ", token, status, curcmd, rowcount)


def message_token(token, number, state, cls, text, proc="", line=1):
    body = (struct.pack("<iBB", number, state, cls) + us_varchar(text) + b_varchar(SERVER_NAME)
            + b_varchar(proc) + struct.pack("<i", line))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def info(number, text, state=1, cls=0):
    return message_token(0xAB, number, state, cls, text)


def error(number, text, state=1, cls=16):
    return message_token(0xAA, number, state, cls, text)


def envchange(kind, new, old):
    if kind == 7:  # collation: B_VARBYTE values
        body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    else:
        body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return bytes([0xE3]) + struct.pack("<H", len(body)) + body


# --- databases ------------------------------------------------------------------------------

def database_files(name, kb, log_kb=None):
    """A database's two files, as a new database of that size would have them."""
    data_logical, data_file, log_logical, log_file = SYSTEM_FILES.get(
        name.lower(), (name, name + ".mdf", name + "_log", name + "_log.ldf"))
    total = (kb if kb is not None else 3 * 2 ** 30) * 1024  # NULL in sp_databases: over 2 TB
    log = log_kb * 1024 if log_kb is not None else min(total, max(8192, total // 8 // 8192 * 8192))
    return [
        {"id": 1, "logical": data_logical, "physical": DATA_DIR + data_file, "type": "D",
         "filegroup": "PRIMARY", "size": total - log, "maxsize": DATA_MAXSIZE},
        {"id": 2, "logical": log_logical, "physical": DATA_DIR + log_file, "type": "L",
         "filegroup": None, "size": log, "maxsize": LOG_MAXSIZE},
    ]


# The recovery models a new installation gives the system databases.
SYSTEM_RECOVERY = {"master": "SIMPLE", "model": "FULL", "msdb": "SIMPLE", "tempdb": "SIMPLE"}
RECOVERY_MODELS = ("FULL", "SIMPLE", "BULK_LOGGED")


class Database:
    def __init__(self, name, kb, guid=None, files=None, state="ONLINE", recovery=None):
        self.name, self.kb, self.state = name, kb, state
        self.recovery = recovery or SYSTEM_RECOVERY.get(name.lower(), "FULL")
        # The identity a backup set carries: a restore over a database of
        # another identity needs REPLACE even when the names match.
        self.guid = guid or str(uuid.uuid4())
        self.files = files if files is not None else database_files(name, kb)


class Catalog:
    """The server's databases, shared by every session: a database one session
    creates or restores is in the next sp_databases of any other."""

    def __init__(self, entries, simple=()):
        self.lock = threading.RLock()
        simple = {n.lower() for n in simple}
        self.databases = [Database(name, kb, recovery="SIMPLE" if name.lower() in simple else None)
                          for name, kb in entries]
        self.sessions = set()  # logged-in sessions: their current database is in use

    def in_use(self, name):
        with self.lock:
            return any(s.database is not None and s.database.lower() == name.lower()
                       for s in self.sessions)

    def find(self, name):
        with self.lock:
            for d in self.databases:
                if d.name.lower() == name.lower():
                    return d
            return None

    def online(self):
        with self.lock:
            return [(d.name, d.kb) for d in self.databases if d.state == "ONLINE"]

    def file_user(self, physical):
        """The database that has this physical file, or None."""
        with self.lock:
            for d in self.databases:
                if any(f["physical"] == physical for f in d.files):
                    return d
            return None


# --- backup media ---------------------------------------------------------------------------
#
# A file holds backup sets one after the other, each
#     b"STANDIN BACKUP SET\n" + utf-8 database name + b"\n" + one line of JSON
#     (bytes: the body's length, guid, files, options, ...) + b"\n" + body
#     + b"STANDIN BACKUP END " + hex SHA-256 of all of the set before it + b"\n"
# The length in the header frames the body, so a body may hold any bytes.

def set_header(name, meta):
    return (SET_HEADER + name.encode("utf-8") + b"\n"
            + json.dumps(meta, ensure_ascii=True, sort_keys=True).encode("ascii") + b"\n")


def read_media(f):
    """Walks the backup sets of an open file. Returns (sets, problem): each set
    a dict with name, meta, complete (its end marker is there) and valid (its
    checksum matches); problem says what is wrong after the last complete set
    (None when nothing is). A cut-off set whose header could be read is the
    last entry, with complete False."""
    sets = []
    while True:
        head = f.read(len(SET_HEADER))
        if not head:
            return sets, None
        if head != SET_HEADER:
            return sets, "set %d: not a backup set" % (len(sets) + 1)
        name, meta_line = f.readline(), f.readline()
        try:
            meta = json.loads(meta_line)
            left = int(meta["bytes"])
        except (ValueError, KeyError, TypeError):
            return sets, "set %d: header cut off or damaged" % (len(sets) + 1)
        digest = hashlib.sha256(head + name + meta_line)
        while left > 0:
            chunk = f.read(min(left, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            left -= len(chunk)
        end = f.readline()
        entry = {"name": name[:-1].decode("utf-8", "replace"), "meta": meta,
                 "complete": False, "valid": False}
        sets.append(entry)
        if left > 0 or not end.startswith(SET_END) or len(end) != len(SET_END) + 65 \
                or not end.endswith(b"\n"):
            return sets, "set %d: cut off" % len(sets)
        entry["complete"] = True
        entry["valid"] = end[len(SET_END):-1] == digest.hexdigest().encode("ascii")


def filler(offset, size):
    """The default body's bytes from `offset`: a repeating count to 250."""
    start = offset % 251
    return (bytes(range(251)) * (size // 251 + 2))[start:start + size]


def prelogin_option(payload, token):
    """The value of one PRELOGIN option, or None."""
    at = 0
    while at + 5 <= len(payload) and payload[at] != 0xFF:
        tok, off, length = struct.unpack_from(">BHH", payload, at)
        if tok == token:
            return payload[off:off + length]
        at += 5
    return None


# --- SQL parsing ----------------------------------------------------------------------------

class SqlError(Exception):
    def __init__(self, number, text, cls=15):
        super().__init__(text)
        self.number, self.text, self.cls = number, text, cls


def tokenize(sql):
    """Splits T-SQL into (kind, value) tokens with the server's quoting rules:
    [ident] with ]] for ], "ident" with "" for ", 'string' and N'string' with ''."""
    out, i, n = [], 0, len(sql)
    while i < n:
        c = sql[i]
        if c.isspace():
            i += 1
        elif sql.startswith("--", i):
            j = sql.find("\n", i)
            i = n if j < 0 else j + 1
        elif sql.startswith("/*", i):
            j = sql.find("*/", i + 2)
            if j < 0:
                raise SqlError(113, "Missing end comment mark '*/'.")
            i = j + 2
        elif c == "[" or c == '"':
            close = "]" if c == "[" else '"'
            j, val = i + 1, []
            while True:
                if j >= n:
                    raise SqlError(105, "Unclosed quotation mark after the character string '%s'."
                                   % sql[i + 1:])
                if sql[j] == close:
                    if j + 1 < n and sql[j + 1] == close:
                        val.append(close)
                        j += 2
                        continue
                    break
                val.append(sql[j])
                j += 1
            out.append(("ident", "".join(val)))
            i = j + 1
        elif c == "'" or (c in "Nn" and i + 1 < n and sql[i + 1] == "'"):
            j = i + (2 if c != "'" else 1)
            val = []
            while True:
                if j >= n:
                    raise SqlError(105, "Unclosed quotation mark after the character string '%s'."
                                   % sql[i:])
                if sql[j] == "'":
                    if j + 1 < n and sql[j + 1] == "'":
                        val.append("'")
                        j += 2
                        continue
                    break
                val.append(sql[j])
                j += 1
            out.append(("string", "".join(val)))
            i = j + 1
        elif c.isdigit():
            j = i
            while j < n and sql[j].isdigit():
                j += 1
            out.append(("number", int(sql[i:j])))
            i = j
        elif c.isalpha() or c in "_@#":
            j = i
            while j < n and (sql[j].isalnum() or sql[j] in "_@#$"):
                j += 1
            out.append(("word", sql[i:j]))
            i = j
        elif c in "=,;().":
            out.append(("punct", c))
            i += 1
        else:
            raise SqlError(102, "Incorrect syntax near '%s'." % c)
    return out


class Tokens:
    def __init__(self, toks):
        self.t, self.i = toks, 0

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else ("eof", None)

    def take(self):
        tok = self.peek()
        self.i += 1
        return tok

    def at_word(self, *words):
        k, v = self.peek()
        return k == "word" and v.upper() in words

    def bad(self):
        """Error 102 near the token just taken; at the end, near the last one."""
        k, v = self.t[min(self.i, len(self.t)) - 1] if self.t else ("eof", "")
        return SqlError(102, "Incorrect syntax near '%s'." % v)

    def expect_word(self, word):
        k, v = self.take()
        if k != "word" or v.upper() != word:
            raise self.bad()

    def expect_punct(self, p):
        k, v = self.take()
        if k != "punct" or v != p:
            raise self.bad()


def parse_options(t, statement, flags, strings=(), numbers=(), move=False):
    """WITH option [, option]... of BACKUP or RESTORE. Returns (flags given,
    {option: value}, [(logical, physical) for each MOVE])."""
    given, values, moves = [], {}, []
    if not t.at_word("WITH"):
        return given, values, moves
    t.take()
    while True:
        k, word = t.take()
        if k != "word":
            raise t.bad()
        word = word.upper()
        if word in strings:
            t.expect_punct("=")
            k, val = t.take()
            if k != "string":
                raise t.bad()
            values[word] = val
        elif word == "STATS":
            val = 10
            if t.peek() == ("punct", "="):
                t.take()
                k, val = t.take()
                if k != "number":
                    raise t.bad()
            values["STATS"] = max(1, min(100, val))
        elif word in numbers:
            t.expect_punct("=")
            k, val = t.take()
            if k != "number":
                raise t.bad()
            values[word] = val
        elif word == "MOVE" and move:
            k, logical = t.take()
            if k != "string":
                raise t.bad()
            t.expect_word("TO")
            k, physical = t.take()
            if k != "string":
                raise t.bad()
            moves.append((logical, physical))
        elif word in flags:
            given.append(word)
        else:
            raise SqlError(155, "'%s' is not a recognized %s option." % (word, statement))
        if t.peek() == ("punct", ","):
            t.take()
            continue
        break
    for a, b in CONFLICTS:
        if a in given and b in given:
            raise SqlError(3031, "Option '%s' conflicts with option(s) '%s'. Remove the "
                                 "conflicting option and reissue the statement." % (b, a), cls=16)
    return given, values, moves


CONFLICTS = [("INIT", "NOINIT"), ("FORMAT", "NOFORMAT"), ("SKIP", "NOSKIP"),
             ("UNLOAD", "NOUNLOAD"), ("COMPRESSION", "NO_COMPRESSION"),
             ("CHECKSUM", "NO_CHECKSUM"), ("RECOVERY", "NORECOVERY")]


def statement_end(t):
    if t.peek() == ("punct", ";"):
        t.take()
    if t.peek()[0] != "eof":
        t.take()
        raise t.bad()


def device(t):
    """FROM/TO DISK = 'path': one disk; striped or other devices are not known here."""
    t.expect_word("DISK")
    t.expect_punct("=")
    k, path = t.take()
    if k != "string":
        raise t.bad()
    return path


def name_token(t):
    k, name = t.take()
    if k not in ("ident", "word"):
        raise t.bad()
    if not name:
        raise SqlError(1038, "An object or column name is missing or empty. For SELECT INTO "
                             "statements, verify each column has a name. For other statements, "
                             "look for empty alias names. Aliases defined as \"\" or [] are not "
                             "allowed. Change the alias to a valid name.")
    if len(name) > 128:
        raise SqlError(103, "The identifier that starts with '%s' is too long. Maximum length "
                            "is 128." % name[:128])
    return name


def parse_restore(toks):
    """RESTORE DATABASE name | VERIFYONLY | FILELISTONLY FROM DISK = 'path'
    [WITH option [, option]...]"""
    t = Tokens(toks)
    t.expect_word("RESTORE")
    k, kind = t.take()
    if k != "word" or kind.upper() not in ("DATABASE", "VERIFYONLY", "FILELISTONLY"):
        raise t.bad()
    kind = kind.upper()
    db = name_token(t) if kind == "DATABASE" else None
    t.expect_word("FROM")
    path = device(t)
    flags, values, moves = parse_options(
        t, "RESTORE",
        ("REPLACE", "RECOVERY", "NORECOVERY", "CHECKSUM", "NO_CHECKSUM", "UNLOAD", "NOUNLOAD",
         "RESTRICTED_USER", "CONTINUE_AFTER_ERROR", "STOP_ON_ERROR", "LOADHISTORY"),
        strings=("MEDIANAME",), numbers=("FILE",), move=True)
    statement_end(t)
    return kind, db, path, flags, values, moves


def parse_create(toks):
    """CREATE DATABASE name: the minimal form, files in the default folder."""
    t = Tokens(toks)
    t.expect_word("CREATE")
    t.expect_word("DATABASE")
    name = name_token(t)
    statement_end(t)
    return name


def parse_drop(toks):
    """DROP DATABASE [IF EXISTS] name"""
    t = Tokens(toks)
    t.expect_word("DROP")
    t.expect_word("DATABASE")
    if_exists = False
    if t.at_word("IF"):
        t.take()
        t.expect_word("EXISTS")
        if_exists = True
    name = name_token(t)
    statement_end(t)
    return name, if_exists


def parse_alter(toks):
    """ALTER DATABASE name SET RECOVERY FULL | SIMPLE | BULK_LOGGED, or
    ALTER DATABASE name SET OFFLINE | ONLINE [WITH ROLLBACK IMMEDIATE]:
    (name, "RECOVERY" or "STATE", the model or the state)."""
    t = Tokens(toks)
    t.expect_word("ALTER")
    t.expect_word("DATABASE")
    name = name_token(t)
    t.expect_word("SET")
    if t.at_word("OFFLINE", "ONLINE"):
        _, state = t.take()
        if t.at_word("WITH"):
            t.take()
            t.expect_word("ROLLBACK")
            t.expect_word("IMMEDIATE")
        statement_end(t)
        return name, "STATE", state.upper()
    t.expect_word("RECOVERY")
    k, model = t.take()
    if k != "word" or model.upper() not in RECOVERY_MODELS:
        raise t.bad()
    statement_end(t)
    return name, "RECOVERY", model.upper()


# The columns of sys.databases the stand-in knows, as (type, length).
DATABASE_COLUMNS = {"name": ("nvarchar", 128), "state_desc": ("nvarchar", 60),
                    "recovery_model_desc": ("nvarchar", 60)}


def parse_select(toks):
    """SELECT col [, col]... FROM [master.]sys.databases [WHERE col = value].
    Returns (columns, (column, value) or None)."""
    t = Tokens(toks)
    t.expect_word("SELECT")
    columns = []
    while True:
        k, col = t.take()
        if k not in ("word", "ident"):
            raise t.bad()
        columns.append(col)
        if t.peek() != ("punct", ","):
            break
        t.take()
    t.expect_word("FROM")
    parts = [name_token(t)]
    while t.peek() == ("punct", "."):
        t.take()
        parts.append(name_token(t))
    where = None
    if t.at_word("WHERE"):
        t.take()
        k, col = t.take()
        if k not in ("word", "ident"):
            raise t.bad()
        t.expect_punct("=")
        k, value = t.take()
        if k not in ("string", "number"):
            raise t.bad()
        where = (col, value)
    statement_end(t)
    if [p.lower() for p in parts] not in (["sys", "databases"], ["master", "sys", "databases"]):
        raise SqlError(208, "Invalid object name '%s'." % ".".join(parts), cls=16)
    for col in columns + ([where[0]] if where else []):
        if col.lower() not in DATABASE_COLUMNS:
            raise SqlError(207, "Invalid column name '%s'." % col, cls=16)
    return columns, where


def parse_backup(toks):
    """BACKUP DATABASE name TO DISK = 'path' [WITH option [, option]...]"""
    t = Tokens(toks)
    t.expect_word("BACKUP")
    t.expect_word("DATABASE")
    db = name_token(t)
    t.expect_word("TO")
    path = device(t)
    flags, values, _ = parse_options(
        t, "BACKUP",
        ("INIT", "NOINIT", "FORMAT", "NOFORMAT", "SKIP", "NOSKIP", "UNLOAD", "NOUNLOAD",
         "COMPRESSION", "NO_COMPRESSION", "CHECKSUM", "NO_CHECKSUM", "COPY_ONLY"),
        strings=("NAME", "DESCRIPTION", "MEDIANAME", "MEDIADESCRIPTION"))
    statement_end(t)
    return db, path, flags, values


# --- the server -----------------------------------------------------------------------------

class Config:
    pass


class Session:
    def __init__(self, sock, cfg, spid):
        self.sock, self.cfg, self.spid = sock, cfg, spid
        self.wire = Wire(sock)
        self.encryption = None  # what PRELOGIN settled: None (plain), "login" or "session"
        self.database = None    # the current database once logged in
        self.packet_size = 4096
        self.packet_id = 1
        self.implicit_tx = False
        self.texts_tr = cfg.turkish

    # -- wire
    def recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            buf += self.wire.recv(n - len(buf))
        return buf

    def read_message(self):
        """One client message (possibly several packets). Returns (type, payload)."""
        payload, ptype = b"", None
        while True:
            hdr = self.recv_exact(8)
            typ, status, length = hdr[0], hdr[1], struct.unpack(">H", hdr[2:4])[0]
            if length < 8:
                raise Disconnected()
            body = self.recv_exact(length - 8)
            ptype = typ if ptype is None else ptype
            payload += body
            if status & 0x01:
                return ptype, payload

    def send(self, data, last=True, ptype=PT_REPLY):
        """Sends one response (or, with last=False, a flushed part of one)."""
        room = self.packet_size - 8
        chunks = [data[i:i + room] for i in range(0, len(data), room)] or [b""]
        out = b""
        for k, chunk in enumerate(chunks):
            status = 0x01 if (last and k == len(chunks) - 1) else 0x00
            out += struct.pack(">BBHHBB", ptype, status, len(chunk) + 8, self.spid,
                               self.packet_id, 0) + chunk
            self.packet_id = (self.packet_id + 1) % 256
        self.wire.sendall(out)

    def log(self, what):
        if self.cfg.log:
            with self.cfg.log_lock, open(self.cfg.log, "a", encoding="utf-8") as f:
                f.write("%d %s\n" % (self.spid, what))

    # -- handshake
    def prelogin(self, payload):
        client = prelogin_option(payload, 0x01)
        client = client[0] if client else ENCRYPT_NOT_SUP
        reply, refuse = self.negotiate(client)
        self.log("PRELOGIN encryption client=%s reply=%s" % (ENCRYPT_NAMES.get(client, client),
                                                              ENCRYPT_NAMES[reply]))
        opts = [
            (0x00, bytes([16, 0, 0x07, 0xD0, 0, 0])),  # version 16.0.2000
            (0x01, bytes([reply])),
            (0x02, b"\x00"),                          # instance: default
            (0x03, b""),                              # thread id
            (0x04, b"\x00"),                          # no MARS
        ]
        head_len = 5 * len(opts) + 1
        head, data = b"", b""
        for tok, val in opts:
            head += struct.pack(">BHH", tok, head_len + len(data), len(val))
            data += val
        self.send(head + b"\xff" + data)
        if refuse:
            self.log("PRELOGIN refused: %s" % refuse)
            raise Disconnected()
        if reply == ENCRYPT_NOT_SUP:
            return
        self.encryption = "login" if reply == ENCRYPT_OFF else "session"
        self.handshake()

    def negotiate(self, client):
        """The server's ENCRYPTION answer to the client's, and why the connection
        ends there (None when it goes on), as a real server decides them."""
        if self.cfg.tls is None:
            if client == ENCRYPT_ON or client == ENCRYPT_REQ:
                return ENCRYPT_NOT_SUP, "the client requires encryption and there is no certificate"
            return ENCRYPT_NOT_SUP, None
        if self.cfg.force_encryption:
            if client == ENCRYPT_NOT_SUP:
                return ENCRYPT_REQ, "encryption is forced and the client does not support it"
            return (ENCRYPT_ON if client in (ENCRYPT_ON, ENCRYPT_REQ) else ENCRYPT_REQ), None
        if client == ENCRYPT_NOT_SUP:
            return ENCRYPT_NOT_SUP, None
        return (ENCRYPT_ON if client in (ENCRYPT_ON, ENCRYPT_REQ) else ENCRYPT_OFF), None

    def handshake(self):
        """TLS handshake carried in PRELOGIN packets, both ways."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.cfg.tls.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            except ssl.SSLError as e:
                alert = outgoing.read()
                if alert:
                    try:
                        self.send(alert, ptype=PT_PRELOGIN)
                    except Disconnected:
                        pass
                self.log("TLS handshake failed: %s" % e)
                raise Disconnected()
            flight = outgoing.read()
            if flight:
                self.send(flight, ptype=PT_PRELOGIN)
            if done:
                break
            try:
                ptype, payload = self.read_message()
            except Disconnected:
                self.log("TLS handshake failed: the client closed the connection")
                raise
            if ptype != PT_PRELOGIN:
                self.log("TLS handshake failed: packet type 0x%02x instead of PRELOGIN" % ptype)
                raise Disconnected()
            incoming.write(payload)
        self.log("TLS %s %s for the %s" % (tls.version(), tls.cipher()[0],
                                          "login only" if self.encryption == "login"
                                          else "whole session"))
        self.wire.start_tls(tls, incoming, outgoing)

    def login(self, p):
        def field(at):
            off, cnt = struct.unpack_from("<HH", p, at)
            return p[off:off + 2 * cnt]

        tds_version = struct.unpack_from("<I", p, 4)[0]
        self.packet_size = max(512, min(32767, struct.unpack_from("<I", p, 8)[0] or 4096))
        flags3 = p[27]
        user = field(40).decode("utf-16-le", "replace")
        raw = field(44)
        pwd = bytes(((b ^ 0xA5) >> 4 | ((b ^ 0xA5) & 0x0F) << 4) for b in raw)
        password = pwd.decode("utf-16-le", "replace")
        database = field(68).decode("utf-16-le", "replace") or "master"
        self.log("LOGIN user=%s database=%s tds=%08x" % (user, database, tds_version))
        if user != self.cfg.login or password != self.cfg.password:
            self.log("LOGIN REFUSED password=%r" % password)
            self.send(error(18456, "Login failed for user '%s'." % user, state=1, cls=14)
                      + done_token(DONE_ERROR))
            raise Disconnected()
        found = self.cfg.catalog.find(database)
        if found is None or found.state != "ONLINE":
            self.send(error(4060, "Cannot open database \"%s\" requested by the login. The login "
                            "failed." % database, cls=11)
                      + error(18456, "Login failed for user '%s'." % user, cls=14)
                      + done_token(DONE_ERROR))
            raise Disconnected()
        self.database = found.name
        out = envchange(1, database, "master")
        out += info(5701, "Changed database context to '%s'." % database, state=2)
        out += envchange(7, COLLATION, b"")
        out += envchange(2, "us_english", "")
        out += info(5703, "Changed language setting to us_english.")
        ack = bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Morvane Stand-in") \
            + bytes([16, 0, 0x07, 0xD0])
        out += bytes([0xAD]) + struct.pack("<H", len(ack)) + ack
        out += envchange(4, str(self.packet_size), "4096")
        if flags3 & 0x10:  # the client asked for feature extensions: acknowledge none
            out += b"\xae\xff"
        out += done_token(DONE_FINAL)
        self.send(out)

    # -- batches
    def batch(self, payload):
        if len(payload) >= 4:
            total = struct.unpack_from("<I", payload, 0)[0]
            if 4 <= total <= len(payload) and total >= 22:  # ALL_HEADERS (TDS 7.2+)
                payload = payload[total:]
        sql = payload.decode("utf-16-le", "replace")
        self.log("BATCH " + sql)
        try:
            toks = tokenize(sql)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        words = [v.upper() for k, v in toks if k == "word"]
        head = toks[0][1].upper() if toks and toks[0][0] == "word" else None
        if head == "BACKUP":
            self.backup(toks)
        elif head == "RESTORE":
            self.restore(toks)
        elif head in ("CREATE", "DROP"):
            self.create_or_drop(head, toks)
        elif head == "ALTER":
            self.alter_database(toks)
        elif head == "SELECT" and "FROM" in words:
            self.select_databases(toks)
        elif [w for w in words if w not in ("EXEC", "EXECUTE")][:1] == ["SP_DATABASES"] or \
                (toks and toks[-1] == ("word", "sp_databases")):
            self.sp_databases()
        else:
            self.misc(toks)

    def create_or_drop(self, head, toks):
        try:
            if head == "CREATE":
                name = parse_create(toks)
                self.log("CREATE DATABASE %s" % name)
                errs = self.create_database(name)
            else:
                name, if_exists = parse_drop(toks)
                self.log("DROP DATABASE %s" % name)
                errs = self.drop_database(name, if_exists)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        if errs:
            self.log("%s DATABASE failed: %s" % (head, " ".join(str(n) for n, _ in errs)))
        out = b"".join(error(n, text) for n, text in errs)
        self.send(out + done_token(DONE_ERROR if errs else DONE_FINAL))

    def alter_database(self, toks):
        try:
            name, what, value = parse_alter(toks)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        self.log("ALTER DATABASE %s %s %s" % (name, what, value))
        catalog = self.cfg.catalog
        with catalog.lock:
            db = catalog.find(name)
            # An offline database may only be brought back online.
            usable = db is not None and (db.state == "ONLINE" or
                                         (db.state == "OFFLINE" and what == "STATE"))
            if self.implicit_tx:
                errs = [(226, "ALTER DATABASE statement not allowed within multi-statement "
                              "transaction.", 16)]
            elif not usable or self.cfg.no_backup_rights:
                errs = [(5011, "User does not have permission to alter database '%s', the "
                               "database does not exist, or the database is not in a state "
                               "that allows access checks." % name, 14)]
            elif db.name.lower() == "tempdb" or (what == "STATE" and db.name.lower() in SYSTEM_FILES):
                option = "RECOVERY" if what == "RECOVERY" else value
                errs = [(5058, "Option '%s' cannot be set in database '%s'." % (option, db.name), 16)]
            elif what == "STATE":
                db.state = value
                errs = []
            else:
                db.recovery = value
                errs = []
        if errs and errs[0][0] != 226:
            errs.append((5069, "ALTER DATABASE statement failed.", 16))
        if errs:
            self.log("ALTER DATABASE failed: %s" % " ".join(str(n) for n, _, _ in errs))
        out = b"".join(error(n, text, cls=cls) for n, text, cls in errs)
        self.send(out + done_token(DONE_ERROR if errs else DONE_FINAL))

    def select_databases(self, toks):
        try:
            columns, where = parse_select(toks)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        values = lambda d: {"name": d.name, "state_desc": d.state,
                            "recovery_model_desc": d.recovery}
        with self.cfg.catalog.lock:
            found = [values(d) for d in self.cfg.catalog.databases]
        if where:
            col, want = where[0].lower(), where[1]
            # The server's collation is case-insensitive; a number against a
            # text column never matches a name here.
            found = [v for v in found
                     if isinstance(want, str) and v[col].lower() == want.lower()]
        self.log("SELECT sys.databases where=%s rows=%d"
                 % ("%s=%s" % where if where else "-", len(found)))
        cols = [(c, DATABASE_COLUMNS[c.lower()][0], False, DATABASE_COLUMNS[c.lower()][1])
                for c in columns]
        rows = [tuple(v[c.lower()] for c in columns) for v in found]
        self.send(self.result(cols, rows) + done_token(DONE_COUNT, len(rows), curcmd=0xC1))

    def create_database(self, name):
        """The errors of CREATE DATABASE, as (number, text); none when it was made."""
        if self.implicit_tx:
            return [(226, "CREATE DATABASE statement not allowed within multi-statement "
                          "transaction.")]
        if self.cfg.no_backup_rights:
            return [(262, self.text(262, "CREATE DATABASE", "master"))]
        catalog = self.cfg.catalog
        with catalog.lock:
            if catalog.find(name):
                return [(1801, "Database '%s' already exists. Choose a different database "
                               "name." % name)]
            # A new database has 8 MB of data and 8 MB of log, as model gives it.
            model = catalog.find("model")
            db = Database(name, 16384, files=database_files(name, 16384, log_kb=8192),
                          recovery=model.recovery if model else "FULL")
            taken = [f["physical"] for f in db.files if catalog.file_user(f["physical"])]
            if taken:
                return [(5170, "Cannot create file '%s' because it already exists. Change the "
                               "file path or the file name, and retry the operation." % p)
                        for p in taken] + \
                    [(1802, "CREATE DATABASE failed. Some file names listed could not be "
                            "created. Check related errors.")]
            catalog.databases.append(db)
        return []

    def drop_database(self, name, if_exists):
        if self.implicit_tx:
            return [(574, "DROP DATABASE statement cannot be used inside a user transaction.")]
        catalog = self.cfg.catalog
        with catalog.lock:
            db = catalog.find(name)
            if db is None or self.cfg.no_backup_rights:
                return [] if if_exists and db is None else \
                    [(3701, "Cannot drop the database '%s', because it does not exist or you do "
                            "not have permission." % name)]
            if db.name.lower() in SYSTEM_FILES:
                return [(3708, "Cannot drop the database '%s' because it is a system database."
                         % db.name)]
            if catalog.in_use(db.name):
                return [(3702, "Cannot drop database \"%s\" because it is currently in use."
                         % db.name)]
            catalog.databases.remove(db)  # its files are free again
        return []

    def misc(self, toks):
        """The small statements client libraries send after logging in."""
        out = b""
        stmts, cur = [], []
        for tok in toks:
            if tok == ("punct", ";"):
                stmts.append(cur)
                cur = []
            elif tok[0] == "word" and tok[1].upper() in ("SET", "USE", "SELECT", "IF") and cur:
                stmts.append(cur)
                cur = [tok]
            else:
                cur.append(tok)
        stmts.append(cur)
        stmts = [s for s in stmts if s]
        for s in stmts:
            head = s[0][1].upper() if s[0][0] == "word" else ""
            if head == "SET":
                if len(s) >= 3 and str(s[1][1]).upper() == "IMPLICIT_TRANSACTIONS":
                    self.implicit_tx = str(s[2][1]).upper() == "ON"
                out += done_token(DONE_MORE)
            elif head == "USE" and len(s) >= 2:
                name = s[1][1]
                found = self.cfg.catalog.find(str(name))
                if found is None:
                    out += error(911, "Database '%s' does not exist. Make sure that the name is "
                                 "entered correctly." % name)
                    out += done_token(DONE_MORE | DONE_ERROR)
                elif found.state != "ONLINE":
                    out += error(927, self.text(927, found.name), cls=14)
                    out += done_token(DONE_MORE | DONE_ERROR)
                else:
                    self.database = found.name
                    out += envchange(1, name, "master")
                    out += info(5701, "Changed database context to '%s'." % name, state=1)
                    out += done_token(DONE_MORE)
            elif head == "SELECT" and len(s) == 2 and str(s[1][1]).upper() in ("@@SPID",
                                                                               "@@VERSION"):
                if str(s[1][1]).upper() == "@@SPID":
                    out += self.result([("", "int", False)], [(self.spid,)])
                else:
                    out += self.result([("", "nvarchar", False)], [("Morvane Stand-in 16.0",)])
                out += done_token(DONE_MORE | DONE_COUNT, 1, curcmd=0xC1)
            else:
                word = s[0][1]
                out += error(102, "Incorrect syntax near '%s'." % word, cls=15)
                out += done_token(DONE_MORE | DONE_ERROR)
        if not out:
            out = done_token(DONE_FINAL)
        else:  # the last DONE of a batch has no more bit
            status = struct.unpack_from("<H", out, len(out) - 12)[0] & ~DONE_MORE
            out = out[:-12] + struct.pack("<H", status) + out[-10:]
        self.send(out)

    @staticmethod
    def result(columns, rows):
        """COLMETADATA + ROWs for columns of (name, kind, nullable[, length]), kind
        int, bigint, numeric (20,0), nvarchar, varchar or char; length in characters."""
        meta = struct.pack("<BH", 0x81, len(columns))
        for name, kind, nullable, *length in columns:
            meta += struct.pack("<IH", 0, 0x0001 if nullable else 0x0000)
            if kind == "int":
                meta += bytes([0x26, 4])
            elif kind == "bigint":
                meta += bytes([0x26, 8])
            elif kind == "numeric":
                meta += bytes([0x6C, 13, 20, 0])
            elif kind == "nvarchar":
                meta += bytes([0xE7]) + struct.pack("<H", 2 * (length or [128])[0]) + COLLATION
            elif kind == "char":
                meta += bytes([0xAF]) + struct.pack("<H", (length or [1])[0]) + COLLATION
            else:
                meta += bytes([0xA7]) + struct.pack("<H", (length or [254])[0]) + COLLATION
            meta += b_varchar(name)
        out = meta
        for row in rows:
            out += b"\xd1"
            for (name, kind, *_), val in zip(columns, row):
                if kind == "int":
                    out += b"\x00" if val is None else b"\x04" + struct.pack("<i", val)
                elif kind == "bigint":
                    out += b"\x00" if val is None else b"\x08" + struct.pack("<q", val)
                elif kind == "numeric":
                    out += b"\x00" if val is None else bytes([13, 1 if val >= 0 else 0]) + \
                        abs(val).to_bytes(12, "little")
                elif kind == "nvarchar":
                    out += b"\xff\xff" if val is None else struct.pack("<H", len(ucs2(val))) + \
                        ucs2(val)
                else:
                    enc = None if val is None else val.encode("cp1254")
                    out += b"\xff\xff" if enc is None else struct.pack("<H", len(enc)) + enc
        return out

    def sp_databases(self):
        cols = [("DATABASE_NAME", "nvarchar", False), ("DATABASE_SIZE", "int", True),
                ("REMARKS", "varchar", True)]
        rows = [(name, kb, None) for name, kb in self.cfg.catalog.online()]
        out = self.result(cols, rows)
        out += done_token(DONE_MORE | DONE_COUNT, len(rows), token=0xFF, curcmd=0xC1)
        out += b"\x79" + struct.pack("<i", 0)  # RETURNSTATUS
        out += done_token(DONE_FINAL, 0, token=0xFE, curcmd=0xE0)
        self.send(out)

    def text(self, number, *args):
        en = {
            911: "Database '%s' does not exist. Make sure that the name is entered correctly.",
            927: "Database '%s' cannot be opened. It is in the middle of a restore.",
            942: "Database '%s' cannot be opened because it is offline.",
            3013: "%s is terminating abnormally.",
            3014: "%s successfully processed %d pages in %.3f seconds (%.3f MB/sec).",
            3021: "Cannot perform a backup or restore operation within a transaction.",
            262: "%s permission denied in database '%s'.",
            3147: "Backup and restore operations are not allowed on database tempdb.",
            3201: "Cannot open backup device '%s'. Operating system error %s.",
            3202: "Write on \"%s\" failed: %s",
            3154: "The backup set holds a backup of a database other than the existing '%s' "
                  "database.",
            3156: "File '%s' cannot be restored to '%s'. Use WITH MOVE to identify a valid "
                  "location for the file.",
            3159: "The tail of the log for the database \"%s\" has not been backed up. Use BACKUP "
                  "LOG WITH NORECOVERY to backup the log if it contains work you do not want to "
                  "lose. Use the WITH REPLACE or WITH STOPAT clause of the RESTORE statement to "
                  "just overwrite the contents of the log.",
            3176: "File '%s' is claimed by '%s'(%d) and '%s'(%d). The WITH MOVE clause can be "
                  "used to relocate one or more files.",
            3101: "Exclusive access could not be obtained because the database is in use.",
            3119: "Problems were identified while planning for the RESTORE statement. Previous "
                  "messages provide details.",
            3211: "%d percent processed.",
            3234: "Logical file '%s' is not part of database '%s'. Use RESTORE FILELISTONLY to "
                  "list the logical file names.",
            3241: "The media family on device '%s' is incorrectly formed. SQL Server cannot "
                  "process this media family.",
            3262: "The backup set on file %d is valid.",
            4038: "Cannot find file ID %d on device '%s'.",
            1834: "The file '%s' cannot be overwritten. It is being used by database '%s'.",
            3266: "The backup data at the end of \"%s\" is incorrectly formatted. Backup sets on "
                  "the media might be damaged and unusable. To determine the backup sets on the "
                  "media, use RESTORE HEADERONLY. To determine the usability of the backup sets, "
                  "run RESTORE VERIFYONLY. If all of the backup sets are incomplete, reformat the "
                  "media using BACKUP WITH FORMAT, which destroys all the backup sets.",
            4035: "Processed %d pages for database '%s', file '%s' on file %d.",
        }
        tr = {
            3013: "%s olağandışı biçimde sonlanıyor.",
            3014: "%s %d sayfayı %.3f saniyede başarıyla işledi (%.3f MB/sn).",
            3211: "yüzde %d işlendi.",
            4035: "'%s' veritabanı için %d sayfa işlendi, '%s' dosyası, %d. dosya.",
        }
        if self.texts_tr and number in tr:
            if number == 4035:
                args = (args[1], args[0], args[2], args[3])
            return tr[number] % args
        return en[number] % args

    def fail(self, action, errs):
        """Ends a BACKUP or RESTORE with its errors and 3013. One statement's
        errors share its one DONE, as on the real server."""
        out = b""
        for number, args in errs:
            out += error(number, self.text(number, *args))
        out += error(3013, self.text(3013, action))
        out += done_token(DONE_ERROR)
        self.send(out)

    def steps(self, what, stats, step):
        """Runs a long statement in STEPS steps of `step(n, percent)`, sending a
        3211 per STATS step and honouring --drop/--silent-at-percent. False
        when the client cancelled: then nothing more may be sent."""
        next_stat = stats
        for n in range(1, STEPS + 1):
            percent = n * 100 // STEPS
            if self.cfg.drop_at is not None and percent > self.cfg.drop_at:
                # A restart or a crash: the connection ends without a word.
                self.log("%s dropped at %d%%" % (what, percent))
                self.sock.shutdown(socket.SHUT_RDWR)
                raise Disconnected()
            if self.cfg.silent_at is not None and percent > self.cfg.silent_at:
                # A hung server: the connection stays open and nothing more comes.
                self.log("%s silent at %d%%" % (what, percent))
                while True:
                    time.sleep(3600)
            step(n, percent)
            if self.interrupted(self.cfg.step_delay):
                self.log("%s cancelled at %d%%" % (what, percent))
                return False
            if stats is not None and next_stat <= percent < 100:
                while next_stat <= percent:
                    next_stat += stats
                self.send(info(3211, self.text(3211, percent)) + done_token(DONE_MORE),
                          last=False)
        return True

    def backup(self, toks):
        try:
            db, path, flags, values = parse_backup(toks)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        stats = values.get("STATS")
        self.log("BACKUP db=%s path=%s name=%s stats=%s options=%s"
                 % (db, path, values.get("NAME"), stats, ",".join(sorted(flags)) or "-"))
        action = "BACKUP DATABASE"
        found = self.cfg.catalog.find(db)
        if found is None:
            return self.fail(action, [(911, (db,))])
        if self.cfg.no_backup_rights:
            return self.fail(action, [(262, ("BACKUP DATABASE", found.name))])
        if found.state == "OFFLINE":
            return self.fail(action, [(942, (found.name,))])
        if found.state != "ONLINE":
            return self.fail(action, [(927, (found.name,))])
        db = found.name
        if db.lower() == "tempdb":
            return self.fail(action, [(3147, ())])
        if self.implicit_tx:
            return self.fail(action, [(3021, ())])
        overwrite = "INIT" in flags or "FORMAT" in flags
        position = 1
        if not overwrite:
            try:
                with open(path, "rb") as old:
                    sets, problem = read_media(old)
                if problem and self.cfg.strict_append:
                    self.log("BACKUP refused to append: %s" % problem)
                    return self.fail(action, [(3266, (path,))])
                position = len(sets) + 1
            except OSError:
                pass  # a new file, or one the open below reports on
        try:
            f = open(path, "wb" if overwrite else "ab")
        except OSError as e:
            # A folder the account cannot reach looks missing to isdir(): the
            # errno of the open itself tells the two apart.
            self.log("BACKUP cannot open: %s" % e)
            return self.fail(action, [(3201, (path, os_text(os_error(e, path))))])
        source = None
        total = self.cfg.backup_bytes
        if self.cfg.set_file:
            source = open(self.cfg.set_file, "rb")
            total = os.fstat(source.fileno()).st_size
        pages = max(1, total // 8192)
        files = [dict(f_, pages=(pages if f_["type"] == "D" else 2)) for f_ in found.files]
        meta = {"bytes": total, "database": db, "guid": found.guid, "files": files,
                "position": position, "options": sorted(flags),
                "name": values.get("NAME"), "description": values.get("DESCRIPTION"),
                "kb": found.kb, "recovery": found.recovery,
                "started": time.strftime("%Y-%m-%dT%H:%M:%S")}
        start = time.monotonic()
        head = first_head = set_header(db, meta)
        if self.cfg.rewrite_first and overwrite:
            head = set_header(db, dict(meta, state="complete"))
            first_head = set_header(db, dict(meta, state="partial "))
        digest = hashlib.sha256(head)
        progress = {"written": 0}
        middle = total // 2 if self.cfg.rewrite_middle and overwrite else -1
        mended = {}  # body offset -> the bytes written again at the end

        def step(n, percent):
            if self.cfg.fail_after is not None and percent > self.cfg.fail_after:
                self.log("BACKUP failed at %d%%" % percent)
                raise StatementFailed([(3202, (path, os_text(112)))])
            size = total * n // STEPS - progress["written"]
            chunk = source.read(size) if source else filler(progress["written"], size)
            digest.update(chunk)
            if self.cfg.damage_backup and progress["written"] == 0 and chunk:
                # A bad sector under the file: what was written is not what was meant.
                chunk = bytes([chunk[0] ^ 0x10]) + chunk[1:]
            at = middle - progress["written"]
            if 0 <= at < len(chunk):
                right = chunk[at:at + 4096]
                mended[middle] = right
                chunk = chunk[:at] + bytes(b ^ 0xFF for b in right) + chunk[at + 4096:]
            f.write(chunk)
            f.flush()
            progress["written"] += size

        try:
            with f:
                if self.cfg.presize and overwrite:
                    f.truncate(len(head) + total + len(SET_END) + 65)
                f.write(first_head)
                f.flush()
                if not self.steps("BACKUP", stats, step):
                    return
                f.write(SET_END + digest.hexdigest().encode("ascii") + b"\n")
                f.flush()
                for offset, right in mended.items():
                    f.seek(len(head) + offset)
                    f.write(right)
                if first_head != head:
                    f.seek(0)
                    f.write(head)
                f.flush()
                os.fsync(f.fileno())
        except StatementFailed as e:
            return self.fail(action, e.errors)
        except OSError as e:
            self.log("BACKUP write failed: %s" % e)
            return self.fail(action, [(3202, (path, os_text(os_error(e, path))))])
        finally:
            if source:
                source.close()
        secs = max(0.001, time.monotonic() - start)
        out = b""
        if stats is not None:
            out += info(3211, self.text(3211, 100)) + done_token(DONE_MORE)
        for f_ in files:
            out += info(4035, self.text(4035, f_["pages"], db, f_["logical"], position))
            out += done_token(DONE_MORE)
        out += info(3014, self.text(3014, action, pages + 2, secs, total / 1048576 / secs))
        out += done_token(DONE_FINAL)
        self.send(out)
        self.log("BACKUP done")

    def restore(self, toks):
        try:
            kind, db, path, flags, values, moves = parse_restore(toks)
        except SqlError as e:
            self.send(error(e.number, e.text, cls=e.cls) + done_token(DONE_ERROR))
            return
        action = {"DATABASE": "RESTORE DATABASE", "VERIFYONLY": "VERIFY DATABASE",
                  "FILELISTONLY": "RESTORE FILELIST"}[kind]
        position, stats = values.get("FILE", 1), values.get("STATS")
        self.log("RESTORE %s db=%s path=%s file=%d stats=%s options=%s moves=%s"
                 % (kind, db, path, position, stats, ",".join(sorted(flags)) or "-",
                    ";".join("%s->%s" % m for m in moves) or "-"))
        if self.implicit_tx:
            return self.fail(action, [(3021, ())])
        if kind == "DATABASE" and db.lower() == "tempdb":
            return self.fail(action, [(3147, ())])
        if self.cfg.no_backup_rights:
            # Restoring, and even reading a backup set's header, takes CREATE DATABASE.
            return self.fail(action, [(262, ("CREATE DATABASE", "master"))])
        try:
            with open(path, "rb") as f:
                sets, problem = read_media(f)
        except OSError as e:
            self.log("RESTORE cannot open: %s" % e)
            return self.fail(action, [(3201, (path, os_text(os_error(e, path))))])
        if not 1 <= position <= len(sets):
            self.log("RESTORE no set %d: %s" % (position, problem or "%d sets" % len(sets)))
            if problem or not sets:
                return self.fail(action, [(3241, (path,))])
            return self.fail(action, [(4038, (position, path))])
        chosen = sets[position - 1]
        if kind == "FILELISTONLY":  # reads the set's header only, as the real server does
            return self.file_list(chosen["meta"]["files"])
        if not chosen["valid"]:
            self.log("RESTORE set %d is damaged: %s" % (position, problem or "checksum"))
            return self.fail(action, [(3241, (path,))])
        if kind == "VERIFYONLY":
            if not self.steps("VERIFY", stats, lambda n, percent: None):
                return
            out = info(3211, self.text(3211, 100)) + done_token(DONE_MORE) if stats else b""
            self.send(out + info(3262, self.text(3262, position)) + done_token(DONE_FINAL))
            self.log("VERIFY done")
            return
        errs, target = self.plan_restore(db, chosen["meta"], "REPLACE" in flags, moves)
        if errs:
            self.log("RESTORE refused: %s" % " ".join(str(n) for n, _ in errs))
            return self.fail(action, errs)
        start = time.monotonic()
        if not self.steps("RESTORE", stats, lambda n, percent: None):
            return  # the database stays in the middle of its restore, as on the real server
        with self.cfg.catalog.lock:
            if "NORECOVERY" not in flags:
                target.state = "ONLINE"
        secs = max(0.001, time.monotonic() - start)
        pages = sum(f["pages"] for f in target.files)
        out = info(3211, self.text(3211, 100)) + done_token(DONE_MORE) if stats else b""
        for f in target.files:
            out += info(4035, self.text(4035, f["pages"], target.name, f["logical"], position))
            out += done_token(DONE_MORE)
        out += info(3014, self.text(3014, action, pages, secs, pages * 8192 / 1048576 / secs))
        self.send(out + done_token(DONE_FINAL))
        self.log("RESTORE done")

    def plan_restore(self, name, meta, replace, moves):
        """Checks a restore as the real server plans it. Returns (errors, None)
        or ([], the database, now in the catalog in the middle of its restore)."""
        files = meta["files"]
        by_logical = {f["logical"].lower(): f for f in files}
        moved = {}
        for logical, physical in moves:
            if logical.lower() not in by_logical:
                return [(3234, (logical, meta["database"]))], None
            moved[logical.lower()] = physical
        targets = [dict(f, physical=moved.get(f["logical"].lower(), f["physical"])) for f in files]
        catalog = self.cfg.catalog
        with catalog.lock:
            existing = catalog.find(name)
            # Over a database that is itself in the middle of a restore, no log can be
            # lost; nor over one in the SIMPLE model, which keeps no log tail: the
            # server overwrites it with a set of its own without being told REPLACE.
            if existing and existing.state == "ONLINE" and not replace:
                if existing.guid != meta["guid"]:
                    return [(3154, (existing.name,))], None
                if existing.recovery != "SIMPLE":
                    return [(3159, (existing.name,))], None
            if existing and catalog.in_use(existing.name):
                return [(3101, ())], None
            errs, claimed = [], {}
            for f in targets:
                user = catalog.file_user(f["physical"])
                if user is not None and user is not existing:
                    errs += [(1834, (f["physical"], user.name)),
                             (3156, (f["logical"], f["physical"]))]
                other = claimed.get(f["physical"])
                if other:
                    errs.append((3176, (f["physical"], other["logical"], other["id"],
                                        f["logical"], f["id"])))
                claimed[f["physical"]] = f
            if errs:
                return errs + [(3119, ())], None
            if existing:
                catalog.databases.remove(existing)
            kb = meta.get("kb", sum(f["size"] for f in files) // 1024)
            target = Database(existing.name if existing else name, kb, guid=meta["guid"],
                              files=targets, state="RESTORING",
                              recovery=meta.get("recovery", "FULL"))
            catalog.databases.append(target)
            return [], target

    def file_list(self, files):
        cols = [("LogicalName", "nvarchar", False), ("PhysicalName", "nvarchar", False, 260),
                ("Type", "char", False), ("FileGroupName", "nvarchar", True),
                ("Size", "numeric", False), ("MaxSize", "numeric", False),
                ("FileId", "bigint", False)]
        rows = [(f["logical"], f["physical"], f["type"], f["filegroup"], f["size"],
                 f["maxsize"], f["id"]) for f in files]
        self.send(self.result(cols, rows)
                  + done_token(DONE_COUNT, len(rows), curcmd=0xC1))

    def interrupted(self, delay):
        """Waits `delay` seconds; True when the client cancelled or went away meanwhile."""
        deadline = time.monotonic() + delay
        while True:
            left = deadline - time.monotonic()
            r = self.wire.pending()
            if not r:
                r, _, _ = select.select([self.sock], [], [], max(0.0, left))
            if r:
                try:
                    ptype, _ = self.read_message()
                except Disconnected:
                    raise
                if ptype == PT_ATTENTION:
                    self.send(done_token(DONE_ATTN))
                    return True
                # anything else mid-statement is a protocol error; treat it as a cancel
                return True
            if left <= 0:
                return False

    def run(self):
        with self.cfg.catalog.lock:
            self.cfg.catalog.sessions.add(self)
        try:
            while True:
                ptype, payload = self.read_message()
                if ptype == PT_PRELOGIN:
                    self.prelogin(payload)
                elif ptype == PT_LOGIN7:
                    if self.encryption is not None and self.wire.tls is None:
                        # Once TLS was agreed, a login in clear is a protocol violation.
                        self.log("LOGIN7 not encrypted although encryption was agreed")
                        raise Disconnected()
                    self.log("LOGIN7 %s" % ("encrypted" if self.wire.tls else "in clear"))
                    if self.encryption == "login":
                        self.wire.stop_tls()
                    self.login(payload)
                elif ptype == PT_BATCH:
                    self.batch(payload)
                elif ptype == PT_ATTENTION:
                    self.send(done_token(DONE_ATTN))
                elif ptype == PT_TRANS_MGR:
                    self.send(done_token(DONE_FINAL))
                else:
                    self.send(error(102, "Request type %d is not supported here." % ptype)
                              + done_token(DONE_ERROR))
        except Disconnected:
            pass
        except Exception as e:  # a fault of ours: say so, but keep serving other clients
            print("tds_server: session %d: %r" % (self.spid, e), file=sys.stderr)
        finally:
            with self.cfg.catalog.lock:
                self.cfg.catalog.sessions.discard(self)
            try:
                self.sock.close()
            except OSError:
                pass


def parse_database(text):
    if "=" in text:
        name, kb = text.rsplit("=", 1)
        return name, (None if kb.upper() == "NULL" else int(kb))
    return text, 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--login", default="sa")
    ap.add_argument("--password", default="")
    ap.add_argument("--fail-after-percent", type=int, dest="fail_after")
    ap.add_argument("--damage-backup", action="store_true", dest="damage_backup",
                    help="a backup completes but its set does not match its checksum")
    ap.add_argument("--mute", action="store_true")
    ap.add_argument("--presize", action="store_true",
                    help="a backup with INIT or FORMAT sizes its file first, zeros")
    ap.add_argument("--rewrite-first", action="store_true", dest="rewrite_first",
                    help="a set's header is written again after its end marker")
    ap.add_argument("--rewrite-middle", action="store_true", dest="rewrite_middle",
                    help="4 KiB in the middle of a set's body are written again at the end")
    ap.add_argument("--drop-at-percent", type=int, dest="drop_at",
                    help="close the connection in the middle of a backup")
    ap.add_argument("--silent-at-percent", type=int, dest="silent_at",
                    help="stop answering in the middle of a backup, connection kept open")
    ap.add_argument("--step-delay", type=float, default=0.01,
                    help="seconds per 5 percent of a backup")
    ap.add_argument("--backup-bytes", type=int, default=256 * 1024,
                    help="length of a backup set's default body")
    ap.add_argument("--set-file", help="a backup set's body is this file's bytes")
    ap.add_argument("--strict-append", action="store_true",
                    help="BACKUP without INIT onto a file that does not end in a complete "
                         "set fails with 3266")
    ap.add_argument("--database", action="append", type=parse_database,
                    help="NAME[=KB|=NULL]; replaces the default list")
    ap.add_argument("--no-backup-rights", action="store_true",
                    help="the login may log in but not back up, restore, create or drop")
    ap.add_argument("--simple", action="append", default=[], metavar="NAME",
                    help="this listed database is in the SIMPLE recovery model")
    ap.add_argument("--turkish", action="store_true", help="progress messages in Turkish")
    ap.add_argument("--log")
    ap.add_argument("--cert", help="PEM certificate: encrypt as a default installation does")
    ap.add_argument("--key", help="PEM private key of --cert")
    ap.add_argument("--force-encryption", action="store_true",
                    help="require encryption of the whole session (needs --cert)")
    cfg = ap.parse_args(namespace=Config())
    cfg.tls = None
    if cfg.force_encryption and not cfg.cert:
        ap.error("--force-encryption needs --cert")
    if cfg.cert:
        cfg.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # TDS 7.x carries its handshake in PRELOGIN packets, and the real server
        # negotiates at most TLS 1.2 that way.
        cfg.tls.minimum_version = ssl.TLSVersion.TLSv1_2
        cfg.tls.maximum_version = ssl.TLSVersion.TLSv1_2
        cfg.tls.load_cert_chain(cfg.cert, cfg.key)
    databases = cfg.database or DEFAULT_DATABASES
    if not any(d[0] == "master" for d in databases):
        databases = [("master", 6464)] + databases
    cfg.catalog = Catalog(databases, cfg.simple)
    if cfg.set_file and not os.access(cfg.set_file, os.R_OK):
        ap.error("--set-file %s is not readable" % cfg.set_file)
    cfg.log_lock = threading.Lock()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", cfg.port))
    srv.listen(16)
    port = srv.getsockname()[1]
    if cfg.port_file:
        tmp = cfg.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, cfg.port_file)
    print("tds_server: listening on 127.0.0.1:%d" % port, file=sys.stderr, flush=True)

    held = []  # --mute: connections kept open, never answered
    spid = 51
    while True:
        conn, _ = srv.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if cfg.mute:
            held.append(conn)
            continue
        threading.Thread(target=Session(conn, cfg, spid).run, daemon=True).start()
        spid = spid + 1 if spid < 32000 else 51


if __name__ == "__main__":
    main()
