"""Tables of calls whose sizes no memory could hold, run in one child process under an address-space
limit of 4 GiB, so that every machine refuses the same sizes; the child reports each call's outcome and
the peak memory the refusals took."""
import json
import re
import subprocess
import sys

# The child's first lines: the limit is set before anything else is imported.
_PRELUDE = r"""
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (4 * 2**30, 4 * 2**30))
"""

# Its last: every call of CALLS, which the setup defines, once.
_RUN = r"""
baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
outcomes = {}
for name, call in CALLS.items():
    try:
        call()
        outcomes[name] = ["returned", ""]
    except Exception as error:
        outcomes[name] = [type(error).__name__, str(error)]
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
json.dump({"outcomes": outcomes, "peak_kib": peak - baseline}, sys.stdout)
"""

# The end of every refusal of a size memory cannot hold.
TOO_LARGE = r" is too large: it would need (more than )?\d+ bytes, more than the \d+ bytes of memory this process can hold$"


def run_refusal_table(setup, timeout):
    """Runs `setup` (Python text defining CALLS, a dict of name -> call) in the limited child and returns
    {"outcomes": {name: [exception class or "returned", message]}, "peak_kib": ...}."""
    done = subprocess.run([sys.executable, "-c", _PRELUDE + setup + _RUN], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def check_refusal(refusals, expected, name):
    """The call `name` ended as `expected[name]` says: (exception class, pattern of its message)."""
    kind, message = expected[name]
    got_kind, got_message = refusals["outcomes"][name]
    assert got_kind == kind, got_message
    assert re.search(message, got_message), got_message
