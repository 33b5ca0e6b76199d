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
and answering for --slow-seconds, then closes the connection."""
import argparse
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
    a = p.parse_args()

    for b in a.bucket:
        os.makedirs(os.path.join(a.root, b), exist_ok=True)
    uploads_dir = os.path.join(a.root, ".uploads")
    os.makedirs(uploads_dir, exist_ok=True)
    lock = threading.Lock()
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
            log({"method": self.command, "path": self.raw_path, "query": self.raw_query,
                 "status": status})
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
                if m == "GET" and query.get("list-type") == ["2"]:
                    return self.list_objects(bucket, query)
                raise Refusal(400, "InvalidRequest", "unsupported bucket request")
            if ".." in key.split("/") or key.startswith("/"):
                raise Refusal(400, "InvalidArgument", "bad key")
            target = os.path.join(a.root, bucket, key)
            if m == "POST" and "uploads" in query:
                uid = uuid.uuid4().hex
                with lock:
                    uploads[uid] = {"bucket": bucket, "key": key, "parts": {}}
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
            if m == "PUT":
                if self.headers.get("x-amz-object-lock-mode") and not (
                        self.headers.get("Content-MD5") or
                        self.headers.get("x-amz-checksum-sha256")):
                    raise Refusal(400, "InvalidRequest", "Content-MD5 required with lock headers")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(body)
                tag = hashlib.md5(body).hexdigest()
                with lock:
                    etags[target] = tag
                return self.answer(200, b"", {"ETag": f'"{tag}"'})
            if m in ("GET", "HEAD"):
                if not os.path.isfile(target):
                    raise Refusal(404, "NoSuchKey")
                with open(target, "rb") as f:
                    data = f.read()
                tag = etags.get(target) or hashlib.md5(data).hexdigest()
                return self.answer(200, data, {"ETag": f'"{tag}"',
                                               "Content-Length": str(len(data))},
                                   head=m == "HEAD")
            if m == "DELETE":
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
            with open(target, "wb") as out:
                for n, tag in listed:
                    with open(os.path.join(uploads_dir, uid, str(n)), "rb") as f:
                        out.write(f.read())
                    digest.update(bytes.fromhex(tag))
            tag = f"{digest.hexdigest()}-{len(listed)}"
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
            keys.sort()
            page, more = keys[:1000], len(keys) > 1000
            items = []
            for k in page:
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
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
