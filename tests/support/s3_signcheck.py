#!/usr/bin/python3
"""Checks the S3 stand-in's signature verifier against an independent signer,
botocore's (Debian's python3-botocore): requests it signs are taken, a wrong
secret, a body changed after signing and a changed query are refused. Usage:
s3_signcheck.py PORT BUCKET ACCESS SECRET REGION. Exits 0 when every case
came out as expected, otherwise prints the ones that did not."""
import http.client
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def send(port, method, path, body, secret, access, region, tamper=None):
    url = f"http://127.0.0.1:{port}{path}"
    req = AWSRequest(method=method, url=url, data=body, headers={})
    S3SigV4Auth(Credentials(access, secret), "s3", region).add_auth(req)
    prepared = req.prepare()
    sent_body = prepared.body or b""
    sent_path = prepared.url[len(f"http://127.0.0.1:{port}"):]
    if tamper == "body":
        sent_body = sent_body + b"!"
    if tamper == "query":
        sent_path = sent_path.replace("prefix=", "prefix=x")
    headers = dict(prepared.headers.items())
    headers["Content-Length"] = str(len(sent_body))
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request(method, sent_path, body=sent_body, headers=headers)
    r = conn.getresponse()
    text = r.read().decode(errors="replace")
    conn.close()
    return r.status, text


def main():
    port, bucket, access, secret, region = sys.argv[1:6]
    port = int(port)
    key = "klasör/Şirket arşivi+1 (a)~b.z"
    from urllib.parse import quote
    path = f"/{bucket}/{quote(key, safe='/-_.~')}"
    cases = [
        ("PUT an odd key", ("PUT", path, b"veri \x00\xff", secret, None), 200, None),
        ("GET it back", ("GET", path, b"", secret, None), 200, None),
        ("list with a prefix", ("GET", f"/{bucket}?list-type=2&prefix=klas%C3%B6r%2F", b"",
                                secret, None), 200, None),
        ("start a multipart upload", ("POST", f"{path}?uploads", b"", secret, None), 200, None),
        ("a wrong secret", ("PUT", path, b"x", secret + "x", None), 403,
         "SignatureDoesNotMatch"),
        ("a body changed after signing", ("PUT", path, b"x", secret, "body"), 400,
         "XAmzContentSHA256Mismatch"),
        ("a query changed after signing", ("GET", f"/{bucket}?list-type=2&prefix=a", b"",
                                           secret, "query"), 403, "SignatureDoesNotMatch"),
    ]
    bad = []
    for name, (method, p, body, sec, tamper), status, code in cases:
        got, text = send(port, method, p, body, sec, access, region, tamper)
        if got != status or (code and code not in text):
            bad.append(f"{name}: {got} {text[:200]}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
