#!/usr/bin/python3
"""An S3-compatible store for the tests, as strict as a real one where the
program could go wrong: every request's Signature Version 4 (header
authorization) is checked, the payload's SHA-256 and Content-MD5 too; a part
under 5 MiB that is not the last is refused when the upload is completed, and
so are parts out of order or with another ETag. Path-style addressing only
(http://127.0.0.1:PORT/bucket/key).

Prints its port on the first line of standard output. Objects live as files
under --root/<bucket>/<key>, so a test compares them with the originals;
--bucket names a bucket that exists (repeatable). --log gets one JSON line per
request (method, path, query, status).

Fails on demand: --fail 500|slow|drop for requests whose "METHOD path?query"
contains --fail-match, from the --fail-after'th such request on (0: the first),
--fail-times of them (-1: all). "drop" closes the connection without an
answer, halfway through the body when there is one; "slow" stops reading
and answering for --slow-seconds, then closes the connection.

--lock-bucket names a bucket made with Object Lock on (so versioned), as a
real store keeps one: a PUT or CreateMultipartUpload may carry
x-amz-object-lock-mode and -retain-until-date (refused on any other bucket,
and without Content-MD5), each upload is a new version, a DELETE without a
version id only lays a delete marker over the object, and a DELETE of a
version whose retention has not ended is refused 403 AccessDenied (a
GOVERNANCE one passes with x-amz-bypass-governance-retention: true). The
store's clock for that is what --now-file holds (ISO 8601, UTC), read at
each request, else the real time. --log lines of a request with lock
headers carry them ("lock": "MODE DATE"). HEAD
and GET tell a version's retention in the same headers. Every bucket lists
its versions (GET ?versions; a plain bucket's objects as the version
"null") and its folders (ListObjectsV2 with a delimiter)."""
import argparse
import ssl
import base64
import hashlib
import hmac
import json
import os
import sys
import threading
import time
import urllib.parse
import uuid
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.etree import ElementTree
from xml.sax.saxutils import escape

MIN_PART = 5 * 1024 * 1024
UNSIGNED = "UNSIGNED-PAYLOAD"


def s3_quote(text, keep_slash):
    return urllib.parse.quote(text, safe="-_.~/" if keep_slash else "-_.~")


def canonical_query(raw):
    pairs = []
    for part in raw.split("&") if raw else []:
        name, _, value = part.partition("=")
        pairs.append((s3_quote(urllib.parse.unquote(name), False),
                      s3_quote(urllib.parse.unquote(value), False)))
    pairs.sort()
    return "&".join(f"{n}={v}" for n, v in pairs)


def signing_key(secret, date, region):
    k = hmac.new(("AWS4" + secret).encode(), date.encode(), hashlib.sha256).digest()
    for part in (region, "s3", "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def expected_signature(method, raw_path, raw_query, headers, signed, payload_hash,
                       amz_date, scope, secret, region):
    """The signature S3 computes: canonical request, string to sign, key."""
    canonical_uri = s3_quote(urllib.parse.unquote(raw_path), True)
    canonical_headers = "".join(
        f"{h}:{' '.join((headers.get(h) or '').split())}\n" for h in signed)
    request = "\n".join([method, canonical_uri, canonical_query(raw_query), canonical_headers,
                         ";".join(signed), payload_hash])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(request.encode()).hexdigest()])
    date = scope.split("/")[0]
    return hmac.new(signing_key(secret, date, region), to_sign.encode(),
                    hashlib.sha256).hexdigest()


