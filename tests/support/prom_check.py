#!/usr/bin/python3
"""Reads a metrics file with the Prometheus client's own text-format parser
and prints what it found as JSON: {family: {"type", "help", "samples":
[{"labels", "value"}]}}. A file the parser refuses, or a family without its
# HELP and # TYPE lines, exits 1 with the reason on standard error."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    out = {}
    try:
        for family in text_string_to_metric_families(text):
            out[family.name] = {
                "type": family.type,
                "help": family.documentation,
                "samples": [{"labels": s.labels, "value": s.value} for s in family.samples],
            }
    except Exception as e:  # the parser's refusal is the finding
        print("parse error: %s" % e, file=sys.stderr)
        return 1
    for name, family in out.items():
        if family["type"] == "unknown" or not family["help"]:
            print("%s has no # TYPE or # HELP" % name, file=sys.stderr)
            return 1
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
