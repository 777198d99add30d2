"""A first look at vantrel: what the native module offers on this machine."""

import json

import vantrel

names = getattr(vantrel._native, "__all__", [])
print(f"vantrel._native registers {len(names)} names")
if hasattr(vantrel, "model_manifest_json"):
    for entry in json.loads(vantrel.model_manifest_json()):
        print(f"  {entry['key']:<40} {entry['tier']}")