class Refusal(Exception):
    def __init__(self, status, code, message=""):
        super().__init__(code)
        self.status, self.code, self.message = status, code, message


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--bucket", action="append", default=[])
    p.add_argument("--access", required=True)
    p.add_argument("--secret", required=True)
    p.add_argument("--region", default="us-east-1")
    p.add_argument("--log")
    p.add_argument("--fail", choices=["500", "slow", "drop"])
    p.add_argument("--fail-match", default="")
    p.add_argument("--fail-after", type=int, default=0)
    p.add_argument("--fail-times", type=int, default=-1)
    p.add_argument("--slow-seconds", type=float, default=5)
    p.add_argument("--lock-bucket", action="append", default=[])
    p.add_argument("--now-file")
    # HTTPS as a real store speaks it: the certificate and its key (PEM).
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    a = p.parse_args()

    def parse_date(text):
        try:
            d = datetime.fromisoformat(text.replace("Z", "+00:00"))
        except (ValueError, AttributeError):
            return None
        return d if d.tzinfo else None

    def store_now():
        try:
            with open(a.now_file, encoding="utf-8") as f:
                return parse_date(f.read().strip())
        except (OSError, TypeError):
            return datetime.now(timezone.utc)

    versions_dir = os.path.join(a.root, ".versions")
    os.makedirs(versions_dir, exist_ok=True)
    for b in a.lock_bucket:
        os.makedirs(os.path.join(a.root, b), exist_ok=True)
    # A lock bucket's keys: target path -> [{"id", "marker", "mode", "until", "etag"}], oldest first;
    # each version's bytes in .versions/<id>, the latest one also at the key's path.
    history = {}

    for b in a.bucket:
        os.makedirs(os.path.join(a.root, b), exist_ok=True)
    uploads_dir = os.path.join(a.root, ".uploads")
    os.makedirs(uploads_dir, exist_ok=True)
    lock = threading.Lock()
    lock_all = threading.RLock()
    state = {"matched": 0}
    etags = {}      # object path -> ETag without quotes
    uploads = {}    # upload id -> {"bucket", "key", "parts": {n: md5 hex}}

    def log(entry):
        if a.log:
            with lock, open(a.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        # --- plumbing ---------------------------------------------------
        def answer(self, status, body=b"", headers=None, head=False):
            # Logged before the answer, so a client that got it finds it in the log.
            entry = {"method": self.command, "path": self.raw_path, "query": self.raw_query,
                     "status": status}
            if self.headers.get("x-amz-object-lock-mode"):
                entry["lock"] = (self.headers.get("x-amz-object-lock-mode") + " " +
                                 (self.headers.get("x-amz-object-lock-retain-until-date") or ""))
            log(entry)
            self.send_response(status)
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            if "Content-Length" not in (headers or {}):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body and not head:
                self.wfile.write(body)

        def error_answer(self, r):
            body = (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>{r.code}</Code>"
                    f"<Message>{escape(r.message)}</Message></Error>").encode()
            self.answer(r.status, body, {"Content-Type": "application/xml"},
                        head=self.command == "HEAD")

        def injected_failure(self):
            if not a.fail or a.fail_match not in f"{self.command} {self.path}":
                return None
            with lock:
                n = state["matched"]
                state["matched"] += 1
            if n < a.fail_after:
                return None
            if a.fail_times >= 0 and n >= a.fail_after + a.fail_times:
                return None
            return a.fail

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        # --- the signature ------------------------------------------------
        def check_signature(self, body):
            auth = self.headers.get("Authorization") or ""
            if not auth.startswith("AWS4-HMAC-SHA256 "):
                raise Refusal(403, "AccessDenied", "no Signature Version 4 authorization")
            fields = {}
            for item in auth[len("AWS4-HMAC-SHA256 "):].split(","):
                k, _, v = item.strip().partition("=")
                fields[k] = v
            try:
                access, date, region, service, terminal = fields["Credential"].split("/")
                signed = fields["SignedHeaders"].split(";")
                signature = fields["Signature"]
            except (KeyError, ValueError):
                raise Refusal(400, "AuthorizationHeaderMalformed")
            if access != a.access:
                raise Refusal(403, "InvalidAccessKeyId")
            if region != a.region or service != "s3" or terminal != "aws4_request":
                raise Refusal(400, "AuthorizationHeaderMalformed", "wrong region or scope")
            amz_date = self.headers.get("x-amz-date") or ""
            if not amz_date.startswith(date):
                raise Refusal(403, "AccessDenied", "x-amz-date does not match the scope")
            payload_hash = self.headers.get("x-amz-content-sha256")
            if payload_hash is None:
                raise Refusal(400, "InvalidRequest", "missing x-amz-content-sha256")
            for must in ("host", "x-amz-date", "x-amz-content-sha256"):
                if must not in signed:
                    raise Refusal(403, "AccessDenied", f"{must} is not signed")
            if signed != sorted(signed):
                raise Refusal(403, "SignatureDoesNotMatch", "signed headers out of order")
            lowered = {k.lower(): v for k, v in self.headers.items()}
            want = expected_signature(self.command, self.raw_path, self.raw_query, lowered,
                                      signed, payload_hash, amz_date,
                                      "/".join([date, region, service, terminal]),
                                      a.secret, a.region)
            if not hmac.compare_digest(want, signature):
                raise Refusal(403, "SignatureDoesNotMatch")
            if payload_hash != UNSIGNED and payload_hash != hashlib.sha256(body).hexdigest():
                raise Refusal(400, "XAmzContentSHA256Mismatch")
            md5 = self.headers.get("Content-MD5")
            if md5 is not None and md5 != base64.b64encode(hashlib.md5(body).digest()).decode():
                raise Refusal(400, "BadDigest")

        # --- Object Lock and versions --------------------------------------
        def lock_request(self, bucket):
            """The retention a new object asks for: None, or (mode, until text)."""
            mode = self.headers.get("x-amz-object-lock-mode")
            until = self.headers.get("x-amz-object-lock-retain-until-date")
            if not mode and not until:
                return None
            if bucket not in a.lock_bucket:
                raise Refusal(400, "InvalidRequest", "Bucket is missing Object Lock Configuration")
            if not (self.headers.get("Content-MD5") or self.headers.get("x-amz-checksum-sha256")):
                raise Refusal(400, "InvalidRequest", "Content-MD5 required with lock headers")
            if mode not in ("GOVERNANCE", "COMPLIANCE"):
                raise Refusal(400, "InvalidArgument", "Unknown wormMode directive.")
            when = parse_date(until)
            if when is None:
                raise Refusal(400, "InvalidArgument", "retain until date must be ISO 8601")
            if when <= store_now():
                raise Refusal(400, "InvalidArgument",
                              "The retain until date must be in the future!")
            return (mode, until)

        def materialize(self, target):
            """The key's path holds its latest version's bytes, or nothing under a marker."""
            vs = history.get(target, [])
            if os.path.isfile(target):
                os.remove(target)
            if vs and not vs[-1]["marker"]:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.link(os.path.join(versions_dir, vs[-1]["id"]), target)
                etags[target] = vs[-1]["etag"]

        def new_version(self, target, source_file, tag, lock):
            vid = uuid.uuid4().hex
            os.replace(source_file, os.path.join(versions_dir, vid))
            with lock_all:
                history.setdefault(target, []).append(
                    {"id": vid, "marker": False, "etag": tag,
                     "mode": lock[0] if lock else None, "until": lock[1] if lock else None})
                self.materialize(target)
            return vid

        def lock_headers(self, version):
            if not version or not version.get("mode"):
                return {}
            return {"x-amz-object-lock-mode": version["mode"],
                    "x-amz-object-lock-retain-until-date": version["until"]}

        def find_version(self, target, vid):
            for v in history.get(target, []):
                if v["id"] == vid:
                    return v
            return None

        def delete_versioned(self, target, query):
            vid = query.get("versionId", [None])[0]
            with lock_all:
                if vid is None:
                    marker = uuid.uuid4().hex
                    history.setdefault(target, []).append({"id": marker, "marker": True})
                    self.materialize(target)
                    return self.answer(204, b"", {"x-amz-delete-marker": "true",
                                                  "x-amz-version-id": marker})
                v = self.find_version(target, vid)
                if v is None:
                    raise Refusal(404, "NoSuchVersion")
                if not v["marker"] and v.get("mode"):
                    bypass = (self.headers.get("x-amz-bypass-governance-retention") or ""
                              ).lower() == "true"
                    held = parse_date(v["until"]) > store_now()
                    if held and (v["mode"] == "COMPLIANCE" or not bypass):
                        raise Refusal(403, "AccessDenied",
                                      "Access Denied because object protected by object lock.")
                history[target].remove(v)
                if not v["marker"]:
                    os.remove(os.path.join(versions_dir, v["id"]))
                if not history[target]:
                    del history[target]
                self.materialize(target)
            return self.answer(204, b"", {"x-amz-version-id": vid})

        def list_versions(self, bucket, query):
            prefix = query.get("prefix", [""])[0]
            top = os.path.join(a.root, bucket)
            items = []
            if bucket in a.lock_bucket:
                with lock_all:
                    found = sorted((os.path.relpath(t, top).replace(os.sep, "/"), vs)
                                   for t, vs in history.items() if t.startswith(top + os.sep))
                for k, vs in found:
                    if not k.startswith(prefix):
                        continue
                    for i, v in enumerate(reversed(vs)):
                        latest = str(i == 0).lower()
                        if v["marker"]:
                            items.append(f"<DeleteMarker><Key>{escape(k)}</Key><VersionId>{v['id']}"
                                         f"</VersionId><IsLatest>{latest}</IsLatest></DeleteMarker>")
                        else:
                            size = os.path.getsize(os.path.join(versions_dir, v["id"]))
                            items.append(f"<Version><Key>{escape(k)}</Key><VersionId>{v['id']}"
                                         f"</VersionId><IsLatest>{latest}</IsLatest><ETag>\""
                                         f"{v['etag']}\"</ETag><Size>{size}</Size></Version>")
            else:
                for d, _, files in os.walk(top):
                    for f in sorted(files):
                        k = os.path.relpath(os.path.join(d, f), top).replace(os.sep, "/")
                        if k.startswith(prefix):
                            items.append(f"<Version><Key>{escape(k)}</Key><VersionId>null"
                                         f"</VersionId><IsLatest>true</IsLatest><Size>"
                                         f"{os.path.getsize(os.path.join(d, f))}</Size></Version>")
            xml = (f"<ListVersionsResult><Name>{bucket}</Name><Prefix>{escape(prefix)}</Prefix>"
                   f"<IsTruncated>false</IsTruncated>{''.join(items)}</ListVersionsResult>")
            self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

        # --- dispatch -----------------------------------------------------
        def handle_any(self):
            self.raw_path, _, self.raw_query = self.path.partition("?")
            failure = self.injected_failure()
            if failure == "drop":
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length // 2)
                log({"method": self.command, "path": self.raw_path, "query": self.raw_query,
                     "status": "dropped"})
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if failure == "slow":
                # A store that stops taking data: nothing read, nothing said.
                log({"method": self.command, "path": self.raw_path, "query": self.raw_query,
                     "status": "stalled"})
                time.sleep(a.slow_seconds)
                self.close_connection = True
                return
            body = self.read_body()
            try:
                if failure == "500":
                    raise Refusal(500, "InternalError", "failing on demand")
                self.check_signature(body)
                self.route(body)
            except Refusal as r:
                self.error_answer(r)

        do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any

        def route(self, body):
            path = urllib.parse.unquote(self.raw_path)
            bucket, _, key = path.lstrip("/").partition("/")
            query = urllib.parse.parse_qs(self.raw_query, keep_blank_values=True)
            if not bucket or not os.path.isdir(os.path.join(a.root, bucket)) or bucket.startswith("."):
                raise Refusal(404, "NoSuchBucket")
            m = self.command
            if not key:
                if m == "GET" and "uploads" in query:
                    return self.list_uploads(bucket, query)
                if m == "GET" and "versions" in query:
                    return self.list_versions(bucket, query)
                if m == "GET" and query.get("list-type") == ["2"]:
                    return self.list_objects(bucket, query)
                raise Refusal(400, "InvalidRequest", "unsupported bucket request")
            if ".." in key.split("/") or key.startswith("/"):
                raise Refusal(400, "InvalidArgument", "bad key")
            target = os.path.join(a.root, bucket, key)
            if m == "POST" and "uploads" in query:
                retention = self.lock_request(bucket)
                uid = uuid.uuid4().hex
                with lock:
                    uploads[uid] = {"bucket": bucket, "key": key, "parts": {}, "lock": retention}
                os.makedirs(os.path.join(uploads_dir, uid))
                xml = (f"<InitiateMultipartUploadResult><Bucket>{bucket}</Bucket><Key>"
                       f"{escape(key)}</Key><UploadId>{uid}</UploadId>"
                       "</InitiateMultipartUploadResult>")
                return self.answer(200, xml.encode(), {"Content-Type": "application/xml"})
            if "uploadId" in query:
                uid = query["uploadId"][0]
                up = uploads.get(uid)
                if not up or up["bucket"] != bucket or up["key"] != key:
                    raise Refusal(404, "NoSuchUpload")
                if m == "PUT":
                    return self.upload_part(uid, up, query, body)
                if m == "POST":
                    return self.complete(uid, up, target, body)
                if m == "DELETE":
                    with lock:
                        uploads.pop(uid, None)
                    for f in os.listdir(os.path.join(uploads_dir, uid)):
                        os.remove(os.path.join(uploads_dir, uid, f))
                    os.rmdir(os.path.join(uploads_dir, uid))
                    return self.answer(204)
                raise Refusal(400, "InvalidRequest")
            versioned = bucket in a.lock_bucket
            if m == "PUT":
                retention = self.lock_request(bucket)
                tag = hashlib.md5(body).hexdigest()
                if versioned:
                    staged = os.path.join(versions_dir, "put-" + uuid.uuid4().hex)
                    with open(staged, "wb") as f:
                        f.write(body)
                    vid = self.new_version(target, staged, tag, retention)
                    return self.answer(200, b"", {"ETag": f'"{tag}"', "x-amz-version-id": vid})
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(body)
                with lock:
                    etags[target] = tag
                return self.answer(200, b"", {"ETag": f'"{tag}"'})
            if m in ("GET", "HEAD"):
                vid = query.get("versionId", [None])[0]
                version = None
                path = target
                if versioned:
                    with lock_all:
                        vs = history.get(target, [])
                        version = self.find_version(target, vid) if vid else (vs[-1] if vs else None)
                    if version is None or version["marker"]:
                        raise Refusal(404, "NoSuchVersion" if vid else "NoSuchKey")
                    path = os.path.join(versions_dir, version["id"])
                elif vid not in (None, "null"):
                    raise Refusal(404, "NoSuchVersion")
                if not os.path.isfile(path):
                    raise Refusal(404, "NoSuchKey")
                with open(path, "rb") as f:
                    data = f.read()
                tag = (version or {}).get("etag") or etags.get(target) or hashlib.md5(data).hexdigest()
                return self.answer(200, data, {"ETag": f'"{tag}"',
                                               "Content-Length": str(len(data)),
                                               **self.lock_headers(version)},
                                   head=m == "HEAD")
            if m == "DELETE":
                if versioned:
                    return self.delete_versioned(target, query)
                if query.get("versionId", ["null"])[0] != "null":
                    raise Refusal(400, "InvalidArgument", "Invalid version id specified")
                if os.path.isfile(target):
                    os.remove(target)
                return self.answer(204)
            raise Refusal(405, "MethodNotAllowed")

        def upload_part(self, uid, up, query, body):
            n = int(query.get("partNumber", ["0"])[0])
            if not 1 <= n <= 10000:
                raise Refusal(400, "InvalidArgument", "part number")
            if not (self.headers.get("Content-MD5") or self.headers.get("x-amz-checksum-sha256")):
                raise Refusal(400, "InvalidRequest", "a part needs its checksum")
            with open(os.path.join(uploads_dir, uid, str(n)), "wb") as f:
                f.write(body)
            tag = hashlib.md5(body).hexdigest()
            with lock:
                up["parts"][n] = tag
            self.answer(200, b"", {"ETag": f'"{tag}"'})

        def complete(self, uid, up, target, body):
            try:
                root = ElementTree.fromstring(body)
                listed = [(int(p.findtext("PartNumber")), p.findtext("ETag").strip('"'))
                          for p in root.iter("Part")]
            except (ElementTree.ParseError, TypeError, ValueError, AttributeError):
                raise Refusal(400, "MalformedXML")
            if not listed or [n for n, _ in listed] != sorted({n for n, _ in listed}):
                raise Refusal(400, "InvalidPartOrder")
            for i, (n, tag) in enumerate(listed):
                if up["parts"].get(n) != tag:
                    raise Refusal(400, "InvalidPart", f"part {n}")
                size = os.path.getsize(os.path.join(uploads_dir, uid, str(n)))
                if i < len(listed) - 1 and size < MIN_PART:
                    raise Refusal(400, "EntityTooSmall", f"part {n} is {size} bytes")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            digest = hashlib.md5()
            versioned = up["bucket"] in a.lock_bucket
            written = os.path.join(uploads_dir, uid, "whole") if versioned else target
            with open(written, "wb") as out:
                for n, tag in listed:
                    with open(os.path.join(uploads_dir, uid, str(n)), "rb") as f:
                        out.write(f.read())
                    digest.update(bytes.fromhex(tag))
            tag = f"{digest.hexdigest()}-{len(listed)}"
            if versioned:
                self.new_version(target, written, tag, up.get("lock"))
            with lock:
                etags[target] = tag
                uploads.pop(uid, None)
            for f in os.listdir(os.path.join(uploads_dir, uid)):
                os.remove(os.path.join(uploads_dir, uid, f))
            os.rmdir(os.path.join(uploads_dir, uid))
            xml = (f"<CompleteMultipartUploadResult><Key>{escape(up['key'])}</Key>"
                   f"<ETag>\"{tag}\"</ETag></CompleteMultipartUploadResult>")
            self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

        def list_objects(self, bucket, query):
            prefix = query.get("prefix", [""])[0]
            start = query.get("continuation-token", [""])[0]
            top = os.path.join(a.root, bucket)
            keys = []
            for d, _, files in os.walk(top):
                for f in files:
                    k = os.path.relpath(os.path.join(d, f), top).replace(os.sep, "/")
                    if k.startswith(prefix) and k > start:
                        keys.append(k)
            delimiter = query.get("delimiter", [""])[0]
            folders = set()
            if delimiter:
                for k in list(keys):
                    rest = k[len(prefix):]
                    if delimiter in rest:
                        keys.remove(k)
                        folders.add(prefix + rest.split(delimiter, 1)[0] + delimiter)
            folders = {f for f in folders if f > start}
            entries = sorted(keys + list(folders))
            page, more = entries[:1000], len(entries) > 1000
            items = [f"<CommonPrefixes><Prefix>{escape(k)}</Prefix></CommonPrefixes>"
                     for k in page if k in folders]
            for k in (k for k in page if k not in folders):
                t = os.path.join(top, k)
                with open(t, "rb") as f:
                    tag = etags.get(t) or hashlib.md5(f.read()).hexdigest()
                items.append(f"<Contents><Key>{escape(k)}</Key><Size>{os.path.getsize(t)}</Size>"
                             f"<ETag>\"{tag}\"</ETag><Owner><ID>x</ID></Owner></Contents>")
            xml = (f"<ListBucketResult><Name>{bucket}</Name><Prefix>{escape(prefix)}</Prefix>"
                   f"<KeyCount>{len(page)}</KeyCount><IsTruncated>{str(more).lower()}</IsTruncated>"
                   + (f"<NextContinuationToken>{escape(page[-1])}</NextContinuationToken>"
                      if more else "") + "".join(items) + "</ListBucketResult>")
            self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

        def list_uploads(self, bucket, query):
            prefix = query.get("prefix", [""])[0]
            with lock:
                found = sorted((u["key"], uid) for uid, u in uploads.items()
                               if u["bucket"] == bucket and u["key"].startswith(prefix))
            items = "".join(f"<Upload><Key>{escape(k)}</Key><UploadId>{uid}</UploadId></Upload>"
                            for k, uid in found)
            xml = (f"<ListMultipartUploadsResult><Bucket>{bucket}</Bucket>"
                   f"<IsTruncated>false</IsTruncated>{items}</ListMultipartUploadsResult>")
            self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if a.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.tls_cert, a.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
