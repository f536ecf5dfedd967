#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A SARIF log checked against the SARIF 2.1.0 schema kept in the tree
(tests/data/sarif-schema-2.1.0.json: the 2.1.0 schema as the SARIF SDK's
npm packages ship it, MIT, with five descriptions of date-time fields
reworded; no rule changed), with Debian's python3-jsonschema. Nothing is
fetched.

    check_sarif.py SCHEMA LOG
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        log = json.load(f)
    validator = jsonschema.validators.validator_for(schema)(schema)
    errors = sorted(validator.iter_errors(log), key=lambda e: list(e.path))
    for error in errors:
        print(f"{sys.argv[2]}: {'/'.join(map(str, error.path))}: {error.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
